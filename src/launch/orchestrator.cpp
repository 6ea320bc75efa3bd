// The launch orchestrator: the checks, the game folder's preparation, the launch plan, the start and the record.
#include "launch/orchestrator.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "java_runtime/java_paths.hpp"
#include "java_runtime/probe.hpp"
#include "launch/asset_index.hpp"
#include "launch/collector_probe.hpp"
#include "launch/game_options/default_server.hpp"
#include "launch/game_options/mod_client_config.hpp"
#include "launch/game_options/options_defaults.hpp"
#include "launch/game_session.hpp"
#include "launch/game_start.hpp"
#include "launch/game_watcher.hpp"
#include "launch/graphics_profile.hpp"
#include "launch/heap_sizes.hpp"
#include "launch/jar_integrity.hpp"
#include "launch/jvm_args.hpp"
#include "launch/library_resolver.hpp"
#include "launch/mod_loader/mod_loader.hpp"
#include "launch/mod_loader/version_chain.hpp"
#include "launch/placeholders.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "platform/text/trim.hpp"
#include "support/discord_presence.hpp"
#include "sync/mod_set.hpp"
#include "sync/quarantine.hpp"
#include "trust/modpack_floor.hpp"
#include "trust/signature.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;

// Runs one launch from a signed manifest to a watched game process. run_launch chains the steps;
// each gives the next one what it needs or a LaunchError that ends the launch. The manifest and
// the Java version are checked before the game folder is changed, and the process starts last. The
// pid in the app state and the session lock are what launches share: they are written after the
// start and read by the next launch to refuse a second game.
const std::string kOrchestratorLog = log::module_target("launch::orchestrator");

using Launch = tl::expected<LaunchResult, LaunchError>;

tl::unexpected<LaunchError> refuse(std::string text) {
  return tl::unexpected(LaunchError::text_of(std::move(text)));
}
// Keeps the cause and adds the step it happened in, where refuse carries one finished text.
tl::unexpected<LaunchError> other(Error cause, std::string context) {
  return tl::unexpected(LaunchError::other(std::move(cause).context(std::move(context))));
}

// An error while asking, such as a folder that cannot be entered, counts as absent and does not
// throw.
bool path_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

// Steps 1 and 2: a game recorded by this launcher or an earlier one that still runs.
bool game_already_running(Context& ctx) {
  // The pid is copied out, so the lock is released before the process is looked up. A recorded pid
  // without a process proves nothing yet, and the session is still asked.
  if (const std::optional<std::uint32_t> pid = *ctx.app_state().game_pid->lock()) {
    if (sysinfo::process_info(*pid)) return true;
  }
  const Result<bool> active = game_session_active(ctx);
  // A session that cannot be read counts as no running game, so it does not block the launch.
  return active && *active;
}

// For steps the game can do without: the failure is logged and the launch goes on.
void warn_on_failure(const Status& status, std::string_view prefix) {
  if (!status) log::warn(kOrchestratorLog, "{}{}", prefix, status.error().text());
}

// Step 19: unlisted mods moved aside; one that stays refuses the launch.
tl::expected<void, LaunchError> quarantine_mods(const stdfs::path& game_dir, const ModpackManifest& manifest,
                                                PerformanceProfile profile) {
  const Result<QuarantineOutcome> outcome = quarantine_unlisted_mods(game_dir, manifest.files, profile);
  if (!outcome) {
    // With the folder unchecked, an unlisted mod could be loaded by the game, so the failure ends
    // the launch.
    return refuse("Vérification du dossier mods impossible (" + outcome.error().text() +
                  ") — lancement annulé par sécurité.");
  }
  if (outcome->moved > 0) {
    log::warn(kOrchestratorLog, "{} mod(s) localement obsolète(s) déplacé(s) hors du dossier mods.",
              outcome->moved);
  }
  // Tested after the warning, so that the mods already moved are on record even when one that
  // stays refuses the launch.
  if (!outcome->failures.empty()) {
    return refuse("Fichier non reconnu impossible à écarter : " + fmt::format("{}", fmt::join(outcome->failures, ", ")) +
                  " — lancement annulé par sécurité.");
  }
  return {};
}

// Step 25: the three argument sources, "--demo" dropped, the server joined unless a quick play is asked.
std::vector<std::string> game_arguments(const mod_loader::LaunchPlan& plan, const ModpackManifest& manifest,
                                        const LaunchProfile& profile) {
  std::vector<std::string> args = plan.game_args;
  args.insert(args.end(), manifest.launch.game_args.begin(), manifest.launch.game_args.end());
  args.insert(args.end(), profile.minecraft_args.begin(), profile.minecraft_args.end());
  // Done once the three lists are joined, so that it goes whichever list brought it. Only the
  // exact text matches.
  std::erase(args, "--demo");
  // A prefix test over all three lists: a quick play into a single player world, for one, also
  // keeps the server from being added.
  const bool quick_play =
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--quickPlay"); });
  if (!quick_play) {
    const std::string address = fmt::format("{}:{}", manifest.server.host, manifest.server.port);
    args.emplace_back("--quickPlayMultiplayer");
    args.push_back(address);
    log::info(kOrchestratorLog, "QuickPlay: connexion automatique vers {}", address);
  }
  return args;
}

// No game running, the manifest's signature verified and its version at or above the floor.
tl::expected<ModpackManifest, LaunchError> checked_manifest(Context& ctx, const LaunchInputs& in) {
  // Comes first because later steps move mods and write options in a folder that a running game
  // would be using.
  if (game_already_running(ctx)) return tl::unexpected(LaunchError::already_running());

  // The manifest used from here on is the one the signature check returns, so no later step reads
  // fields from an unverified text.
  Result<ModpackManifest> verified = verify_manifest_signature(in.manifest_raw, in.manifest_public_key);
  if (!verified) return refuse("Manifest non vérifié: " + verified.error().text());
  // An older manifest still has a valid signature, so the signature alone would let it through.
  // The slug and version are read only once they are verified.
  if (Status floor = enforce_modpack_floor(ctx, verified->slug, verified->version); !floor) {
    return refuse(floor.error().text());
  }
  return std::move(*verified);
}

// The configured Java or the managed one, prepared, and of the manifest's major version.
tl::expected<stdfs::path, LaunchError> usable_java(Context& ctx, const LaunchInputs& in,
                                                   const ModpackManifest& manifest) {
  const Result<stdfs::path> app_data = ctx.app_data_dir();
  if (!app_data) return refuse(app_data.error().text());
  const stdfs::path managed_dir = managed_java_dir(*app_data);

  auto configured = java_runtime::validate_configured_java_path(in.java_path, in.profile.java_path, managed_dir);
  // A kind of error of its own, which the caller can tell from the plain refusals.
  if (!configured) return tl::unexpected(LaunchError::java_not_found(configured.error().text()));
  auto prepared = java_runtime::prepare_managed_java_microphone(*configured, managed_dir);
  if (!prepared) return refuse(std::move(prepared).error());
  // The prepared path is probed, not the configured one, since that is the Java the game will run
  // with. A failed probe passes on an unknown major version and leaves the decision to
  // check_java_version.
  const auto probe = java_runtime::probe_java(*prepared, false);
  if (auto refusal = check_java_version(manifest.java.major, probe ? probe->major : std::nullopt)) {
    return refuse(std::move(*refusal));
  }
  return std::move(*prepared);
}

// The two differ only when the profile names its own folder. Versions, libraries and assets are
// then still found under install_dir, while the mod set, options and server list go to game_dir.
struct Folders {
  stdfs::path install_dir;
  stdfs::path game_dir;  // the profile's own folder, or the install folder
};

// The install folder present, the game folder accepted, the profile's mod set in place and every jar checked.
tl::expected<Folders, LaunchError> prepared_folders(const LaunchInputs& in, const ModpackManifest& manifest) {
  const stdfs::path install_dir = in.install_dir;
  if (!path_exists(install_dir)) return refuse("Le dossier du modpack n'existe pas. Synchronisez le modpack avant de lancer.");
  const std::string_view custom_dir = text::trim(in.profile.game_dir);
  if (auto refusal = game_dir_refusal(custom_dir)) return refuse(std::move(*refusal));
  // An empty text passes game_dir_refusal and means that the profile has no folder of its own.
  const stdfs::path game_dir = custom_dir.empty() ? install_dir : stdfs::path(std::string(custom_dir));

  const PerformanceProfile profile = in.performance_profile;
  // The mod set is put in place before the jars are verified, so that the check sees the files the
  // game would load.
  if (Status set = apply_mod_set(game_dir, manifest.files, profile); !set) return refuse(set.error().text());
  if (auto jars = verify_jar_integrity(install_dir, game_dir, manifest.files, profile); !jars) {
    return refuse(jars.error().text());
  }
  return Folders{install_dir, game_dir};
}

// The version's JSON installed and read with its chain. Read before anything is prepared, so that a game
// asking for a newer Java is refused with nothing changed; a failed read is told at its own step.
tl::expected<nlohmann::json, LaunchError> read_version(const stdfs::path& install_dir,
                                                       const ModpackManifest& manifest) {
  const std::string& version_id = manifest.launch.version_id;
  // The id becomes a folder and a file name, so it is checked before a path is made from it.
  if (!mod_loader::is_plain_version_name(version_id)) {
    return refuse("Identifiant de version invalide dans le manifest: " + version_id);
  }
  // Asked apart from the read, so that a version that is not installed gets its own message
  // instead of a read error.
  if (!path_exists(mod_loader::version_json_path(install_dir, version_id))) {
    return refuse("Version Minecraft " + version_id + " non installée. Synchronisez le modpack.");
  }
  Result<nlohmann::json> version = mod_loader::load_version_profile(install_dir, version_id);
  if (!version) return other(std::move(version).error(), "Lecture des métadonnées de version");
  return std::move(*version);
}

// When this is built, asset_index has passed is_plain_version_name and its file was found under
// assets_dir.
struct VersionFiles {
  nlohmann::json profile;  // the version JSON
  stdfs::path assets_dir;
  std::string asset_index;
};

// The version's asset index fetched when it can be, and present.
tl::expected<VersionFiles, LaunchError> with_asset_index(const stdfs::path& install_dir,
                                                         nlohmann::json version) {
  const stdfs::path assets_dir = install_dir / "assets";
  std::string asset_index = mod_loader::asset_index_id(version);
  if (!mod_loader::is_plain_version_name(asset_index)) {
    return refuse("Identifiant d'index des assets invalide dans le version JSON: " + asset_index);
  }
  const stdfs::path index_path = assets_dir / "indexes" / (asset_index + ".json");
  // A failed download is only logged: an index already on disk is enough to play without a
  // network, and the test below decides.
  if (Status fetched = download_asset_index(index_path, version); !fetched) {
    log::warn(kOrchestratorLog, "Téléchargement index assets impossible: {}", fetched.error().text());
  }
  if (!path_exists(index_path)) return refuse("Index des assets manquant. Synchronisez le modpack.");
  return VersionFiles{std::move(version), assets_dir, std::move(asset_index)};
}

// The game folder made, the game's language kept, its options and server written, unlisted mods set aside.
tl::expected<void, LaunchError> prepare_game_dir(const stdfs::path& game_dir, const ModpackManifest& manifest,
                                                 PerformanceProfile profile) {
  std::error_code ec;
  // A folder that already exists is no error here, which is the usual case when the game runs in
  // the install folder.
  stdfs::create_directories(game_dir, ec);
  if (ec) return other(os_error(ec.value()), "Création game_dir: " + fs::path_to_lossy(game_dir));

  // Unlike the three steps after it, which only log a warning, a failure here ends the launch.
  if (Status config = game_options::edit_mod_client_config(game_dir); !config) {
    return refuse("Impossible de préserver la langue de Minecraft : " + config.error().text());
  }
  warn_on_failure(apply_graphics_profile(game_dir, profile), "Profil graphique non appliqué, lancement poursuivi: ");
  warn_on_failure(game_options::apply_options_defaults(game_dir), "Impossible d'écrire options.txt: ");
  warn_on_failure(game_options::ensure_default_server(game_dir), "Impossible d'écrire servers.dat: ");
  return quarantine_mods(game_dir, manifest, profile);
}

// The placeholders stay with the plan because game_command reads the session's secret values back
// out of them.
struct PreparedPlan {
  mod_loader::ModLoader loader;
  mod_loader::LaunchPlan plan;
  PlaceholderMap placeholders;
  stdfs::path natives_dir;
};

// The mod loader's plan with the placeholders filled in, its natives extracted and every library on disk.
tl::expected<PreparedPlan, LaunchError> checked_launch_plan(const LaunchInputs& in,
                                                            const ModpackManifest& manifest,
                                                            const Folders& folders,
                                                            const VersionFiles& version) {
  const stdfs::path& install_dir = folders.install_dir;
  const stdfs::path libraries_dir = install_dir / "libraries";
  // The loader's plan calls the same function, so the placeholders, the extraction and the plan
  // name one folder.
  const stdfs::path natives_dir = mod_loader::natives_dir_for(install_dir, manifest);
  PlaceholderMap placeholders =
      build_placeholder_map(manifest, in.auth,
                            {folders.game_dir, version.assets_dir, version.asset_index, libraries_dir,
                             natives_dir, manifest.launch.version_id});
  const mod_loader::ModLoader loader = mod_loader::select_mod_loader(manifest.mod_loader.type);
  Result<mod_loader::LaunchPlan> prepared_plan =
      loader.prepare_launch(install_dir, manifest, version.profile, placeholders);
  if (!prepared_plan) {
    const std::string& text = prepared_plan.error().text();
    // `text` refers into the error, so it is compared before the error is moved below. These two
    // texts go out unchanged, and other errors get the loader's name as context.
    if (text == kArgumentTooLongText || text == kCommandLineTooLongText) return refuse(text);
    return other(std::move(prepared_plan).error(), fmt::format("Construction du plan {} échouée", loader.name()));
  }
  // A reference into prepared_plan, which therefore must not be moved before the return.
  const mod_loader::LaunchPlan& plan = *prepared_plan;

  if (plan.needs_natives) {
    if (auto natives = extract_natives(version.profile, install_dir, libraries_dir, natives_dir); !natives) {
      if (natives.error().text().starts_with(kNativesTooLargePrefix)) return refuse(natives.error().text());
      return other(std::move(natives).error(), "Extraction des bibliothèques natives");
    }
    // A successful extraction is not taken as proof that the folder exists.
    if (!path_exists(natives_dir)) return refuse("Bibliothèques natives manquantes. Synchronisez le modpack.");
  }
  // This is the final class path, with the game jar added and, for Forge, the module jars dropped.
  for (const stdfs::path& entry : plan.classpath) {
    if (!path_exists(entry)) return refuse("Bibliothèque manquante dans la classpath: " + fs::path_to_lossy(entry));
  }
  for (const std::string& entry : plan.module_path) {
    std::error_code stat_error;
    (void)stdfs::status(entry, stat_error);
    // status sets the error code for a missing file as well as for one it cannot reach, so both
    // refuse the launch.
    if (stat_error) return refuse("Bibliothèque manquante dans le module-path: " + entry);
  }
  return PreparedPlan{loader, std::move(*prepared_plan), std::move(placeholders), natives_dir};
}

// The JVM arguments with their heap sizes, then the whole command, refused past the kernel's bounds or when
// the memory collector cannot start with it; the session token moves into it.
tl::expected<GameCommand, LaunchError> game_command(LaunchInputs& in, const ModpackManifest& manifest,
                                                    const stdfs::path& java, const Folders& folders,
                                                    const PreparedPlan& prepared) {
  const mod_loader::LaunchPlan& plan = prepared.plan;
  const PerformanceProfile profile = in.performance_profile;
  std::vector<std::string> loader_jvm_args = plan.jvm_args;
  // A version JSON whose JVM arguments name no class path gets one here. Adding it to arguments
  // that have one would give the option twice.
  if (!plan.classpath.empty() && !has_classpath_arg(loader_jvm_args)) {
    loader_jvm_args.emplace_back("-cp");
    loader_jvm_args.push_back(join_classpath(plan.classpath));
  }
  std::vector<std::string> user_jvm_args = in.profile.jvm_args;
  user_jvm_args.insert(user_jvm_args.end(), in.extra_jvm_args.begin(), in.extra_jvm_args.end());
  // Looked up once and handed to both the heap sizes and the JVM arguments, so that the two agree.
  const bool distant_horizons = distant_horizons_enabled(manifest.files, folders.game_dir, profile);
  LaunchRequest memory;
  memory.min_memory_mb = in.min_memory_mb;
  memory.max_memory_mb = in.max_memory_mb;
  memory.jvm_optimized = in.jvm_optimized;
  const HeapSizes heap = resolve_heap_sizes(memory, manifest.launch, profile, distant_horizons);
  JvmArgsInput jvm_input;
  jvm_input.base_args = std::move(loader_jvm_args);
  jvm_input.manifest_args = manifest.launch.jvm_args;
  // Moved, not spent: the collector check below reads the user's arguments from jvm_input.
  jvm_input.user_args = std::move(user_jvm_args);
  jvm_input.natives_dir = fs::path_to_lossy(prepared.natives_dir);
  // The resolved sizes go in here, not the amounts asked for, which were only an input to
  // resolve_heap_sizes.
  jvm_input.min_memory_mb = heap.min_mb;
  jvm_input.max_memory_mb = heap.max_mb;
  jvm_input.jvm_optimized = in.jvm_optimized;
  jvm_input.performance_profile = profile;
  jvm_input.distant_horizons = distant_horizons;
  std::vector<std::string> jvm_args = build_jvm_args(jvm_input);
  // The session token is moved out of `in`, which is why `in` is not const, and must not be read
  // from it afterwards.
  GameCommand command{java,
                      std::move(jvm_args),
                      plan.main_class,
                      game_arguments(plan, manifest, in.profile),
                      folders.game_dir,
                      std::move(in.session_token),
                      std::string(prepared.loader.name()),
                      manifest.launch.version_id};
  // Before the collector probe and the start: past the kernel's bounds the start would fail with an error
  // that sends the player to check Java.
  if (auto refusal = command_line_refusal(command, in.logs_dir)) return refuse(std::move(*refusal));
  // The JVM arguments are read from the command because the local list was moved into it.
  if (Status collector = verify_collector(java, command.jvm_args, jvm_input.user_args); !collector) {
    return refuse(collector.error().text());
  }

  // The values as filled in for this launch, copied so that they travel with the command to
  // start_game. A key that the map does not hold adds nothing.
  for (const char* key : {"${auth_access_token}", "${auth_uuid}", "${auth_xuid}", "${clientid}"}) {
    if (auto it = prepared.placeholders.find(key); it != prepared.placeholders.end()) {
      command.secret_values.push_back(it->second);
    }
  }
  return command;
}

// The game started, recorded in the state and the session lock, shown in the presence and watched.
Launch start_and_record(Context& ctx, GameCommand command, const stdfs::path& game_dir,
                        const stdfs::path& logs_dir) {
  auto started = start_game(std::move(command), logs_dir);
  if (!started) return tl::unexpected(std::move(started).error());

  // The wall clock gives the time that is shown and recorded. The steady clock read next is for
  // measuring how long the game runs, since it does not jump when the system time is set.
  const std::int64_t launch_time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
  const auto watch_start = std::chrono::steady_clock::now();
  // Zero or less names no process, and the cast below would turn -1 into 4294967295.
  if (started->child.pid() <= 0) {
    reap_in_background(std::move(started->child));
    return refuse("PID Java introuvable après spawn.");
  }
  const auto pid = static_cast<std::uint32_t>(started->child.pid());
  const std::string log_text = fs::path_to_lossy(started->log_path);
  *ctx.app_state().game_pid->lock() = pid;
  *ctx.app_state().game_log_path->lock() = log_text;

  // The pid is in the app state before the lock is written, so even when the lock fails, another
  // launch finds the game for as long as its process lives.
  if (Status lock = write_minecraft_session_lock(ctx, pid, started->log_path); !lock) {
    // Unwatched, the game's exit is still collected: a zombie would keep its pid alive to the next launch.
    reap_in_background(std::move(started->child), RecordedGame{ctx.app_state(), pid});
    return refuse("Verrou Minecraft impossible: " + lock.error().text());
  }
  presence_set_in_game(ctx, launch_time_ms);
  // The child is moved into the watcher here, which is why its pid was copied out above.
  watch_game_process(ctx, GameWatchInputs{std::move(started->child), pid, watch_start, game_dir,
                                          started->log_path, logs_dir, launch_time_ms});
  return LaunchResult{pid, log_text, false};
}

}  // namespace

// Gives the reason to refuse a folder, or nothing when it is accepted. The text must be trimmed
// already: a leading space would make an absolute path look relative.
std::optional<std::string> game_dir_refusal(std::string_view trimmed) {
  // No folder was asked for; prepared_folders then uses the install folder.
  if (trimmed.empty()) return std::nullopt;
  const std::string text(trimmed);
  if (!trimmed.starts_with('/')) return "Le dossier de jeu personnalisé doit être un chemin absolu : " + text;
  // A path such as "/games/.." leads back to the root while looking longer than it, so ".." is
  // refused instead of being resolved.
  if (fs::has_parent_dir_component(text)) {
    return "Le dossier de jeu personnalisé ne doit pas contenir de '..' : " + text;
  }
  // By components, so that "//" and "/." are the root too.
  if (fs::path_components(text).size() < 2) {
    return std::string("Le dossier de jeu personnalisé ne peut pas être la racine du système de fichiers.");
  }
  return std::nullopt;
}

// The order is part of the contract: the asset index needs the version JSON, the plan needs the
// folders and the index, and the command needs the plan and Java. `in` is taken by value because
// game_command moves the session token out of it.
Launch run_launch(Context& ctx, LaunchInputs in) {
  auto manifest = checked_manifest(ctx, in);
  if (!manifest) return tl::unexpected(std::move(manifest).error());
  auto version_json = read_version(in.install_dir, *manifest);
  // A failed read is kept and not returned yet, so version_json may hold an error until it is
  // tested again below. No step in between may use its value.
  if (version_json) {
    if (auto refusal = version_java_refusal(*version_json)) return refuse(std::move(*refusal));
  }
  auto java = usable_java(ctx, in, *manifest);
  if (!java) return tl::unexpected(std::move(java).error());
  auto folders = prepared_folders(in, *manifest);
  if (!folders) return tl::unexpected(std::move(folders).error());
  // Told only now, because a missing install folder also makes the read fail, and prepared_folders
  // has the clearer message for that.
  if (!version_json) return tl::unexpected(std::move(version_json).error());
  // version_json is emptied by this move; the later steps read the JSON from version->profile.
  auto version = with_asset_index(folders->install_dir, std::move(*version_json));
  if (!version) return tl::unexpected(std::move(version).error());
  // Comes after the asset index, so that a launch refused for a missing index leaves the options
  // and server list as they were.
  if (auto game_dir = prepare_game_dir(folders->game_dir, *manifest, in.performance_profile); !game_dir) {
    return tl::unexpected(std::move(game_dir).error());
  }
  // Follows the preparation of the game folder, since the placeholders and the later search for
  // mods rely on the folder's final content.
  auto plan = checked_launch_plan(in, *manifest, *folders, *version);
  if (!plan) return tl::unexpected(std::move(plan).error());
  auto command = game_command(in, *manifest, *java, *folders, *plan);
  if (!command) return tl::unexpected(std::move(command).error());
  return start_and_record(ctx, std::move(*command), folders->game_dir, in.logs_dir);
}

}  // namespace ov::launch
