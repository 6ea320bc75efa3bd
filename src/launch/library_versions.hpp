// One version of each library in a version JSON's list, whether the list is one file's or a merged chain's.
#pragma once

#include <nlohmann/json.hpp>

namespace ov::launch {

// Among the entries the platform allows, the last one of a key ("group:artifact[:classifier]") decides its
// version: earlier entries of that key at another version leave, and entries at that version all stay (the
// class path keeps the first). A natives declaration leaves with its artifact's older plain entry, unless
// native jars of that artifact at another version come after it. Entries without a Maven name stay. One pass
// over the list.
void keep_one_version_of_each_library(nlohmann::json::array_t& libraries);

}  // namespace ov::launch
