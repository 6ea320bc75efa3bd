/*
 * Builds and searches objects kept as vectors sorted by key. Value::object runs sort_members
 * before storing, and find and erase rely on that order for their binary searches. Members left
 * out of order, through sorted_object or the mutable as_object, can make both miss a key that is
 * present.
 */
#include "platform/json/value.hpp"

#include <algorithm>

namespace ov::json {

namespace {

struct KeyLess {
  bool operator()(const Member& m, std::string_view key) const { return std::string_view(m.first) < key; }
};

}  // namespace

// Zero and positive numbers become U64, so i64(5) equals u64(5); held as different alternatives
// they would compare unequal.
Value Value::i64(std::int64_t n) {
  if (n >= 0) return u64(static_cast<std::uint64_t>(n));
  return Value(Storage(std::in_place_index<3>, n));
}

Value Value::object(Object members) {
  sort_members(members);
  return sorted_object(std::move(members));
}

void sort_members(Object& members) {
  if (members.size() < 2) return;
  bool sorted = true;
  // The strict comparison also sends equal neighbours to the slow path, where duplicates are
  // removed.
  for (std::size_t i = 1; i < members.size() && sorted; ++i) sorted = members[i - 1].first < members[i].first;
  if (sorted) return;
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of a run of equal keys keep the last, which the stable sort left last.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].first == members[i + 1].first) continue;
    // With a:1, a:2, b:3 index 0 is skipped, a:2 moves to 0, b:3 to 1, and out ends at 2.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  const auto it = std::lower_bound(members.begin(), members.end(), key, KeyLess{});
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

bool Value::erase(std::string_view key) {
  if (!is_object()) return false;
  Object& members = as_object();
  const auto it = std::lower_bound(members.begin(), members.end(), key, KeyLess{});
  if (it == members.end() || it->first != key) return false;
  members.erase(it);
  return true;
}

}  // namespace ov::json
