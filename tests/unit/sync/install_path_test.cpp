// The install path resolution and the installed version over small folder trees in the app data directory.
#include "sync/install_path.hpp"

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "sync/local_install_manifest.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

class InstallPath : public ::testing::Test {
 protected:
  stdfs::path modpacks() const { return data_ / ov::build_settings().identifier / "modpacks"; }
  void record(const stdfs::path& folder, const std::string& id, const std::string& version,
              const std::string& updated_at, ov::PerformanceProfile profile = ov::PerformanceProfile::Standard) {
    ov::LocalInstallManifest r;
    r.manifest_id = id;
    r.version = version;
    r.content_profile = profile;
    r.updated_at = updated_at;
    ov::test::write_file(folder / ".ombrel-manifest.json", ov::serialize_local_install_manifest(r));
  }
  ov::ModpackPathRequest request(std::string preferred, std::string version = "2.0.0") const {
    return {std::move(preferred), "main", std::move(version), ov::PerformanceProfile::Standard};
  }
  ov::Result<std::string> resolve(const ov::ModpackPathRequest& r) const {
    return ov::resolve_modpack_install_path(ctx_, r);
  }

  stdfs::path data_ = ov::test::make_scratch_dir("ov-install-path");
  ov::Context ctx_{ov::build_settings(), {.data_dir = data_}};
};

TEST_F(InstallPath, CurrentFolderRules) {
  stdfs::create_directories(modpacks() / "current");
  record(modpacks() / "other", "main", "2.0.0", "2026-12-01");
  const std::string current = stdfs::canonical(modpacks() / "current").string();
  // An existing `current` wins whatever lies next to it; a trailing separator is fine.
  EXPECT_EQ(*resolve(request((modpacks() / "current").string())), current);
  EXPECT_EQ(*resolve(request((modpacks() / "current").string() + "/")), current);
  for (const char* bad : {"Current", "current2", "curr"}) {
    const auto got = resolve(request((modpacks() / bad).string()));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), ov::kNotCurrentFolder);
  }
  // A link named `current` to a folder named otherwise: judged on the resolved path.
  stdfs::create_directories(modpacks() / "linked/real");
  stdfs::create_directory_symlink(modpacks() / "linked/real", modpacks() / "linked/current");
  const auto linked = resolve(request((modpacks() / "linked/current").string()));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), ov::kNotCurrentFolder);
  EXPECT_FALSE(resolve(request("/etc/current")));
}

TEST_F(InstallPath, RankingDepthAndLinks) {
  const stdfs::path root = modpacks();
  // The recorded requested version beats a later time and a higher version.
  record(root / "a", "main", "2.0.0", "2026-01-01");
  record(root / "b", "main", "3.0.0", "2026-12-31");
  record(root / "foreign", "elsewhere", "2.0.0", "2027-01-01");
  // Two levels down only below a folder without a record; three levels never.
  record(root / "holder/deep", "main", "9.0.0", "2099-01-01");
  record(root / "a/inner", "main", "2.0.0", "2099-01-01");
  record(root / "x/y/z", "main", "2.0.0", "2099-01-01");
  // A link to an install is never a candidate.
  record(data_ / "outside", "main", "2.0.0", "2099-01-01");
  stdfs::create_directory_symlink(data_ / "outside", root / "link");
  EXPECT_EQ(ov::find_existing_install(root / "current", "main", "2.0.0"), root / "a");
  // Without the version mark: the later `updatedAt`, here the one two levels down.
  EXPECT_EQ(ov::find_existing_install(root / "current", "main", "4.0.0"), root / "holder/deep");

  // Same marks and time: the higher version, byte order when they do not compare.
  const stdfs::path tie = ov::test::make_scratch_dir("ov-install-tie");
  record(tie / "p", "main", "1.2.0", "2026-01-01");
  record(tie / "q", "main", "1.10.0", "2026-01-01");
  EXPECT_EQ(ov::find_existing_install(tie / "current", "main", "7"), tie / "q");
  const stdfs::path words = ov::test::make_scratch_dir("ov-install-tie");
  record(words / "p", "main", "beta", "2026-01-01");
  record(words / "q", "main", "alpha", "2026-01-01");
  EXPECT_EQ(ov::find_existing_install(words / "current", "main", "7"), words / "p");
  // Only another modpack's install: still answered.
  const stdfs::path alone = ov::test::make_scratch_dir("ov-install-alone");
  record(alone / "f", "elsewhere", "1", "2026");
  EXPECT_EQ(ov::find_existing_install(alone / "current", "main", "1"), alone / "f");
  EXPECT_EQ(ov::find_existing_install(ov::test::make_scratch_dir("ov-empty") / "current", "main", "1"),
            std::nullopt);
}

TEST_F(InstallPath, InstalledVersionMatrix) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> setup;  // given the folder the request resolves to
    ov::PerformanceProfile asked;
    nlohmann::ordered_json want;
  };
  using P = ov::PerformanceProfile;
  const auto with = [this](std::string id, std::string version, P profile) {
    return [=, this](const stdfs::path& f) { record(f, id, version, "2026", profile); };
  };
  const Case cases[] = {
      {"no folder", [](const stdfs::path&) {}, P::Standard, {{"version", nullptr}, {"requiresSync", false}}},
      {"folder without record", [](const stdfs::path& f) { stdfs::create_directories(f); }, P::Standard,
       {{"version", nullptr}, {"requiresSync", true}}},
      {"same profile, other version", with("main", "1.0.0", P::Standard), P::Standard,
       {{"version", "1.0.0"}, {"requiresSync", false}}},
      {"other profile", with("main", "1.0.0", P::Standard), P::LowEnd, {{"version", "1.0.0"}, {"requiresSync", true}}},
      {"spaces kept", with("main", " 1.0.0 ", P::Standard), P::Standard,
       {{"version", " 1.0.0 "}, {"requiresSync", false}}},
      {"blank version", with("main", "   ", P::Standard), P::Standard, {{"version", nullptr}, {"requiresSync", true}}},
      {"another modpack", with("elsewhere", "1.0.0", P::Standard), P::Standard,
       {{"version", nullptr}, {"requiresSync", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(modpacks());
    stdfs::create_directories(modpacks());
    c.setup(modpacks() / "current");
    auto r = request((modpacks() / "current").string());
    r.performance_profile = c.asked;
    const auto got = ov::installed_modpack_version(ctx_, r);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(ov::installed_modpack_version_to_json(*got).dump(), c.want.dump());
  }
}

}  // namespace
