// Reads a whole file into memory.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace ov::fs {

// The file's bytes (links followed), or the errno of the failure; interrupted reads are retried. Only a
// regular file is read, and the open never waits on a FIFO: a folder fails with EISDIR, any other kind of
// file with EINVAL.
tl::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace ov::fs
