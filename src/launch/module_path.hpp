// JVM options that take the next argument as their value, and the grouping of a list into such pairs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::launch {

inline constexpr std::array<std::string_view, 11> kOptionsWithValue = {
    "-p", "-cp", "-classpath", "--add-opens", "--add-reads", "--module-path", "--add-exports", "--add-modules",
    "--patch-module", "--limit-modules", "--upgrade-module-path"};

// One option and its value, or one argument alone.
struct ArgGroup {
  std::string first;
  std::optional<std::string> value;
};

// An exact option that is not last takes the next argument; pairs never overlap.
std::vector<ArgGroup> group_option_values(const std::vector<std::string>& args);

}  // namespace ov::launch
