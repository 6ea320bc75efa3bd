// The support report's zip archive: every regular file directly in the staging folder, under "support/".
#include "support/report_archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/time/format.hpp"
#include "support/report_names.hpp"

namespace ov::support {

namespace {

// Entries of 4 GiB or more would need the large-file extension, which the archive never uses.
constexpr std::uint64_t kLargeFileSize = 0xFFFF'FFFFull;

// Drops the pending archive without writing it, so an early return leaves no half-built zip
// behind; only a successful zip_close writes entries.
struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Copies the text out, because the string belongs to the handle and would go with it.
std::string zip_text(zip_t* zip) {
  return zip_strerror(zip);
}

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point tp) {
  const time::UtcTime t = time::utc_time(tp);
  if (t.year < 1980 || t.year > 2107) return DosTime{0, (1 << 5) | 1};
  DosTime out;
  // Seconds are stored halved to fit five bits, so an odd second is rounded down. 13:45:30 gives
  // 26624 + 1440 + 15 = 28079; for the date, 2024-03-15 gives 22528 + 96 + 15 = 22639.
  out.time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  out.date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  return out;
}

Result<std::uint32_t> write_report_archive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                           const WallClock& now) {
  int open_error = 0;
  // Without ZIP_CREATE the file must already exist; ZIP_TRUNCATE ignores what it holds.
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(archive.c_str(), ZIP_TRUNCATE, &open_error));
  if (!zip) {
    // A failed open returns no handle to ask, so the text is built from the bare code.
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("Creation zip: " + text);
  }

  fs::UniqueFd dir_fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, DirClose> dir(dir_fd ? ::fdopendir(dir_fd.get()) : nullptr);
  if (!dir) return fail("Lecture dossier temporaire: " + last_os_error_text());
  // The stream owns the descriptor once fdopendir succeeds; keeping it here too would close it
  // twice.
  dir_fd.release();

  std::uint32_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail("Entree: " + last_os_error_text());
      break;
    }
    const std::string raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::filesystem::path source = staging / raw;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

    // Staging names are texts already; the name the zip format takes of any other is the summary's.
    const std::string name = "support/" + report_name_text(raw);
    const DosTime stamp = dos_time_utc(now());
    // libzip opens the file only when it needs the data, so this early open reports an unreadable
    // one here. O_NONBLOCK keeps a FIFO from hanging it.
    fs::UniqueFd probe(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!probe) return fail("Lecture fichier: " + last_os_error_text());
    if (static_cast<std::uint64_t>(st.st_size) >= kLargeFileSize) {
      return fail("Ecriture zip: fichier de 4 Gio ou plus, hors du format zip sans extension");
    }
    zip_source_t* data = zip_source_file(zip.get(), source.c_str(), 0, -1);
    if (data == nullptr) return fail("Lecture fichier: " + zip_text(zip.get()));
    const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      std::string text = zip_text(zip.get());
      // The archive takes the source over only when the add succeeds; the error text is read
      // first.
      zip_source_free(data);
      return fail("Demarrage fichier zip: " + text);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // The Unix mode sits in the upper 16 bits of the attributes, and 0100000 marks a regular file.
    if (zip_set_file_compression(zip.get(), at, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(zip.get(), at, stamp.time, stamp.date, 0) != 0 ||
        zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      return fail("Demarrage fichier zip: " + zip_text(zip.get()));
    }
    ++count;
  }

  // File contents are read and compressed here, so the staged files must stay in place until this
  // returns.
  if (zip_close(zip.get()) != 0) return fail("Finalisation zip: " + zip_text(zip.get()));
  // A successful close has freed the handle, so the deleter must not see it; after a failed one it
  // still discards it.
  zip.release();
  return count;
}

}  // namespace ov::support
