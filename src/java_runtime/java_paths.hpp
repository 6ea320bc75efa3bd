// Path rules for Java executables: the configured path, the managed runtime's aliases, names and siblings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/error.hpp"

namespace ov::java_runtime {

// The executable the launch will start for the player's configured path (the first choice, else the second).
// Fails with one of three texts, each naming no usable Java; the path is not canonicalised.
Result<std::filesystem::path> validate_configured_java_path(const std::optional<std::string>& first,
                                                            const std::optional<std::string>& second,
                                                            const std::filesystem::path& managed_dir);

// A bundle-style launcher path of the managed runtime mapped onto the executable really inside it.
std::optional<std::filesystem::path> managed_java_executable(const std::filesystem::path& candidate,
                                                            const std::filesystem::path& managed_dir);

// The executable's canonical path starts, component by component, with the folder's.
bool is_inside_managed_runtime(const std::filesystem::path& executable, const std::filesystem::path& managed_dir);

// Nothing to prepare on this platform: the same path, with a debug line for the managed runtime.
tl::expected<std::filesystem::path, std::string> prepare_managed_java_microphone(
    const std::filesystem::path& executable, const std::filesystem::path& managed_dir);

// "java", "java.exe" or "javaw.exe" in any ASCII case, as the path's last plain component.
bool is_java_executable_name(const std::filesystem::path& path);

// The separator of PATH-style lists.
constexpr bool is_colon(char byte) { return byte == ':'; }

// The path's parent joined with the name; a path without a parent is joined itself.
std::filesystem::path resolve_path_join(const std::filesystem::path& path, std::string_view name);

// The host of the build's Adoptium web site, as Java messages show it.
std::string adoptium_site_host();

}  // namespace ov::java_runtime
