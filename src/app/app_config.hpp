// The application's fixed configuration, generated from app_config/ and web/dist at build time: identity,
// window, content-security policy, open scope, command permissions, window icon and the embedded page assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Lives in the static library ov_app_config (GTK-free; links ov_core). Nothing here reads a file at run time.
namespace ov::app_config {

// ---- identity and package information ----

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "2.0.31", "1.2.3-rc.1+abc"; nullopt for anything else (leading zeros, missing parts, empty identifiers).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;          // "Ombrel Vale Launcher"
  std::string version_text;  // "2.0.31", what the application-version query answers
  SemanticVersion version;   // parsed from version_text
  std::string authors;       // "Ombrel Vale Team"
  std::string description;   // "Ombrel Vale Launcher"
  std::string package_name;  // "ombrel-vale-launcher"
};

// Built once, on first use; the version was validated when the build was configured.
const PackageInfo& package_info();

std::string_view product_name();  // "Ombrel Vale Launcher"
std::string_view identifier();    // "fr.falkrest.ombrel-vale", also the GtkApplication id

// ---- the one window ----

struct WindowConfig {
  std::string_view label;  // "main"
  std::string_view url;    // "index.html": the page entry, served as "/index.html" on uri_scheme()
  std::string_view title;  // "Ombrel Vale Launcher"
  int width = 0;           // inner size in logical pixels: 1280 x 800
  int height = 0;
  int min_width = 0;  // 1100 x 700
  int min_height = 0;
  bool centered = false;     // true: centred on the screen when created
  bool visible = false;      // false: created hidden, shown explicitly later
  bool decorations = false;  // false: no system title bar or borders; the page draws its own
  bool resizable = false;    // true, from the window's edges
  bool minimizable = false;  // true
  bool maximizable = false;  // true
  bool closable = false;     // true; closing only hides the window
};

const WindowConfig& main_window();

// ---- the page's origin and policy ----

// The custom URI scheme the page is served from (a build setting), e.g. "ombrel".
std::string_view uri_scheme();
// scheme + "://" + host: the only origin whose pages may invoke commands, e.g. "ombrel://localhost".
std::string_view page_origin();
// page_origin() + "/" + main_window().url: what the window loads.
std::string_view page_url();

// Nine directives in order, "; " between them, one space between sources; sent as the Content-Security-Policy
// header of every page served from the asset table (the shell appends its own nonces or hashes if it injects
// any).
std::string_view content_security_policy();

// ---- shell "open" scope ----

// True when the whole text matches the anchored pattern of the shell's open operation (POSIX extended
// syntax), case-sensitively. A text with a NUL byte or any Unicode white space never matches.
bool open_url_allowed(std::string_view url);

// ---- command permissions ----

// The window label every grant names; the only window that exists.
inline constexpr std::string_view kMainWindow = "main";

// "app_paths" -> "allow-app-paths" / "deny-app-paths".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Keys of the shell's own operations are "<area>:<operation>", e.g. "window:close", "event:listen",
// "app:version", "shell:open"; launcher commands are keyed by their name, e.g. "app_paths".
struct PermissionEntry {
  std::string_view key;
  std::string_view window;  // the window pattern of the grant: "main"
  std::string_view
      via;  // the permission id that granted it, e.g. "allow-app-paths", "core:window:allow-close"
};

// The resolved allowed set, sorted by key; only local pages (page_origin()) of the window may use it.
std::span<const PermissionEntry> allowed_set();

// True when `key` (a launcher command name or a shell operation key) is allowed for the window labelled
// `window`. The caller checks separately that the invoking page is one of page_origin()'s.
bool command_allowed(std::string_view window, std::string_view key);

// Every permission id that exists for the launcher's commands, sorted: allow-* and deny-* for each command.
std::span<const std::string_view> command_permission_ids();

// ---- window icon ----

inline constexpr int kWindowIconSize = 32;
// 32 x 32 RGBA pixels, rows top to bottom (4096 bytes).
std::span<const std::uint8_t> window_icon_rgba();

// ---- embedded assets ----

struct Asset {
  std::string_view path;          // request path, e.g. "/index.html"
  std::string_view mime;          // exact MIME type, e.g. "text/html"
  std::string_view brotli_bytes;  // the file compressed with Brotli
  std::size_t size = 0;           // the file's own (decompressed) size
};

// Exact, case-sensitive match of the request path; nullptr when not in the table.
const Asset* find_asset(std::string_view path);
// Sorted by path.
std::span<const Asset> assets();
// The file's bytes; nullopt when the stored bytes do not decompress to exactly `size` bytes.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace ov::app_config
