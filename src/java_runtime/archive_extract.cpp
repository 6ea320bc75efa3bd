/*
 * Unpacks a JDK archive into a staging folder without the archive's top folder.
 * extract_java_archive picks the tar or zip route by file name, and both skip links, strip the
 * first path component, join the rest to the staging folder, apply the size limits and write the
 * file. Names that lead outside the folder are refused. A refusal ends the whole extraction but
 * files already written stay, so a failed staging folder is incomplete. The zip route also parses
 * the central directory itself, to see the names in full before relying on libzip's.
 */
#include "java_runtime/archive_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "platform/archive/gzip.hpp"
#include "platform/archive/reader.hpp"
#include "platform/archive/tar.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;

const std::string kArchiveExtractLog = log::module_target("java_runtime");

constexpr std::size_t kZipChunk = 8192;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string quoted_some(const std::string& text) {
  return "Some(\"" + text + "\")";
}

Status create_parent(const fsys::path& dest) {
  const std::optional<fsys::path> parent = fs::parent_of(dest);
  if (!parent) return {};
  Status made = fs::create_dir_all(*parent);
  if (!made) return fail("Cannot create parent dir: " + made.error().text());
  return {};
}

Status create_dir(const fsys::path& dest) {
  Status made = fs::create_dir_all(dest);
  if (!made) return fail("Cannot create dir " + fs::path_to_lossy(dest) + ": " + made.error().text());
  return {};
}

// A new file at `dest`: whatever was there (a read-only copy included) is unlinked first, and a link put in
// its place meanwhile is not followed.
Result<fs::UniqueFd> create_new_file(const fsys::path& dest) {
  // A missing file is fine. A folder at this path makes unlink fail, and the extraction with it.
  if (::unlink(dest.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  // The file is private to its owner while it is being filled; unpack_tar_file sets the entry's
  // mode afterwards.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  return fs::UniqueFd(fd);
}

Status unpack_tar_file(archive::TarReader& tar, const archive::TarEntry& entry, const fsys::path& dest) {
  const fs::UniqueFd fd = OV_TRY(create_new_file(dest));
  std::array<char, 32 * 1024> buf;
  for (;;) {
    const std::size_t n = OV_TRY(tar.data().read(buf));
    if (n == 0) break;
    OV_TRY_VOID(write_all_bytes(fd.get(), buf.data(), n));
  }
  // Set-user-id, set-group-id and sticky bits of a download are dropped.
  if (::fchmod(fd.get(), static_cast<mode_t>(entry.mode & 0777)) != 0) return fail(os_error_text(errno));
  // The first element is the access time, left alone; the second is the entry's modification time
  // in whole seconds. It is set last because writing would move it again.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
  if (::futimens(fd.get(), times) != 0) return fail(os_error_text(errno));
  return {};
}

struct ZipCloser {
  // Closes the archive without writing anything back, which suits one opened for reading.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The Unix mode libzip reports for an entry: Unix attributes as stored, DOS attributes as 0664 or 0775 for
// folders without the write bits when read-only; nothing otherwise.
std::optional<std::uint32_t> zip_unix_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Zero attributes count as no information, so such an entry is neither taken for a link nor made
  // executable by its mode.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || attributes == 0) {
    return std::nullopt;
  }
  // The upper 16 bits hold the Unix mode: 0x81ED0000 gives 0100755, a regular file with 0755.
  if (opsys == ZIP_OPSYS_UNIX) return attributes >> 16;
  if (opsys == ZIP_OPSYS_DOS) {
    // 0x10 is the DOS folder flag and 0x01 the read-only flag. A read-only file goes from 0100664
    // to 0100444.
    std::uint32_t mode = (attributes & 0x10) ? 040775 : 0100664;
    if (attributes & 0x01) mode &= ~0222u;
    return mode;
  }
  return std::nullopt;
}

// Expects backslashes already turned into slashes. Whole components are compared, so `a..b`
// passes, while `a/../b` is refused even though it would stay inside.
bool hostile_zip_name(std::string_view normalised) {
  if (normalised.find('\0') != std::string_view::npos) return true;
  if (!normalised.empty() && normalised.front() == '/') return true;
  // Catches drive prefixes such as `C:/x`; a name like `a:b` is refused as well.
  if (normalised.size() >= 2 && normalised[1] == ':') return true;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = normalised.find('/', begin);
    // For the last component `end` is npos, and substr then simply runs to the end of the name.
    if (normalised.substr(begin, end - begin) == "..") return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}

// Counts the bytes really decompressed, not the declared size, which may be wrong. `total` belongs
// to the caller and runs across all entries. Both limits are tested before a chunk is written:
// with an entry limit of 10,000, the first 8,192 bytes are written and the second full chunk is
// refused.
Status copy_zip_entry(zip_file_t* file, const std::string& name, const fsys::path& dest, std::uint64_t& total,
                      const ArchiveLimits& limits) {
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Cannot create file " + fs::path_to_lossy(dest) + ": " + os_error_text(errno));
  const fs::UniqueFd owned(fd);
  std::array<char, kZipChunk> buf;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf.data(), buf.size());
    // libzip also reports a CRC mismatch this way, once the end of the entry is reached.
    if (n < 0) return fail(std::string("Read error in zip entry: ") + zip_file_strerror(file));
    if (n == 0) return {};
    const auto len = static_cast<std::uint64_t>(n);
    written += len;
    if (written > limits.entry_bytes) {
      return fail(fmt::format("Décompression {} dépasse {} octets (zip bomb suspecté)", name, limits.entry_bytes));
    }
    // Sticks at the maximum instead of wrapping to a small number that would pass the limit.
    total = len > UINT64_MAX - total ? UINT64_MAX : total + len;
    if (total > limits.total_bytes) {
      return fail(fmt::format("Total décompressé dépasse {} octets (zip bomb suspecté)", limits.total_bytes));
    }
    Status wrote = write_all_bytes(fd, buf.data(), static_cast<std::size_t>(len));
    if (!wrote) return fail("Write error: " + wrote.error().text());
  }
}

// Reads a little-endian number from the last byte down: bytes 34 12 (hex) give 0x1234. `bytes` may
// be at most 8.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// pread leaves the descriptor's position alone, so libzip can be given the same descriptor
// afterwards. The buffer is allocated up front, so callers must bound `size` first.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string out(size, '\0');
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail("truncated central directory");
    done += static_cast<std::uint64_t>(n);
  }
  return out;
}

// The directory is read into memory whole, so this bounds the allocation at 64 MiB.
constexpr std::uint64_t kMaxCentralDirectory = 64ull << 20;

// The entry names exactly as the central directory stores them, in index order. libzip hands names out
// NUL-terminated, so a name holding a NUL would reach us cut short.
Result<std::vector<std::string>> zip_raw_names(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // The end record takes 22 bytes plus a comment of up to 65,535, so it must start within this
  // tail.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 65535 + 22);
  const std::string tail = OV_TRY(read_at(fd, file_size - tail_size, tail_size));
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<std::uint64_t> eocd;  // offset within the tail
  // Walks backwards from the last place a 22-byte record fits: for a tail of 100 bytes the first
  // position tested is 78. Testing before decrementing lets the unsigned counter reach 0 without
  // wrapping, and a tail under 22 bytes skips the loop.
  for (std::uint64_t pos = tail_size >= 22 ? tail_size - 22 + 1 : 0; pos-- > 0;) {
    if (le(t + pos, 4) != 0x06054b50) continue;
    if (!eocd) eocd = pos;
    // A record whose comment ends exactly at the end of the file wins: at 68 in a tail of 100,
    // with a 10-byte comment, 68 + 22 + 10 = 100. This guards against the signature turning up
    // inside a comment. Without such a match, the candidate nearest the end is kept.
    if (pos + 22 + le(t + pos + 20, 2) == tail_size) {
      eocd = pos;
      break;
    }
  }
  if (!eocd) return fail("end of central directory not found");
  const unsigned char* e = t + *eocd;
  std::uint64_t entries = le(e + 10, 2);
  std::uint64_t cd_size = le(e + 12, 4);
  // Converted from a tail position to a file offset. The directory is expected to end where this
  // record starts.
  std::uint64_t cd_end = file_size - tail_size + *eocd;
  // All-ones fields mean that the real values are in the zip64 record, reached through a 20-byte
  // locator just before this record.
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || le(e + 16, 4) == 0xFFFFFFFF) {
    if (*eocd < 20 || le(e - 20, 4) != 0x07064b50) return fail("zip64 locator not found");
    const std::uint64_t record = le(e - 20 + 8, 8);
    // Keeps the offset within the file; read_at then fails if fewer than 56 bytes follow it.
    if (record > file_size) return fail("zip64 record out of range");
    const std::string z = OV_TRY(read_at(fd, record, 56));
    const auto* zp = reinterpret_cast<const unsigned char*>(z.data());
    if (le(zp, 4) != 0x06064b50) return fail("zip64 record not found");
    entries = le(zp + 32, 8);
    cd_size = le(zp + 40, 8);
    cd_end = record;
  }
  // The first test keeps `cd_end - cd_size` below from wrapping.
  if (cd_size > cd_end || cd_size > kMaxCentralDirectory) return fail("central directory out of range");
  const std::string cd = OV_TRY(read_at(fd, cd_end - cd_size, cd_size));
  const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  std::vector<std::string> names;
  std::uint64_t pos = 0;
  // The count comes from the archive and is not used to reserve memory. Each record takes at least
  // 46 bytes, so an exaggerated count runs out of directory and ends in an error.
  while (names.size() < entries) {
    if (cd.size() - pos < 46 || le(c + pos, 4) != 0x02014b50) return fail("central directory entry unreadable");
    const std::uint64_t name_len = le(c + pos + 28, 2);
    // The fixed part plus name, extra field and comment: a name of 8 and an extra field of 4 give
    // 58. The check below keeps `pos` within the directory, which the subtractions in this loop
    // depend on.
    const std::uint64_t record = 46 + name_len + le(c + pos + 30, 2) + le(c + pos + 32, 2);
    if (cd.size() - pos < record) return fail("central directory entry unreadable");
    names.emplace_back(cd.substr(pos + 46, name_len));
    pos += record;
  }
  return names;
}

// A stored name for a message, its NUL bytes written as \0.
std::string printable_name(const std::string& raw) {
  std::string out;
  for (const char ch : raw) {
    if (ch == '\0') {
      out += "\\0";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

// Continues after partial writes and interrupted calls until everything is written. A size of 0
// succeeds without a call to write.
Status write_all_bytes(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// `jdk-21/bin/java` gives `bin/java`, and `jdk-21/` gives an empty string, which both extractors
// skip. A name without a slash comes back whole, so a file at the top level keeps its name.
std::string strip_first_component(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// Judges the path by its text and does not resolve links on disk. It therefore depends on the
// extractors creating no links from archive entries.
std::optional<fsys::path> safe_archive_join(const fsys::path& base, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return std::nullopt;
  for (const std::string& part : fs::path_components(fsys::path(std::string(rel)))) {
    if (part == "..") return std::nullopt;
  }
  std::string joined = base.native();
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += rel;
  fsys::path out(std::move(joined));
  // A second test on the finished path, by whole components, so that `/a/stage2` does not count as
  // inside `/a/stage`.
  if (!fs::starts_with_components(out, base)) return std::nullopt;
  return out;
}

Status extract_java_archive(const fsys::path& archive, const fsys::path& staging, const ArchiveLimits& limits) {
  const std::string name = fs::file_name_utf8(archive).value_or("archive");
  // The suffix is compared with case, so `JDK.ZIP` is an unknown format. The fallback name
  // "archive" matches no suffix and is refused too.
  if (ends_with(name, ".zip")) return extract_java_zip(archive, staging, limits);
  if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) return extract_java_tar_gz(archive, staging, limits);
  return fail("Unknown archive format: " + name);
}

Status extract_java_tar_gz(const fsys::path& archive_path, const fsys::path& staging, const ArchiveLimits& limits) {
  Result<std::unique_ptr<archive::FileReader>> file = archive::FileReader::open(archive_path);
  if (!file) return fail("Cannot open archive: " + file.error().text());
  archive::GzipReader gzip(**file);
  archive::TarReader tar(gzip);
  std::uint64_t total = 0;
  for (;;) {
    Result<std::optional<archive::TarEntry>> next = tar.next();
    if (!next) return fail("Tar entry error: " + next.error().text());
    // An empty optional is the regular end of the archive, unlike the error above.
    if (!*next) return {};
    const archive::TarEntry& entry = **next;
    const std::string full = text::to_lossy_utf8(entry.path);
    const char flag = entry.type.flag;
    // Hard and symbolic links are skipped, not refused. As none is created, no later entry can be
    // written through a link from the archive.
    if (flag == '1' || flag == '2') {
      log::warn(kArchiveExtractLog, "Tar entry lien ignoré: {}", quoted_some(full));
      continue;
    }
    if (entry.sparse) return fail("Tar entry error: tar: GNU sparse entries are not supported");
    if (flag == 'g') continue;  // a global pax header describes no file
    const std::string rest = strip_first_component(full);
    // This was the top folder itself, which has no place in staging.
    if (rest.empty()) continue;
    const std::optional<fsys::path> dest = safe_archive_join(staging, rest);
    if (!dest) return fail("Entrée tar suspecte refusée (path traversal): " + full);
    if (entry.type.is_directory()) {
      OV_TRY_VOID(create_dir(*dest));
      continue;
    }
    // The tar header states the size, so both limits apply before any byte of the entry is
    // written.
    if (entry.size > limits.entry_bytes) {
      return fail(fmt::format("Entrée tar trop grande ({} > {} octets): {}", entry.size, limits.entry_bytes, full));
    }
    // Special entries skipped below still count towards the total.
    total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    if (total > limits.total_bytes) {
      return fail(fmt::format("Total tar décompressé > {} octets (bomb suspecté)", limits.total_bytes));
    }
    // Character devices, block devices and FIFOs. Types not singled out in this loop are unpacked
    // as plain files.
    if (flag == '3' || flag == '4' || flag == '6') {
      log::warn(kArchiveExtractLog, "Tar entry spéciale ignorée ({}): {}", entry.type_name(),
                quoted_some(full));
      continue;
    }
    // An archive may list a file without an entry for its folder.
    OV_TRY_VOID(create_parent(*dest));
    Status unpacked = unpack_tar_file(tar, entry, *dest);
    if (!unpacked) return fail("Cannot unpack " + fs::path_to_lossy(*dest) + ": " + unpacked.error().text());
  }
}

Status extract_java_zip(const fsys::path& archive_path, const fsys::path& staging, const ArchiveLimits& limits) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot open archive: " + os_error_text(errno));
  // Read before libzip owns the descriptor; the names are checked once the archive proved readable.
  Result<std::vector<std::string>> raw_names = zip_raw_names(fd);
  int code = 0;
  // On success libzip owns `fd` and closes it along with the archive, so it must not be closed
  // again. On failure it is still ours and is closed below.
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because zip_error_fini releases the text.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Invalid zip archive: " + text);
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return fail(std::string("Invalid zip archive: ") + zip_strerror(za.get()));
  if (static_cast<std::uint64_t>(count) > limits.zip_entries) {
    return fail(fmt::format("Archive refusée : {} entrées (max {}).", count, limits.zip_entries));
  }
  if (!raw_names) return fail("Invalid zip archive: " + raw_names.error().text());
  // Names are matched by index below, so both readings of the directory must agree on the count.
  if (raw_names->size() != static_cast<std::uint64_t>(count)) {
    return fail("Invalid zip archive: central directory entry count differs");
  }
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za.get(), i, 0));
    if (!file) return fail(fmt::format("Cannot read zip entry {}: {}", i, zip_strerror(za.get())));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return fail(fmt::format("Cannot read zip entry {}: {}", i, zip_strerror(za.get())));
    }
    const std::string stored = st.name;
    const std::optional<std::uint32_t> mode = zip_unix_mode(za.get(), i);
    // Compares the file type bits: 0120777 is a symbolic link, 0100777 is not.
    if (mode && (*mode & 0170000) == 0120000) {
      log::warn(kArchiveExtractLog, "Zip entry symlink ignorée: {}", stored);
      continue;
    }
    // libzip's name stops at a NUL the stored name may hold: `a\0/../../z` would read as `a`.
    if (const std::string& raw = (*raw_names)[i]; raw.find('\0') != std::string::npos) {
      return fail("Entrée zip suspecte refusée (path traversal): " + printable_name(raw));
    }
    // Lets `jdk\..\x` be tested as `jdk/../x`. `stored` stays as it was for messages.
    std::string normalised = stored;
    for (char& c : normalised) {
      if (c == '\\') c = '/';
    }
    const std::string refused = "Entrée zip suspecte refusée (path traversal): " + stored;
    // Has to run before the first component is stripped: `../x` would become `x` and its `..`
    // would go unnoticed.
    if (hostile_zip_name(normalised)) return fail(refused);
    const std::string rest = strip_first_component(normalised);
    if (rest.empty()) continue;
    const std::optional<fsys::path> dest = safe_archive_join(staging, rest);
    if (!dest) return fail(refused);
    if (ends_with(stored, "/") || ends_with(stored, "\\")) {
      OV_TRY_VOID(create_dir(*dest));
      continue;
    }
    // An early refusal by the stated size, 0 if there is none; copy_zip_entry counts the real
    // bytes.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > limits.entry_bytes) {
      return fail(fmt::format("Entrée zip trop grande ({} > {} octets): {}", declared, limits.entry_bytes, stored));
    }
    OV_TRY_VOID(create_parent(*dest));
    OV_TRY_VOID(copy_zip_entry(file.get(), stored, *dest, total, limits));
    // Any execute bit gives 0755; the other stored permission bits are not applied.
    if (mode && (*mode & 0111)) ::chmod(dest->c_str(), 0755);
    // Zips with DOS attributes or none carry no execute bit for files, so launchers such as
    // `bin/java` get it by their path. The test is for text anywhere in the path, so
    // `jre/bin/java` matches too.
    if (rest.find("bin/") != std::string::npos && !ends_with(rest, "/")) ::chmod(dest->c_str(), 0755);
  }
  return {};
}

}  // namespace ov::java_runtime
