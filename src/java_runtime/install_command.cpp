/*
 * Provides the managed Java runtime, reusing the one on disk when it proves itself and otherwise
 * deleting it and downloading a new one. The target folder is derived from the application data
 * folder alone. A lock taken before the first look at the disk is held until the function returns,
 * so check, removal, download and marking form one unit. The sentinel is written last, so its
 * presence stands for an install that ran to its end.
 */
#include "java_runtime/install_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "app/app_dirs.hpp"
#include "java_runtime/java_paths.hpp"
#include "java_runtime/probe.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/runtime/fifo_mutex.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;

const std::string kInstallCommandLog = log::module_target("java_runtime");

constexpr json::Field<JavaInstallRequest> kInstallRequestFields[] = {
    json::field<&JavaInstallRequest::target_dir>("targetDir", json::Presence::Required),
};
constexpr json::RecordSpec<JavaInstallRequest> kInstallRequestSpec{"JavaInstallRequest",
                                                                   kInstallRequestFields};

// Two installs at once would share one ".part" file: the second waits and then reuses the first's runtime.
runtime::FifoMutex& install_lock() {
  static runtime::FifoMutex lock;
  return lock;
}

bool exists_at(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The sentinel goes first: a removal stopped halfway must not leave it beside a partial runtime.
void remove_target(const fsys::path& target, const fsys::path& sentinel) {
  ::unlink(sentinel.c_str());
  // The error is taken and dropped, so a folder that cannot be fully removed does not throw here.
  std::error_code ec;
  fsys::remove_all(target, ec);
}

Status write_sentinel(const fsys::path& sentinel) {
  const int fd = ::open(sentinel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  const bool wrote = ::write(fd, "ok", 2) == 2;
  // errno is saved before close(), which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (!wrote) return fail(os_error_text(err));
  return {};
}

}  // namespace

const json::RecordSpec<JavaInstallRequest>& record_spec(std::type_identity<JavaInstallRequest>) {
  return kInstallRequestSpec;
}

Result<JavaInstallResult> install_java_runtime(const BuildSettings& settings, const Result<fsys::path>& app_data_dir,
                                               const std::string& target_dir, const ProgressEmitter& emit,
                                               const ChainSeams& seams) {
  if (!app_data_dir) return fail("app_data_dir: " + app_data_dir.error().text());
  const fsys::path target = managed_java_dir(*app_data_dir);
  if (target_dir != target.native()) {
    log::debug(kInstallCommandLog,
               "install_java_runtime: targetDir renderer ignoré (sécu F7) ; cible native = {}",
               fs::path_to_lossy(target));
  }
  const fsys::path sentinel = target / kJavaSentinelName;
  // Taken before the sentinel is looked for: otherwise a second caller could see a folder still
  // being filled, find no sentinel and delete it under the first.
  const runtime::FifoMutex::Guard serialised = install_lock().lock();

  if (exists_at(target) && exists_at(sentinel)) {
    std::optional<fsys::path> executable;
    for (const char* layout : {"bin/java", "OmbrelJavaRuntime.jdk/Contents/Home/bin/java", "Contents/Home/bin/java"}) {
      if (exists_at(target / layout)) {
        executable = target / layout;
        break;
      }
    }
    // The sentinel alone is not enough: the executable must also start and report major 21. A
    // version without a readable major compares unequal to 21 and leads to a new install, just as
    // major 17 does. A failed preparation instead returns at once and leaves the folder in place.
    if (executable) {
      auto prepared = prepare_managed_java_microphone(*executable, target);
      if (!prepared) return fail(prepared.error());
      const std::optional<JavaRuntimeVersion> probed = probe_java_runtime(*prepared);
      if (!probed) {
        log::warn(kInstallCommandLog, "Sonde du Java caché échouée à {}", fs::path_to_lossy(*prepared));
      } else if (probed->major == 21u) {
        return JavaInstallResult{fs::path_to_lossy(*prepared), probed->version, "cached", fs::path_to_lossy(target)};
      } else {
        log::warn(kInstallCommandLog,
                  "Java caché version inattendue (major={}, attendu 21, \"{}\") — re-provisionnement.",
                  probed->major ? fmt::format("Some({})", *probed->major) : std::string("None"),
                  probed->version);
      }
    }
    // Reached when no layout held an executable, the probe gave nothing or the major was wrong.
    remove_target(target, sentinel);
  } else if (exists_at(target) && !exists_at(sentinel)) {
    log::warn(kInstallCommandLog, "Runtime Java sans sentinelle de succès à {}", fs::path_to_lossy(target));
    remove_target(target, sentinel);
  }

  JavaInstallResult result = OV_TRY(auto_download_java(settings, emit, target, seams));
  // A sentinel that cannot be written does not fail the install, and the result is still returned.
  // The price comes later: the next call finds the folder without its sentinel, removes it and
  // downloads again.
  if (Status wrote = write_sentinel(sentinel); !wrote) {
    log::warn(kInstallCommandLog, "Impossible d'écrire la sentinelle Java {}: {}",
              fs::path_to_lossy(sentinel), wrote.error().text());
  }
  return result;
}

}  // namespace ov::java_runtime
