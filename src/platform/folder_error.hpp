// The player's text for a failed write into a folder.
#pragma once

#include <filesystem>
#include <string>

namespace ov {

// What failed, where and what to do, in French, with the system's text after it in parentheses. Faults the
// player cannot act on keep the system's text alone.
std::string folder_error_text(int errnum, const std::filesystem::path& folder);

}  // namespace ov
