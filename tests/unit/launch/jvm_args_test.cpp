// The player's JVM argument filter, the assembled JVM list, and the heap sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch/heap_sizes.hpp"
#include "launch/jvm_args.hpp"
#include "platform/log/log.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace ov::launch;
using Args = std::vector<std::string>;

// Builds the expected collector flags from the tables the launcher code itself exports, so a
// changed table needs no edit here. A flag is left out only when the whole text matches: to drop
// the pause target a case must write `-XX:MaxGCPauseMillis=130`, value included. A name that
// matches nothing is ignored without a failure.
Args g1(bool low_end = false, const std::vector<std::string_view>& without = {}) {
  Args out;
  // Generic, so the two flag tables need not have the same type or length.
  auto add = [&](const auto& table) {
    for (std::string_view flag : table) {
      if (std::find(without.begin(), without.end(), flag) == without.end()) out.emplace_back(flag);
    }
  };
  if (low_end) {
    add(kG1LowEndFlags);
  } else {
    add(kG1StandardFlags);
  }
  return out;
}

// Joins the parts in the order given and removes no duplicates, so a flag expected twice, such as
// `-Xss5M`, has to be written twice.
Args cat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What is expected between the manifest's arguments and the player's. The heap sizes and `/n`
// follow from the values set in `input()`, so both must change together. The three encodings have
// to stay first, because one case skips them with `kTail.begin() + 3`.
const Args kTail = {"-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8",
                    "-Xms1024M", "-Xmx4096M", "-Djava.library.path=/n", "-Djna.tmpdir=/n",
                    "-Dorg.lwjgl.system.SharedLibraryExtractPath=/n", "-Dio.netty.native.workdir=/n"};

// Already carries a class path, as the plan's arguments do in each case below.
const Args kPlan = {"-Dplan=1", "-cp", "/l/a.jar:/v/game.jar"};

// The defaults describe the plainest optimised launch, so a case names only what makes it differ.
// Memory and the natives folder are fixed to keep `kTail` valid for each row.
JvmArgsInput input(Args manifest, Args user, bool optimized = true,
                   ov::PerformanceProfile profile = ov::PerformanceProfile::Standard, bool dh = false,
                   Args base = kPlan) {
  JvmArgsInput in;
  in.base_args = std::move(base);
  in.manifest_args = std::move(manifest);
  in.user_args = std::move(user);
  in.natives_dir = "/n";
  in.min_memory_mb = 1024;
  in.max_memory_mb = 4096;
  in.jvm_optimized = optimized;
  in.performance_profile = profile;
  in.distant_horizons = dh;
  return in;
}

// The expected order is the G1 set, the plan, the manifest, `-Xss5M`, the tail, the player's
// arguments, then `-Xss5M` again. Order is part of the contract because the JVM lets a later
// duplicate override an earlier one: the player can override our encoding, but the repeated stack
// size at the end still wins.
TEST(JvmArgs, AssembledLists) {
  using ov::PerformanceProfile;
  struct Case {
    const char* name;
    JvmArgsInput in;
    // The full list, compared element by element, so a moved or repeated flag fails as surely as a
    // missing one.
    Args expected;
  };
  // With ZGC chosen by the player, the G1 set is absent, the manifest loses its collector flags
  // and keeps `-Dm=1`, and the player's own `G1ReservePercent=9` goes while `ZUncommitDelay=30`
  // stays. Switching ZGC on and then off drops both flags and brings the G1 set back. Options are
  // matched by name, not value: a player's pause target of 200 removes our 130.
  const Case cases[] = {
      {"standard set minus what the manifest carries", input({"-XX:+UseG1GC", "-Dm=1"}, {}),
       cat({g1(false, {"-XX:+UseG1GC"}), kPlan, {"-XX:+UseG1GC", "-Dm=1", "-Xss5M"}, kTail, {"-Xss5M"}})},
      {"low end set", input({}, {}, true, PerformanceProfile::LowEnd),
       cat({g1(true), kPlan, {"-Xss5M"}, kTail, {"-Xss5M"}})},
      {"distant horizons keeps only the player's DisableExplicitGC",
       input({"-XX:+DisableExplicitGC"}, {"-XX:+DisableExplicitGC"}, true, PerformanceProfile::Standard, true,
             cat({kPlan, {"-XX:+DisableExplicitGC"}})),
       cat({g1(false, {"-XX:+DisableExplicitGC"}), kPlan, {"-Xss5M"}, kTail, {"-XX:+DisableExplicitGC", "-Xss5M"}})},
      {"not optimised", input({"-Dm=1"}, {"-Du=1"}, false), cat({kPlan, {"-Dm=1", "-Xss5M"}, kTail, {"-Du=1", "-Xss5M"}})},
      {"player chose ZGC",
       input({"-XX:+UseG1GC", "-XX:MaxGCPauseMillis=100", "-XX:+UnlockExperimentalVMOptions", "-XX:G1HeapRegionSize=4M",
              "-XX:-UseShenandoahGC", "-Dm=1"},
             {"-XX:+UseZGC", "-XX:G1ReservePercent=9", "-XX:ZUncommitDelay=30"}),
       cat({kPlan, {"-Dm=1", "-Xss5M"}, kTail, {"-XX:+UseZGC", "-XX:ZUncommitDelay=30", "-Xss5M"}})},
      {"ZGC switched on then off", input({}, {"-XX:+UseZGC", "-XX:-UseZGC"}),
       cat({g1(), kPlan, {"-Xss5M"}, kTail, {"-Xss5M"}})},
      {"G1 switched off alone", input({}, {"-XX:-UseG1GC"}), cat({kPlan, {"-Xss5M"}, kTail, {"-Xss5M"}})},
      {"player pause target", input({}, {"-XX:MaxGCPauseMillis=200"}),
       cat({g1(false, {"-XX:MaxGCPauseMillis=130"}), kPlan, {"-Xss5M"}, kTail, {"-XX:MaxGCPauseMillis=200", "-Xss5M"}})},
      {"stack sizes replaced", input({"-Xss1M"}, {"-Xss2M", "-Xss"}, false, PerformanceProfile::Standard, false,
                                     cat({kPlan, {"-Xss8M"}})),
       cat({kPlan, {"-Xss5M"}, kTail, {"-Xss5M"}})},
      {"player encoding after ours", input({}, {"-Dfile.encoding=ISO-8859-1"}, false),
       cat({kPlan, {"-Xss5M"}, kTail, {"-Dfile.encoding=ISO-8859-1", "-Xss5M"}})},
      {"plan encoding counts", input({"-Dsun.stdout.encoding=X"}, {}, false),
       cat({kPlan, {"-Dsun.stdout.encoding=X", "-Xss5M", "-Dfile.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8"},
            Args(kTail.begin() + 3, kTail.end()), {"-Xss5M"}})},
      {"the last surviving switch-on wins", input({"-XX:+UseParallelGC"}, {"-XX:+UseG1GC"}, false),
       cat({kPlan, {"-Xss5M"}, kTail, {"-XX:+UseG1GC", "-Xss5M"}})},
  };
  // An expectation rather than an assertion, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(build_jvm_args(c.in), c.expected) << c.name;
}

TEST(JvmArgs, CollectorTerms) {
  // The `-XX:` prefix, the sign and the value are cut away, which lets `+UseG1GC` and `-UseG1GC`
  // be compared as one option. An argument without the prefix comes back unchanged.
  EXPECT_EQ(xx_option_name("-XX:+UseG1GC"), "UseG1GC");
  EXPECT_EQ(xx_option_name("-XX:MaxGCPauseMillis=130"), "MaxGCPauseMillis");
  EXPECT_EQ(xx_option_name("-Xmx4G"), "-Xmx4G");
  // The `=true` and `=false` spellings count the same as the plus and minus signs.
  EXPECT_EQ(enabled_collector("-XX:UseZGC=true"), "UseZGC");
  EXPECT_EQ(disabled_collector("-XX:UseZGC=false"), "UseZGC");
  // Starting with `Use` is not enough to be a collector, and neither is a bare `GC`.
  EXPECT_EQ(enabled_collector("-XX:+UseStringDeduplication"), std::nullopt);
  EXPECT_EQ(enabled_collector("-XX:+GC"), std::nullopt);
  // The last switch-on is G1, but a later flag cancels it, so the choice falls back to the earlier
  // ZGC.
  EXPECT_EQ(effective_collector({"-XX:+UseZGC", "-XX:+UseG1GC", "-XX:-UseG1GC"}), "UseZGC");
  // A leading Z does not make an option part of ZGC's family: `ZeroTLAB` has none, `ZGenerational`
  // does.
  EXPECT_EQ(collector_family("ZeroTLAB"), std::nullopt);
  EXPECT_EQ(collector_family("ZGenerational"), "UseZGC");
  // The match is on the whole argument, so a value glued on with an equals sign does not count.
  EXPECT_TRUE(has_classpath_arg({"-x", "-classpath"}));
  EXPECT_FALSE(has_classpath_arg({"-cp=x", "--class-path"}));
}

TEST(JvmArgs, PlayerFilter) {
  // Has to exist before the filter runs, since the warnings are read back from it.
  ov::log::Capture capture;
  // `--add-opens` takes the next entry as its value even if that begins with a dash, so the first
  // `-cp` is kept and the `x` after it stands alone. The second `-cp` is judged as an option and
  // takes `a.jar` away with it. A single `&` passes where `&&` does not, and a final `--add-opens`
  // without a value is kept.
  const Args kept = filter_user_jvm_args({"", "  ", " -javaagent:x.jar", "--add-opens", "java.base/java.lang=ALL",
                                          "--add-opens", "a;b", "-Dx=$(id)", "-Dy=a|b", "-Dz=a&&b", "-Dw=a&b",
                                          "--add-opens", "-cp", "x", "-cp", "a.jar", "-parameters", "`t`",
                                          "-Dlast", "--add-opens"});
  EXPECT_EQ(kept, (Args{"--add-opens", "java.base/java.lang=ALL", "-Dw=a&b", "--add-opens", "-cp", "x", "-Dlast",
                        "--add-opens"}));
  using ov::log::Level;
  // The leading space is gone from the message: the argument is trimmed before it is judged.
  EXPECT_TRUE(capture.contains(Level::Warn, "JVM arg utilisateur banni filtré: -javaagent:x.jar"));
  EXPECT_TRUE(capture.contains(Level::Warn, "Valeur JVM arg utilisateur suspecte filtrée: --add-opens a;b"));
  EXPECT_TRUE(capture.contains(Level::Warn, "JVM arg utilisateur suspect filtré: -Dx=$(id)"));
  EXPECT_TRUE(capture.contains(Level::Warn, "JVM arg utilisateur banni filtré: -cp"));
  EXPECT_TRUE(capture.contains(Level::Warn, "JVM arg utilisateur banni filtré: -parameters"));
  std::size_t warnings = 0;
  // The comparison adds 1 or 0. The eight are the agent, the `a;b` pair, the `-Dx`, `-Dy` and
  // `-Dz` values, `-cp` with its jar, `-parameters` and the backquoted text.
  for (const auto& r : capture.records()) warnings += r.level == Level::Warn;
  EXPECT_EQ(warnings, 8u);  // every dropped group but the two blanks
}

TEST(HeapSizes, AutomaticMaximum) {
  // Half of the memory, held between 3072 and 8192 but not above what the machine has: 4096 halves
  // to 2048 and is raised to 3072, while 2048 stays at 2048. Zero means the memory is unknown and
  // gives 4096.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {16384, 8192}, {8192, 4096}, {4096, 3072}, {2048, 2048}, {32768, 8192}, {0, 4096}};
  for (const auto& [mib, heap] : cases) EXPECT_EQ(auto_max_heap_mb(mib << 20), heap) << mib;
  // One byte short of a mebibyte rounds down to zero, so it takes the same 4096 fallback.
  EXPECT_EQ(auto_max_heap_mb(1'048'575), 4096u);
}

TEST(HeapSizes, RequestManifestAndProfile) {
  ov::LaunchConfig launch;
  launch.min_memory_mb = 4096;
  launch.max_memory_mb = 6144;
  // Returns a probe instead of a number, so the result does not depend on the memory of the
  // machine running the test.
  auto ram = [](std::uint64_t mib) { return [mib] { return mib << 20; }; };
  using ov::PerformanceProfile;
  LaunchRequest optimized;
  ov::log::Capture capture;
  // The automatic maximum replaces the configured 6144, and the configured minimum of 4096 is then
  // lowered to that 3072, because the initial heap may not exceed the maximum.
  EXPECT_EQ(resolve_heap_sizes(optimized, launch, PerformanceProfile::Standard, false, ram(4096)),
            (HeapSizes{3072, 3072}));
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "RAM auto: -Xmx3072M (RAM système détectée: 4096 MB)"));
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Optimisations JVM actives (Distant Horizons actif: false)."));
  // The low-end profile starts from 1024 instead of the configured 4096. The maximum still follows
  // the detected memory.
  EXPECT_EQ(resolve_heap_sizes(optimized, launch, PerformanceProfile::LowEnd, true, ram(16384)),
            (HeapSizes{1024, 8192}));
  EXPECT_EQ(resolve_heap_sizes(optimized, launch, PerformanceProfile::LowEnd, false, ram(0)), (HeapSizes{1024, 4096}));
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "RAM auto: -Xmx4096M (RAM système détectée: 0 MB)"));
  LaunchRequest plain;
  plain.jvm_optimized = false;
  // Without optimisation the configured sizes are used as they are, and the tiny 1 MiB reading has
  // no effect.
  EXPECT_EQ(resolve_heap_sizes(plain, launch, PerformanceProfile::Standard, false, ram(1)), (HeapSizes{4096, 6144}));
  LaunchRequest asked;
  asked.min_memory_mb = 8000;
  asked.max_memory_mb = 2048;
  // Sizes in the request come before both the profile and the detected memory. The minimum of 8000
  // is still cut to the requested maximum of 2048.
  EXPECT_EQ(resolve_heap_sizes(asked, launch, PerformanceProfile::LowEnd, false, ram(1)), (HeapSizes{2048, 2048}));
}

// Whether the Distant Horizons jar is really installed: it decides whether the player's DisableExplicitGC stays.
TEST(DistantHorizons, EnabledOnlyByAnInstalledJarOfThisPlatformAndProfile) {
  namespace stdfs = std::filesystem;
  using ov::PerformanceProfile;
  // Each row changes one condition: what lies on disk, the platform, the profile or the jar's
  // name. The flag holds only if they agree.
  const struct {
    const char* name;
    std::string manifest_path;
    // Empty means the entry keeps its default platforms; it does not mean an entry for no
    // platform.
    std::vector<std::string> platforms;
    PerformanceProfile profile;
    const char* on_disk;  // "file", "folder", "link" or "none"
    bool enabled;
  } cases[] = {
      {"the jar installed", "mods/DistantHorizons-2.3.0.jar", {}, PerformanceProfile::Standard, "file", true},
      {"written with a backslash", "mods\\distant_horizons-2.3.0.jar", {}, PerformanceProfile::Standard, "file", true},
      {"the jar absent", "mods/DistantHorizons-2.3.0.jar", {}, PerformanceProfile::Standard, "none", false},
      {"a folder at its path", "mods/DistantHorizons-2.3.0.jar", {}, PerformanceProfile::Standard, "folder", false},
      {"a link to a regular file", "mods/DistantHorizons-2.3.0.jar", {}, PerformanceProfile::Standard, "link", true},
      {"the low-end profile", "mods/DistantHorizons-2.3.0.jar", {}, PerformanceProfile::LowEnd, "file", false},
      {"another platform's entry", "mods/DistantHorizons-2.3.0.jar", {"windows-x64"}, PerformanceProfile::Standard,
       "file", false},
      {"another jar", "mods/sodium-0.5.jar", {}, PerformanceProfile::Standard, "file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so a jar from an earlier row cannot make a later one pass.
    ov::test::TempDir tmp;
    const stdfs::path game = tmp.path() / "game";
    std::string relative = c.manifest_path;
    // Only the path on disk is converted. The manifest entry below keeps its backslash, so the
    // code under test has to do its own conversion to find the jar.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const stdfs::path jar = game / relative;
    const std::string on_disk = c.on_disk;
    if (on_disk == "file") ov::test::write_file(jar, "jar");
    if (on_disk == "folder") stdfs::create_directories(jar);
    if (on_disk == "link") {
      ov::test::write_file(tmp.path() / "elsewhere.jar", "jar");
      // Creating a link does not create its parent folders, so they are made first.
      stdfs::create_directories(jar.parent_path());
      stdfs::create_symlink(tmp.path() / "elsewhere.jar", jar);
    }
    ov::ManifestFile file;
    file.path = c.manifest_path;
    file.url = "https://cdn.test/dh.jar";
    // Not the digest of the file's content, yet the installed row is expected to be enabled:
    // presence decides here, not a hash check.
    file.sha256 = std::string(64, 'a');
    file.size = 3;
    if (!c.platforms.empty()) file.platforms = c.platforms;
    EXPECT_EQ(distant_horizons_enabled({file}, game, c.profile), c.enabled);
  }
}

}  // namespace
