/*
 * Places a relative path from a manifest below a root folder and refuses one that would land
 * outside it. The text is checked first for a leading slash, ".." parts and NUL bytes; then links
 * are resolved and the canonical result is compared with the canonical root. resolve_destination
 * adds a single spelling on top of resolve_under_root. DestinationResolver keeps the root open and
 * answers from one walk below it, handing other cases to resolve_destination, which also words the
 * refusals.
 */
#include "transfer/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/os_error.hpp"
#include "transfer/beneath.hpp"
#include "transfer/path_texts.hpp"

namespace ov::transfer {

namespace stdfs = std::filesystem;

namespace {
// stat follows links, so a link whose target is gone counts as absent, and so does a path that
// fails for another reason, such as a folder without search permission.
bool can_stat(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string normalize_separators(std::string_view relative) {
  std::string out(relative);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string file_key(std::string_view relative) {
  const std::string slashes = normalize_separators(relative);
  std::string key;
  // The bound includes size() so that an empty tail ends the loop normally: "a//./b/" yields the
  // parts "a", "", ".", "b" and "", and the key "a/b". A ".." part is kept, so callers check for
  // it beforehand.
  for (std::size_t begin = 0; begin <= slashes.size();) {
    std::size_t end = slashes.find('/', begin);
    if (end == std::string::npos) end = slashes.size();
    const std::string_view part = std::string_view(slashes).substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    begin = end + 1;
  }
  return key;
}

bool has_traversal_part(std::string_view normalized) {
  if (normalized.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = normalized.find('/', start);
    // The whole part is compared, so "a..b" and "..." pass while the last part of "a/.." is still
    // caught.
    if (normalized.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) ==
        "..") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

Result<stdfs::path> resolve_under_root(const stdfs::path& root, std::string_view relative) {
  if (!can_stat(root)) {
    if (auto made = fs::create_dir_all(root); !made) {
      return fail(path_texts::root_unreachable(root, made.error().text()));
    }
  }
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return fail(path_texts::root_unreachable(root, canonical_root.error().text()));

  const std::string normalized = normalize_separators(relative);
  // Joining an absolute path with operator/ would discard the root, so this must come before the
  // join.
  if (!normalized.empty() && normalized[0] == '/') return fail(path_texts::resolve_absolute(normalized));
  if (has_traversal_part(normalized)) return fail(path_texts::resolve_traversal(normalized));

  const stdfs::path candidate = *canonical_root / normalized;
  if (can_stat(candidate)) {
    auto canonical = canonical_path(candidate);
    if (!canonical) return fail(path_texts::resolve_unresolvable(candidate, canonical.error().text()));
    // The text held no "..", but a link inside the root can still lead out, which shows only once
    // it is resolved.
    if (!fs::starts_with_components(*canonical, *canonical_root)) {
      return fail(path_texts::resolve_traversal(candidate));
    }
    // A destination is a file below the root: "", "." or "a/.." would name the root itself, and the
    // temporary sibling of the root lies outside it.
    if (fs::path_components(*canonical) == fs::path_components(*canonical_root)) {
      return fail(path_texts::invalid_file_name(candidate));
    }
    return std::move(*canonical);
  }

  const std::optional<stdfs::path> parent = fs::parent_of(candidate);
  if (!parent) return candidate;
  stdfs::path folder = *parent;
  // With only /r/a present, a/b/c.jar is judged by /r/a, the closest folder that can be resolved.
  if (!can_stat(folder)) {
    if (auto ancestor = fs::nearest_existing_ancestor(folder, fs::Follow::Links))
      folder = std::move(*ancestor);
  }
  auto canonical_folder = canonical_path(folder);
  if (!canonical_folder) return fail(path_texts::resolve_parent_unreachable(folder));
  // A link on the way that leads out of the root shows here, even when the folders below it are still
  // missing.
  if (!fs::starts_with_components(*canonical_folder, *canonical_root)) {
    return fail(path_texts::resolve_escape(candidate));
  }
  return candidate;
}

Result<stdfs::path> resolve_destination(const stdfs::path& root, std::string_view relative) {
  const stdfs::path destination = OV_TRY(resolve_under_root(root, relative));
  const std::optional<std::string> name = fs::file_name_utf8(destination);
  if (!name) return fail(path_texts::invalid_file_name(destination));
  const std::optional<stdfs::path> parent = fs::parent_of(destination);
  if (!parent || parent->empty()) return destination;
  // The existing part of the folder resolved, the missing rest (plain names by now) added to it.
  const stdfs::path existing = fs::nearest_existing_ancestor(*parent, fs::Follow::Links).value_or(root);
  auto canonical = canonical_path(existing);
  if (!canonical) return fail(path_texts::resolve_parent_unreachable(existing));
  const std::vector<std::string> all = fs::path_components(*parent);
  // Starts after the components that exist: for parent /r/mods/x/y and existing /r/mods, x and y
  // are appended to the resolved /r/mods.
  for (std::size_t i = fs::path_components(existing).size(); i < all.size(); ++i) *canonical /= all[i];
  return *canonical / *name;
}

DestinationResolver::DestinationResolver(stdfs::path root) : root_(std::move(root)) {
  if (!can_stat(root_) && !fs::create_dir_all(root_)) return;
  auto canonical = canonical_path(root_);
  if (!canonical) return;
  dir_.reset(::open(canonical->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Set last, so a non-empty canonical_ implies an open dir_; after a failure resolve() takes the
  // slow route, which reports the error.
  if (dir_) canonical_ = std::move(*canonical);
}

Result<stdfs::path> DestinationResolver::resolve(std::string_view relative) const {
  const std::string normalized = normalize_separators(relative);
  if (canonical_.empty() || normalized.empty() || normalized[0] == '/' || has_traversal_part(normalized)) {
    return resolve_destination(root_, relative);
  }
  // The plain names: what realpath(3) gives below the root without a link.
  const std::string plain = file_key(normalized);
  // "." and "./" end up empty here: they name the root, not a file below it.
  if (plain.empty()) return resolve_destination(root_, relative);
  const int fd = open_beneath(dir_.get(), plain);
  // Found, or a part missing with no link before it: the existing part is canonical as written.
  if (fd >= 0) {
    ::close(fd);
  } else if (fd != -ENOENT) {
    return resolve_destination(root_, relative);
  }
  stdfs::path destination = canonical_ / plain;
  if (!fs::file_name_utf8(destination)) return resolve_destination(root_, relative);
  return destination;
}

Result<stdfs::path> sibling_tmp_path(const stdfs::path& destination) {
  const std::optional<std::string> name = fs::file_name_utf8(destination);
  if (!name) return fail(path_texts::invalid_file_name(destination));
  const std::optional<stdfs::path> parent = fs::parent_of(destination);
  // A bare name has no parent, so a.jar simply gives a.jar.tmp.
  return (parent ? *parent : stdfs::path()) / (*name + ".tmp");
}

}  // namespace ov::transfer
