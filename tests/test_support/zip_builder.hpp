// Test helper: writes a zip archive (a jar) with the given entries through libzip.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ov::test {

// Entries in order; a name ending in "/" is a folder entry. Names are stored as given.
inline void write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << path;
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW), 0) << name;
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// A zip "bomb": every name of the central directory points at one local entry, `zeros` zero bytes deflated,
// so a small archive unpacks to names.size() times that stream.
inline void write_overlapping_zip(const std::filesystem::path& path, std::size_t zeros,
                                  const std::vector<std::string>& names) {
  const std::string plain(zeros, '\0');
  std::string deflated(compressBound(static_cast<uLong>(zeros)) + 64, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
  std::string out;
  auto u16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Version 2.0, no flags, deflate, no date, then the CRC and both sizes.
  auto common = [&] {
    for (std::uint32_t v : {20u, 0u, 8u, 0u, 0u}) u16(v);
    u32(crc);
    u32(static_cast<std::uint32_t>(deflated.size()));
    u32(static_cast<std::uint32_t>(zeros));
  };
  u32(0x04034b50);
  common();
  u16(static_cast<std::uint32_t>(names[0].size()));
  u16(0);
  out += names[0];
  out += deflated;
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (const std::string& name : names) {
    u32(0x02014b50);
    u16(20);
    common();
    u16(static_cast<std::uint32_t>(name.size()));
    for (int i = 0; i < 4; ++i) u16(0);  // extra, comment, disk, internal attributes
    u32(0);                              // external attributes
    u32(0);                              // every name at the one local entry
    out += name;
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  const auto count = static_cast<std::uint32_t>(names.size());
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(count);
  u16(count);
  u32(directory_size);
  u32(directory);
  u16(0);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

}  // namespace ov::test
