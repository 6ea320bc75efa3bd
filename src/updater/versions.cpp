// Launcher version texts: parsing, the comparison the self-update uses, and the choices built on it.
#include "updater/versions.hpp"

#include "platform/text/trim.hpp"
#include "trust/modpack_floor.hpp"

namespace ov::updater {

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view version) {
  return split_version(version);
}

VersionOrder compare_update_versions(std::string_view a, std::string_view b) {
  switch (compare_versions(a, b)) {
    case -1:
      return VersionOrder::Less;
    case 0:
      return VersionOrder::Equal;
    case 1:
      return VersionOrder::Greater;
    // Whatever is not -1, 0 or 1 means that the two texts have no order.
    default:
      return VersionOrder::NotComparable;
  }
}

// "1.2.0" is not newer than "1.2", as missing parts count as 0. A text that does not parse, such
// as "beta", counts as newer than "1.2" because it differs.
bool is_newer_version(std::string_view offered, std::string_view current) {
  const VersionOrder order = compare_update_versions(offered, current);
  return order == VersionOrder::Greater || (order == VersionOrder::NotComparable && offered != current);
}

std::string max_version(std::string_view a, std::string_view b) {
  a = text::trim(a);
  b = text::trim(b);
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  // Only Less picks b, so max_version("1.2", "1.2.0") returns "1.2".
  return std::string(compare_update_versions(a, b) == VersionOrder::Less ? b : a);
}

bool passes_version_floor(std::string_view offered, const std::optional<std::string>& floor) {
  if (!floor) return true;
  const std::string_view f = text::trim(*floor);
  if (f.empty()) return true;
  const VersionOrder order = compare_update_versions(text::trim(offered), f);
  // An offer equal to the floor does not pass: with floor 1.4.0, 1.4.0 is refused and 1.4.1 goes
  // through.
  return order == VersionOrder::Greater || order == VersionOrder::NotComparable;
}

}  // namespace ov::updater
