// Download addresses of planned files and the progress payload's form.
#include "sync/sync_progress.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"

namespace {

// Checks how a planned file's URL is resolved against the manifest base and accepted or refused by
// host, first for one file, then for a list, where one refusal fails the whole call. Expected
// addresses take trusted hosts by position, so reordering that list in the build settings can
// break rows. The last test compares progress JSON as text, which pins key order as well as
// values.
const std::string& host(std::size_t i) { return ov::build_settings().trusted_hosts[i]; }

ov::ManifestFile fetched_file(std::string path, std::string url) {
  ov::ManifestFile f;
  f.path = std::move(path);
  f.url = std::move(url);
  f.sha256 = "abc";
  f.size = 7;
  return f;
}

TEST(ResolveFileUrl, Table) {
  const std::string h0 = host(0), h1 = host(1);
  // The doubled slash at the end must collapse to one when joined: "files/a.jar" gives
  // /pack/v2/files/a.jar.
  const std::string base = "https://" + h1 + "/pack/v2//";
  struct Case {
    std::string url;
    std::string want;  // the job's URL, or the refusal text
    bool refused;
  };
  const std::string refused = "URL refusée (hors whitelist domaines de confiance) pour mods/a.jar: ";
  const Case cases[] = {
      {"https://" + h0 + "/f/a.jar", "https://" + h0 + "/f/a.jar", false},
      {"/files/a.jar", "https://" + h1 + "/files/a.jar", false},
      {"files/a.jar", "https://" + h1 + "/pack/v2/files/a.jar", false},
      {"", "https://" + h1 + "/pack/v2/", false},
      {"HTTPS://" + h0 + "/a.jar", "https://" + h1 + "/pack/v2/HTTPS://" + h0 + "/a.jar", false},
      {"https://evil.example/a.jar", refused + "https://evil.example/a.jar", true},
      {"http://" + h0 + "/a.jar", refused + "http://" + h0 + "/a.jar", true},
      {"https://" + host(4) + "/a.jar", refused + "https://" + host(4) + "/a.jar", true},
  };
  for (const Case& c : cases) {
    // The backslash must come out as a slash in both the job's path and the refusal text.
    const auto job = ov::resolve_file_url(base, fetched_file("mods\\a.jar", c.url));
    if (c.refused) {
      ASSERT_FALSE(job) << c.url;
      EXPECT_EQ(job.error().text(), c.want);
    } else {
      ASSERT_TRUE(job) << c.url << ": " << job.error().text();
      EXPECT_EQ(job->url, c.want);
      EXPECT_EQ(job->path, "mods/a.jar");
      EXPECT_EQ(job->sha256, "abc");
      EXPECT_EQ(job->size, 7u);
    }
  }

  ov::ModpackManifest manifest;
  manifest.base_url = base;
  // Two entries are bad, and the error names the earlier one, b/c.
  const auto jobs =
      ov::collect_download_urls({fetched_file("a", "a"), fetched_file("b\\c", "https://evil.example/b"),
                                 fetched_file("d", "https://also.evil/d")},
                                manifest);
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error().text(),
            "URL refusée (hors whitelist domaines de confiance) pour b/c: https://evil.example/b");
  const auto ok = ov::collect_download_urls({fetched_file("a", "a"), fetched_file("b", "/b")}, manifest);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].url, "https://" + h1 + "/b");
}

TEST(DownloadProgressJson, OrderAndNonFiniteFloats) {
  ov::DownloadProgress p;
  p.current_file = "mods/a.jar";
  p.percentage = 12.5;
  p.downloaded = 3;
  p.total = 9;
  // JSON has no infinity or NaN, so both must print as null.
  p.speed = std::numeric_limits<double>::infinity();
  p.elapsed = std::nan("");
  p.remaining = 0;
  // The largest 32-bit unsigned value would print as -1 if it passed through a signed int.
  p.completed_files = 4294967295u;
  p.total_files = 10;
  p.status = "downloading";
  EXPECT_EQ(ov::download_progress_to_json(p).dump(),
            R"({"currentFile":"mods/a.jar","percentage":12.5,"downloaded":3,"total":9,"speed":null,)"
            R"("elapsed":null,"remaining":0.0,"completedFiles":4294967295,"totalFiles":10,"status":"downloading"})");
}

}  // namespace
