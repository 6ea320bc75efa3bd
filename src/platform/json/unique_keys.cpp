/*
 * Parses JSON through the library's callback parser with a stack of key sets, one per open object,
 * so that a repeated key becomes a failure instead of one member silently replacing the other.
 */
#include "platform/json/unique_keys.hpp"

#include <set>
#include <string>
#include <vector>

#include "platform/json/json_util.hpp"

namespace ov::json {

Result<nlohmann::json> parse_unique_keys(std::string_view text) {
  OV_TRY_VOID(refuse_nul(text));
  if (nesting_exceeds(text)) return fail("JSON trop profond (128 niveaux ou plus)");
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto check = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && duplicate.empty()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      // Nested objects have their own sets: in {"a":{"a":1},"a":2} the inner a is accepted and the
      // second outer a is the duplicate reported.
      if (!open_objects.back().insert(key).second) duplicate = key;
    }
    // Returning false would drop the element from the result.
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, check);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return value;
}

}  // namespace ov::json
