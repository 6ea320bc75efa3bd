/*
 * Gathers possible Java executables, examines each distinct one and reports them with at most one
 * marked as recommended. candidates() fixes the order (configured path, JAVA_HOME, PATH, fixed
 * list), and that order decides both which source a duplicate is reported under and which runtime
 * is recommended. detect_java_runtimes() turns each candidate into an executable path, drops
 * repeats by canonical path and hands the rest to examine(), which starts the program only after
 * cheaper checks pass. The to_json() writers shape the finished report, with null for optional
 * values that are absent.
 */
#include "java_runtime/detection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "java_runtime/java_paths.hpp"
#include "java_runtime/probe.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;

const std::string kDetectionLog = log::module_target("java_runtime");

constexpr json::Field<JavaDetectionRequest> kRequestFields[] = {
    json::field<&JavaDetectionRequest::configured_path>("configuredPath", json::Presence::Optional),
};
constexpr json::RecordSpec<JavaDetectionRequest> kRequestSpec{"JavaDetectionRequest", kRequestFields};

struct Candidate {
  fsys::path path;
  const char* source;
};

bool is_folder_following(const fsys::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder is taken as a Java home, so "/opt/jdk" becomes "/opt/jdk/bin/java"; a path that is no
// folder, or does not exist, comes back as it is.
fsys::path dir_to_java(fsys::path path) {
  if (is_folder_following(path)) return path / "bin" / "java";
  return path;
}

std::vector<Candidate> candidates(const DetectionInputs& in) {
  std::vector<Candidate> out;
  // The trimmed text only decides whether a path was given; the path itself is used untrimmed.
  if (in.configured_path && !text::trim(*in.configured_path).empty()) {
    out.push_back({dir_to_java(*in.configured_path), "configured"});
  }
  if (in.java_home && text::is_valid_utf8(*in.java_home)) out.push_back({dir_to_java(*in.java_home), "javaHome"});
  if (in.path && text::is_valid_utf8(*in.path)) {
    std::string_view rest = *in.path;
    // Empty entries are kept: "/a::/b" gives "/a/java", "java" and "/b/java", the middle one
    // relative to the working directory. The end is tested after the push, so the last entry,
    // which has no colon behind it, is included too.
    for (;;) {
      std::size_t end = 0;
      while (end < rest.size() && !is_colon(rest[end])) ++end;
      out.push_back({fsys::path(std::string(rest.substr(0, end))) / "java", "path"});
      if (end == rest.size()) break;
      rest.remove_prefix(end + 1);
    }
  }
  for (const fsys::path& fixed : in.fixed_paths) out.push_back({fixed, "custom"});
  return out;
}

// When no version can be read, the version field carries the reason instead, and major and
// architecture stay empty. `exists` tells only that something is at the path: it is already true
// for a file with an unrecognised name or a probe that gave nothing.
DetectedJavaRuntime examine(const fsys::path& path, const char* source, JavaProbeCache* cache) {
  DetectedJavaRuntime entry;
  entry.path = fs::path_to_lossy(path);
  entry.source = source;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    entry.version = "not found";
    return entry;
  }
  entry.exists = true;
  // The name is checked first because the probe runs the file, and a configured path to some other
  // program must not be started.
  if (!is_java_executable_name(path)) {
    entry.version = "exécutable Java non reconnu";
    return entry;
  }
  std::optional<JavaProbeResult> probed = probe_java_with(path, cache);
  if (!probed) {
    entry.version = "unknown";
    return entry;
  }
  entry.version = std::move(probed->version);
  entry.major = probed->major;
  entry.architecture = std::move(probed->architecture);
  return entry;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The value is copied, since a later change of the environment may invalidate what getenv()
// returned.
std::optional<std::string> environment_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

const json::RecordSpec<JavaDetectionRequest>& record_spec(std::type_identity<JavaDetectionRequest>) {
  return kRequestSpec;
}

nlohmann::ordered_json to_json(const DetectedJavaRuntime& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = r.path;
  out["version"] = r.version;
  out["major"] = or_null(r.major);
  out["architecture"] = or_null(r.architecture);
  out["compatibleArchitecture"] = r.compatible_architecture;
  out["source"] = r.source;
  out["exists"] = r.exists;
  out["recommended"] = r.recommended;
  return out;
}

nlohmann::ordered_json to_json(const JavaDetectionReport& report) {
  nlohmann::ordered_json runtimes = nlohmann::ordered_json::array();
  for (const DetectedJavaRuntime& r : report.runtimes) runtimes.push_back(to_json(r));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["runtimes"] = std::move(runtimes);
  out["configuredPath"] = or_null(report.configured_path);
  out["autoInstallSupported"] = report.auto_install_supported;
  out["message"] = or_null(report.message);
  return out;
}

DetectionInputs detection_inputs(const JavaDetectionRequest& request, fsys::path managed_dir) {
  DetectionInputs in;
  in.configured_path = request.configured_path;
  in.java_home = environment_bytes("JAVA_HOME");
  in.path = environment_bytes("PATH");
  in.fixed_paths.assign(kFixedJavaPaths.begin(), kFixedJavaPaths.end());
  in.managed_dir = std::move(managed_dir);
  return in;
}

JavaDetectionReport detect_java_runtimes(const DetectionInputs& in) {
  const auto start = std::chrono::steady_clock::now();
  JavaDetectionReport report;
  report.configured_path = in.configured_path;
  std::set<std::string> seen;
  for (Candidate& c : candidates(in)) {
    // PATH entries and fixed paths have not been tested for being folders yet, so the step is
    // applied to every candidate here; a path already resolved to a file is left unchanged.
    fsys::path path = dir_to_java(std::move(c.path));
    if (std::optional<fsys::path> managed = managed_java_executable(path, in.managed_dir)) path = std::move(*managed);
    std::error_code ec;
    const fsys::path canonical = fsys::canonical(path, ec);
    // The canonical path is only the key for duplicates; the entry keeps the path as found. If
    // "/usr/bin/java" links to a fixed path, the first of the two is listed and the other skipped.
    // A path that cannot be resolved is keyed by its own text.
    if (!seen.insert(ec ? path.native() : canonical.native()).second) continue;
    report.runtimes.push_back(examine(path, c.source, in.cache));
  }
  // Stops at the first match, so an earlier source wins over a later one with the same major. An
  // entry without a major compares unequal to 21 and is passed over.
  for (DetectedJavaRuntime& r : report.runtimes) {
    if (r.exists && r.compatible_architecture && r.major == kRequiredJavaMajor) {
      r.recommended = true;
      break;
    }
  }
  const bool recommended = std::any_of(report.runtimes.begin(), report.runtimes.end(),
                                       [](const DetectedJavaRuntime& r) { return r.recommended; });
  if (!recommended) {
    report.message = fmt::format(
        "Aucun runtime Java {} utilisable détecté. Le launcher l'installera automatiquement au prochain lancement.",
        kRequiredJavaMajor);
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::debug(kDetectionLog, "Java discovery completed ({} ms, {} candidates)", ms, report.runtimes.size());
  return report;
}

}  // namespace ov::java_runtime
