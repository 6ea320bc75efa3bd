// The support report's sources in the app data directory: single files, and the folders listed for logs,
// crash reports and JVM crash files, copied into the staging folder with what the summary says of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "support/report_names.hpp"

namespace ov::support {

// One report's collection: where it reads and writes, and what it left out on the way.
struct Collection {
  std::filesystem::path app_dir;
  std::filesystem::path staging;
  std::vector<std::filesystem::path> paths;  // masked by every copy
  NameList skipped;                          // links, and entries that are not regular files
  NameList doubled;                          // entries whose text name an earlier copy holds
  NameList too_long;                         // entries whose text name is longer than a file name can be
  std::set<std::string> staged;              // the staging names of the listed copies made

  // The summary's lines of what was skipped and left out for its name.
  std::string left_out_lines() const;
};

// A folder below the app data directory whose entries a step copies.
struct Listing {
  std::vector<std::string> parts;
  std::string_view listing_error;  // the prefix of the report's failure when the folder cannot be listed
  std::string_view prefix;         // of the entries' staging names
  std::string_view what;           // names an entry in WARN lines
  bool (*wanted)(std::string_view text_name);
};

// Copies app_dir/<parts>/<name> to staging/<staged> when it is there and no link stands on the way; none
// when nothing was tried.
std::optional<Status> copy_single(Collection& c, const std::vector<std::string>& parts,
                                  const std::string& name, const std::string& staged);

// Copies each wanted entry of the listing to staging/<prefix><its text>, in listing order; answers how many
// copies were made. A failed copy is a WARN line, and an entry whose text an earlier copy holds is left out.
// A linked folder is listed as skipped, not read.
Result<std::size_t> copy_listed(Collection& c, const Listing& listing);

// The JVM crash files a report takes, newest first: a JVM that fails at every start leaves one a start, and
// one of them can be gigabytes long.
inline constexpr std::size_t kJvmCrashFiles = 5;
inline constexpr std::uint64_t kJvmCrashBytes = 20u << 20;  // for all of them

struct JvmCrashes {
  struct Taken {
    std::string name;
    bool cut = false;  // where the bytes ended
  };
  std::vector<Taken> taken;           // newest first
  std::vector<std::string> left_out;  // newest first
  bool budget_reached = false;        // files were left out for the bytes, not only for their number

  bool empty() const { return taken.empty(); }
  // "Plantage JVM inclus : ..." for each one taken, then the count line of those left out.
  std::string lines() const;
};

// Takes the newest JVM crash files of the listing, by their own modification time (equal times by name), at
// most kJvmCrashFiles within kJvmCrashBytes; the file that meets the end of the bytes is cut there, and the
// older ones are left out. A link or an entry that is not a regular file is skipped wherever it stands. A
// copy refused or failed takes no place; what a failed one wrote counts in the bytes.
Result<JvmCrashes> copy_jvm_crashes(Collection& c, const Listing& listing);

}  // namespace ov::support
