// The local store: loading and recovery over a table of store and backup files, the commands and the rollback
// of a failed save, a folder squatting on the backup name, and an unreadable store seen by an unprivileged
// user.
#include "store/local_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/store_commands.hpp"
#include "platform/fs/paths.hpp"
#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/unprivileged.hpp"

namespace {

using ov::test::write_file;
using ov::test::read_file;
using ov::test::entry_exists;

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using ov::log::Level;

// Lists the direct entries of a folder, hidden names included, without going into subfolders. The
// set sorts them, so two listings taken before and after a command compare equal exactly when
// nothing was added, removed or renamed. The contents of files are not compared here;
// fingerprint() does that.
std::set<std::string> entries(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The names come out sorted because they are read from the set that entries() returns, so index 0
// is the smallest match. Callers that expect a single quarantine copy check the size before they
// use it.
std::vector<std::string> starting_with(const stdfs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& name : entries(dir)) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// What a path holds, to follow it through a rename: a link's target, a folder, or the bytes of a file.
std::string fingerprint(const stdfs::path& p) {
  // lstat() describes the entry itself, where stat() would follow a link. With stat() a link would
  // be reported as the file it points to, and a link replaced by a plain copy of its target would
  // go unnoticed.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "<missing>";
  if (S_ISLNK(st.st_mode)) return "link to " + stdfs::read_symlink(p).string();
  if (S_ISDIR(st.st_mode)) return "<folder>";
  return read_file(p);
}

// Glob with "*" for any text.
bool matches(std::string_view pattern, std::string_view text) {
  // The text before the first star must open the text, then the rest of the pattern is tried at
  // every later position by recursion. For "JSON invalide: *128*" the fixed head is matched first,
  // then "128*" is looked for anywhere after it, and the last star accepts whatever follows.
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // The loop includes at == text.size() so that a star can stand for nothing: with the pattern
  // "a*" and the text "a", the empty rest is compared with the empty tail and matches. Starting at
  // star is in range because the text was just shown to begin with that many characters.
  for (std::size_t at = star; at <= text.size(); ++at) {
    if (matches(rest, text.substr(at))) return true;
  }
  return false;
}

// One log record reduced to what the tests compare. In a list of expected lines the text may hold
// "*" as a wildcard; in a captured list it is the literal message.
struct Line {
  Level level;
  std::string text;
};

std::string describe(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) out += std::string(ov::log::level_label(l.level)) + " " + l.text + "\n";
  return out;
}

// Keeps the records logged under the local store's own target, in the order they were logged.
// Records of other parts running during the same capture would otherwise break the exact line
// count in expect_lines().
std::vector<Line> store_lines(const ov::log::Capture& capture) {
  std::vector<Line> lines;
  for (const auto& r : capture.records()) {
    if (r.target == ov::log::kLocalStore) lines.push_back({r.level, r.message});
  }
  return lines;
}

// Number, order, level and text must all agree. The sizes are compared first, which also keeps
// want[i] in range, and the loop stops at the first difference. The two lists are not
// interchangeable, since wildcards count in want alone. A mismatch prints both lists whole.
void expect_lines(const std::vector<Line>& got, const std::vector<Line>& want) {
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    same = got[i].level == want[i].level && matches(want[i].text, got[i].text);
  }
  EXPECT_TRUE(same) << "log lines:\n" << describe(got) << "expected:\n" << describe(want);
}

// A scratch per-user data directory and a context pointing at it.
struct Scratch {
  // Must stay the first member: members are initialised in declaration order, and the context and
  // the paths below are built from tmp.path().
  ov::test::TempDir tmp;
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp.path()}};
  stdfs::path dir = tmp.path() / ov::build_settings().identifier;
  stdfs::path store = dir / "ombrel-vale-launcher.json";
  stdfs::path backup = dir / "ombrel-vale-launcher.json.bak";
  // The name the writer uses for its temporary file. FailedSaveLeavesMemoryAndFilesAsBefore puts a
  // folder there to make a save fail, so this name has to follow the writer's.
  stdfs::path store_tmp = dir / ".ombrel-vale-launcher.json.ombrel.tmp";

  // The folder is made up front so that a test can plant store and backup files before the first
  // command triggers a load.
  Scratch() { stdfs::create_directories(dir); }
  std::string shown(const stdfs::path& p) const { return ov::fs::path_to_lossy(p); }
};

// Form of a quarantine name: the original file name, then a UTC-style stamp of eight digits, "T",
// six digits and a nine-digit fraction. regex_match() needs the whole name to fit, so a copy of
// the backup, with its extra ".bak", does not pass as a copy of the store.
const std::regex kStoreCopy(R"(ombrel-vale-launcher\.json\.corrupt-\d{8}T\d{6}\.\d{9}Z)");
const std::regex kBackupCopy(R"(ombrel-vale-launcher\.json\.bak\.corrupt-\d{8}T\d{6}\.\d{9}Z)");

// ---- loading: every store file state against every backup state

enum class Kind { Missing, Valid, Corrupt, Unavailable };

// One row of the loading tables: how to put a file in a given state, and what the load should say
// or read. For a missing file, make is null and check_load() skips the call. For Corrupt and
// Unavailable the message carries the expected reason, and data is used for Valid alone.
struct FileFixture {
  std::string name;
  Kind kind;
  std::function<void(const stdfs::path&)> make;
  std::string message;  // why it is refused; "{path}" is the file's path, "*" any text
  Json data;            // what a valid file holds
};

constexpr std::size_t kLimit = 16 * 1024 * 1024;

// {"k":"xxx..."} of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The wrapper takes 8 bytes, 6 before the value and 2 after, so the value gets size - 8
  // characters. A size below 8 would wrap around, since the type is unsigned.
  return R"({"k":")" + std::string(size - 8, 'x') + R"("})";
}

// {"a":[[[...]]]} nested `depth` levels in all.
std::string nested_text(std::size_t depth) {
  // The enclosing object counts as one level, which leaves depth - 1 arrays: nested_text(127)
  // holds 126 of them, the value that nested_value(126) builds in memory. The depth must be at
  // least 1.
  return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

Json nested_value(std::size_t arrays) {
  // Starts from the innermost empty array and wraps it arrays - 1 times, hence the loop from 1.
  // Calling Json::array() makes the wrapping explicit, so a list of one element cannot be taken
  // for a copy of that element.
  Json v = Json::array();
  for (std::size_t i = 1; i < arrays; ++i) v = Json::array({std::move(v)});
  return v;
}

std::function<void(const stdfs::path&)> bytes(std::string content) {
  // The content is captured by value because the returned function is kept in a fixture and runs
  // long after the argument is gone.
  return [content](const stdfs::path& p) { write_file(p, content); };
}

// Limits come in pairs, one row on each side: 127 nested levels load and 128 are corrupt, 16777216
// bytes load and 16777217 are corrupt. The kind decides what must happen to the file, since a
// Corrupt one is set aside while an Unavailable one stays where it is. The NUL row passes its
// length of 12 explicitly, because a string built from the bare literal would end at the NUL.
std::vector<FileFixture> store_fixtures() {
  return {
      {"missing", Kind::Missing, nullptr, "", {}},
      {"valid", Kind::Valid, bytes(R"({"auth":{"b":1,"a":[true,null]},"settings":"x"})"), "",
       Json{{"auth", {{"a", {true, nullptr}}, {"b", 1}}}, {"settings", "x"}}},
      {"nested 127 levels", Kind::Valid, bytes(nested_text(127)), "", Json{{"a", nested_value(126)}}},
      {"exactly 16 MiB", Kind::Valid, bytes(object_of_size(kLimit)), "",
       Json{{"k", std::string(kLimit - 8, 'x')}}},
      {"empty", Kind::Corrupt, bytes(""), "fichier vide", {}},
      {"white space", Kind::Corrupt, bytes(" \t\r\n \n"), "fichier vide", {}},
      {"array", Kind::Corrupt, bytes("[1,2]"), "racine JSON qui n'est pas un objet", {}},
      {"invalid JSON", Kind::Corrupt, bytes(R"({"a":)"), "JSON invalide: *", {}},
      {"trailing text", Kind::Corrupt, bytes("{} x"), "JSON invalide: *", {}},
      {"byte-order mark", Kind::Corrupt, bytes("\xEF\xBB\xBF{}"), "JSON invalide: *", {}},
      {"raw NUL byte", Kind::Corrupt, bytes(std::string("{\"a\":1}\0junk", 12)), "JSON invalide: octet NUL*", {}},
      {"16 MiB + 1",
       Kind::Corrupt,
       bytes(object_of_size(kLimit + 1)),
       "magasin anormalement volumineux (16777217 octets)",
       {}},
      {"nested 128 levels", Kind::Corrupt, bytes(nested_text(128)), "JSON invalide: *128*", {}},
      {"symbolic link",
       Kind::Corrupt,
       [](const stdfs::path& p) {
         // The target sits one folder above the store, so it does not show up in the listings of
         // the store folder. It holds a valid object, which leaves the link itself as the sole
         // reason to refuse the file.
         write_file(p.parent_path().parent_path() / "elsewhere.json", "{}");
         // A relative target is resolved from the folder that holds the link. Quarantine renames
         // the link within that same folder, so its text and its fingerprint stay the same.
         stdfs::create_symlink("../elsewhere.json", p);
       },
       "lien symbolique refusé pour le magasin: {path}",
       {}},
      {"folder",
       Kind::Unavailable,
       [](const stdfs::path& p) { stdfs::create_directory(p); },
       "Fichier de réglage non régulier: {path}",
       {}},
  };
}

// The valid backup has exactly one key, and check_load() relies on that: its two expected restore
// lines have "1 clé(s)" written into them.
std::vector<FileFixture> backup_fixtures() {
  return {
      {"no backup", Kind::Missing, nullptr, "", {}},
      {"valid backup", Kind::Valid, bytes(R"({"from":"backup"})"), "", Json{{"from", "backup"}}},
      {"corrupt backup", Kind::Corrupt, bytes("[]"), "racine JSON qui n'est pas un objet", {}},
      {"folder as backup",
       Kind::Unavailable,
       [](const stdfs::path& p) { stdfs::create_directory(p); },
       "Fichier de réglage non régulier: {path}",
       {}},
  };
}

std::string with_path(std::string message, const std::string& path) {
  // Replaces the first "{path}" alone, 6 being the length of that marker. A message without it
  // comes back unchanged, so rows with no path in their text can go through the same call.
  if (const auto at = message.find("{path}"); at != std::string::npos) message.replace(at, 6, path);
  return message;
}

// Runs one pair of states in a folder of its own. It plants the files, triggers the load, derives
// from the two kinds the result, log lines, moves and data that must follow, compares them, and
// ends with one change to see what gets written. The ASSERT macros return from this function
// alone, so a failed pair does not stop the pairs after it.
void check_load(const FileFixture& store, const FileFixture& backup) {
  Scratch s;
  if (store.make) store.make(s.store);
  if (backup.make) backup.make(s.backup);
  // Taken before the load, since a quarantined file must later be found with this same content
  // under its new name.
  const std::string store_before = fingerprint(s.store);
  const std::string backup_before = fingerprint(s.backup);
  const std::set<std::string> before = entries(s.dir);
  const std::string store_why = with_path(store.message, s.shown(s.store));
  const std::string backup_why = with_path(backup.message, s.shown(s.backup));

  ov::log::Capture capture;
  ov::LocalStore local;
  // Asking for an absent key is enough to trigger the load, and it answers null on success, so the
  // result tells a failed load from a good one without changing the data.
  const auto first = local.get(s.ctx, "absent");

  // What the load must have done.
  std::vector<Line> want;
  std::optional<std::string> want_error;
  Json want_data = Json::object();
  bool store_moved = false;
  bool backup_moved = false;
  // The quarantine name contains the time of the load, so it cannot be worked out in advance. It
  // is read back from the folder and put into the expected message, and follow() checks its form
  // later.
  const std::vector<std::string> store_copies = starting_with(s.dir, "ombrel-vale-launcher.json.corrupt-");
  const std::string store_copy = store_copies.empty() ? "" : s.shown(s.dir / store_copies[0]);

  if (store.kind == Kind::Valid) {
    // The count is that of top-level keys. The "valid" row gives 2, for "auth" and "settings",
    // whatever they contain.
    want.push_back({Level::Info, "Magasin local chargé (" + std::to_string(store.data.size()) + " clé(s))."});
    want_data = store.data;
  } else if (store.kind == Kind::Unavailable) {
    // A store that exists but cannot be read ends the load here. The backup's state plays no part,
    // because falling back to it could replace newer data that is still on disk.
    want_error = "Magasin local indisponible: " + store_why + ". Données conservées, réessayez.";
  } else {
    // A missing store and a corrupt one both go on to the backup; the corrupt one is first set
    // aside with a warning. That line must come before those about the backup, as expect_lines()
    // checks the order.
    if (store.kind == Kind::Corrupt) {
      want.push_back({Level::Warn, "Magasin local corrompu (" + store_why +
                                       ") — mise en quarantaine puis restauration de la sauvegarde."});
      store_moved = true;
    }
    switch (backup.kind) {
      case Kind::Unavailable:
        // Recovery also stops when the backup exists but cannot be read. By then a corrupt store
        // has already been set aside, so in that pair the load fails although one file was moved.
        want_error = "Magasin local indisponible: sauvegarde inaccessible (" + backup_why +
                     "). Données conservées, réessayez.";
        break;
      case Kind::Valid:
        // A restore logs two lines, first where the data came from and then that the load is done.
        // A missing store with a valid backup takes this path too, so it does not count as a first
        // run.
        want.push_back({Level::Warn,
                        "Magasin local restauré depuis la sauvegarde " + s.shown(s.backup) + " (1 clé(s))."});
        want.push_back({Level::Warn, "Magasin local chargé depuis la sauvegarde glissante (1 clé(s))."});
        want_data = backup.data;
        break;
      case Kind::Corrupt:
        want.push_back({Level::Warn, "Sauvegarde du magasin local corrompue (" + backup_why + ")."});
        // With neither file usable the load still succeeds, on an empty object. The message names
        // the store's quarantine copy, or "aucune" when the store was missing and just the backup
        // was corrupt.
        want.push_back({Level::Error,
                        "Magasin local illisible sans sauvegarde valide: réglages et session à reconfigurer "
                        "(quarantaine: " +
                            (store_moved ? store_copy : std::string("aucune")) + ")."});
        backup_moved = true;
        break;
      case Kind::Missing:
        // Both files missing is a plain first run and logs at Info. If the store was corrupt and
        // no backup exists, settings are lost, and the line is an Error instead.
        if (store_moved) {
          want.push_back(
              {Level::Error,
               "Magasin local illisible sans sauvegarde valide: réglages et session à reconfigurer "
               "(quarantaine: " +
                   store_copy + ")."});
        } else {
          want.push_back({Level::Info, "Magasin local: première exécution (aucun fichier)."});
        }
        break;
    }
  }

  if (want_error) {
    ASSERT_FALSE(first) << "loaded";
    EXPECT_TRUE(matches(*want_error, first.error().text()))
        << first.error().text() << "\nexpected " << *want_error;
  } else {
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, Json(nullptr));
  }
  expect_lines(store_lines(capture), want);

  // Files: a corrupt copy is renamed aside whole, nothing else moves, and loading writes nothing.
  std::set<std::string> expected_names = before;
  // Checks one file after the load. If it should have stayed, there must be no copy and the same
  // fingerprint. If it should have moved, there must be a single copy of the right form with the
  // old content, and nothing left at the original name. It also updates expected_names for the
  // comparison of the whole folder.
  const auto follow = [&](bool moved, const stdfs::path& original, const std::string& prefix,
                          const std::regex& form, const std::string& was) {
    const std::vector<std::string> copies = starting_with(s.dir, prefix);
    if (!moved) {
      EXPECT_TRUE(copies.empty()) << original;
      EXPECT_EQ(fingerprint(original), was) << original << " changed";
      return;
    }
    ASSERT_EQ(copies.size(), 1u) << original;
    EXPECT_TRUE(std::regex_match(copies[0], form)) << copies[0];
    EXPECT_FALSE(entry_exists(original)) << original;
    EXPECT_EQ(fingerprint(s.dir / copies[0]), was) << "quarantined copy differs from " << original;
    expected_names.erase(original.filename().string());
    expected_names.insert(copies[0]);
  };
  // The two prefixes do not overlap: the backup's copies have ".bak" before ".corrupt-", so a copy
  // of one file is not counted for the other.
  follow(store_moved, s.store, "ombrel-vale-launcher.json.corrupt-", kStoreCopy, store_before);
  follow(backup_moved, s.backup, "ombrel-vale-launcher.json.bak.corrupt-", kBackupCopy, backup_before);
  // Also catches leftovers and early writes. With a missing store and a valid backup, the folder
  // must still hold the backup alone after the load, as restoring fills memory and does not create
  // the store file.
  EXPECT_EQ(entries(s.dir), expected_names);
  if (want_error) {
    // A failed load must not count as loaded, or later commands would work on an empty object and
    // could save it over the data on disk.
    EXPECT_FALSE(local.loaded());
    return;
  }

  for (const auto& [key, value] : want_data.items()) {
    auto got = local.get(s.ctx, key);
    ASSERT_TRUE(got) << got.error().text();
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not a value that can be
    // close to 16 MiB long.
    EXPECT_TRUE(*got == value) << key;
  }
  // The next change writes the whole object to both files, unless it would pass the limit.
  Json expected = want_data;
  expected["probe"] = 1;
  const std::string text = expected.dump();
  auto set = local.set(s.ctx, "probe", 1);
  // True for the "exactly 16 MiB" row: adding the probe costs 10 more bytes, a comma and
  // "probe":1, so the save has to be refused.
  if (text.size() > kLimit) {
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(), "magasin trop volumineux : écriture refusée pour préserver les données");
  } else {
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_TRUE(read_file(s.store) == text) << "store file";
    // A folder on the backup name cannot be replaced by a file, yet the change itself succeeded
    // just above. When the backup was corrupt and the store valid, this save is what overwrites
    // the bad backup.
    if (backup.kind != Kind::Unavailable) {
      EXPECT_TRUE(read_file(s.backup) == text) << "backup";
    }
  }
}

TEST(LocalStoreLoad, EveryStoreStateAgainstEveryBackupState) {
  for (const FileFixture& store : store_fixtures()) {
    for (const FileFixture& backup : backup_fixtures()) {
      SCOPED_TRACE(store.name + " / " + backup.name);
      check_load(store, backup);
    }
  }
}

TEST(LocalStoreLoad, FailedLoadIsRetriedByTheNextCommand) {
  Scratch s;
  // A folder on the store's name makes the load fail in a way that can be undone later, without
  // needing special permissions.
  stdfs::create_directory(s.store);
  ov::LocalStore local;
  ov::log::Capture capture;
  // preload() returns nothing to check here; its failure shows up as a warning that wraps the
  // load's own error text.
  local.preload(s.ctx);
  EXPECT_TRUE(
      capture.contains(Level::Warn, ov::log::kLocalStore,
                       "Préchargement du magasin local impossible: Magasin local indisponible: Fichier de "
                       "réglage non régulier: " +
                           s.shown(s.store) + ". Données conservées, réessayez."));
  // The change is refused while the load keeps failing. Accepting it would mean saving an object
  // that holds this one key in place of data that could not be read.
  EXPECT_FALSE(local.set(s.ctx, "k", 1));
  EXPECT_TRUE(entry_exists(s.store) && stdfs::is_directory(s.store));

  stdfs::remove(s.store);
  write_file(s.store, R"({"k":"on disk"})");
  // The same LocalStore object recovers without being rebuilt, since the failure was not
  // remembered and this command loads again.
  auto got = local.get(s.ctx, "k");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "on disk");

  // Loaded once: neither a preload nor a change on disk reads the file again.
  write_file(s.store, R"({"k":"changed"})");
  local.preload(s.ctx);
  EXPECT_EQ(local.get(s.ctx, "k").value(), "on disk");
}

TEST(LocalStoreLoad, AppDataFolderThatCannotBeMade) {
  ov::test::TempDir tmp;
  // The data directory is given as a plain file, so the store's folder cannot be created below it
  // and the system error comes back as the command's own error.
  write_file(tmp.path() / "file", "");
  ov::Context ctx(ov::build_settings(), {.data_dir = tmp.path() / "file"});
  ov::LocalStore local;
  auto got = local.get(ctx, "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Not a directory (os error 20)");
}

TEST(LocalStoreLoad, SecondQuarantineKeepsOnlyTheNewestCopyOfThatFile) {
  Scratch s;
  // A copy of the backup with a very old stamp. Cleaning up older copies of the store must leave
  // it alone, although its name shares the beginning of theirs.
  write_file(s.dir / "ombrel-vale-launcher.json.bak.corrupt-20000101T000000.000000000Z", "old backup copy");
  write_file(s.store, "first");
  {
    ov::LocalStore local;
    ASSERT_TRUE(local.get(s.ctx, "k"));
  }
  const auto first = starting_with(s.dir, "ombrel-vale-launcher.json.corrupt-");
  ASSERT_EQ(first.size(), 1u);
  write_file(s.store, "second");
  // A new object is needed for the second quarantine, because a LocalStore that has loaded once
  // does not read the file again. The first one lives in its own block for the same reason.
  ov::LocalStore local;
  ASSERT_TRUE(local.get(s.ctx, "k"));
  const auto second = starting_with(s.dir, "ombrel-vale-launcher.json.corrupt-");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(read_file(s.dir / second[0]), "second");
  EXPECT_EQ(read_file(s.dir / "ombrel-vale-launcher.json.bak.corrupt-20000101T000000.000000000Z"),
            "old backup copy");
}

// ---- commands

TEST(LocalStoreCommands, FileIsCompactSortedAtEveryDepthAndMirroredInTheBackup) {
  Scratch s;
  ov::LocalStore local;
  // The nested keys are given out of order, "b" before "a" and "y" before "x", so the sorted text
  // below shows that order is set at inner levels too.
  ASSERT_TRUE(local.set(s.ctx, "z", Json::parse(R"({"b":1,"a":[{"y":0,"x":"é"}]})")));
  ASSERT_TRUE(local.set(s.ctx, "é", 2.5));
  ASSERT_TRUE(local.set(s.ctx, " padded ", nullptr));
  ASSERT_TRUE(local.set(s.ctx, "A", "text"));
  // Byte order: " " < "A" < "z" < "é" (0xC3); no spaces and no final line break.
  const std::string want = R"({" padded ":null,"A":"text","z":{"a":[{"x":"é","y":0}],"b":1},"é":2.5})";
  EXPECT_EQ(read_file(s.store), want);
  EXPECT_EQ(read_file(s.backup), want);
  EXPECT_EQ(local.get(s.ctx, " padded ").value(), Json(nullptr));
  // A stored null and an absent key give the same answer, so this line alone does not prove that
  // keys are not trimmed. The file text above does, as it keeps the spaces around "padded".
  EXPECT_EQ(local.get(s.ctx, "padded").value(), Json(nullptr));
  EXPECT_EQ(local.get(s.ctx, "z").value(), Json::parse(R"({"b":1,"a":[{"y":0,"x":"é"}]})"));

  // Blank keys are refused before anything is loaded or written; keys are case-sensitive.
  for (const char* blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    auto r = local.set(s.ctx, blank, 1);
    ASSERT_FALSE(r) << blank;
    EXPECT_EQ(r.error().text(), "clé de magasin vide");
  }
  EXPECT_EQ(local.get(s.ctx, "a").value(), Json(nullptr));

  ASSERT_TRUE(local.remove(s.ctx, "z"));
  EXPECT_EQ(read_file(s.store), R"({" padded ":null,"A":"text","é":2.5})");
  ASSERT_TRUE(local.clear(s.ctx));
  // Clearing writes an empty object to both files and does not delete them, so the old data cannot
  // return from the backup at the next load.
  EXPECT_EQ(read_file(s.store), "{}");
  EXPECT_EQ(read_file(s.backup), "{}");
}

TEST(LocalStoreCommands, SavedTextIsTheGeneralWritersCompactText) {
  Scratch s;
  ov::LocalStore local;
  const Json values = Json::parse(R"({
    "escapes": "quote \" backslash \\ controls \u0001\u001f\b\f\n\r\t del \u007f slash /",
    "unicode": "é 🔑 \u2028", "empty": "", "key \"quoted\"\n": 0,
    "numbers": [1e16, -0.0, 1.5e-7, 3.0, 0.1, 18446744073709551615, -9223372036854775808, 42],
    "nested": {"b": [[], {}, [null, true, false]], "a": {"z": {}, "y": [""]}}
  })");
  // Each set() saves the whole object again, and the loop checks just that it succeeds. The bytes
  // are compared once at the end, which covers all keys together.
  for (const auto& [key, value] : values.items()) {
    auto r = local.set(s.ctx, key, value);
    ASSERT_TRUE(r) << key << ": " << r.error().text();
  }
  // Bytes that are not UTF-8 cannot come from the page, but a direct caller could store them.
  ASSERT_TRUE(local.set(s.ctx, "raw", std::string("ok \xff\xfe \xc3\xa9 \xe2\x82")));
  Json all = values;
  all["raw"] = std::string("ok \xff\xfe \xc3\xa9 \xe2\x82");
  // Each byte that needs care, at every place in and around a word of eight.
  const std::string specials[] = {"\x01", "\x1f", "\"", "\\", "\x7f", " ", "!", "\xc3\xa9", "\xff"};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    // Twenty plain characters with the special one inserted at offsets 0 to 17 puts it at each
    // position within a group of eight at least twice, with plain text left after it. The nine
    // specials give 162 keys, each named after its special and its offset.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(20, 'a');
      text.insert(at, specials[k]);
      const std::string key = "w" + std::to_string(k) + "-" + std::to_string(at);
      ASSERT_TRUE(local.set(s.ctx, key, text));
      all[key] = text;
    }
  }
  // The expected text comes from the general JSON writer run on the same values, so the two must
  // agree on escapes, numbers and bytes that are not UTF-8 without the test spelling out any of
  // them.
  EXPECT_EQ(read_file(s.store), ov::json::dump_compact(all));
}

TEST(LocalStoreCommands, NoChangeWritesNothing) {
  Scratch s;
  ov::LocalStore local;
  // First run: deleting an absent key answers without creating the file.
  ASSERT_TRUE(local.remove(s.ctx, "absent"));
  // remove() accepts an empty key, unlike set(): such a key cannot be stored, so there is nothing
  // to delete and nothing to refuse.
  ASSERT_TRUE(local.remove(s.ctx, ""));
  EXPECT_FALSE(entry_exists(s.store));
  EXPECT_FALSE(entry_exists(s.backup));

  ASSERT_TRUE(local.set(s.ctx, "k", "v"));
  // Both files get a time far in the past, so any rewrite shows as a changed time however coarse
  // the file system's clock is.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& p : {s.store, s.backup}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_times, 0), 0);
  ASSERT_TRUE(local.set(s.ctx, "k", "v"));
  ASSERT_TRUE(local.remove(s.ctx, "other"));
  for (const auto& p : {s.store, s.backup}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << p << " rewritten";
  }
}

TEST(LocalStoreCommands, FailedSaveLeavesMemoryAndFilesAsBefore) {
  struct Case {
    std::string name;
    std::function<ov::Status(ov::LocalStore&, ov::Context&)> change;
  };
  const Case cases[] = {
      {"set a new key", [](ov::LocalStore& l, ov::Context& c) { return l.set(c, "new", 3); }},
      {"replace a key", [](ov::LocalStore& l, ov::Context& c) { return l.set(c, "a", "changed"); }},
      {"delete a key", [](ov::LocalStore& l, ov::Context& c) { return l.remove(c, "a"); }},
      {"clear", [](ov::LocalStore& l, ov::Context& c) { return l.clear(c); }},
  };
  const std::string saved = R"({"a":1,"b":[2]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    ov::LocalStore local;
    ASSERT_TRUE(local.set(s.ctx, "a", 1));
    ASSERT_TRUE(local.set(s.ctx, "b", Json::array({2})));
    ASSERT_EQ(read_file(s.store), saved);

    // A folder where the writer puts its temporary file makes the store write fail.
    stdfs::create_directory(s.store_tmp);
    auto r = c.change(local, s.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "écriture " + s.shown(s.store) + ": Fichier de réglage non régulier: " + s.shown(s.store_tmp));
    EXPECT_EQ(read_file(s.store), saved);
    EXPECT_EQ(read_file(s.backup), saved);

    // Memory is as before: the next successful save writes the old object plus only its own change.
    stdfs::remove(s.store_tmp);
    // Had the failed change stayed in memory, this save would write it out: the "new" key would
    // appear, or "a" would be changed or gone. The expected text is the same for all four cases.
    ASSERT_TRUE(local.set(s.ctx, "c", true));
    EXPECT_EQ(read_file(s.store), R"({"a":1,"b":[2],"c":true})");
    EXPECT_EQ(local.get(s.ctx, "new").value(), Json(nullptr));
  }
}

TEST(LocalStoreCommands, OversizedStoreIsRefusedAndUndone) {
  Scratch s;
  ov::LocalStore local;
  ASSERT_TRUE(local.set(s.ctx, "a", "before"));
  // {"a":"before","big":"…"} with the value sized to land exactly on the limit, then one byte over it.
  const std::size_t fixed = std::string(R"({"a":"before","big":""})").size();
  ASSERT_TRUE(local.set(s.ctx, "big", std::string(kLimit - fixed, 'x')));
  EXPECT_EQ(stdfs::file_size(s.store), kLimit);

  for (const char* key : {"a", "big"}) {
    const Json previous = local.get(s.ctx, key).value();
    // One character longer than the present value, which takes the file from exactly the limit to
    // one byte over. For "a" that is 7 characters in place of the 6 of "before".
    auto r = local.set(s.ctx, key, std::string(previous.get<std::string>().size() + 1, 'y'));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text(), "magasin trop volumineux : écriture refusée pour préserver les données");
    EXPECT_EQ(local.get(s.ctx, key).value(), previous) << key;
  }
  auto r = local.set(s.ctx, "new", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(local.get(s.ctx, "new").value(), Json(nullptr));
  EXPECT_EQ(stdfs::file_size(s.store), kLimit);
}

TEST(LocalStoreCommands, ValueThatWouldMakeTheFileTooDeepIsRefused) {
  Scratch s;
  {
    ov::LocalStore local;
    // The root object adds one level to the value: 127 arrays make 128 levels and are refused, 126
    // make 127 and are accepted. The loading table has its limit at the same place, so what can be
    // saved can be read back.
    auto r = local.set(s.ctx, "deep", nested_value(127));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "valeur trop profonde pour le magasin (128 niveaux d'imbrication ou plus)");
    ASSERT_TRUE(local.set(s.ctx, "deep", nested_value(126)));
  }
  // The deepest accepted value reloads without quarantine.
  ov::log::Capture capture;
  ov::LocalStore reloaded;
  EXPECT_EQ(reloaded.get(s.ctx, "deep").value(), nested_value(126));
  expect_lines(store_lines(capture), {{Level::Info, "Magasin local chargé (1 clé(s))."}});
}

TEST(LocalStoreCommands, FolderOnTheBackupNameOnlyWarns) {
  Scratch s;
  write_file(s.store, R"({"a":1})");
  stdfs::create_directory(s.backup);
  ov::log::Capture capture;
  ov::LocalStore local;
  ASSERT_TRUE(local.set(s.ctx, "b", 2));
  ASSERT_TRUE(local.remove(s.ctx, "a"));
  EXPECT_EQ(read_file(s.store), R"({"b":2})");
  EXPECT_TRUE(stdfs::is_directory(s.backup));
  // Each successful change tries the backup again and warns again, so the two changes give two
  // identical lines. The load adds none about the backup, because a valid store is enough by
  // itself.
  const Line warn{Level::Warn, "Sauvegarde du magasin local non écrite: Fichier de réglage non régulier: " +
                                   s.shown(s.backup)};
  expect_lines(store_lines(capture), {{Level::Info, "Magasin local chargé (1 clé(s))."}, warn, warn});
}

TEST(LocalStoreCommands, BodiesReadTheirArguments) {
  // The bodies work on the process-wide store, so this test owns its data directory for the whole run.
  Scratch s;
  ov::commands::Args set_args;
  set_args.set("key", std::string("auth"));
  set_args.set("value", Json{{"encrypted", true}});
  ov::commands::Args key_args;
  key_args.set("key", std::string("auth"));

  EXPECT_EQ(ov::commands::local_store_set(s.ctx, set_args).value(), Json(nullptr));
  EXPECT_EQ(ov::commands::local_store_get(s.ctx, key_args).value(), Json({{"encrypted", true}}));
  EXPECT_EQ(ov::commands::local_store_delete(s.ctx, key_args).value(), Json(nullptr));
  EXPECT_EQ(ov::commands::local_store_get(s.ctx, key_args).value(), Json(nullptr));
  EXPECT_EQ(ov::commands::local_store_clear(s.ctx, ov::commands::Args{}).value(), Json(nullptr));
  // The commands were given this context alone, so the file's content shows that they worked on
  // this scratch folder, and that the last one saved an empty object.
  EXPECT_EQ(read_file(s.store), "{}");
}

// ---- an unreadable store, as a user without root's bypass

constexpr const char* kUnprivilegedDir = "OV_TEST_UNREADABLE_STORE_DIR";

// Runs as "nobody": the store file is nobody's, mode 0000; a valid backup lies beside it.
void unreadable_store_body(const stdfs::path& data_dir) {
  ov::Context ctx(ov::build_settings(), {.data_dir = data_dir});
  const stdfs::path dir = data_dir / ov::build_settings().identifier;
  const stdfs::path store = dir / "ombrel-vale-launcher.json";
  const std::set<std::string> before = entries(dir);
  ov::LocalStore local;
  // The second round shows that the first failure neither led to the backup nor left a loaded
  // state behind: same error, same refused change, same files.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = local.get(ctx, "k");
    ASSERT_FALSE(got) << "loaded: " << got->dump();
    EXPECT_EQ(got.error().text(),
              "Magasin local indisponible: Permission denied (os error 13). Données conservées, réessayez.");
    EXPECT_FALSE(local.set(ctx, "k", 1));
    EXPECT_EQ(entries(dir), before);
  }
  // Readable again: the next command loads the store file itself, not the backup.
  ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
  auto got = local.get(ctx, "k");
  ASSERT_TRUE(got) << got.error().text();
  // The two files hold different values for "k", so the answer tells which one was loaded.
  EXPECT_EQ(*got, "store");
}

TEST(LocalStoreUnprivileged, UnreadableStoreMovesNothing) {
  // The test runs itself again as another user. In that second process the variable is set and
  // holds the folder prepared by the first one, so the checks run there and no new scratch folder
  // is made.
  if (const char* dir = std::getenv(kUnprivilegedDir)) {
    unreadable_store_body(dir);
    return;
  }
  Scratch s;
  write_file(s.store, R"({"k":"store"})");
  write_file(s.backup, R"({"k":"backup"})");
  ASSERT_EQ(::chmod(s.store.c_str(), 0), 0);
  // Root can read a file of mode 0000, so the load would simply succeed. An ordinary user can run
  // the checks in this process.
  if (::geteuid() != 0) {
    unreadable_store_body(s.tmp.path());
  } else {
    // nobody may write the folder, so a wrong recovery could move files: the test would see it.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    // The other user has to pass through the temporary folder to reach the store's folder.
    ASSERT_EQ(::chmod(s.tmp.path().c_str(), 0755), 0);
    for (const auto& p : {s.dir, s.store, s.backup})
      ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The first argument names this very test, so it must change along with the test's name, or
    // the second process would run something else.
    const auto run = ov::test::rerun_as_nobody("LocalStoreUnprivileged.UnreadableStoreMovesNothing",
                                               kUnprivilegedDir, s.tmp.path().string());
    if (!run) GTEST_SKIP() << "runuser is not available";
    ASSERT_TRUE(run->passed()) << run->output;
  }
  // Checked in the first process after either way of running. The body has made the store readable
  // again by then, so its content can be compared even without root.
  EXPECT_EQ(entries(s.dir),
            (std::set<std::string>{"ombrel-vale-launcher.json", "ombrel-vale-launcher.json.bak"}));
  EXPECT_EQ(read_file(s.store), R"({"k":"store"})");
  EXPECT_EQ(read_file(s.backup), R"({"k":"backup"})");
}

}  // namespace
