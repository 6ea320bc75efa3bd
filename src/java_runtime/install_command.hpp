// The managed Java 21 install: reuse of a completed runtime marked by its sentinel, else a fresh one from the
// vendor chain, one install at a time.
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

#include "java_runtime/provider_chain.hpp"
#include "platform/json/record_reader.hpp"

namespace ov::java_runtime {

inline constexpr std::string_view kJavaSentinelName = ".ombrel-java-ok";

struct JavaInstallRequest {
  std::string target_dir;
};
const json::RecordSpec<JavaInstallRequest>& record_spec(std::type_identity<JavaInstallRequest>);

// `app_data_dir` as the lookup answered it; `target_dir` is only compared for a log line.
Result<JavaInstallResult> install_java_runtime(const BuildSettings& settings,
                                               const Result<std::filesystem::path>& app_data_dir,
                                               const std::string& target_dir, const ProgressEmitter& emit,
                                               const ChainSeams& seams = {});

}  // namespace ov::java_runtime
