// The Quillon mod's client configuration: the guarded paths, the seed, and the edit made on the file's own text.
#include "launch/game_options/mod_client_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include <toml++/toml.h>

#include "files/settings_file.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/os_error.hpp"

namespace ov::game_options {
namespace {

namespace stdfs = std::filesystem;

// The parser's positions do not count this mark, so each conversion to a byte offset has to skip
// it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
const std::string kSyntax = "Configuration Quillon illisible : syntaxe TOML invalide.";
const std::string kNotTable = "Configuration Quillon : locale doit être une table.";
const std::string kNotBool = "Configuration Quillon : locale.force_french doit être un booléen.";
const std::string kUnsafeEdit =
    "Configuration Quillon : modification impossible sans toucher au reste du fichier.";

// Turns the parser's exception into an empty result; callers then choose their own message.
std::optional<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// Byte offset of a parser position (1-based line, column counted in code points); the parser starts after a
// byte order mark.
std::optional<std::size_t> offset_of(std::string_view text, const toml::source_position& pos) {
  std::size_t at = text.starts_with(kBom) ? kBom.size() : 0;
  for (toml::source_index line = 1; line < pos.line; ++line) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  // Steps over one code point per column, continuation bytes included. In "é = true" the value
  // stands at column 5: four steps go from byte 0 to 2, 3, 4 and 5, as "é" takes two bytes. A
  // column beyond the line's end gives nothing.
  for (toml::source_index col = 1; col < pos.column; ++col) {
    if (at >= text.size() || text[at] == '\n') return std::nullopt;
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

std::size_t line_start(std::string_view text, std::size_t at) {
  // At offset 0, `at - 1` would wrap around and make rfind search the whole text, so that case is
  // settled first.
  const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? (text.starts_with(kBom) ? kBom.size() : 0) : nl + 1;
}

// Ends an unfinished last line, then adds a blank one: "a = 1" becomes "a = 1", an empty line,
// "[locale]" and the key. An empty text, or one with just the mark, gets no blank line.
std::string appended_table(std::string text, const std::string& eol) {
  const std::string_view body = std::string_view(text).substr(text.starts_with(kBom) ? kBom.size() : 0);
  if (!body.empty()) {
    if (!body.ends_with('\n')) text += eol;
    text += eol;
  }
  return text + "[locale]" + eol + "force_french = false" + eol;
}

// The edited text, or nothing when the parser's positions do not lead to the expected spot.
std::optional<std::string> edited_text(const std::string& text, const toml::node* locale) {
  // One CRLF anywhere makes the added lines end in CRLF; the existing line ends are not converted.
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (locale == nullptr) return appended_table(text, eol);
  const toml::table& table = *locale->as_table();
  const toml::source_region& region = table.source();

  if (const toml::node* value = table.get("force_french")) {
    const auto at = offset_of(text, value->source().begin);
    // The caller has ruled out false and non-booleans, so the value must be spelled "true".
    // Finding those four bytes confirms the offset before anything is cut out.
    if (!at || text.compare(*at, 4, "true") != 0) return std::nullopt;
    return text.substr(0, *at) + "false" + text.substr(*at + 4);
  }

  const auto begin = offset_of(text, region.begin);
  if (!begin) return std::nullopt;
  if (table.is_inline()) {
    const auto end = offset_of(text, region.end);
    if (!end) return std::nullopt;
    // Looks backwards from the reported end for the closing brace. A brace before the table's
    // start would belong to something else and is refused.
    const std::size_t close = text.rfind('}', *end);
    if (close == std::string::npos || close < *begin) return std::nullopt;
    std::size_t last = close;
    while (last > *begin && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    // An empty table needs no comma: "{ }" becomes "{ force_french = false }". Otherwise the key
    // goes right after the last value, ahead of the blanks: "{ a = 1 }" becomes "{ a = 1,
    // force_french = false }".
    if (text[last - 1] == '{') return text.substr(0, last) + " force_french = false " + text.substr(close);
    return text.substr(0, last) + ", force_french = false" + text.substr(last);
  }

  // The reported position may lie after an indent, so the whole line is taken for the header test.
  const std::size_t start = line_start(text, *begin);
  const std::size_t nl = text.find('\n', start);
  std::string header = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
  // The regex's "." stops at a carriage return.
  if (header.ends_with('\r')) header.pop_back();
  // Accepts the bare and both quoted spellings, with blanks and a trailing comment. "[locale.x]"
  // and "[[locale]]" do not match.
  static const std::regex own_header(R"(^[ \t]*\[[ \t]*("locale"|'locale'|locale)[ \t]*\].*)");
  if (std::regex_match(header, own_header)) {
    // When the header is the file's last line and has no newline, one must come first, or the key
    // would land on the header's line.
    if (nl == std::string::npos) return text + eol + "force_french = false" + eol;
    return text.substr(0, nl + 1) + "force_french = false" + eol + text.substr(nl + 1);
  }
  // Defined by a sub-table header ([locale.x]): a header of its own may follow. Defined by dotted keys in the
  // root table: one more dotted key beside them.
  if (text.compare(*begin, 1, "[") == 0) return appended_table(text, eol);
  // Placed before the dotted line and not at the end of the file, where a later header would take
  // the key into its own table.
  return text.substr(0, start) + "locale.force_french = false" + eol + text.substr(start);
}

std::string lossy(const stdfs::path& p) { return fs::path_to_lossy(p); }

// Without `wanted`, any kind but a link passes: the siblings' type matters only when client.toml is absent.
Status guard(const stdfs::path& path, std::optional<fs::FileKind> wanted) {
  // lstat shows a link as itself, so it can be refused. A missing path passes, as does one whose
  // parent is not a folder.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail("Lecture " + lossy(path) + " : " + last_os_error_text());
  }
  if (S_ISLNK(st.st_mode)) return fail("Réglage symbolique refusé : " + lossy(path));
  if (!wanted) return {};
  const bool ok = wanted == fs::FileKind::Directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!ok) return fail("Type de fichier Quillon invalide : " + lossy(path));
  return {};
}

}  // namespace

// Stricter than guard: only ENOENT means absent, and a parent that is not a folder is an error
// here.
Result<ConfigPresence> check_mod_client_config_regular(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ConfigPresence::Absent;
    return fail("Lecture " + lossy(path) + " : " + last_os_error_text());
  }
  if (!S_ISREG(st.st_mode)) return fail("Réglage Quillon non régulier refusé : " + lossy(path));
  return ConfigPresence::Present;
}

Result<std::optional<std::string>> read_mod_client_config(const stdfs::path& path) {
  if (OV_TRY(check_mod_client_config_regular(path)) == ConfigPresence::Absent) return std::optional<std::string>{};
  auto bytes = fs::read_file(path);
  if (!bytes) return fail("Lecture " + lossy(path) + " : " + os_error_text(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

// An empty result means nothing to change, not a failure. The edit works on the text so that
// comments and layout survive, and the parsed form is then used to check it.
Result<std::optional<std::string>> force_french_disabled(std::string_view text) {
  auto doc = parse_toml(text);
  if (!doc) return fail(kSyntax);
  const toml::node* locale = doc->get("locale");
  if (locale != nullptr && !locale->is_table()) return fail(kNotTable);
  if (locale != nullptr) {
    if (const toml::node* value = locale->as_table()->get("force_french")) {
      if (!value->is_boolean()) return fail(kNotBool);
      if (!value->as_boolean()->get()) return std::optional<std::string>{};
    }
  }

  auto edited = edited_text(std::string(text), locale);
  if (!edited) return fail(kUnsafeEdit);
  // The same change is made on the parsed document and compared with the edited text parsed anew.
  // An insertion that landed in the wrong table or altered another value makes the two differ, and
  // the edit is dropped.
  toml::table expected = *doc;
  if (!expected.contains("locale")) expected.insert("locale", toml::table{});
  expected.get_as<toml::table>("locale")->insert_or_assign("force_french", false);
  const auto reparsed = parse_toml(*edited);
  if (!reparsed || *reparsed != expected) return fail(kUnsafeEdit);
  return edited;
}

// All guards run before the first read or write, from the outer folder inwards, so a link at any
// of these paths stops the edit with nothing touched.
Status edit_mod_client_config(const stdfs::path& game_dir) {
  const stdfs::path config = game_dir / "config";
  const stdfs::path folder = config / "quillon";
  const stdfs::path file = folder / "client.toml";
  const stdfs::path bak = folder / ".client.toml.ombrel.bak";
  const stdfs::path tmp = folder / ".client.toml.ombrel.tmp";
  OV_TRY_VOID(guard(config, fs::FileKind::Directory));
  OV_TRY_VOID(guard(folder, fs::FileKind::Directory));
  OV_TRY_VOID(guard(file, fs::FileKind::Regular));
  OV_TRY_VOID(guard(bak, std::nullopt));
  OV_TRY_VOID(guard(tmp, std::nullopt));

  std::optional<std::string> text = OV_TRY(read_mod_client_config(file));
  bool seeded = false;
  if (!text) {
    seeded = true;
    // With client.toml absent, its backup and temporary siblings must be regular files or absent
    // too; guard has so far only excluded links.
    OV_TRY(check_mod_client_config_regular(bak));
    OV_TRY(check_mod_client_config_regular(tmp));
    OV_TRY_VOID(check_settings_file(file));
    // Read again after the settings check, and the older file is used as seed only if client.toml
    // is still absent. With neither present, the empty text grows into a file with just the locale
    // table.
    text = OV_TRY(read_mod_client_config(file));
    if (!text) {
      text = OV_TRY(read_mod_client_config(config / "quillon-client.toml"));
      if (!text) text = std::string();
    }
  }

  const std::optional<std::string> edited = OV_TRY(force_french_disabled(*text));
  if (edited) return write_file_if_changed_atomic(file, *edited);
  // A seed that already holds false needs no edit but must still be written, or client.toml would
  // stay missing.
  if (seeded) return write_file_if_changed_atomic(file, *text);
  return {};
}

}  // namespace ov::game_options
