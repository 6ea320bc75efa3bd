/*
 * Splits paths into components by their text alone, and separately asks the system about what lies
 * at a path. Parents, names and prefix tests all go through pieces, so they agree on repeated
 * slashes and on "."; they keep ".." as an ordinary component, and only canonical_path resolves
 * it. nearest_existing_ancestor joins both halves, climbing with parent_of until a metadata call
 * succeeds.
 */
#include "platform/fs/paths.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace ov::fs {

namespace {

// A component as a slice of the native text, so a parent keeps the bytes it was written with.
struct Piece {
  // A view into the caller's string, so a Piece must not outlive the path it was cut from.
  std::string_view text;
  // Byte offset in the whole text, from which parent_of works out where to cut.
  std::size_t begin;
};

std::vector<Piece> pieces(std::string_view s) {
  std::vector<Piece> out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back({"/", 0});
    while (i < s.size() && s[i] == '/') ++i;
  }
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != '/') ++j;
    std::string_view name = s.substr(i, j - i);
    // A leading "." is kept, but in "/./a" it is dropped because "/" is already in the list.
    if (name != "." || out.empty()) out.push_back({name, i});
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

Result<FileKind> kind(const std::filesystem::path& path, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return kind_of(st.st_mode);
  // A path that runs through a plain file, such as "file/x", gives ENOTDIR and counts as missing
  // too.
  if (errno == ENOENT || errno == ENOTDIR) return FileKind::Missing;
  return fail(os_error_text(errno));
}

// Every failure counts as no, a refused permission included, so the climb goes on past folders
// that cannot be searched.
bool can_examine(const std::filesystem::path& path, Follow follow) {
  struct stat st {};
  return (follow == Follow::Links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

}  // namespace

std::string path_to_lossy(const std::filesystem::path& path) {
  return text::to_lossy_utf8(path.native());
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const Piece& p : pieces(path.native())) out.emplace_back(p.text);
  return out;
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  const std::string_view s = path.native();
  const std::vector<Piece> ps = pieces(s);
  if (ps.empty() || (ps.size() == 1 && ps[0].text == "/")) return std::nullopt;
  if (ps.size() == 1) return std::filesystem::path();
  const Piece& prev = ps[ps.size() - 2];
  if (prev.text == "/") return std::filesystem::path("/");
  // Cuts the original text after the previous component: "a//b/c" has b at offset 3 with length 1,
  // so the first 4 bytes, "a//b", remain.
  return std::filesystem::path(std::string(s.substr(0, prev.begin + prev.text.size())));
}

std::optional<std::string> file_name_utf8(const std::filesystem::path& path) {
  const std::vector<Piece> ps = pieces(path.native());
  if (ps.empty()) return std::nullopt;
  const std::string_view last = ps.back().text;
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  if (!text::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const std::vector<Piece> p = pieces(path.native());
  const std::vector<Piece> q = pieces(prefix.native());
  if (q.size() > p.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i].text != q[i].text) return false;
  }
  return true;
}

bool has_parent_dir_component(const std::filesystem::path& path) {
  for (const Piece& p : pieces(path.native())) {
    if (p.text == "..") return true;
  }
  return false;
}

std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path,
                                                               Follow follow) {
  std::filesystem::path current = path;
  while (!can_examine(current, follow)) {
    std::optional<std::filesystem::path> parent = parent_of(current);
    // With neither part of "x/y" present the walk ends here, as the parent of "x" is empty; the
    // current folder is not tried.
    if (!parent || parent->empty()) return std::nullopt;
    current = std::move(*parent);
  }
  return current;
}

Result<FileKind> lstat_kind(const std::filesystem::path& path) {
  return kind(path, false);
}
Result<FileKind> stat_kind(const std::filesystem::path& path) {
  return kind(path, true);
}

bool is_symlink(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return fail(last_os_error_text());
  return std::filesystem::path(real.get());
}

}  // namespace ov::fs
