// Replacement of every occurrence of a text.
#include "platform/text/replace.hpp"

namespace ov::text {

bool replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  // find() reports an empty needle at every position, so the loop below would never end.
  if (needle.empty()) return false;
  std::size_t hit = text.find(needle);
  if (hit == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (hit != std::string::npos) {
    out.append(text, copied, hit - copied);
    out += replacement;
    copied = hit + needle.size();
    // The search stays in the original text, so inserted text is not matched again: "aaa" with
    // "aa" to "b" gives "ba".
    hit = text.find(needle, copied);
  }
  out.append(text, copied);
  text.swap(out);
  return true;
}

}  // namespace ov::text
