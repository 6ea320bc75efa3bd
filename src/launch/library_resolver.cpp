// The version JSON's libraries as files: platform rules, Maven paths, class path entries and native libraries.
#include "launch/library_resolver.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// Turns the libraries of a version JSON into files on disk by two routes. For the class path,
// resolve_library_paths gives relative paths, collect_library_files sorts them into present and
// missing, and join_classpath builds the string. For natives, extract_natives selects the jars,
// recreates the natives folder and copies the native files out under one byte budget. Both routes
// filter entries through rules_allow, prefer a declared download path over the Maven name, and
// test the path with stays_below before it is used.
const std::string kLibraryResolverLog = log::module_target("launch::library_resolver");

// Gives null for a value that is not an object as well as for an absent key, so nested lookups
// chain without type tests. The pointer leads into the JSON and is good only while that stays
// alive and unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type reads as absent, so a numeric "name" is handled like no name.
const std::string* text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// downloads.<outer>.<inner>.path, or downloads.artifact.path with outer "artifact" and no inner.
const std::string* artifact_path(const Json& library) {
  const Json* downloads = member(library, "downloads");
  const Json* artifact = downloads ? member(*downloads, "artifact") : nullptr;
  return artifact ? text_member(*artifact, "path") : nullptr;
}

// The classifier is looked up exactly as given, so "${arch}" must already be replaced.
const std::string* classifier_path(const Json& library, const std::string& classifier) {
  const Json* downloads = member(library, "downloads");
  const Json* classifiers = downloads ? member(*downloads, "classifiers") : nullptr;
  const Json* entry = classifiers ? member(*classifiers, classifier) : nullptr;
  return entry ? text_member(*entry, "path") : nullptr;
}

// Empty pieces are kept: "g::v" gives "g", "" and "v", and an empty text gives one empty piece.
// The views point into the text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return pieces;
}

// "x64" and "x86_64" are taken as the same architecture, so a rule may use either spelling; other
// names must be equal, and "x86" does not match "x64".
bool arch_matches(const std::string& rule_arch, std::string_view arch) {
  if (rule_arch == arch) return true;
  return (rule_arch == "x64" && arch == "x86_64") || (rule_arch == "x86_64" && arch == "x64");
}

// The conditions present must all hold. A rule without an `os` object matches any platform, which
// is how a bare "allow" can be narrowed by a later rule.
bool rule_matches(const Json& rule, std::string_view os, std::string_view arch) {
  if (rule.contains("features")) return false;
  const Json* os_rule = member(rule, "os");
  if (os_rule && os_rule->is_object()) {
    if (const std::string* name = text_member(*os_rule, "name"); name && *name != os) return false;
    if (const std::string* rule_arch = text_member(*os_rule, "arch"); rule_arch && !arch_matches(*rule_arch, arch))
      return false;
  }
  return true;
}

// Invalid UTF-8 is replaced rather than thrown on, because this text goes into an error message.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A path that names a file below the libraries folder: relative, no "..", no NUL.
bool stays_below(std::string_view relative) {
  // Joining an absolute path to a folder yields the absolute path itself, so a leading '/' has to
  // be refused before the join. "a/b.jar" passes, "/a.jar" and "a/../b.jar" do not.
  return !relative.starts_with('/') && relative.find('\0') == std::string_view::npos &&
         !fs::has_parent_dir_component(std::filesystem::path(std::string(relative)));
}

Error unresolvable(const Json& entry) {
  return Error("Bibliothèque non résolvable (ni `downloads.artifact.path` ni `name` Maven): " + compact(entry));
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A natives declaration's "linux" classifier, "${arch}" given; nothing when it names none.
std::optional<std::string> linux_classifier(const Json& natives) {
  const std::string* text = text_member(natives, "linux");
  if (!text) return std::nullopt;
  std::string classifier = *text;
  // 7 is the length of "${arch}". "natives-linux-${arch}" becomes "natives-linux-x64"; the
  // replacement does not contain the pattern, so the loop ends.
  for (std::size_t at; (at = classifier.find("${arch}")) != std::string::npos;)
    classifier.replace(at, 7, std::string(kRulesArch));
  return classifier;
}

Error invalid_library_path(const std::string& path) {
  return Error("Chemin de bibliothèque invalide dans le version JSON: " + path);
}

// The native jars to extract, below the libraries folder; a path leading out of it refuses the whole list, so
// nothing is extracted.
Result<std::vector<stdfs::path>> select_native_jars(const Json& version, const stdfs::path& libraries_dir) {
  std::vector<stdfs::path> jars;
  const auto add = [&](const std::string& relative) -> Status {
    if (!stays_below(relative)) return fail(invalid_library_path(relative));
    jars.push_back(libraries_dir / relative);
    return {};
  };
  const Json* libraries = member(version, "libraries");
  if (!libraries || !libraries->is_array()) return jars;
  for (const Json& library : *libraries) {
    // An entry that is not an object is skipped here, whereas resolve_library_paths fails on it.
    if (!rules_allow(library, kRulesOs, kRulesArch) || !library.is_object()) continue;
    const Json* natives = member(library, "natives");
    const std::string* name = text_member(library, "name");
    // The older form: the `natives` object names a classifier, whose jar comes from
    // downloads.classifiers or else from the Maven name. A `natives` object without a "linux" text
    // falls through to the test on the name below.
    if (auto classifier = natives ? linux_classifier(*natives) : std::nullopt) {
      if (const std::string* path = classifier_path(library, *classifier)) {
        OV_TRY_VOID(add(*path));
        continue;
      }
      if (!name) continue;
      // At most three pieces: the third keeps any further ':'.
      std::size_t first = name->find(':');
      std::size_t second = first == std::string::npos ? first : name->find(':', first + 1);
      if (second == std::string::npos) continue;
      // "g.r:a:1" with the classifier "natives-linux" gives "g/r/a/1/a-1-natives-linux.jar".
      if (auto path = maven_coordinate_to_path(*name + ":" + *classifier)) OV_TRY_VOID(add(*path));
      continue;
    }
    if (!name) continue;
    auto pieces = split_colons(*name);
    // The newer form carries the classifier as the fourth piece of the name. The match is exact,
    // so "natives-linux-arm64" is not selected.
    if (pieces.size() < 4 || pieces[3] != "natives-linux") continue;
    if (const std::string* path = artifact_path(library)) {
      OV_TRY_VOID(add(*path));
    } else if (auto maven = maven_coordinate_to_path(*name)) {
      OV_TRY_VOID(add(*maven));
    }
  }
  return jars;
}

// Compares the end of the name with case, so "libx.so" matches while "libx.so.1" and "X.DLL" do
// not.
bool is_native_library_name(std::string_view name) {
  for (std::string_view suffix : {".so", ".dll", ".dylib", ".jnilib"}) {
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  }
  return false;
}

// The bytes written so far by one extraction, against its bound.
struct NativesBudget {
  std::uint64_t limit;
  std::uint64_t written = 0;
};

Status copy_entry(zip_t* archive, zip_uint64_t index, const stdfs::path& target, NativesBudget& budget) {
  const std::string shown = fs::path_to_lossy(target);
  // O_TRUNC lets a later entry of the same name replace an earlier file, and O_NOFOLLOW makes the
  // open fail when the target is a symbolic link.
  fs::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return fail(Error("create native " + shown, last_os_error()));
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return fail(Error("extract native " + shown, Error(zip_strerror(archive))));
  std::array<char, 8192> chunk{};
  Status status;
  while (true) {
    zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
    if (n < 0) {
      status = fail(Error("extract native " + shown, Error(zip_file_strerror(file))));
      break;
    }
    if (n == 0) break;
    // Counts the bytes really unpacked, not a size declared by the archive, and does so before the
    // write, so the chunk that crosses the bound is not written. With a limit of 10000 and full
    // chunks, the first 8192 bytes are written and the second chunk, at 16384, is refused.
    budget.written += static_cast<std::uint64_t>(n);
    if (budget.written > budget.limit) {
      status = fail(natives_too_large_text(budget.limit));
      break;
    }
    std::string_view rest(chunk.data(), static_cast<std::size_t>(n));
    // write may take fewer bytes than offered, so the rest is offered again; an interrupted call
    // is simply repeated.
    while (!rest.empty() && status) {
      ssize_t w = ::write(out.get(), rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        status = fail(Error("extract native " + shown, last_os_error()));
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (!status) break;
  }
  // Failures in the loop break instead of returning, so the entry is closed on those paths too.
  zip_fclose(file);
  return status;
}

Result<std::size_t> extract_jar(const stdfs::path& jar, const stdfs::path& natives_dir,
                                NativesBudget& budget) {
  const std::string shown = fs::path_to_lossy(jar);
  fs::UniqueFd fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error("open native jar " + shown, last_os_error()));
  int code = 0;
  // The archive takes the descriptor over only on success. On failure fd still closes it; after
  // success it must be released, or it would be closed twice.
  zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
  if (!archive) return fail(Error("read native jar " + shown, Error(zip_error_text(code))));
  fd.release();  // the archive owns it now
  std::size_t count = 0;
  Status status;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries && status; ++i) {
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (!raw_name) {
      status = fail(Error(zip_strerror(archive)));
      break;
    }
    std::string_view name(raw_name);
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    if (!is_native_library_name(name)) continue;
    // The jar's folders are dropped: only the last component is kept.
    std::size_t slash = name.find_last_of("/\\");
    // "linux/x64/libx.so" is written as "libx.so", so entries with the same last component share
    // one target and the later one replaces the earlier.
    std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") continue;
    status = copy_entry(archive, static_cast<zip_uint64_t>(i), natives_dir / std::string(leaf), budget);
    if (status) ++count;
  }
  // Closes the archive and its descriptor without writing anything back. Error texts taken from
  // the archive are built before this point, since it is gone afterwards.
  zip_discard(archive);
  if (!status) return fail(status.error());
  return count;
}

// Both folders are resolved first, so the comparison is between real locations. The natives folder
// must lie strictly below the install folder; being the install folder itself is refused, as the
// wipe would take the whole install.
Status clear_natives_dir(const stdfs::path& install_dir, const stdfs::path& natives_dir) {
  std::error_code ec;
  stdfs::path install = stdfs::canonical(install_dir, ec);
  if (ec) return fail(Error("canonicalize install dir " + fs::path_to_lossy(install_dir), os_error(ec.value())));
  stdfs::path natives = stdfs::canonical(natives_dir, ec);
  if (ec) return fail(Error("canonicalize natives dir " + fs::path_to_lossy(natives_dir), os_error(ec.value())));
  // A linked natives folder is refused even when it leads inside the install: the wipe would empty its
  // target.
  if (fs::is_symlink(natives_dir) || natives == install || !fs::starts_with_components(natives, install)) {
    return fail("Dossier natives hors du dossier d'installation — suppression refusée: " +
                fs::path_to_lossy(natives_dir) + " (résolu: " + fs::path_to_lossy(natives) + ")");
  }
  // Removes the resolved path, the same one the test above accepted.
  stdfs::remove_all(natives, ec);
  if (ec) return fail(Error("remove_dir_all " + fs::path_to_lossy(natives), os_error(ec.value())));
  return {};
}

}  // namespace

bool rules_allow(const Json& value, std::string_view os, std::string_view arch) {
  const Json* rules = member(value, "rules");
  if (!rules || !rules->is_array()) return true;
  if (rules->empty()) return false;
  bool allowed = false;
  for (const Json& rule : *rules) {
    // A rule that is not an object counts as a matching "allow"; a later matching rule can still
    // overturn it.
    if (!rule.is_object()) {
      allowed = true;
      continue;
    }
    if (!rule_matches(rule, os, arch)) continue;
    const Json* action = member(rule, "action");
    // A missing or non-text action allows, and a text other than "allow" refuses. With an "allow"
    // rule followed by a "disallow" for "osx", linux keeps true from the first rule, while osx
    // ends on false.
    allowed = !action || !action->is_string() || action->get_ref<const std::string&>() == "allow";
  }
  return allowed;
}

std::optional<std::string> maven_coordinate_to_path(std::string_view coordinate) {
  auto pieces = split_colons(coordinate);
  if (pieces.size() < 3) return std::nullopt;
  std::string group(pieces[0]);
  // Dots become folders in the group alone; the version keeps its own, so "g.r:a:1.2" gives
  // "g/r/a/1.2/a-1.2.jar". A fifth piece and beyond are ignored.
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  const std::string artifact(pieces[1]);
  const std::string version(pieces[2]);
  std::string file = artifact + "-" + version;
  if (pieces.size() >= 4 && !pieces[3].empty()) file += "-" + std::string(pieces[3]);
  file += ".jar";
  return group + "/" + artifact + "/" + version + "/" + file;
}

std::optional<LibraryCoordinate> library_coordinate(const Json& library) {
  const std::string* name = text_member(library, "name");
  if (!name) return std::nullopt;
  auto pieces = split_colons(*name);
  if (pieces.size() < 3) return std::nullopt;
  LibraryCoordinate coordinate;
  coordinate.key = std::string(pieces[0]) + ":" + std::string(pieces[1]);
  coordinate.version = std::string(pieces[2]);
  // Taken before a classifier is appended, so artifact() can cut the key back.
  // "g.r:a:1:natives-linux" has the size 5 and the key "g.r:a:natives-linux".
  coordinate.artifact_size = coordinate.key.size();
  std::optional<std::string> classifier;
  // A `natives` member takes precedence over a fourth piece in the name when the classifier is
  // chosen.
  if (const Json* natives = member(library, "natives")) {
    classifier = linux_classifier(*natives);
    if (!classifier) return std::nullopt;
    coordinate.natives_declaration = coordinate.native_jar = true;
  } else if (pieces.size() >= 4 && !pieces[3].empty()) {
    classifier = std::string(pieces[3]);
    coordinate.native_jar = *classifier == "natives-linux";
  }
  if (classifier) coordinate.key += ":" + *classifier;
  return coordinate;
}

Result<std::vector<std::string>> resolve_library_paths(const Json& version) {
  std::vector<std::string> paths;
  const Json* libraries = member(version, "libraries");
  if (!libraries || !libraries->is_array()) return paths;
  for (const Json& library : *libraries) {
    // The rules come first, so an entry refused for this platform does not fail the list even when
    // it has no usable path.
    if (!rules_allow(library, kRulesOs, kRulesArch)) continue;
    if (!library.is_object() || library.empty()) return fail(unresolvable(library));
    // Tests the `natives` key alone: an entry that is native by its name's fourth piece has no
    // such key and stays in this list.
    if (library.contains("natives")) continue;
    std::string path;
    if (const std::string* artifact = artifact_path(library)) {
      path = *artifact;
    } else {
      const std::string* name = text_member(library, "name");
      auto maven = name ? maven_coordinate_to_path(*name) : std::nullopt;
      if (!maven) return fail(unresolvable(library));
      path = std::move(*maven);
    }
    // Covers both sources, since a path built from a Maven name comes from the JSON just as a
    // declared one does.
    if (!stays_below(path)) return fail(invalid_library_path(path));
    paths.push_back(std::move(path));
  }
  return paths;
}

LibraryFiles collect_library_files(const std::vector<std::string>& relative_paths,
                                   const stdfs::path& libraries_dir) {
  LibraryFiles files;
  std::set<stdfs::path> seen;
  for (const auto& relative : relative_paths) {
    stdfs::path full = libraries_dir / relative;
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(full, ec);
    // Two relative paths that lead to the same file share a canonical key and are kept once, at
    // the first position. A file that cannot be resolved is compared by its joined path instead.
    stdfs::path key = ec ? full : canonical;
    if (!seen.insert(key).second) continue;
    auto kind = fs::stat_kind(full);
    // A failed stat counts as missing, so the file is reported rather than put on the class path.
    if (!kind || *kind == fs::FileKind::Missing) {
      files.missing.push_back(full);
    } else {
      files.existing.push_back(key);
    }
  }
  return files;
}

// Keeps the order of the list, which is the order Java searches; an empty list gives an empty
// string.
std::string join_classpath(const std::vector<stdfs::path>& paths) {
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ':';
    joined += fs::path_to_lossy(paths[i]);
  }
  return joined;
}

std::string natives_too_large_text(std::uint64_t limit) {
  return std::string(kNativesTooLargePrefix) + std::to_string(limit) +
         " octets écrits (archive piégée suspectée) — lancement annulé.";
}

Result<std::size_t> extract_natives(const Json& version, const stdfs::path& install_dir,
                                    const stdfs::path& libraries_dir, const stdfs::path& natives_dir,
                                    std::uint64_t max_bytes) {
  // The selection is complete before the disk is touched, so a refused path leaves the present
  // natives folder as it was.
  const std::vector<stdfs::path> jars = OV_TRY(select_native_jars(version, libraries_dir));
  if (jars.empty()) return std::size_t{0};
  auto kind = fs::lstat_kind(natives_dir);
  // lstat sees a link itself, even one with no target, so a link goes to clear_natives_dir and is
  // refused there. A failed lstat goes there too instead of passing for an absent folder.
  if (!kind || *kind != fs::FileKind::Missing) OV_TRY_VOID(clear_natives_dir(install_dir, natives_dir));
  std::error_code ec;
  stdfs::create_directories(natives_dir, ec);
  if (ec) return fail(Error("create_dir_all " + fs::path_to_lossy(natives_dir), os_error(ec.value())));
  std::size_t count = 0;
  NativesBudget budget{max_bytes};
  // One budget runs across the jars, so many small jars count together. A failure part way leaves
  // the files already written; the next extraction that selects a jar clears them first.
  for (const auto& jar : jars) count += OV_TRY(extract_jar(jar, natives_dir, budget));
  log::info(kLibraryResolverLog, "Bibliothèques natives extraites (natives-linux): {} fichier(s) -> {}",
            count, fs::path_to_lossy(natives_dir));
  return count;
}

}  // namespace ov::launch
