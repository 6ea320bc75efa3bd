// The player's text for a failed write into the install folder.
#pragma once

#include <filesystem>
#include <string>

namespace ov {

// What failed, where and what to do, in French, with the system's text after it in parentheses; what to do
// includes choosing another install folder in the settings. Faults the player cannot act on keep the system's
// text alone.
std::string install_folder_error_text(int errnum, const std::filesystem::path& folder);

}  // namespace ov
