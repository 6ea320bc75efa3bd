// Masking of secrets, the home folder and launcher folders in texts that leave the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ov::support {

// Masks key=value credentials, credential options of the game's command line, Authorization lines and JSON
// credential strings, then the home folder ("<USER_HOME>", from USERPROFILE else HOME) and each extra path
// ("<OMBREL_PATH>"). Never fails; reads the environment only.
std::string redact_secrets(std::string_view text, const std::vector<std::filesystem::path>& extra_paths);

// The same with the home folder given (nothing skips that pass), for callers that redact many texts.
std::string redact_secrets_with_home(std::string_view text, std::string_view home,
                                     const std::vector<std::string>& extra_paths);

// The home folder the redaction masks: USERPROFILE when set and valid UTF-8 (even empty), else HOME.
std::string redaction_home();

// Redacts a text handed over line by line, each line without its terminator, carrying into the next line what
// one leaves open: a private-key block, an option, header or JSON key whose value is on the next line, a web
// token cut by the line break.
class LineRedactor {
 public:
  LineRedactor(std::string home, std::vector<std::string> extra_paths);
  std::string redact(std::string_view line);

 private:
  std::string home_;
  std::vector<std::string> paths_;
  bool in_private_key_ = false;
  unsigned char next_value_ = 0;  // what the line before left for this one's start
  int token_dots_ = -1;           // the dots of a web token cut at the line before's end; -1 for none
};

// The bytes the redaction has read on this thread: its cost, which stays linear in the texts it was given.
std::uint64_t redaction_scan_steps();

inline constexpr std::size_t kRedactedCopyLimit = 52'428'800;

// Copies at most the first 50 MiB of a text file line by line through redact_secrets, each line keeping its
// terminator as read. Only a regular file is read, and a link is never followed (at the source or the
// destination). "Lecture <src>: ..." or "Ecriture <dst>: ..." on failure; a failed copy keeps what it wrote.
Status copy_file_redacted(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::vector<std::filesystem::path>& extra_paths);

// The same from a source already open for reading (for one opened below a folder descriptor), from its offset
// and at most `limit` bytes of it; `source` only names it in messages. The descriptor stays the caller's.
Status copy_fd_redacted(int source_fd, const std::filesystem::path& source,
                        const std::filesystem::path& destination,
                        const std::vector<std::filesystem::path>& extra_paths,
                        std::size_t limit = kRedactedCopyLimit);

}  // namespace ov::support
