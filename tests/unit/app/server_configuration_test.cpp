// Which build settings still hold the placeholders that keep the launcher from reaching a server.
#include "app/server_configuration.hpp"

#include <gtest/gtest.h>

#include "app/build_settings.hpp"

namespace ov {
namespace {

// Checks which settings server_placeholders reports, first on BuildSettings filled in by hand and
// then on the two built-in profiles. Each table row sends one API address and two keys through the
// check, and names() reduces the findings to setting names that can be compared as a list. The
// last test also pins the log text that unconfigured_log_text makes from the production findings.
const std::string kZeroKey(64, '0');
const std::string kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Keeps the order of the findings, so the comparisons below fix the order of reporting too: API
// address, manifest key, update key.
std::vector<std::string> names(const std::vector<SettingPlaceholder>& found) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.setting);
  return out;
}

TEST(ServerConfiguration, FindsTheInvalidApiHostAndAllZeroKeys) {
  struct Case {
    const char* api;
    std::string manifest_key;
    std::string update_key;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"https://api.ombrel-vale.example", kKey, kKey, {}},
      {"https://api.ombrel-vale.invalid", kKey, kKey, {"network.launcher_api_base"}},
      {"https://invalid", kKey, kKey, {"network.launcher_api_base"}},
      {"https://api.ombrel-vale.invalid.", kKey, kKey, {"network.launcher_api_base"}},
      {"https://api.ombrel-vale.invalid:8443", kKey, kKey, {"network.launcher_api_base"}},
      // Only the reserved top-level name is a placeholder.
      {"https://invalid.example", kKey, kKey, {}},
      {"https://api.notinvalid", kKey, kKey, {}},
      {"https://api.ombrel-vale.example", kZeroKey, kKey, {"keys.manifest_public_key_hex"}},
      {"https://api.ombrel-vale.example", kKey, kZeroKey, {"keys.update_public_key_hex"}},
      {"https://api.x.invalid", kZeroKey, kZeroKey,
       {"network.launcher_api_base", "keys.manifest_public_key_hex", "keys.update_public_key_hex"}},
  };
  for (const Case& c : cases) {
    BuildSettings s;
    s.launcher_api_base = c.api;
    s.manifest_public_key_hex = c.manifest_key;
    s.update_public_key_hex = c.update_key;
    // An empty expected list means that nothing may be reported. Rows that differ only in their
    // keys print the same address here, so the two lists in the failure message tell them apart.
    EXPECT_EQ(names(server_placeholders(s)), c.expected) << c.api;
  }
}

TEST(ServerConfiguration, TheProductionProfileIsUnconfiguredAndTheTestProfileIsNot) {
  EXPECT_TRUE(server_placeholders(build_settings()).empty());
  const BuildSettings& production = production_build_settings();
  const auto found = server_placeholders(production);
  // Must stop the test on a wrong count, because found[0] is read next and an empty list has no
  // such element.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].value, "https://api.ombrel-vale.invalid");
  EXPECT_EQ(unconfigured_log_text(production, found),
            "this build is not configured for a server: network.launcher_api_base is a placeholder "
            "(https://api.ombrel-vale.invalid), keys.manifest_public_key_hex is a placeholder (" +
                kZeroKey + "), keys.update_public_key_hex is a placeholder (" + kZeroKey +
                "); fill in app_config/settings.production.json with the maker's hosts and keys and build again");
}

}  // namespace
}  // namespace ov
