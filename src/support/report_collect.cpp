// The support report's sources in the app data directory: single files, and the folders listed for logs,
// crash reports and JVM crash files, copied into the staging folder with what the summary says of them.
#include "support/report_collect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "support/report_source.hpp"

namespace ov::support {

namespace {

std::string collect_log_target() {
  return log::module_target("support");
}

// A folder below the app data directory; a missing app data directory is an absent folder.
Result<SourceFolder> open_folder_below(const std::filesystem::path& app_dir,
                                       const std::vector<std::string>& parts) {
  fs::UniqueFd app(::open(app_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!app) {
    if (errno == ENOENT) return SourceFolder{};
    return fail(last_os_error_text());
  }
  return open_source_folder(app.get(), parts);
}

// The listing's folder: none when it is absent, or linked, which is then named as skipped.
Result<fs::UniqueFd> open_listed(Collection& c, const Listing& listing) {
  auto opened = open_folder_below(c.app_dir, listing.parts);
  if (!opened) return fail(std::string(listing.listing_error) + opened.error().text());
  if (opened->linked) {
    const auto depth = static_cast<std::ptrdiff_t>(opened->link_depth);
    c.skipped.add(joined_name({listing.parts.begin(), listing.parts.begin() + depth}));
    return fs::UniqueFd{};
  }
  return std::move(opened->fd);
}

// Raw entry names of an open folder whose text passes the listing's test, in listing order.
Result<std::vector<std::string>> listed_names(int folder, const Listing& listing) {
  fs::UniqueFd stream = open_for_listing(folder);
  DIR* dir = stream ? ::fdopendir(stream.get()) : nullptr;
  if (dir == nullptr) return fail(std::string(listing.listing_error) + last_os_error_text());
  stream.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail("Entree: " + last_os_error_text());
      break;
    }
    const std::string raw = entry->d_name;
    if (raw == "." || raw == ".." || !listing.wanted(text::to_lossy_utf8(raw))) continue;
    names.push_back(raw);
  }
  return names;
}

// Orders entries of an open folder newest first by their own modification time (a link's, not its target's),
// equal times by name; an entry that cannot be looked at goes last.
void sort_newest_first(int folder, std::vector<std::string>& names) {
  struct Dated {
    timespec mtime;
    std::string name;
  };
  std::vector<Dated> dated;
  dated.reserve(names.size());
  for (auto& name : names) {
    struct stat st {};
    const bool seen = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    dated.push_back({seen ? st.st_mtim : timespec{}, std::move(name)});
  }
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.name < b.name;
  });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(dated[i].name);
}

// Copies the listed entry `raw` to staging/<prefix><its text>, within `limit` bytes; none when it is gone
// since the listing. A link or an entry that is not a regular file is named as skipped, one whose text an
// earlier copy holds as doubled, one whose text cannot be a staging file's name (each invalid byte takes three
// in its text) as too long; each of them, like any failed copy, is a WARN line.
std::optional<SourceCopy> copy_listed_entry(Collection& c, const Listing& listing, int folder,
                                            const std::string& raw, std::uint64_t limit) {
  const std::string label = joined_name(listing.parts, raw);
  const std::string staged = std::string(listing.prefix) + report_name_text(raw);
  SourceCopy copy;
  if (c.staged.contains(staged)) {
    c.doubled.add(label);
    copy.status = fail("nom en double dans le rapport");
  } else if (staged.size() > NAME_MAX) {
    c.too_long.add(label);
    copy.status = fail("nom trop long pour le rapport");
  } else {
    copy = copy_source(folder, raw, c.app_dir / label, c.staging / staged, c.paths, label, limit);
  }
  if (copy.absent) return std::nullopt;
  if (copy.skipped) c.skipped.add(label);
  if (copy.status) {
    c.staged.insert(staged);
  } else {
    log::warn(collect_log_target(), "Rapport support: {}{} ignoré ({})", listing.what,
              text::to_lossy_utf8(raw), copy.status.error().text());
  }
  return copy;
}

// What a listed entry is, without following a link; none once it is gone.
std::optional<mode_t> entry_type(int folder, const std::string& raw) {
  struct stat st {};
  if (::fstatat(folder, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st.st_mode & S_IFMT;
}

std::string budget_text() {
  return fmt::format("limite de {} Mio atteinte", kJvmCrashBytes >> 20);
}

}  // namespace

std::string Collection::left_out_lines() const {
  return named_lines(skipped.names(), "Ignoré (lien ou fichier non régulier) : ",
                     "Autres ignorés (lien ou fichier non régulier) : ") +
         named_lines(doubled.names(), "Ignoré (nom en double dans le rapport) : ",
                     "Autres ignorés (nom en double dans le rapport) : ") +
         named_lines(too_long.names(), "Ignoré (nom trop long pour le rapport) : ",
                     "Autres ignorés (nom trop long pour le rapport) : ");
}

std::optional<Status> copy_single(Collection& c, const std::vector<std::string>& parts,
                                  const std::string& name, const std::string& staged) {
  auto opened = open_folder_below(c.app_dir, parts);
  // An unreadable folder is the listing step's to report, a linked one its to list.
  if (!opened || !opened->fd) return std::nullopt;
  const std::string label = joined_name(parts, name);
  SourceCopy copy =
      copy_source(opened->fd.get(), name, c.app_dir / label, c.staging / staged, c.paths, label);
  if (copy.absent) return std::nullopt;
  if (copy.skipped) c.skipped.add(label);
  return std::move(copy.status);
}

Result<std::size_t> copy_listed(Collection& c, const Listing& listing) {
  const fs::UniqueFd folder = OV_TRY(open_listed(c, listing));
  if (!folder) return 0;
  std::size_t copies = 0;
  for (const auto& raw : OV_TRY(listed_names(folder.get(), listing))) {
    auto copy = copy_listed_entry(c, listing, folder.get(), raw, kWholeSource);
    if (copy && copy->status) ++copies;
  }
  return copies;
}

Result<JvmCrashes> copy_jvm_crashes(Collection& c, const Listing& listing) {
  const fs::UniqueFd folder = OV_TRY(open_listed(c, listing));
  if (!folder) return JvmCrashes{};
  std::vector<std::string> names = OV_TRY(listed_names(folder.get(), listing));
  sort_newest_first(folder.get(), names);
  JvmCrashes crashes;
  std::uint64_t budget = kJvmCrashBytes;
  for (const auto& raw : names) {
    const std::string label = report_name_text(joined_name(listing.parts, raw));
    if (crashes.taken.size() == kJvmCrashFiles || budget == 0) {
      // Only crash files are counted: a link or a folder under such a name is skipped, as before the bound.
      const std::optional<mode_t> type = entry_type(folder.get(), raw);
      if (!type) continue;
      if (*type != S_IFREG) {
        c.skipped.add(joined_name(listing.parts, raw));
        continue;
      }
      if (crashes.taken.size() < kJvmCrashFiles) crashes.budget_reached = true;
      crashes.left_out.push_back(label);
      continue;
    }
    auto copy = copy_listed_entry(c, listing, folder.get(), raw, budget);
    if (!copy) continue;
    if (copy->status) crashes.taken.push_back({label, copy->cut});
    // What redaction left of a cut file can be shorter than the budget: the budget still ends there. A failed
    // copy keeps what it wrote, which counts too.
    budget = copy->status && copy->cut ? 0 : budget - copy->bytes;
  }
  return crashes;
}

std::string JvmCrashes::lines() const {
  std::string out;
  for (const auto& file : taken) {
    out += file.cut ? fmt::format("Plantage JVM inclus en partie ({}) : {}\n", budget_text(), file.name)
                    : fmt::format("Plantage JVM inclus : {}\n", file.name);
  }
  if (!left_out.empty()) {
    out += fmt::format("Plantages JVM plus anciens non inclus{} : {}\n",
                       budget_reached ? " (" + budget_text() + ")" : "", counted_names(left_out));
  }
  return out;
}

}  // namespace ov::support
