// The short Java run that tries the chosen garbage collector and its options before the game starts.
#include "launch/collector_probe.hpp"

#include <algorithm>

#include "launch/jvm_args.hpp"
#include "platform/process/spawn.hpp"

namespace ov::launch {

Result<bool> probe_gc_support(const std::filesystem::path& java, const std::vector<std::string>& flags) {
  process::SpawnOptions options;
  options.argv.push_back(java.string());
  options.argv.insert(options.argv.end(), flags.begin(), flags.end());
  for (const char* arg : {"-Xms16M", "-Xmx64M", "-version"}) options.argv.emplace_back(arg);
  options.env = process::current_environment();
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    process::unset_env(options.env, name);
  }
  options.own_process_group = true;
  const Error unverifiable(
      "Impossible de vérifier le collecteur mémoire de Java. Sélectionnez ou réinstallez Java 21 dans les "
      "paramètres.");
  auto child = process::spawn(options);
  if (!child) return fail(unverifiable);
  auto done = child->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kCollectorProbeLimit));
  if (!done) return fail(unverifiable);
  if (done->status.timed_out) {
    return fail(
        "Java ne répond pas au contrôle mémoire (5 secondes). Sélectionnez ou réinstallez Java 21 dans les "
        "paramètres.");
  }
  return done->status.success();
}

Status verify_collector(const std::filesystem::path& java, const std::vector<std::string>& jvm_args) {
  const std::optional<std::string> collector = effective_collector(jvm_args);
  if (!collector) return {};
  std::vector<std::string> flags;
  for (const auto& arg : jvm_args) {
    const bool probe_option = std::find(kCollectorProbeOptions.begin(), kCollectorProbeOptions.end(),
                                        xx_option_name(arg)) != kCollectorProbeOptions.end();
    if (enabled_collector(arg) || probe_option) flags.push_back(arg);
  }
  if (OV_TRY(probe_gc_support(java, flags))) return {};
  return fail("Java 21 refuse le collecteur " + *collector +
              " ou ses options. Retirez les arguments personnalisés de collecteur dans les paramètres Java et le "
              "profil pour revenir au choix automatique, ou sélectionnez un Java compatible. Minecraft n'a pas "
              "été démarré.");
}

}  // namespace ov::launch
