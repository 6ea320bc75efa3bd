// Safe joins under a root, and transactions that apply staged files or put everything back.
#include "transfer/transaction.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "transfer/beneath.hpp"

namespace {

using ov::test::write_file;
using ov::test::read_file;

namespace stdfs = std::filesystem;
using ov::apply_transaction;
using ov::safe_join;

// Files and links below `root` with their content or target, leaving out the given top-level folders.
std::map<std::string, std::string> snapshot(const stdfs::path& root,
                                            const std::vector<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    const std::string rel = stdfs::relative(it->path(), root).native();
    if (it.depth() == 0 && std::find(skip.begin(), skip.end(), rel) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).native();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

std::string fmt_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "mods/f%04d.jar", i);
  return name;
}

std::vector<std::string> stamp_folders(const stdfs::path& install) {
  std::vector<std::string> out;
  const stdfs::path backups = install / ".ombrel-transaction-backup";
  if (!stdfs::is_directory(backups)) return out;
  for (const auto& e : stdfs::directory_iterator(backups)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SafeJoin, KeepsEveryPathInsideTheRoot) {
  ov::test::TempDir dir;
  const stdfs::path real = dir.path() / "install";
  write_file(real / "mods" / "a.jar", "a");
  write_file(dir.path() / "outside" / "file", "x");
  stdfs::create_directories(dir.path() / "install2");
  stdfs::create_directory_symlink("../outside", real / "out");
  stdfs::create_directory_symlink("../install2", real / "sib");
  stdfs::create_directory_symlink("mods", real / "alias");
  stdfs::create_symlink("mods/a.jar", real / "a-link.jar");
  // Links inside a folder the joins already hold open.
  stdfs::create_symlink("a.jar", real / "mods" / "b-link.jar");
  stdfs::create_symlink("../../outside/file", real / "mods" / "away.jar");
  // Passing the root through a link shows which results are canonical and which are joined.
  const stdfs::path root = dir.path() / "link";
  stdfs::create_directory_symlink("install", root);
  const std::string r = root.native();
  const std::string canon = stdfs::canonical(real).native();

  using Want = std::variant<stdfs::path, std::string>;  // a path, or the error text
  struct Case {
    std::string relative;
    Want want;
  };
  const std::string refused = "Tentative de path traversal bloquee: ";
  const Case cases[] = {
      {"", root},
      {".", root},
      {"/etc/passwd", refused + "/etc/passwd"},
      {"\\etc\\passwd", refused + r + "/\\etc\\passwd"},
      {"../x", refused + r + "/../x"},
      {"a/../../x", refused + r + "/a/../../x"},
      {"a\\..\\x", refused + r + "/a\\..\\x"},
      {std::string("a/..\0/x", 7), refused + r + "/" + std::string("a/..\0/x", 7)},
      {"./a", stdfs::path(r + "/./a")},
      {"a//b", stdfs::path(r + "/a//b")},
      {"...", stdfs::path(r + "/...")},
      {"a\\b.txt", stdfs::path(r + "/a\\b.txt")},  // one name holding a backslash
      {"mods/a.jar", stdfs::path(canon + "/mods/a.jar")},
      {"./mods//a.jar", stdfs::path(canon + "/mods/a.jar")},
      {"alias/a.jar", stdfs::path(canon + "/mods/a.jar")},  // a link that stays inside
      {"a-link.jar", stdfs::path(canon + "/mods/a.jar")},
      {"mods/b-link.jar", stdfs::path(canon + "/mods/a.jar")},
      {"mods/away.jar", refused + r + "/mods/away.jar"},
      {"mods/a.jar/x", stdfs::path(r + "/mods/a.jar/x")},  // below a file
      {"mods/new.jar", stdfs::path(r + "/mods/new.jar")},
      {"nope/deeper/x.jar", stdfs::path(r + "/nope/deeper/x.jar")},
      {"out", refused + r + "/out"},
      {"out/file", refused + r + "/out/file"},
      {"out/missing/x.jar", refused + r + "/out/missing/x.jar"},
      {"sib/x.jar", refused + r + "/sib/x.jar"},  // install2 is not inside install
  };
  // One root opened for every join answers the same, with the status of what exists.
  const ov::JoinRoot joins(root);
  for (const auto& c : cases) {
    auto got = safe_join(root, c.relative);
    auto joined = joins.join_stat(c.relative);
    if (const auto* path = std::get_if<stdfs::path>(&c.want)) {
      ASSERT_TRUE(got) << c.relative << ": " << got.error().text();
      EXPECT_EQ(got->native(), path->native()) << c.relative;
      ASSERT_TRUE(joined) << c.relative << ": " << joined.error().text();
      EXPECT_EQ(joined->path.native(), path->native()) << c.relative;
      struct stat st {};
      const bool exists = ::stat(path->c_str(), &st) == 0;
      ASSERT_EQ(joined->status.has_value(), exists) << c.relative;
      if (exists) {
        EXPECT_EQ(joined->status->st_ino, st.st_ino) << c.relative;
      }
    } else {
      ASSERT_FALSE(got) << c.relative << " gave " << got->native();
      EXPECT_EQ(got.error().text(), std::get<std::string>(c.want)) << c.relative;
      ASSERT_FALSE(joined) << c.relative << " gave " << joined->path.native();
      EXPECT_EQ(joined.error().text(), std::get<std::string>(c.want)) << c.relative;
    }
  }

  const stdfs::path missing = dir.path() / "missing";
  EXPECT_EQ(safe_join(missing, "").value(), missing);
  EXPECT_EQ(safe_join(missing, ".").value(), missing);
  EXPECT_EQ(safe_join(missing, "a").error().text(),
            "Dossier racine inaccessible: " + missing.native() + " (No such file or directory (os error 2))");
  EXPECT_EQ(ov::JoinRoot(missing).join("a").error().text(), safe_join(missing, "a").error().text());
}

// install/ with mods/a.jar and mods/c.jar; the staging folder holds new mods/a.jar and config/b.txt (no old
// file).
class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "install";
    staging_ = install_ / ".ombrel-staging" / "pending";
    write_file(install_ / "mods" / "a.jar", "old a");
    write_file(install_ / "mods" / "c.jar", "old c");
    write_file(staging_ / "mods" / "a.jar", "new a");
    write_file(staging_ / "config" / "b.txt", "new b");
  }
  std::map<std::string, std::string> installed() const {
    return snapshot(install_, {".ombrel-staging", ".ombrel-transaction-backup"});
  }
  ov::test::TempDir dir_;
  stdfs::path install_, staging_;
};

// Each way an old file is replaced: in one exchange, or in two renames where the file system has no exchange.
struct ReplaceWay {
  const char* name;
  int exchange_error;
};
constexpr ReplaceWay kReplaceWays[] = {{"one exchange", 0}, {"two renames", EINVAL}};

class ScopedExchangeError {
 public:
  explicit ScopedExchangeError(int error) { ov::set_exchange_error(error); }
  ~ScopedExchangeError() { ov::set_exchange_error(0); }
  ScopedExchangeError(const ScopedExchangeError&) = delete;
  ScopedExchangeError& operator=(const ScopedExchangeError&) = delete;
};

TEST_F(Transaction, AppliesNormalizedPathsAndDropsItsBackup) {
  for (const ReplaceWay& way : kReplaceWays) {
    SCOPED_TRACE(way.name);
    ScopedExchangeError refused(way.exchange_error);
    write_file(staging_ / "a" / "b.txt", "new ab");  // the downloads stage a\b.txt there too
    ASSERT_TRUE(apply_transaction(install_, staging_, {"mods/a.jar", "config/b.txt", "a\\b.txt"}));

    const std::map<std::string, std::string> want = {
        {"mods/a.jar", "new a"}, {"mods/c.jar", "old c"}, {"config/b.txt", "new b"}, {"a/b.txt", "new ab"}};
    EXPECT_EQ(installed(), want);
    EXPECT_TRUE(stdfs::is_directory(install_ / ".ombrel-transaction-backup"));
    EXPECT_TRUE(stamp_folders(install_).empty());
    EXPECT_FALSE(stdfs::exists(staging_ / "mods" / "a.jar"));

    // The install and the staging folder as set up, for the next way.
    write_file(install_ / "mods" / "a.jar", "old a");
    stdfs::remove_all(install_ / "config");
    stdfs::remove_all(install_ / "a");
    write_file(staging_ / "mods" / "a.jar", "new a");
    write_file(staging_ / "config" / "b.txt", "new b");
  }
}

TEST_F(Transaction, AFailureInTheLoopPutsBackWhatWasMoved) {
  stdfs::create_directories(dir_.path() / "outside");
  stdfs::create_directory_symlink("../outside", install_ / "linked");
  write_file(staging_ / "linked" / "x.jar", "new x");
  stdfs::create_symlink("c.jar", install_ / "mods" / "l.jar");
  write_file(staging_ / "mods" / "l.jar", "new l");
  const auto before = installed();

  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string text;
  };
  const std::string s = staging_.native(), i = install_.native();
  const Case cases[] = {
      {"third staged file missing",
       {"mods/a.jar", "config/b.txt", "mods/c.jar"},
       "Application transaction impossible pour mods/c.jar: No such file or directory (os error 2)"},
      {"second path refused",
       {"mods/a.jar", "../evil"},
       "Tentative de path traversal bloquee: " + s + "/../evil"},
      {"link out of the install",
       {"config/b.txt", "linked/x.jar"},
       "Tentative de path traversal bloquee: " + i + "/linked/x.jar"},
      // The new file went to c.jar, which the link names: that file comes back, and the link stays a link.
      {"through a link",
       {"mods/l.jar", "mods/gone.jar"},
       "Application transaction impossible pour mods/gone.jar: No such file or directory (os error 2)"},
      // The second move would otherwise put the just-applied file over the old content kept in the backup.
      {"same path twice",
       {"mods/a.jar", "mods/a.jar"},
       "Backup transaction impossible pour mods/a.jar: File exists (os error 17)"},
  };
  // With two renames, a missing staged file fails the second one, once the old file went to the backup.
  for (const ReplaceWay& way : kReplaceWays) {
    ScopedExchangeError refused(way.exchange_error);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.what);
      const auto folders_before = stamp_folders(install_);
      const auto staged_before = snapshot(staging_);
      auto r = apply_transaction(install_, staging_, c.files);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.text);
      EXPECT_EQ(installed(), before);
      EXPECT_TRUE(stdfs::is_empty(dir_.path() / "outside"));
      // The failed transaction's stamp folder stays.
      EXPECT_EQ(stamp_folders(install_).size(), folders_before.size() + 1);
      // Files that went in and were taken out again are gone from the staging folder too: stage them anew.
      for (const auto& [rel, bytes] : staged_before) write_file(staging_ / rel, bytes);
    }
  }
}

// A file appears where the old file is kept once the paths were checked: the old file stays in place (the
// exchange undone, or the first rename refused), and what was applied before is put back.
TEST_F(Transaction, AnOldFileThatCannotGoToTheBackupStaysInPlace) {
  using namespace std::chrono;
  const system_clock::time_point when{seconds{1773567005}};
  const stdfs::path backup = install_ / ".ombrel-transaction-backup" / ov::transaction_stamp(when);
  const auto before = installed();
  for (const ReplaceWay& way : kReplaceWays) {
    SCOPED_TRACE(way.name);
    ScopedExchangeError refused(way.exchange_error);
    ov::set_transaction_move_hook([&](std::string_view file) {
      if (file == "mods/a.jar") write_file(backup / "mods" / "a.jar", "planted");
    });
    const auto r =
        apply_transaction(install_, staging_, {"config/b.txt", "mods/a.jar"}, [&] { return when; });
    ov::set_transaction_move_hook({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Backup transaction impossible pour mods/a.jar: File exists (os error 17)");
    EXPECT_EQ(installed(), before);
    EXPECT_EQ(read_file(staging_ / "mods" / "a.jar"), "new a");
    EXPECT_EQ(read_file(backup / "mods" / "a.jar"), "planted");

    stdfs::remove_all(install_ / ".ombrel-transaction-backup");
    write_file(staging_ / "config" / "b.txt", "new b");  // taken out of the install again, not staged back
  }
}

TEST_F(Transaction, FailuresBeforeAnyMoveLeaveTheInstallAlone) {
  const auto before = installed();
  write_file(install_ / ".ombrel-transaction-backup", "a file where the folder goes");
  auto no_backup = apply_transaction(install_, staging_, {"mods/a.jar"});
  ASSERT_FALSE(no_backup);
  EXPECT_EQ(no_backup.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(installed(), before);

  stdfs::remove(install_ / ".ombrel-transaction-backup");
  auto no_staging = apply_transaction(install_, dir_.path() / "gone", {"mods/a.jar"});
  ASSERT_FALSE(no_staging);
  EXPECT_EQ(no_staging.error().text(), "Dossier racine inaccessible: " + (dir_.path() / "gone").native() +
                                           " (No such file or directory (os error 2))");
  EXPECT_EQ(installed(), before);
}

TEST_F(Transaction, TwoTransactionsInOneSecondKeepSeparateBackups) {
  using namespace std::chrono;
  // 2026-03-15 09:30:05 UTC, then 42 ns and 1 ms + 42 ns into that second.
  const system_clock::time_point second{seconds{1773567005}};
  std::vector<system_clock::time_point> times = {second + nanoseconds{42}, second + nanoseconds{1'000'042}};
  std::size_t call = 0;
  const ov::WallClock clock = [&] { return times.at(call++); };

  ASSERT_FALSE(apply_transaction(install_, staging_, {"mods/a.jar", "mods/c.jar"}, clock));
  write_file(staging_ / "mods" / "a.jar", "new a");
  ASSERT_FALSE(apply_transaction(install_, staging_, {"mods/a.jar", "mods/c.jar"}, clock));

  EXPECT_EQ(stamp_folders(install_),
            (std::vector<std::string>{"20260315-093005-000000042", "20260315-093005-001000042"}));
  EXPECT_EQ(read_file(install_ / "mods" / "a.jar"), "old a");
  EXPECT_EQ(ov::transaction_stamp(system_clock::time_point{seconds{0}}), "19700101-000000-000000000");
}

// A folder moved out and replaced by a link, to it or to another outside folder, once the transaction has
// opened it, before the file moves: the file comes back, the other folder is left as it was, the move is
// refused as leaving the root, and what was applied before is put back.
TEST_F(Transaction, AFolderSwappedBeforeTheMoveIsRefused) {
  using namespace std::chrono;
  const system_clock::time_point when{seconds{1773567005}};
  const stdfs::path backup = install_ / ".ombrel-transaction-backup" / ov::transaction_stamp(when);
  struct Case {
    const char* what;
    std::string file;                            // whose move the swap comes before
    stdfs::path folder;                          // swapped
    std::map<std::string, std::string> swapped;  // what the folder holds once out
    stdfs::path refused;
  };
  const Case cases[] = {
      {"a new file's folder", "config/b.txt", install_ / "config", {}, install_ / "config/b.txt"},
      {"a replaced file's folder",
       "mods/a.jar",
       install_ / "mods",
       {{"a.jar", "old a"}, {"c.jar", "old c"}},
       install_ / "mods/a.jar"},
      {"its backup's folder", "mods/a.jar", backup / "mods", {}, backup / "mods/a.jar"},
  };
  const stdfs::path outside = dir_.path() / "outside";
  // Files of the transaction's names: a move that went by the path would reach them through the link.
  const std::map<std::string, std::string> other = {{"a.jar", "other a"}, {"b.txt", "other b"}};
  for (const auto& c : cases) {
    for (const char* link_to : {"swapped", "other"}) {
      SCOPED_TRACE(std::string(c.what) + ", a link to " + link_to);
      stdfs::remove_all(outside);
      for (const auto& [name, bytes] : other) write_file(outside / "other" / name, bytes);
      ov::set_transaction_move_hook([&](std::string_view file) {
        if (file != c.file) return;
        std::error_code ec;
        stdfs::rename(c.folder, outside / "swapped", ec);
        ASSERT_FALSE(ec) << ec.message();
        stdfs::create_directory_symlink(outside / link_to, c.folder);
      });
      const auto r =
          apply_transaction(install_, staging_, {"config/b.txt", "mods/a.jar"}, [&] { return when; });
      ov::set_transaction_move_hook({});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "Tentative de path traversal bloquee: " + c.refused.native());
      EXPECT_EQ(snapshot(outside / "swapped"), c.swapped);
      EXPECT_EQ(snapshot(outside / "other"), other);
      EXPECT_EQ(read_file(staging_ / c.file), c.file == "config/b.txt" ? "new b" : "new a");

      // The next case starts from the install as set up.
      stdfs::remove(c.folder);
      stdfs::rename(outside / "swapped", c.folder);
      EXPECT_FALSE(ov::test::entry_exists(install_ / "config/b.txt"));
      stdfs::remove_all(install_ / ".ombrel-transaction-backup");
      EXPECT_EQ(installed(),
                (std::map<std::string, std::string>{{"mods/a.jar", "old a"}, {"mods/c.jar", "old c"}}));
      for (const auto& [rel, bytes] : {std::pair{"mods/a.jar", "new a"}, {"config/b.txt", "new b"}})
        if (!ov::test::entry_exists(staging_ / rel)) write_file(staging_ / rel, bytes);
    }
  }
}

// Where openat2 is missing (an old kernel) or refused (a sandbox's filter), the walk part by part applies the
// same files and refuses the same link out.
TEST_F(Transaction, WithoutOpenat2TheWalkByPartsKeepsTheRoot) {
  stdfs::create_directories(dir_.path() / "outside");
  stdfs::create_directory_symlink("../outside", install_ / "linked");
  write_file(staging_ / "linked" / "x.jar", "new x");
  for (const int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    ov::transfer::set_openat2_error(error);
    const auto applied = apply_transaction(install_, staging_, {"mods/a.jar", "config/b.txt"});
    const auto out = apply_transaction(install_, staging_, {"linked/x.jar"});
    ov::transfer::set_openat2_error(0);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              "Tentative de path traversal bloquee: " + (install_ / "linked/x.jar").native());
    EXPECT_TRUE(stdfs::is_empty(dir_.path() / "outside"));
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(read_file(install_ / "mods/a.jar"), "new a");
    EXPECT_EQ(read_file(install_ / "config/b.txt"), "new b");
    // Staged again, over the old content, for the next answer.
    write_file(install_ / "mods/a.jar", "old a");
    stdfs::remove(install_ / "config/b.txt");
    write_file(staging_ / "mods" / "a.jar", "new a");
    write_file(staging_ / "config" / "b.txt", "new b");
  }
}

// A desktop session's usual limit of 1024 open descriptors holds a transaction over files in 1500 folders:
// the folders each root keeps open are bounded.
TEST(TransactionLimits, FilesInMoreFoldersThanTheDescriptorLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 1024) GTEST_SKIP() << "hard descriptor limit below 1024";
  ov::test::TempDir dir;
  const stdfs::path install = dir.path() / "install";
  const stdfs::path staging = install / ".ombrel-staging" / "pending";
  std::vector<std::string> paths;
  for (int i = 0; i < 1500; ++i) {
    paths.push_back("assets/d" + std::to_string(i) + "/f");
    write_file(staging / paths.back(), "x");
  }
  write_file(install / paths.front(), "old");  // one replaced file, so the backup root is walked too

  rlimit limited = before;
  limited.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  const auto result = apply_transaction(install, staging, paths);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(install / paths.front()), "x");
  EXPECT_EQ(read_file(install / paths.back()), "x");
}

// mods/ is exchanged for a link to an outside folder once the transaction has begun moving files in. Nothing
// lands outside, and the files checked after the exchange are refused rather than applied.
TEST(TransactionRace, AFolderExchangedForALinkMidTransactionNeverSendsAFileOut) {
  constexpr int kFiles = 2000;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(fmt_name(i));
  bool raced = false;
  for (int attempt = 0; attempt < 5 && !raced; ++attempt) {
    ov::test::TempDir dir;
    const stdfs::path install = dir.path() / "install";
    const stdfs::path staging = install / ".ombrel-staging" / "pending";
    const stdfs::path outside = dir.path() / "outside";
    stdfs::create_directories(install / "mods");
    stdfs::create_directories(outside);
    stdfs::create_directory_symlink(outside, install / "swap");
    for (const auto& p : paths) write_file(staging / p, p);

    // Files are applied in list order: while the 1000th is still staged, the 1001st has not been checked.
    const stdfs::path first = staging / paths.front(), middle = staging / paths[kFiles / 2];
    std::atomic<bool> in_time{false};
    std::thread swapper([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (long i = 0; i < 100'000'000 && ov::test::entry_exists(first); ++i) {
        if (std::chrono::steady_clock::now() > until) return;
      }
      if (::renameat2(AT_FDCWD, (install / "mods").c_str(), AT_FDCWD, (install / "swap").c_str(),
                      RENAME_EXCHANGE) != 0) {
        return;
      }
      in_time = ov::test::entry_exists(middle);
    });
    const auto result = apply_transaction(install, staging, paths);
    swapper.join();

    EXPECT_TRUE(stdfs::is_empty(outside)) << "attempt " << attempt;
    if (!in_time) continue;
    raced = true;
    ASSERT_FALSE(result) << "attempt " << attempt;
    EXPECT_EQ(
        result.error().text().rfind("Tentative de path traversal bloquee: " + install.native() + "/mods/", 0),
        0u)
        << result.error().text();
  }
  EXPECT_TRUE(raced) << "the exchange never came while the transaction ran";
}

}  // namespace
