// How the support report names what it collected: the text of a raw file name, in the summary and in the
// archive alike, and the summary's lists of names, bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ov::support {

// The text a raw name takes in the report: invalid UTF-8 replaced, then each control character (below 0x20,
// and 0x7F) made "?", which an archive entry's name cannot hold. Two raw names can share one text.
std::string report_name_text(std::string_view raw);

// The names a summary line lists one by one; the others are counted.
inline constexpr std::size_t kNamedInSummary = 10;

// Names of sources for the summary's lines, each as its text and once: a linked folder read by two steps is
// named once.
class NameList {
 public:
  void add(std::string_view label);
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// One line a name, `heading` + name, for the first kNamedInSummary; then `rest_heading` + the number of the
// others on one line.
std::string named_lines(const std::vector<std::string>& names, std::string_view heading,
                        std::string_view rest_heading);

// The number of names, then the first kNamedInSummary in parentheses: "3 (a, b, c)", "12 (a, …, j et 2
// autres)".
std::string counted_names(const std::vector<std::string>& names);

}  // namespace ov::support
