// The JVM arguments of a launch: the player's arguments filtered, the G1 tuning sets, stack size, encodings,
// heap, natives properties and one collector.
#include "launch/jvm_args.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "launch/module_path.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"

namespace ov::launch {
namespace {

// Builds the JVM's argument list from the launcher's, the manifest's and the player's arguments.
// The manifest's and the player's lists are filtered first, then the player's choice of collector
// decides which inherited options survive and whether a G1 table is added. Order carries meaning:
// defaults come first and the player's arguments near the end, so that a later value overrides an
// earlier one. A last pass leaves at most one collector switch and drops options belonging to
// other collectors.
const std::string kJvmArgsLog = log::module_target("launch::jvm_args");

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_collector_name(std::string_view name) {
  return name.size() >= 3 && starts_with(name, "Use") && ends_with(name, "GC") &&
         name.find('=') == std::string_view::npos;
}

// Reads both spellings of a switch: "-XX:+UseZGC" loses its first 5 characters, "-XX:UseZGC=true"
// its first 4 and the 5 of the suffix, and both give "UseZGC". The result is a view into arg, so
// the argument's string must outlive it.
std::optional<std::string_view> collector_switch(std::string_view arg, char sign, std::string_view suffix) {
  std::string_view name;
  if (starts_with(arg, std::string("-XX:") + sign)) {
    name = arg.substr(5);
  } else if (starts_with(arg, "-XX:") && ends_with(arg, suffix)) {
    name = arg.substr(4, arg.size() - 4 - suffix.size());
  } else {
    return std::nullopt;
  }
  if (!is_collector_name(name)) return std::nullopt;
  return name;
}

bool is_stack_size(std::string_view arg) { return arg.size() >= 4 && starts_with(arg, "-Xss"); }

// The names are views into the strings of args, which must stay alive and unmodified while the set
// is in use.
std::set<std::string_view> option_names(const std::vector<std::string>& args) {
  std::set<std::string_view> names;
  for (const auto& arg : args) names.insert(xx_option_name(arg));
  return names;
}

// Compares names without values, so "MaxGCPauseMillis" matches the table's entry whatever pause
// was set.
bool is_standard_g1_option(std::string_view name) {
  return std::any_of(kG1StandardFlags.begin(), kG1StandardFlags.end(),
                     [&](std::string_view flag) { return xx_option_name(flag) == name; });
}

bool any_starts_with(const std::vector<std::string>& args, std::string_view prefix) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return starts_with(a, prefix); });
}

// Keeps one switch-on (the last of the effective collector) and the options of that collector's family only.
std::vector<std::string> keep_for_collector(const std::vector<std::string>& list) {
  const std::optional<std::string> effective = effective_collector(list);
  std::optional<std::size_t> keep_at;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // No break here: the index must end on the last matching switch, so that repeated ones
    // collapse into it.
    if (effective && enabled_collector(list[i]) == std::optional<std::string_view>(*effective)) keep_at = i;
  }
  // With no effective collector, the options of Shenandoah and ZGC are dropped while G1's stay.
  const std::string family = effective.value_or("UseG1GC");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& arg = list[i];
    if (enabled_collector(arg)) {
      if (keep_at == i) out.push_back(arg);
      continue;
    }
    if (disabled_collector(arg)) continue;
    if (!starts_with(arg, "-XX:")) {
      out.push_back(arg);
      continue;
    }
    auto owner = collector_family(xx_option_name(arg));
    // Options without a known family, such as MaxGCPauseMillis, stay under every collector. With
    // UseZGC effective, "-XX:G1ReservePercent=15" goes.
    if (owner && *owner != family) continue;
    out.push_back(arg);
  }
  return out;
}

}  // namespace

std::string_view xx_option_name(std::string_view arg) {
  if (starts_with(arg, "-XX:+") || starts_with(arg, "-XX:-")) return arg.substr(5);
  if (starts_with(arg, "-XX:")) {
    std::string_view rest = arg.substr(4);
    return rest.substr(0, rest.find('='));
  }
  return arg;
}

std::optional<std::string_view> enabled_collector(std::string_view arg) { return collector_switch(arg, '+', "=true"); }
std::optional<std::string_view> disabled_collector(std::string_view arg) {
  return collector_switch(arg, '-', "=false");
}

// Walks backwards, so a switch-off is seen before the earlier switch-ons it cancels. For +UseG1GC,
// +UseZGC, -UseZGC it passes over UseZGC and answers "UseG1GC". A switch-on placed after its
// switch-off still counts.
std::optional<std::string> effective_collector(const std::vector<std::string>& args) {
  std::set<std::string_view> switched_off;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    if (auto off = disabled_collector(*it)) {
      switched_off.insert(*off);
    } else if (auto on = enabled_collector(*it); on && !switched_off.count(*on)) {
      return std::string(*on);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> collector_family(std::string_view name) {
  if (starts_with(name, "G1")) return "UseG1GC";
  if (starts_with(name, "Shenandoah")) return "UseShenandoahGC";
  // ZeroTLAB begins with Z but is a general allocation option, not one of ZGC's.
  if (starts_with(name, "Z") && name != "ZeroTLAB") return "UseZGC";
  return std::nullopt;
}

bool has_shell_metacharacters(std::string_view text) {
  // NUL is searched as a character because a view made from the literal "\0" would be empty and
  // match every text.
  if (text.find('`') != std::string_view::npos || text.find('\0') != std::string_view::npos) return true;
  for (std::string_view token : {"$(", "&&", "||", ";", "|"}) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

bool has_classpath_arg(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-cp" || a == "-classpath"; });
}

std::vector<std::string> filter_user_jvm_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  // Options are handled together with their separate value, so a refused option does not leave its
  // value behind as a stray argument.
  for (auto& group : group_option_values(args)) {
    const std::string_view trimmed = text::trim(group.first);
    if (trimmed.empty()) continue;
    // Matching by prefix also catches joined forms such as "--module-path=dir"; equally, the "-p"
    // entry refuses everything that begins with "-p".
    if (std::any_of(kBannedJvmArgPrefixes.begin(), kBannedJvmArgPrefixes.end(),
                    [&](std::string_view prefix) { return starts_with(trimmed, prefix); })) {
      log::warn(kJvmArgsLog, "JVM arg utilisateur banni filtré: {}", trimmed);
      continue;
    }
    if (has_shell_metacharacters(trimmed)) {
      log::warn(kJvmArgsLog, "JVM arg utilisateur suspect filtré: {}", trimmed);
      continue;
    }
    if (group.value && has_shell_metacharacters(*group.value)) {
      log::warn(kJvmArgsLog, "Valeur JVM arg utilisateur suspecte filtrée: {} {}", group.first, *group.value);
      continue;
    }
    // The trimmed view points into group.first, so every check and warning must come before this
    // move. The argument is kept as given, not trimmed.
    kept.push_back(std::move(group.first));
    if (group.value) kept.push_back(std::move(*group.value));
  }
  return kept;
}

std::vector<std::string> build_jvm_args(const JvmArgsInput& input) {
  const std::vector<std::string> manifest_args = filter_user_jvm_args(input.manifest_args);
  const std::vector<std::string> user_args = filter_user_jvm_args(input.user_args);
  const std::optional<std::string> chosen = effective_collector(user_args);
  const bool other_collector = chosen && *chosen != "UseG1GC";

  // Applied to the launcher's and manifest's arguments only, never the player's. When the player
  // picks another collector, every option named in the standard G1 table goes too, including
  // general ones such as SurvivorRatio that collector_family does not recognise.
  auto removed = [&](const std::string& arg) {
    if (input.distant_horizons && xx_option_name(arg) == "DisableExplicitGC") return true;
    return other_collector &&
           (enabled_collector(arg) || disabled_collector(arg) || is_standard_g1_option(xx_option_name(arg)));
  };
  std::vector<std::string> out;
  for (const auto* list : {&input.base_args, &manifest_args}) {
    for (const auto& arg : *list) {
      if (!removed(arg) && !is_stack_size(arg)) out.push_back(arg);
    }
  }
  const std::string stack = "-Xss" + input.thread_stack_size;
  out.push_back(stack);

  std::vector<std::string> list;
  // The 30 covers what is added besides the two lists: at most 19 flags, 3 encodings, 2 heap
  // sizes, 4 natives properties and 1 stack size, 29 in all.
  list.reserve(out.size() + user_args.size() + 30);
  if (input.jvm_optimized) {
    std::vector<std::string> seen = out;
    // The player's arguments are counted here so that an option they set is not added again from
    // the table.
    seen.insert(seen.end(), user_args.begin(), user_args.end());
    const std::optional<std::string> collector = effective_collector(seen);
    const bool g1_off = std::any_of(seen.begin(), seen.end(), [](const std::string& a) {
      return disabled_collector(a) == std::optional<std::string_view>("UseG1GC");
    });
    // The table is added when G1 is effective, or when nobody chose a collector and nobody
    // switched G1 off. A lone "-XX:-UseG1GC" therefore gets no G1 tuning.
    if (collector == "UseG1GC" || (!collector && !g1_off)) {
      const std::set<std::string_view> present = option_names(seen);
      auto add_missing = [&](const auto& table) {
        for (std::string_view flag : table) {
          const std::string_view name = xx_option_name(flag);
          if (input.distant_horizons && name == "DisableExplicitGC") continue;
          // The unlock flag is added even if already present, because the other copy comes later
          // in the list and HotSpot wants it ahead of experimental options such as
          // G1NewSizePercent.
          if (flag == "-XX:+UnlockExperimentalVMOptions" || !present.count(name)) list.emplace_back(flag);
        }
      };
      if (input.performance_profile == PerformanceProfile::LowEnd) {
        add_missing(kG1LowEndFlags);
      } else {
        add_missing(kG1StandardFlags);
      }
    }
  }
  list.insert(list.end(), out.begin(), out.end());
  for (std::string_view property : {"-Dfile.encoding=", "-Dsun.stdout.encoding=", "-Dsun.stderr.encoding="}) {
    if (!any_starts_with(list, property)) list.push_back(std::string(property) + "UTF-8");
  }
  list.push_back(fmt::format("-Xms{}M", input.min_memory_mb));
  list.push_back(fmt::format("-Xmx{}M", input.max_memory_mb));
  for (std::string_view property : {"-Djava.library.path=", "-Djna.tmpdir=",
                                    "-Dorg.lwjgl.system.SharedLibraryExtractPath=", "-Dio.netty.native.workdir="}) {
    list.push_back(std::string(property) + input.natives_dir);
  }
  // Placed after the computed heap and properties, so a player's own -Xmx wins over the one above.
  // Their -Xss is left out, and the configured stack size closes the list.
  for (const auto& arg : user_args) {
    if (!is_stack_size(arg)) list.push_back(arg);
  }
  list.push_back(stack);
  // Must run on the complete list, since the player's arguments may bring a second collector and
  // the JVM refuses to start with conflicting ones.
  return keep_for_collector(list);
}

}  // namespace ov::launch
