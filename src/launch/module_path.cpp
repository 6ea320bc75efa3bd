// JVM options that take the next argument as their value, and the grouping of a list into such pairs.
#include "launch/module_path.hpp"

#include <algorithm>

namespace ov::launch {

std::vector<ArgGroup> group_option_values(const std::vector<std::string>& args) {
  std::vector<ArgGroup> groups;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool takes_value =
        std::find(kOptionsWithValue.begin(), kOptionsWithValue.end(), args[i]) != kOptionsWithValue.end();
    if (takes_value && i + 1 < args.size()) {
      groups.push_back({args[i], args[i + 1]});
      ++i;
    } else {
      groups.push_back({args[i], std::nullopt});
    }
  }
  return groups;
}

}  // namespace ov::launch
