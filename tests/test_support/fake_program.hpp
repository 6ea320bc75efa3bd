// Test helpers: stand-in programs written as shell scripts, and what they recorded.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ov::test {

// Writes an executable "#!/bin/sh" script; the body may use only shell built-ins when PATH is narrowed.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
}

// A script that writes each of its arguments on a line of `log`, then runs `then`.
inline void write_recording_script(const std::filesystem::path& path, const std::filesystem::path& log,
                                   const std::string& then) {
  write_script(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n" + then);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace ov::test
