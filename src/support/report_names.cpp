// How the support report names what it collected: the text of a raw file name, in the summary and in the
// archive alike, and the summary's lists of names, bounded.
#include "support/report_names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace ov::support {

std::string report_name_text(std::string_view raw) {
  std::string text = text::to_lossy_utf8(raw);
  // The bytes of a multi-byte character are all 0x80 or more, so only ASCII controls are met here.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

void NameList::add(std::string_view label) {
  std::string text = report_name_text(label);
  if (std::find(names_.begin(), names_.end(), text) == names_.end()) names_.push_back(std::move(text));
}

std::string named_lines(const std::vector<std::string>& names, std::string_view heading,
                        std::string_view rest_heading) {
  std::string out;
  const std::size_t named = std::min(names.size(), kNamedInSummary);
  for (std::size_t i = 0; i < named; ++i) out += fmt::format("{}{}\n", heading, names[i]);
  if (names.size() > named) out += fmt::format("{}{}\n", rest_heading, names.size() - named);
  return out;
}

std::string counted_names(const std::vector<std::string>& names) {
  const std::size_t named = std::min(names.size(), kNamedInSummary);
  std::string list;
  for (std::size_t i = 0; i < named; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > named) list += fmt::format(" et {} autres", names.size() - named);
  return fmt::format("{} ({})", names.size(), list);
}

}  // namespace ov::support
