/*
 * Decides whether an earlier probe result may be reused, by comparing stat data of three files
 * instead of running Java again. The fingerprint built by java_probe_fingerprint goes to both
 * store and lookup, and a result comes back only when the two agree and the entry is still young.
 * Entries live in one map keyed by path text, guarded by a mutex and aged by the injected clock.
 */
#include "java_runtime/probe_cache.hpp"

#include <sys/stat.h>

#include <system_error>

#include "platform/fs/paths.hpp"

namespace ov::java_runtime {

namespace fsys = std::filesystem;

std::optional<FileStamp> regular_file_stamp(const fsys::path& path) {
  std::error_code ec;
  fsys::path canonical = fsys::canonical(path, ec);
  // Every component must exist for canonical to succeed, so a missing file or a dangling link ends
  // here.
  if (ec) return std::nullopt;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.canonical_path = std::move(canonical);
  stamp.mtime_sec = st.st_mtim.tv_sec;
  stamp.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  // The change time moves even when a tool restores the old mtime after rewriting a file, so a
  // replacement of the same size still alters the stamp.
  stamp.ctime_sec = st.st_ctim.tv_sec;
  stamp.ctime_nsec = st.st_ctim.tv_nsec;
  return stamp;
}

std::optional<JavaProbeFingerprint> java_probe_fingerprint(const fsys::path& canonical_executable) {
  std::optional<FileStamp> exe = regular_file_stamp(canonical_executable);
  if (!exe) return std::nullopt;
  // The home is two levels up; each step must leave a plain name behind (not the root).
  fsys::path home = exe->canonical_path;
  // /opt/jdk/bin/java becomes /opt/jdk/bin, then /opt/jdk. Starting from the canonical path makes
  // a link elsewhere lead to the real home.
  for (int i = 0; i < 2; ++i) {
    if (fs::path_components(home).size() < 2) return std::nullopt;
    std::optional<fsys::path> parent = fs::parent_of(home);
    if (!parent || parent->empty()) return std::nullopt;
    home = std::move(*parent);
  }
  std::optional<FileStamp> release = regular_file_stamp(home / "release");
  if (!release) return std::nullopt;
  std::optional<FileStamp> jvm;
  for (const char* lib : {"lib/server/libjvm.dylib", "lib/server/libjvm.so", "bin/server/jvm.dll"}) {
    jvm = regular_file_stamp(home / lib);
    if (jvm) break;
  }
  if (!jvm) return std::nullopt;
  return JavaProbeFingerprint{std::move(*exe), std::move(*release), std::move(*jvm)};
}

bool probe_cache_key_equal(const JavaProbeFingerprint& a, const JavaProbeFingerprint& b) {
  // The length check also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const FileStamp& x = a[i];
    const FileStamp& y = b[i];
    if (fs::path_components(x.canonical_path) != fs::path_components(y.canonical_path)) return false;
    if (x.size != y.size || x.mtime_sec != y.mtime_sec || x.mtime_nsec != y.mtime_nsec || x.device != y.device ||
        x.inode != y.inode || x.ctime_sec != y.ctime_sec || x.ctime_nsec != y.ctime_nsec) {
      return false;
    }
  }
  return true;
}

JavaProbeCache& JavaProbeCache::process_wide() {
  static JavaProbeCache cache;
  return cache;
}

bool JavaProbeCache::young(const Entry& entry, runtime::Clock::time_point now) const {
  // A clock that went backwards gives an age that cannot be computed: young.
  if (now < entry.stored_at) return true;
  // The cast drops fractions: 29.9 s counts as 29 and is young, 30.0 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.stored_at) < kMaxAge;
}

std::optional<JavaProbeResult> JavaProbeCache::lookup(const fsys::path& key,
                                                      const JavaProbeFingerprint& fingerprint,
                                                      const std::function<void()>& on_hit) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key.native());
  if (it == entries_.end()) return std::nullopt;
  // A stale or mismatched entry is left in the map; store replaces or prunes it.
  if (!young(it->second, clock_.now()) || !probe_cache_key_equal(it->second.fingerprint, fingerprint)) {
    return std::nullopt;
  }
  // The callback runs with the mutex held, so it must not call lookup or store on this cache.
  if (on_hit) on_hit();
  return it->second.result;
}

void JavaProbeCache::store(const fsys::path& key, JavaProbeFingerprint fingerprint, JavaProbeResult result) {
  std::lock_guard lock(mutex_);
  const runtime::Clock::time_point now = clock_.now();
  std::erase_if(entries_, [&](const auto& item) { return !young(item.second, now); });
  // Storing under a known key replaces its entry and restarts its age.
  entries_.insert_or_assign(key.native(), Entry{std::move(fingerprint), std::move(result), now});
}

}  // namespace ov::java_runtime
