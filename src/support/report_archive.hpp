// The support report's zip archive: every regular file directly in the staging folder, under "support/".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/error.hpp"

namespace ov::support {

// MS-DOS date and time of the UTC fields of an instant; 1980-01-01 00:00:00 outside 1980..2107.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dos_time_utc(std::chrono::system_clock::time_point tp);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Packs the staging folder into the already created archive file, in listing order, each file under its
// name's report text (the collection gives no two files one text): Deflate level 6, Unix mode 0644, the
// entry's UTC start time, no ZIP64, no comment. Answers the number of entries.
Result<std::uint32_t> write_report_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                           const WallClock& now);

}  // namespace ov::support
