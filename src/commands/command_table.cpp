/*
 * Ties each command name to the way it runs, the arguments it accepts and the function that
 * answers it. The argument lists are in the form extract_args reads, so changing a list changes
 * both what the page must send and which keys the command may ask its Args for. Everything here is
 * constant data with static storage, and find_command searches such a table by name. A new command
 * needs a row, a matching argument list and a higher array size.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/build_commands.hpp"
#include "commands/game_commands.hpp"
#include "commands/host_commands.hpp"
#include "commands/java_commands.hpp"
#include "commands/launch_commands.hpp"
#include "commands/manifest_commands.hpp"
#include "commands/modpack_commands.hpp"
#include "commands/presence_commands.hpp"
#include "commands/store_commands.hpp"
#include "commands/support_commands.hpp"
#include "commands/system_info_commands.hpp"
#include "commands/update_commands.hpp"

namespace ov::commands {

namespace {

// With an empty list, extract_args returns before reading the text, so whatever is sent with such
// a command is ignored.
constexpr std::span<const ArgSpec> args_none{};

// Fields left out take their defaults, so the argument is required. Its type alone turns on the
// check for repeated keys; no record rule is needed.
constexpr ArgSpec kPathRequest[] = {{"request", ArgType::PathRequest}};
constexpr ArgSpec kPath[] = {{"path", ArgType::String}};
constexpr ArgSpec kToken[] = {{"token", ArgType::String}};
constexpr ArgSpec kEncrypted[] = {{"encrypted", ArgType::String}};
// The key differs from the "encrypted" of the list above. Keys are matched exactly, so each
// command accepts only its own spelling.
constexpr ArgSpec kEncryptedToken[] = {{"encryptedToken", ArgType::String}};
constexpr ArgSpec kKey[] = {{"key", ArgType::String}};
// The value may be any JSON, and since it is required, an explicit null reaches the command as a
// value, while leaving the key out is an error.
constexpr ArgSpec kKeyValue[] = {{"key", ArgType::String}, {"value", ArgType::Json}};
// The false makes the argument optional: missing or null counts as absent, but a number is still
// refused as the wrong type.
constexpr ArgSpec kGameDir[] = {{"gameDir", ArgType::String, false}};
constexpr ArgSpec kPlatform[] = {{"platform", ArgType::String}};
// The record name appears in the error text, so sending 5 gives "invalid type" followed by what
// was found and "expected a SyncRequest object". An array is refused, and so is a key repeated
// within one object.
constexpr ArgSpec kSyncRequest[] = {
    {"request", ArgType::Record, true, "SyncRequest", RecordRules::UniqueKeys}};
constexpr ArgSpec kVerifyRequest[] = {
    {"request", ArgType::Record, true, "VerifyRequest", RecordRules::UniqueKeys}};
constexpr ArgSpec kModpackPathRequest[] = {
    {"request", ArgType::Record, true, "ModpackPathRequest", RecordRules::UniqueKeys}};
// The default rule asks only for an object. The text then goes through the plain parse, which
// reports no repeated key.
constexpr ArgSpec kJavaDetectionRequest[] = {{"request", ArgType::Record, true, "JavaDetectionRequest"}};
constexpr ArgSpec kJavaInstallRequest[] = {{"request", ArgType::Record, true, "JavaInstallRequest"}};
// The one record list here that also lets an array through; the command's own reader then
// interprets it. Repeated keys are refused as well.
constexpr ArgSpec kLaunchRequest[] = {{"request", ArgType::Record, true, "LaunchRequest", RecordRules::Strict}};
// Arguments are read in this order and the first failure is returned, so a bad zipPath hides a bad
// mcUsername.
constexpr ArgSpec kUploadReport[] = {{"zipPath", ArgType::String}, {"mcUsername", ArgType::String, false}};
constexpr ArgSpec kEnabled[] = {{"enabled", ArgType::Boolean}};

constexpr Runs Inline = Runs::Inline;
constexpr Runs Task = Runs::Task;

// The size must be raised with each added row, or the table does not compile. Names have to be
// unique, because a lookup stops at the first match. The function may be named differently from
// its command, as the one for resolve_modpack_install_path is.
constexpr std::array<Command, 39> kCommands{{
    {"app_paths", Task, args_none, app_paths},
    {"detect_platform", Task, args_none, detect_platform},
    {"check_disk_space", Task, kPathRequest, check_disk_space},
    {"open_directory", Task, kPathRequest, open_directory},
    {"pick_directory", Inline, args_none, pick_directory},
    {"calculate_sha256", Task, kPath, calculate_sha256},
    {"encrypt_token", Inline, kToken, encrypt_token},
    {"decrypt_token", Inline, kEncrypted, decrypt_token},
    {"validate_custom_token", Inline, kEncryptedToken, validate_custom_token},
    {"get_token_status", Inline, kEncryptedToken, get_token_status},
    {"is_auth_gated_build", Inline, args_none, is_auth_gated_build},
    {"local_store_get", Inline, kKey, local_store_get},
    {"local_store_set", Inline, kKeyValue, local_store_set},
    {"local_store_delete", Inline, kKey, local_store_delete},
    {"local_store_clear", Inline, args_none, local_store_clear},
    {"detect_game_language", Inline, kGameDir, detect_game_language},
    {"load_cached_signed_manifest", Task, kPlatform, load_cached_signed_manifest},
    {"fetch_bootstrap_manifest", Task, args_none, fetch_bootstrap_manifest},
    {"download_modpack", Task, kSyncRequest, download_modpack},
    {"sync_modpack", Task, kSyncRequest, sync_modpack},
    {"repair_modpack", Task, kSyncRequest, repair_modpack},
    {"verify_modpack", Task, kVerifyRequest, verify_modpack},
    {"installed_modpack_version", Task, kModpackPathRequest, installed_modpack_version},
    {"resolve_modpack_install_path", Inline, kModpackPathRequest, resolve_modpack_install_path_arm},
    {"detect_java_runtimes", Task, kJavaDetectionRequest, detect_java_runtimes},
    {"install_java_runtime", Task, kJavaInstallRequest, install_java_runtime},
    {"launch_minecraft", Task, kLaunchRequest, launch_minecraft},
    {"is_minecraft_running", Task, args_none, is_minecraft_running},
    {"stop_minecraft", Task, args_none, stop_minecraft},
    {"check_for_update", Task, args_none, check_for_update},
    {"install_update_and_restart", Task, args_none, install_update_and_restart},
    {"get_install_location", Task, args_none, get_install_location},
    {"generate_support_report", Task, args_none, generate_support_report},
    {"upload_support_report", Task, kUploadReport, upload_support_report},
    {"system_info", Task, args_none, system_info},
    {"get_detailed_system_info", Task, args_none, get_detailed_system_info},
    {"set_discord_presence_enabled", Inline, kEnabled, set_discord_presence_enabled},
    {"set_discord_presence_launching", Inline, args_none, set_discord_presence_launching},
    {"clear_discord_presence", Inline, args_none, clear_discord_presence},
}};

}  // namespace

// The span views an array that lasts as long as the process, so callers may keep it.
std::span<const Command> command_table() {
  return kCommands;
}

// Compares whole names, case included, one row after another, and gives null for an unknown name.
// The pointer leads into the table passed in, so it is valid only while that table's storage is.
const Command* find_command(std::string_view name, std::span<const Command> table) {
  for (const Command& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace ov::commands
