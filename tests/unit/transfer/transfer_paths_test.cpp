// Transfer records and path helpers: the refusal texts, the staging-root resolver, temporary siblings, the
// channel, the walk below a folder without links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "transfer/beneath.hpp"
#include "transfer/path_texts.hpp"
#include "transfer/paths.hpp"
#include "transfer/records.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace texts = ov::path_texts;
using ov::transfer::DestinationResolver;
using ov::transfer::resolve_destination;
using ov::transfer::resolve_under_root;
using ov::transfer::sibling_tmp_path;

// Passed as the cause to the text builders below, so their wording is checked without any system
// call having to fail.
const std::string kEnoent = "No such file or directory (os error 2)";

TEST(PathTexts, EveryFamilyWordedAsTheCallersShowIt) {
  struct Case {
    std::string got, want;
  };
  // The join_ and resolve_ builders word the same kind of refusal differently, and resolve_escape
  // says "blocked" where resolve_traversal says "bloque", so none of these strings can stand in
  // for another. Among the lossy cases, the lone byte FF turns into EF BF BD while the valid pair
  // C3 A9 stays as it is.
  const Case cases[] = {
      {texts::root_unreachable("/i/staging", kEnoent),
       "Dossier racine inaccessible: /i/staging (No such file or directory (os error 2))"},
      {texts::join_traversal("/i/../x"), "Tentative de path traversal bloquee: /i/../x"},
      {texts::resolve_traversal("a/../b"), "path traversal bloque: a/../b"},
      {texts::resolve_escape("/i/out/x.jar"), "path traversal blocked: /i/out/x.jar"},
      {texts::resolve_absolute("/etc/x"), "chemin absolu rejete: /etc/x"},
      {texts::join_path_unreachable("/i/a", kEnoent),
       "Chemin inaccessible: /i/a (No such file or directory (os error 2))"},
      {texts::resolve_unresolvable("/i/a", kEnoent),
       "impossible de resoudre /i/a: No such file or directory (os error 2)"},
      {texts::join_parent_unreachable("/i", kEnoent),
       "Chemin parent inaccessible: /i (No such file or directory (os error 2))"},
      {texts::resolve_parent_unreachable("/i/mods"), "dossier parent inaccessible: /i/mods"},
      {texts::invalid_file_name("mods/.."), "nom de fichier invalide: mods/.."},
      // Paths are shown through lossy UTF-8.
      {texts::invalid_file_name("d/bad\xFF"), "nom de fichier invalide: d/bad\xEF\xBF\xBD"},
      {texts::join_traversal("/i/\xC3\xA9t\xC3\xA9/\xFE"),
       "Tentative de path traversal bloquee: /i/\xC3\xA9t\xC3\xA9/\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// staging/ holds mods/a.jar, in -> mods, out -> ../outside, sib -> ../staging2; outside/ holds existing.txt.
class ResolveUnderRoot : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture and runs this before each test, so what one test creates below
  // the root is not seen by the next.
  void SetUp() override {
    root_ = dir_.path() / "staging";
    stdfs::create_directories(root_ / "mods");
    stdfs::create_directories(dir_.path() / "outside");
    stdfs::create_directories(dir_.path() / "staging2");
    std::ofstream(root_ / "mods" / "a.jar") << "jar";
    std::ofstream(dir_.path() / "outside" / "existing.txt") << "x";
    // A relative link target is read from the folder that holds the link: "mods" means
    // staging/mods, and "../outside" means the folder next to staging.
    stdfs::create_directory_symlink("mods", root_ / "in");
    stdfs::create_directory_symlink("../outside", root_ / "out");
    // The path of staging2 begins with the characters of the path of staging, so a check that
    // compared bare string prefixes would take it for a place inside the root.
    stdfs::create_directory_symlink("../staging2", root_ / "sib");
    // This has to come after the folders are made, since canonical fails on a missing path. It
    // also resolves links above the temporary folder, which the expected strings must not contain.
    canon_ = stdfs::canonical(root_);
  }
  ov::test::TempDir dir_;
  stdfs::path root_, canon_;
};

TEST_F(ResolveUnderRoot, PlacesOrRefusesEachManifestPath) {
  using Want = std::variant<stdfs::path, std::string>;  // a path, or the error text
  struct Case {
    // A std::string rather than a C string, because the last case carries a NUL in the middle. Its
    // length of 7 is given explicitly; without it the text would end at "a/..".
    std::string relative;
    Want want;
  };
  const std::string c = canon_.native();
  // Backslashes become slashes before any check, so "\etc\x" is refused as absolute and "a\..\b"
  // is reported as "a/../b". A missing target keeps its spelling, as in "/./a" and "/a//b", while
  // an existing one comes back canonical: in/a.jar gives mods/a.jar.
  const Case cases[] = {
      {"a\\b.txt", stdfs::path(c + "/a/b.txt")},
      {"/etc/x", std::string("chemin absolu rejete: /etc/x")},
      {"\\etc\\x", std::string("chemin absolu rejete: /etc/x")},
      {"a/../b", std::string("path traversal bloque: a/../b")},
      {"a\\..\\b", std::string("path traversal bloque: a/../b")},
      {"./a", stdfs::path(c + "/./a")},
      {"a//b", stdfs::path(c + "/a//b")},
      {"...", stdfs::path(c + "/...")},
      {"new/deep/x.jar", stdfs::path(c + "/new/deep/x.jar")},
      // Existing targets come back canonical, also through a link that stays inside.
      {"mods/a.jar", stdfs::path(c + "/mods/a.jar")},
      {"in/a.jar", stdfs::path(c + "/mods/a.jar")},
      // A destination is never the root itself: its temporary sibling would lie outside the root.
      {"", "nom de fichier invalide: " + c + "/"},
      {".", "nom de fichier invalide: " + c + "/."},
      {"mods/..", std::string("path traversal bloque: mods/..")},
      // Links leading out: an existing target, a missing one with missing folders between, a prefix
      // look-alike.
      {"out/existing.txt", "path traversal bloque: " + c + "/out/existing.txt"},
      {"out/x/y/z.jar", "path traversal blocked: " + c + "/out/x/y/z.jar"},
      {"sib/x.jar", "path traversal blocked: " + c + "/sib/x.jar"},
      // The system calls would stop at the NUL byte, here at "a/..".
      {std::string("a/..\0/x", 7), "path traversal bloque: " + std::string("a/..\0/x", 7)},
  };
  for (const auto& k : cases) {
    // The root goes in as spelled, yet the expected paths start with its canonical form, so the
    // resolver has to canonicalise the root itself.
    auto got = resolve_under_root(root_, k.relative);
    // get_if gives null when the case holds an error text, and that selects the refusal branch.
    if (const auto* path = std::get_if<stdfs::path>(&k.want)) {
      // ASSERT leaves the test before got is dereferenced without a value. The streamed error is
      // evaluated only on failure, when there is one to read.
      ASSERT_TRUE(got) << k.relative << ": " << got.error().text();
      // Compared as strings because path equality goes element by element: "/a//b" and "/a/b"
      // would count as equal, and the kept double slash would go unchecked.
      EXPECT_EQ(got->native(), path->native()) << k.relative;
    } else {
      ASSERT_FALSE(got) << k.relative << " gave " << got->native();
      EXPECT_EQ(got.error().text(), std::get<std::string>(k.want)) << k.relative;
    }
  }
}

// The resolver's walk below the root gives resolve_destination's answer, or its text, for every spelling.
TEST_F(ResolveUnderRoot, ResolverAnswersAsResolveDestination) {
  // One resolver serves the whole list, so the answers it gives after earlier refusals are covered
  // too.
  const DestinationResolver resolver(root_);
  const std::string spellings[] = {
      "mods/a.jar", "mods/a.jar/", "mods/./a.jar/.", "mods//a.jar", "in/a.jar", "./mods\\a.jar", "mods/b.jar",
      "new/deep/x.jar", "a\\b.txt", "...", "mods", "mods/a.jar/x", "out/existing.txt", "out/x/y/z.jar",
      "sib/x.jar", "/etc/x", "a/../b", "", ".", "./", "mods/..", "a\xff", std::string("a/..\0/x", 7),
  };
  for (const std::string& relative : spellings) {
    // No expected values are listed here. The free function supplies them, so a rule changed in
    // both places at once passes this test, and only the fixed table above can notice it.
    const auto want = resolve_destination(root_, relative);
    const auto got = resolver.resolve(relative);
    // Both results must agree on success before either is read, as the branches below dereference
    // both or take the error of both.
    ASSERT_EQ(got.has_value(), want.has_value()) << relative;
    if (want) {
      EXPECT_EQ(got->native(), want->native()) << relative;
    } else {
      EXPECT_EQ(got.error().text(), want.error().text()) << relative;
    }
  }
}

TEST_F(ResolveUnderRoot, CreatesAMissingRootOrReportsWhyItCannot) {
  // Two levels are missing, so creating only the last folder would not be enough.
  const stdfs::path fresh = dir_.path() / "new" / "deeper";
  auto got = resolve_under_root(fresh, "mods/a.jar");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(stdfs::is_directory(fresh));
  // The canonical root can be computed only now, because the folder did not exist before the call.
  EXPECT_EQ(got->native(), (stdfs::canonical(fresh) / "mods/a.jar").native());

  // a.jar is a regular file, so no folder can be made below it, whoever runs the test. A folder
  // closed by its permission bits would not stop the root user.
  const stdfs::path blocked = root_ / "mods" / "a.jar" / "sub";
  auto refused = resolve_under_root(blocked, "x");
  ASSERT_FALSE(refused);
  // The message shows the root as the caller gave it.
  EXPECT_EQ(refused.error().text(),
            "Dossier racine inaccessible: " + blocked.native() + " (Not a directory (os error 20))");
}

// The suffix goes after the whole name, extension included, and a trailing slash is dropped first:
// "mods/a.jar/" gives "mods/a.jar.tmp". A name that is not valid UTF-8 is refused here, with the
// lossy form in the text.
TEST(SiblingTmpPath, AppendsTmpToAPlainName) {
  struct Case {
    const char* destination;
    const char* want;  // the path, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"mods/a.jar", "mods/a.jar.tmp", true},
      {"/i/mods/a.jar", "/i/mods/a.jar.tmp", true},
      {"a.jar", "a.jar.tmp", true},
      {"mods/a.jar/", "mods/a.jar.tmp", true},
      {"mods/..", "nom de fichier invalide: mods/..", false},
      {"/", "nom de fichier invalide: /", false},
      {"mods/bad\xFF", "nom de fichier invalide: mods/bad\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    auto got = sibling_tmp_path(c.destination);
    ASSERT_EQ(got.has_value(), c.ok) << c.destination;
    // The assertion above ties got to c.ok, so the branch taken reads the side that exists.
    EXPECT_EQ(c.ok ? got->native() : got.error().text(), c.want) << c.destination;
  }
}

TEST(ProgressChannel, HoldsTwoHundredFiftySixMessagesAndIgnoresAClosedEnd) {
  auto [sender, receiver] = ov::transfer::make_progress_channel();
  // Nothing is received meanwhile, so sends 0 to 255 fill the queue and the next one has to be
  // refused.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(sender.try_send({"mods/a.jar", 1, 2, 0.0})) << i;
  EXPECT_FALSE(sender.try_send({"mods/a.jar", 2, 2, 0.0}));
  // Taking one message leaves 255 queued. The send after the close therefore meets a closed end
  // and not a full queue.
  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "mods/a.jar");

  receiver.close();
  ov::transfer::send_progress(sender, {"mods/a.jar", 2, 2, 0.0});  // returns at once, nothing to report
  EXPECT_TRUE(sender.is_closed());
}

}  // namespace

namespace {

// Names the opened object by device and inode, since two opens of the same file give different
// descriptor numbers.
struct Answer {
  int error = 0;  // 0 when opened
  dev_t dev = 0;
  ino_t ino = 0;
  // A refused open leaves dev and ino at 0, so two refusals are equal exactly when their error
  // numbers are.
  bool operator==(const Answer&) const = default;
};

// Takes over the descriptor and closes it. A negative value is a negated errno: -2 becomes error
// 2.
Answer answer_of(int fd) {
  if (fd < 0) return {-fd};
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  return {0, st.st_dev, st.st_ino};
}

// The walk a part at a time, taken where openat2 is missing, answers as the kernel's own walk does.
TEST(OpenBeneath, PartByPartWalkAnswersAsTheKernelsWalk) {
  ov::test::TempDir tmp;
  const stdfs::path root = tmp.path() / "root";
  stdfs::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "f") << "x";
  stdfs::create_directory_symlink("b", root / "a" / "inside");
  // Followed, a/outside/root would lead back to the root itself. The table still wants ELOOP, so a
  // link is refused wherever it leads.
  stdfs::create_directory_symlink(tmp.path(), root / "a" / "outside");
  stdfs::create_symlink("b/f", root / "a" / "file_link");
  // O_PATH gives a handle that only marks a place in the tree, enough to start a walk from. It
  // must stay open until the loop has ended.
  const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);

  // With folder set, a regular file gives ENOTDIR, and a trailing slash asks for a folder even
  // when the flag is false. Leaving the root by ".." or by an absolute path gives EXDEV, the empty
  // path ENOENT.
  const struct {
    std::string relative;
    bool folder;
    int error;  // what both walks answer
  } cases[] = {
      {"a", true, 0},
      {"a/b/f", false, 0},
      {"./a//b/.", true, 0},
      {".", true, 0},
      {"a/b/f", true, ENOTDIR},
      {"a/b/f/x", false, ENOTDIR},
      {"a/b/f/", false, ENOTDIR},
      {"a/inside", false, ELOOP},
      {"a/inside/f", false, ELOOP},
      {"a/outside/root", true, ELOOP},
      {"a/file_link", false, ELOOP},
      {"a/missing/x", false, ENOENT},
      {"", false, ENOENT},
      {"..", true, EXDEV},
      {"a/../..", true, EXDEV},
      {"/etc", true, EXDEV},
  };
  for (const auto& c : cases) {
    const Answer kernel = answer_of(ov::transfer::open_beneath(dir, c.relative, c.folder));
    const Answer parts = answer_of(ov::transfer::open_beneath_by_parts(dir, c.relative, c.folder));
    // Checked against the table as well, because two walks that were wrong in the same way would
    // still agree with each other.
    EXPECT_EQ(kernel.error, c.error) << c.relative;
    // On success this also requires both walks to have reached the same inode, which the error
    // number alone would not show.
    EXPECT_TRUE(parts == kernel) << c.relative << ": " << parts.error << " against " << kernel.error;
  }
  ::close(dir);
}

}  // namespace
