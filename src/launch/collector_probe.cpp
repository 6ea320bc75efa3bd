// The short Java run that tries the chosen garbage collector and its options before the game starts.
#include "launch/collector_probe.hpp"

#include <algorithm>

#include "launch/jvm_args.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/controls.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "support/redaction.hpp"

namespace ov::launch {
namespace {

bool is_probe_option(std::string_view arg) {
  // Only the option's name is looked up, so the list needs no entry for each possible value.
  return std::find(kCollectorProbeOptions.begin(), kCollectorProbeOptions.end(), xx_option_name(arg)) !=
         kCollectorProbeOptions.end();
}

// The longest prefix of at most `limit` bytes that ends on a character boundary of valid UTF-8.
std::string_view cut(std::string_view line, std::size_t limit) {
  if (line.size() <= limit) return line;
  std::size_t end = 0;
  while (end < line.size()) {
    bool valid = false;
    const std::size_t next = end + text::utf8_sequence_length(line, end, &valid);
    // Stops before a character that would cross the limit: with a limit of 240 and a two-byte
    // character starting at byte 239, next is 241 and the cut falls at 239.
    if (next > limit) break;
    end = next;
  }
  return line.substr(0, end);
}

}  // namespace

std::string java_error_excerpt(std::string_view output) {
  // Before the redaction, so that a sequence inside a secret cannot keep it from being seen.
  const std::string text = text::without_terminal_controls(text::to_lossy_utf8(output));
  std::string excerpt;
  std::size_t kept = 0;
  // rest and each line are views into text, which must stay alive and unchanged through the loop.
  std::string_view rest(text);
  while (!rest.empty() && kept < kJavaErrorLines) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, nl));
    // Without a final newline the whole remainder is taken as the last line and rest becomes
    // empty, which ends the loop.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // Blank lines are skipped before the count, so they use up none of the allowed lines.
    if (line.empty()) continue;
    if (kept++ > 0) excerpt += " / ";
    excerpt += cut(line, kJavaErrorLineBytes);
    // The mark comes on top of the limit: a line cut at 240 bytes takes 243 with the three-byte
    // ellipsis.
    if (line.size() > kJavaErrorLineBytes) excerpt += "…";
  }
  return support::redact_secrets(excerpt, {});
}

Result<ProbeAnswer> probe_gc_support(const std::filesystem::path& java,
                                     const std::vector<std::string>& flags) {
  process::SpawnOptions options;
  options.argv.push_back(java.string());
  options.argv.insert(options.argv.end(), flags.begin(), flags.end());
  // With -version Java sets up its heap and collector, prints its version and exits, so the flags
  // are tried without running any game code. These sizes follow the caller's flags and win over an
  // earlier -Xms or -Xmx.
  for (const char* arg : {"-Xms16M", "-Xmx64M", "-version"}) options.argv.emplace_back(arg);
  options.env = process::current_environment();
  // Java takes extra options from these variables. Left in place, they could switch on another
  // collector or fail the run for a reason unrelated to the flags under test.
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    process::unset_env(options.env, name);
  }
  // Why Java could not start: the virtual machine says it on the standard output, the java command on the
  // standard error.
  options.out = process::Stdio::capture();
  options.err = process::Stdio::capture();
  options.own_process_group = true;
  // Used both when the process cannot be started and when waiting for it fails: in neither case is
  // anything known about the collector.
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
  if (done->status.success()) return ProbeAnswer{true, {}};
  // An unsuccessful exit is an answer and not an error, so the caller can word the refusal itself.
  return ProbeAnswer{false, java_error_excerpt(done->out + "\n" + done->err)};
}

Status verify_collector(const std::filesystem::path& java, const std::vector<std::string>& jvm_args,
                        const std::vector<std::string>& player_args) {
  const std::optional<std::string> collector = effective_collector(jvm_args);
  if (!collector) return {};
  std::vector<std::string> flags;
  for (const auto& arg : jvm_args) {
    // Heap sizes, properties and the other arguments stay out, so a refusal points at the
    // collector settings. The order of the list is kept because a later JVM option can override an
    // earlier one.
    if (enabled_collector(arg) || is_probe_option(arg)) flags.push_back(arg);
  }
  const ProbeAnswer answer = OV_TRY(probe_gc_support(java, flags));
  if (answer.accepted) return {};
  const bool player_collector =
      std::any_of(player_args.begin(), player_args.end(), [](const std::string& arg) {
        // Switching a collector off counts too, as it can also change the choice. The advice to
        // remove custom arguments makes sense only if the player gave some.
        return enabled_collector(arg) || disabled_collector(arg) || is_probe_option(arg);
      });
  std::string text =
      player_collector
          ? "Java 21 refuse le collecteur " + *collector +
                " ou ses options. Retirez les arguments personnalisés de collecteur dans les paramètres "
                "Java et le profil pour revenir au choix automatique, ou sélectionnez un Java compatible. "
                "Minecraft n'a pas été démarré."
          : "Java 21 n'a pas pu démarrer avec les réglages par défaut du launcher (collecteur " + *collector +
                "). Sélectionnez ou réinstallez Java 21 dans les paramètres. Minecraft n'a pas été démarré.";
  // The Java text can be empty, for instance when it exits without printing, and then the
  // parentheses are left out.
  if (!answer.java_error.empty()) text += " (Java : " + answer.java_error + ")";
  return fail(std::move(text));
}

}  // namespace ov::launch
