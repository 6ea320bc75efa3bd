/*
 * Checks the launcher's built-in configuration: the links it may open, its content security
 * policy, command permissions, version, main window and embedded page files. Expected hosts,
 * domains and origins come from ov::build_settings() by role name, so most URL and policy cases
 * follow the build, while other values are written out here and must change with the
 * configuration. Embedded assets are compared byte for byte with the web build under the test
 * binary folder, and the window icon with a file in the source tree. The tests share no mutable
 * state and need no order among themselves.
 */
#include "app/app_config.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "commands/command_table.hpp"

namespace ac = ov::app_config;
namespace fs = std::filesystem;

namespace {

// Searches the table in order and returns the first value under that name. An unknown name records
// a failure without stopping the test, and the empty string returned then flows into the URLs or
// policy text being built, so further mismatches may follow from this one.
std::string role(const std::vector<std::pair<std::string, std::string>>& table, const std::string& name) {
  for (const auto& [r, value] : table)
    if (r == name) return value;
  ADD_FAILURE() << "no role " << name;
  return {};
}

std::string host(const std::string& name) {
  return role(ov::build_settings().link_hosts, name);
}
// A base domain, which the cases below use alone or behind subdomain labels.
std::string domain(const std::string& name) {
  return role(ov::build_settings().link_domains, name);
}
// An origin that goes into the policy text unchanged, as one whole source.
std::string origin(const std::string& name) {
  return role(ov::build_settings().web_origins, name);
}

// Binary mode keeps the bytes exact for the comparisons with embedded data. A file that cannot be
// opened reads as empty, so it shows up as a mismatch, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The web page must have been built here before the asset tests run.
const fs::path kDist = fs::path(OV_TEST_BINARY_DIR) / "web" / "dist";

}  // namespace

// Pairs each accepted form with close variants that must fail, so loosening a rule by one
// character, label or port digit is noticed.
TEST(OpenScope, MatchesOnlyTheAllowedUrls) {
  const std::string api = host("launcher_api");
  const std::string brand = domain("brand");
  const std::string server = domain("server_web");
  const std::string xbox = domain("xbox_live");
  // Only the first letter changes case, which is enough to show that hosts are compared
  // case-sensitively.
  std::string upper_api = api;
  upper_api[0] = static_cast<char>(std::toupper(upper_api[0]));

  // How far subdomains reach differs by domain: server_web takes the one label in "shop." but not
  // the two in "a.b.", while xbox_live takes "a.b.c." as well as none. A label must end in a dot,
  // so "evil" joined straight onto the domain fails. The local port must match whole: 3001 passes,
  // 3000 and 30011 do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:", false},
      {"mailto:a", true},
      {"mailto:support@" + brand, true},
      {"mailto:a b", false},
      {" mailto:a", false},
      {"http://localhost:3001", true},
      {"http://localhost:3001/", true},
      {"http://127.0.0.1:3001/callback?code=x", true},
      {"http://[::1]:3001/a", true},
      {"http://localhost:3000/", false},
      {"http://localhost/", false},
      {"http://localhost:30011", false},
      {"http://" + brand + ":3001/", false},
      {"http://localhost:3001/a b", false},
      {"http://" + api + "/", false},
      {"https://localhost:3001/", false},
      {"https://" + api, true},
      {"https://" + api + "/launcher/download", true},
      {"https://" + api + ":443/", false},
      {"https://" + upper_api + "/", false},
      {"https://" + api + "@evil.example/", false},
      {"https://" + api + ".evil.example/", false},
      {"https://" + api + "/\tx", false},
      {"https://" + api + "/x\n", false},
      {"https://" + brand, true},
      {"https://www." + brand + "/boutique", true},
      {"https://a.b." + brand, false},
      {"https://x" + brand, false},
      {"https://WWW." + brand, false},
      {"https://shop." + server + "/", true},
      {"https://a.b." + server + "/", false},
      {"https://" + host("discord_invite") + "/abc", true},
      {"https://" + host("discord_web") + "/invite/abc", true},
      {"https://cdn." + host("discord_web") + "/", false},
      {"https://" + host("microsoft_login") + "/oauth20_authorize.srf", true},
      {"https://" + host("microsoft_login_online") + "/consumers", true},
      {"https://" + xbox, true},
      {"https://a.b.c." + xbox + "/x", true},
      {"https://evil" + xbox, false},
      {"https://" + xbox + ".evil.example", false},
      {"ftp://" + api + "/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  // The URL is printed on a mismatch, as the line number is the same for all the cases.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(ac::open_url_allowed(url), allowed) << url;

  // A NUL would end the text early for a C matcher: the rest must still count.
  using namespace std::string_literals;
  // The s suffix keeps the NUL and the " b" after it in the string. As a plain literal the text
  // would end at "/a", which holds no space, and the case would prove nothing.
  EXPECT_FALSE(ac::open_url_allowed("https://" + api + "/a\0 b"s));
  // A very long path is matched without exhausting the stack.
  EXPECT_TRUE(ac::open_url_allowed("https://" + api + "/" + std::string(1 << 20, 'a')));
}

// Tries each space inside a mailto, a local and an https URL, and at the very end of one.
TEST(OpenScope, RefusesEveryUnicodeWhiteSpace) {
  // The White_Space characters beyond ASCII, in UTF-8.
  const std::vector<std::string> spaces = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // The space goes between the two halves; the empty second half puts it last in the URL.
  const std::vector<std::pair<std::string, std::string>> around = {
      {"mailto:a", "b"},
      {"http://localhost:3001/a", "b"},
      {"https://" + host("discord_invite") + "/a", "b"},
      {"https://" + host("launcher_api") + "/", ""},
  };
  for (const auto& [before, after] : around) {
    // The joined URL must pass without a space first, so that the refusals below can only come
    // from the inserted character.
    ASSERT_TRUE(ac::open_url_allowed(before + after)) << before;
    for (const auto& space : spaces) EXPECT_FALSE(ac::open_url_allowed(before + space + after)) << before + space;
    // Letters and the zero-width space (not White_Space) outside ASCII still pass.
    EXPECT_TRUE(ac::open_url_allowed(before + "\u00E9\u200B\u4E2D" + after)) << before;
  }
}

// Compares the whole text, so a change in the order of directives or sources, or in a single
// space, fails too.
TEST(ContentSecurityPolicy, IsTheNineDirectivesInOrder) {
  const std::string expected =
      "default-src 'self'; script-src 'self'; connect-src 'self' " + origin("launcher_api") + " " +
      origin("publisher_services") + " " + origin("xbox_user_auth") + " " + origin("xbox_xsts") +
      "; img-src 'self' data: " + origin("server_web") + " " + origin("server_play") + " " +
      origin("player_heads") + " " + origin("launcher_api") +
      "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; "
      "base-uri 'self'; frame-ancestors 'none'";
  EXPECT_EQ(ac::content_security_policy(), expected);
}

// Walks the command table, so a newly added command is covered without editing this test.
TEST(Permissions, EveryCommandIsAllowedToMainThroughItsOwnId) {
  const auto table = ov::commands::command_table();
  ASSERT_FALSE(table.empty());
  const auto ids = ac::command_permission_ids();
  // One allow id and one deny id for each command. Together with the lookups below, this leaves no
  // room for an id that belongs to no command, as long as command names are distinct.
  EXPECT_EQ(ids.size(), 2 * table.size());
  for (const auto& command : table) {
    const std::string name(command.name);
    EXPECT_TRUE(ac::command_allowed("main", name)) << name;
    // Labels close to "main" by case, by an extra character or by a missing one: the window label
    // has to match whole.
    for (const char* window : {"other", "", "Main", "main2", "mai"})
      EXPECT_FALSE(ac::command_allowed(window, name));
    // Binary search relies on the ids being sorted; in an unsorted list an id that is present
    // could be reported missing.
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ac::allow_permission(name))) << name;
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), ac::deny_permission(name))) << name;
    // The grant that reaches a command is the id spelled from its own name, so a rename without it fails.
    for (const auto& entry : ac::allowed_set()) {
      // A command without an entry is passed over here; the command_allowed check above is what
      // catches that.
      if (entry.key == name) {
        EXPECT_EQ(entry.via, ac::allow_permission(name));
      }
    }
  }
  // The id is the prefix plus the name with its underscores turned into hyphens, so app_paths
  // gives deny-app-paths.
  EXPECT_EQ(ac::allow_permission("resolve_modpack_install_path"), "allow-resolve-modpack-install-path");
  EXPECT_EQ(ac::deny_permission("app_paths"), "deny-app-paths");
}

// Fixes the set of granted shell operations from both sides, then checks that a range of other
// operations and misspelt names stay refused for the main window.
TEST(Permissions, ShellOperationsAreLimitedToTheGrant) {
  // Exactly the operations the bridge has a handler for.
  const std::set<std::string> served = {
      "app:identifier", "app:name", "app:version", "event:emit", "event:emit_to", "event:listen",
      "event:unlisten", "shell:open", "window:close", "window:get_all_windows", "window:hide",
      "window:inner_position", "window:inner_size", "window:internal_toggle_maximize", "window:is_closable",
      "window:is_decorated", "window:is_focused", "window:is_fullscreen", "window:is_maximizable",
      "window:is_maximized", "window:is_minimizable", "window:is_minimized", "window:is_resizable",
      "window:is_visible", "window:minimize", "window:outer_position", "window:outer_size",
      "window:scale_factor", "window:set_focus", "window:show", "window:start_dragging", "window:theme",
      "window:title", "window:toggle_maximize", "window:unminimize"};
  // Keys with a colon are shell operations; the launcher's own commands have none and are left out
  // of this set.
  std::set<std::string> granted;
  for (const auto& entry : ac::allowed_set()) {
    if (std::string(entry.key).find(':') != std::string::npos) granted.insert(std::string(entry.key));
  }
  // Set equality fails on an extra grant as well as on a missing one, so granting an operation
  // means adding it to the list above.
  EXPECT_EQ(granted, served);
  for (const std::string& key : served) EXPECT_FALSE(ac::command_allowed("other", key)) << key;
  // Besides operations that are not granted, the list has variants of app_paths with a hyphen,
  // capitals or a trailing space, since keys must match exactly.
  for (const char* key : {"resources:close", "image:new", "menu:new", "path:join", "tray:new",
                          "webview:get_all_webviews", "window:set_title",
                          "window:set_size",
                          "window:set_position",
                          "window:set_decorations",
                          "window:maximize",
                          "window:unmaximize",
                          "window:center",
                          "window:destroy",
                          "window:create",
                          "webview:create_webview",
                          "webview:set_webview_zoom",
                          "webview:clear_all_browsing_data",
                          "app:app_hide",
                          "app:app_show",
                          "app:set_app_theme",
                          "app:set_dock_visibility",
                          "app:remove_data_store",
                          "shell:execute",
                          "shell:spawn",
                          "shell:kill",
                          "shell:stdin_write",
                          "app-paths",
                          "App_Paths",
                          "app_paths ",
                          "",
                          "nope"}) {
    EXPECT_FALSE(ac::command_allowed("main", key)) << key;
  }
  // The set must stay in ascending key order.
  const auto set = ac::allowed_set();
  EXPECT_TRUE(
      std::is_sorted(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.key < b.key; }));
}

// Covers a version with all five parts, the package's own version, and malformed texts.
TEST(SemanticVersion, ParsesStrictly) {
  // The leading zero in "build.05" is accepted because it is build metadata; the same zero in a
  // numeric pre-release part, as in "1.2.3-01" below, is refused.
  const auto v = ac::parse_semantic_version("1.22.3-rc.1+build.05");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (ac::SemanticVersion{1, 22, 3, "rc.1", "build.05"}));
  // Both the parsed form and the text must be updated here when the package version is raised.
  EXPECT_EQ(ac::package_info().version, (ac::SemanticVersion{2, 0, 31, "", ""}));
  EXPECT_EQ(ac::package_info().version_text, "2.0.31");
  // The last text starts with 2 to the power 64, one more than an unsigned 64-bit integer can
  // hold, so overflow has to be refused, not wrapped.
  for (const char* bad :
       {"", "2.0", "2.0.31.4", "02.0.1", "2.00.1", "1..3", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-01",
        "1.2.3-a..b", "1.2.3-a_b", "-1.2.3", "1.2.3 ", "18446744073709551616.0.0"})
    EXPECT_FALSE(ac::parse_semantic_version(bad)) << bad;
}

// Fixes the properties the main window starts with.
TEST(MainWindow, IsCreatedHiddenUndecoratedAndResizable) {
  const auto& w = ac::main_window();
  EXPECT_EQ(w.label, ac::kMainWindow);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, ov::build_settings().product_name);
  // Comparing the four sizes as vectors makes a failure print them all, in the order width,
  // height, minimum width, minimum height.
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
            std::vector<int>({1280, 800, 1100, 700}));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.minimizable && w.maximizable && w.closable);
}

// Checks the embedded table against the built page in both directions: the content of each asset,
// then the two sets of paths.
TEST(Assets, EveryEntryDecompressesToItsFileInTheBuiltPage) {
  std::set<std::string> files;
  // A missing folder makes the iterator throw, which fails the test. Paths get a leading slash and
  // forward slashes to match the form of asset.path.
  for (const auto& entry : fs::recursive_directory_iterator(kDist))
    if (entry.is_regular_file()) files.insert("/" + fs::relative(entry.path(), kDist).generic_string());
  std::set<std::string> paths;
  for (const auto& asset : ac::assets()) {
    paths.insert(std::string(asset.path));
    const auto bytes = ac::decompress(asset);
    ASSERT_TRUE(bytes) << asset.path;
    EXPECT_EQ(bytes->size(), asset.size) << asset.path;
    // The leading slash is cut off because joining an absolute path would discard kDist.
    // EXPECT_TRUE keeps a mismatch from dumping the whole file into the output.
    EXPECT_TRUE(*bytes == read_file(kDist / std::string(asset.path.substr(1)))) << asset.path;
    // Compares addresses, so the lookup must return the table's own entry. The loop has to bind by
    // reference for this, as a copy would have another address.
    EXPECT_EQ(ac::find_asset(asset.path), &asset);
  }
  // Fails on a built file that was not embedded and on an embedded one that is no longer built.
  EXPECT_EQ(paths, files);
  // The icon is held as raw pixels and must equal its source file byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ac::window_icon_rgba().data()),
                        ac::window_icon_rgba().size()),
            read_file(fs::path(OV_TEST_SOURCE_DIR) / "app_config/icons/window-icon-32x32.rgba"));
}

TEST(Assets, MimeTypesAndLookupAreExact) {
  for (const auto& asset : ac::assets()) {
    const std::string ext = fs::path(std::string(asset.path)).extension().string();
    // An extension outside this chain yields a text that no MIME type equals, so a new kind of
    // file fails until it is given a type here.
    const std::string expected = ext == ".html"   ? "text/html"
                                 : ext == ".js"   ? "text/javascript"
                                 : ext == ".css"  ? "text/css"
                                 : ext == ".png"  ? "image/png"
                                 : ext == ".json" ? "application/json"
                                                  : "unexpected file " + std::string(asset.path);
    EXPECT_EQ(asset.mime, expected) << asset.path;
  }
  // Paths that must exist whatever else the page build produces.
  for (const char* path : {"/brand/ombrel-logo-transparent.png", "/brand/ombrel-logo-bg.png",
                           "/brand/ombrel-favicon.png", "/modpack/manifest.json", "/index.html"})
    EXPECT_NE(ac::find_asset(path), nullptr) << path;
  // The lookup does no clean-up of its argument: a query, a trailing or doubled slash, another
  // case or a ".." each make it miss.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/index.html/",
                           "//index.html", "/brand/", "/brand/../index.html"})
    EXPECT_EQ(ac::find_asset(path), nullptr) << path;
}

// Damages copies of a real entry, leaving the table itself as it was.
TEST(Assets, DamagedStoredBytesAreRefused) {
  const ac::Asset* page = ac::find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  ac::Asset truncated = *page;
  truncated.brotli_bytes = truncated.brotli_bytes.substr(0, truncated.brotli_bytes.size() / 2);
  EXPECT_FALSE(ac::decompress(truncated));
  // The stream is intact here and only the recorded size is off by one, below and then above the
  // true one. Decompression must therefore check for an exact size, not just a limit.
  ac::Asset shorter = *page;
  shorter.size -= 1;
  EXPECT_FALSE(ac::decompress(shorter));
  ac::Asset longer = *page;
  longer.size += 1;
  EXPECT_FALSE(ac::decompress(longer));
}

// Works on the embedded copy of the page, as decompressed from the asset table.
TEST(PageShell, IndexHtmlHasItsPartsInOrderAndNoInlineCode) {
  const auto html = ac::decompress(*ac::find_asset("/index.html")).value();
  // The script and stylesheet names stop after "index-", leaving the rest of the file name open.
  const std::vector<std::string> in_order = {
      "<html lang=\"fr\">",
      "<link rel=\"icon\" type=\"image/png\" href=\"/brand/ombrel-logo-transparent.png\"",
      "<meta charset=\"UTF-8\"",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"",
      "<meta name=\"description\" content=\"Ombrel Vale Launcher — desktop launcher Minecraft Forge\"",
      "<meta name=\"theme-color\" content=\"#0a0805\"",
      "<title>Ombrel Vale Launcher</title>",
      "<script type=\"module\" crossorigin src=\"/assets/index-",
      "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-",
      "<body>",
      "<div id=\"root\"></div>",
  };
  std::size_t at = 0;
  for (const auto& part : in_order) {
    const auto found = html.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    // The next search starts after this match, which is what enforces the order; searching from
    // the beginning would only prove that each part is present.
    at = found + part.size();
  }
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find(" style="), std::string::npos);
  // Takes the text of each opening script tag up to its ">" and requires a source under /assets/,
  // so a script with its code written in the page fails.
  for (std::size_t pos = html.find("<script"); pos != std::string::npos; pos = html.find("<script", pos + 1))
    EXPECT_NE(html.substr(pos, html.find('>', pos) - pos).find(" src=\"/assets/"), std::string::npos);

  // The fonts come from the system: the page opens no connection to a font service at start.
  EXPECT_EQ(html.find("preconnect"), std::string::npos);
  // This also rules out links or resources with an absolute https address anywhere in the page.
  EXPECT_EQ(html.find("https://"), std::string::npos);

  // Every local file the page names is in the table.
  for (const char* attr : {"src=\"", "href=\""}) {
    for (std::size_t pos = html.find(attr); pos != std::string::npos; pos = html.find(attr, pos + 1)) {
      // Skips the attribute name and opening quote, six characters for href, so that ref holds
      // just what stands before the closing quote, such as /brand/ombrel-logo-transparent.png.
      const std::size_t start = pos + std::string(attr).size();
      const std::string ref = html.substr(start, html.find('"', start) - start);
      // Searching backwards from position 0 can only match at the start, so this asks whether ref
      // begins with a slash.
      if (ref.rfind("/", 0) == 0) {
        EXPECT_NE(ac::find_asset(ref), nullptr) << ref;
      }
    }
  }
}

TEST(PageShell, BrandImagesHaveTheirSizeAndKind) {
  struct Case {
    const char* path;
    // Both width and height are compared with this, so the images must be square.
    std::uint32_t side;
    std::uint8_t colour_type;  // 6: RGBA, 2: RGB
  };
  for (const Case& c :
       {Case{"/brand/ombrel-logo-transparent.png", 1254, 6}, Case{"/brand/ombrel-logo-bg.png", 1254, 2},
        Case{"/brand/ombrel-favicon.png", 64, 6}}) {
    const ac::Asset* asset = ac::find_asset(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    const auto png = ac::decompress(*asset).value();
    // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all. Checking
    // this first keeps the fixed offsets below, up to 25, inside the data.
    ASSERT_GT(png.size(), 33u);
    ASSERT_EQ(png.substr(12, 4), "IHDR") << c.path;
    // PNG stores integers with the highest byte first: 1254 is 00 00 04 E6, or 4 * 256 + 230. Each
    // char goes through uint8_t because E6 would be negative as a signed char and would spoil the
    // upper bits.
    const auto u32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
    };
    // Width is at offset 16 and height at 20, right after the chunk type; the bit depth at 24
    // comes before the colour type at 25.
    EXPECT_EQ(u32(16), c.side) << c.path;
    EXPECT_EQ(u32(20), c.side) << c.path;
    EXPECT_EQ(std::uint8_t(png[25]), c.colour_type) << c.path;
  }
}
