// A support report's sources below an open folder: reached, named and copied without following a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov::support {

// A folder reached one component at a time.
struct SourceFolder {
  fs::UniqueFd fd;             // O_PATH; none when absent or linked
  bool linked = false;         // a component is a link: nothing below it is read
  std::size_t link_depth = 0;  // the components up to the link, the link included, when linked
};

// `parts` below the open folder `dir` (`dir` itself when empty), no link followed on the way, the last part
// included; each answer comes from the opened component itself, so a swap after a look changes nothing. A
// part that is missing, or a file before the last, gives an absent folder; a file as the last, or any other
// failure, the system's text.
Result<SourceFolder> open_source_folder(int dir, const std::vector<std::string>& parts);

// A folder of open_source_folder opened for reading its entries; none on failure.
fs::UniqueFd open_for_listing(int folder);

// The parts, then `name` when given, joined with "/".
std::string joined_name(const std::vector<std::string>& parts, std::string_view name = {});

// What copying one entry did.
struct SourceCopy {
  Status status;
  bool absent = false;      // nothing stood there: nothing was tried
  bool skipped = false;     // a link, refused unread, or not a regular file, whose copy fails with the reason
  bool cut = false;         // a bounded copy stopped at its bound
  std::uint64_t bytes = 0;  // what a bounded copy left at the destination
};

inline constexpr std::uint64_t kWholeSource = std::numeric_limits<std::uint64_t>::max();

// Copies the entry `raw` of the open folder `dir` redacted to `destination`. A link is refused after the
// look, without opening it; anything else is opened without following a link, so one put there since the look
// is refused too. A test-profile build runs the report's source hook with `label`, when it is not empty,
// between the look and the open. `source` names the entry in messages. With a `limit`, only the source's
// first `limit` bytes are read and the copy keeps at most `limit` bytes, redaction having lengthened it or
// not.
SourceCopy copy_source(int dir, const std::string& raw, const std::filesystem::path& source,
                       const std::filesystem::path& destination,
                       const std::vector<std::filesystem::path>& paths, std::string_view label,
                       std::uint64_t limit = kWholeSource);

}  // namespace ov::support
