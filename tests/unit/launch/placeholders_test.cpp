// Placeholder values of a launch, argument collection and substitution, and the Java version check.
#include <gtest/gtest.h>

#include "launch/placeholders.hpp"

namespace {

using nlohmann::json;
using namespace ov::launch;

// Gives every map in these tests the same pack, so a changed value can come only from the login.
// The fields reappear under other names in LoginKinds: version as ${launcher_version}, channel as
// ${version_type}, and host and port joined as ${quickPlayMultiplayer}.
ov::ModpackManifest manifest() {
  ov::ModpackManifest m;
  m.version = "2.4.0";
  m.channel = "beta";
  m.server.host = "play.example.test";
  m.server.port = 25570;
  return m;
}

// Builds the whole map for one login while the folders and version name stay fixed. The paths are
// made up and distinct, so "/i/assets" in a result can only be the second entry of the list and
// "/i/libraries" the fourth.
PlaceholderMap map_for(const AuthState& auth) {
  return build_placeholder_map(manifest(), auth,
                               {"/g", "/i/assets", "17", "/i/libraries", "/i/versions/v/natives", "v"});
}

TEST(Placeholders, LoginKinds) {
  // A user name of two spaces counts as blank, so the offline name takes its place. With no token,
  // user type, xuid or client id given, the map falls back to "offline", "msa" and two empty
  // strings.
  AuthState blank_microsoft{.mode = "microsoft", .username = "  ", .offline_username = "Offline", .uuid = "u"};
  PlaceholderMap m = map_for(blank_microsoft);
  EXPECT_EQ(m["${auth_player_name}"], "Offline");
  EXPECT_EQ(m["${auth_access_token}"], "offline");
  EXPECT_EQ(m["${user_type}"], "msa");
  EXPECT_EQ(m["${auth_xuid}"], "");
  EXPECT_EQ(m["${clientid}"], "");

  // A complete Microsoft login passes through unchanged. Its own user type "mojang" wins over the
  // "msa" default seen above.
  AuthState microsoft{.mode = "microsoft", .username = "Steve", .uuid = "u", .access_token = "at", .xuid = "x",
                      .user_type = "mojang", .client_id = "c"};
  m = map_for(microsoft);
  EXPECT_EQ(m["${auth_player_name}"], "Steve");
  EXPECT_EQ(m["${auth_access_token}"], "at");
  EXPECT_EQ((std::vector<std::string>{m["${auth_xuid}"], m["${clientid}"], m["${user_type}"]}),
            (std::vector<std::string>{"x", "c", "mojang"}));

  // In custom mode the offline name wins although a user name is set, and the token comes from
  // custom_token, not access_token. The xuid is dropped even though the login holds one, and the
  // user type becomes "legacy".
  AuthState custom{.mode = "custom", .username = "Alex", .offline_username = "Alexis", .uuid = "",
                   .access_token = "ignored", .custom_token = "ct", .xuid = "x"};
  m = map_for(custom);
  EXPECT_EQ(m["${auth_player_name}"], "Alexis");
  EXPECT_EQ(m["${auth_access_token}"], "ct");
  EXPECT_EQ(m["${user_type}"], "legacy");
  EXPECT_EQ(m["${auth_xuid}"], "");

  EXPECT_EQ(m["${quickPlayMultiplayer}"], "play.example.test:25570");
  EXPECT_EQ(m["${quickPlayPath}"], "quickPlayPath");
  EXPECT_EQ(m["${game_assets}"], "/i/assets");
  EXPECT_EQ(m["${launcher_version}"], "2.4.0");
  EXPECT_EQ(m["${version_type}"], "beta");
  // A placeholder added to build_placeholder_map changes this total, so the number must be updated
  // with it.
  EXPECT_EQ(m.size(), 22u);
}

TEST(Placeholders, Substitution) {
  PlaceholderMap m = map_for(AuthState{.mode = "microsoft", .username = "Steve"});
  // A bare name is stored under its ${...} form, while a name already in that form, as on the next
  // line, is kept as it is. Both are found below through ${...}.
  insert_placeholder(m, "classpath_separator", ":");
  insert_placeholder(m, "${nested}", "${library_directory}/n");
  // An unknown placeholder stays in the text and is no error. The last case needs two passes:
  // "-Dx=${nested}" becomes "-Dx=${library_directory}/n", then "-Dx=/i/libraries/n".
  const std::pair<const char*, const char*> cases[] = {
      {"${auth_player_name}", "Steve"},
      {"${unknown_name}", "${unknown_name}"},
      {"plain", "plain"},
      {"${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar", "/i/libraries/a.jar:/i/libraries/b.jar"},
      {"-Dx=${nested}", "-Dx=/i/libraries/n"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(substitute_placeholders(m, in).value_or("refused"), out) << in;

  // A value holding its own key grows for 8 passes and then stops.
  PlaceholderMap loop;
  // Each pass turns the one remaining ${a} into "x${a}", so eight passes leave eight x's and an
  // unreplaced ${a}. Reaching the pass limit is a normal result, not a refusal.
  insert_placeholder(loop, "a", "x${a}");
  EXPECT_EQ(substitute_placeholders(loop, "${a}").value_or("refused"), "xxxxxxxx${a}");
}

// The size an argument would reach is known before it is built: one argument, then the whole list.
TEST(Placeholders, ExpansionIsBounded) {
  PlaceholderMap m;
  // Six copies per pass over eight passes would give 1,679,616 copies of the 7-byte text, about
  // 11.8 million bytes.
  insert_placeholder(m, "self", "${self}${self}${self}${self}${self}${self}");
  insert_placeholder(m, "mib", std::string(kMaxArgumentBytes, 'x'));
  insert_placeholder(m, "100k", std::string(100000, 'y'));
  const std::string too_long(kArgumentTooLongText);
  const std::pair<std::string, std::string> cases[] = {
      {"--v=${self}", too_long},  // 6^8 copies
      {"${mib}", ""},             // exactly the bound
      {"-${mib}", too_long},      // one byte over it
      {std::string(kMaxArgumentBytes + 1, 'z'), too_long},
  };
  for (const auto& [argument, error] : cases) {
    auto got = substitute_placeholders(m, argument);
    // Success is mapped to an empty string, so one comparison catches both a wrong refusal and a
    // wrong acceptance. The label is cut to 20 characters because one argument is itself longer
    // than the bound.
    EXPECT_EQ(got ? std::string() : got.error().text(), error) << argument.substr(0, 20);
    if (got) {
      EXPECT_EQ(got->size(), kMaxArgumentBytes);
    }
  }

  // Each argument is within its own bound here, so only the sum matters: 20 give 2,000,000 bytes
  // and pass, 21 give 2,100,000 and are refused with the text for the whole command line.
  auto twenty = substitute_all(m, std::vector<std::string>(20, "${100k}"));
  ASSERT_TRUE(twenty) << twenty.error().text();
  auto more = substitute_all(m, std::vector<std::string>(21, "${100k}"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().text(), kCommandLineTooLongText);
  // One oversized argument fails the whole list, "-a" included, and reports the argument's error
  // rather than the list's.
  auto one_bad = substitute_all(m, {"-a", "${self}"});
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error().text(), kArgumentTooLongText);
}

TEST(Placeholders, ArgumentLists) {
  const json with_array = json::parse(R"({"arguments": {"game": [], "jvm": ["-a",
    {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "${resolution_width}"]},
    {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": ["-b", 3, "-c"]},
    {"value": 5}, 7]},
    "minecraftArguments": "--legacy words"})");
  // An empty "game" array still counts as present, so the old "minecraftArguments" string is not
  // used as a fallback.
  EXPECT_TRUE(collect_version_arguments(with_array, "game").empty());
  // The resolution entry is dropped because its feature is not on, and the Linux rule is expected
  // to hold on the test machine. Values that are not strings (3, 5 and 7) are skipped without an
  // error.
  EXPECT_EQ(collect_version_arguments(with_array, "jvm"), (std::vector<std::string>{"-a", "-b", "-c"}));
  // Without an "arguments" object the old string is split on runs of spaces, with no empty words
  // from the ends or the double space. It feeds "game" and leaves "jvm" empty.
  const json legacy = json::parse(R"({"minecraftArguments": " --legacy  words "})");
  EXPECT_EQ(collect_version_arguments(legacy, "game"), (std::vector<std::string>{"--legacy", "words"}));
  EXPECT_TRUE(collect_version_arguments(legacy, "jvm").empty());
}

TEST(Placeholders, JavaVersionCheck) {
  // The first argument is the Java the pack asks for, the second the one found. A pack asking for
  // 17 is refused even though the Java found is 21.
  EXPECT_EQ(check_java_version(17, 21),
            "Ce modpack demande Java 17, incompatible avec cette version du launcher qui prend uniquement en "
            "charge Java 21.");
  EXPECT_EQ(check_java_version(21, std::nullopt),
            "Impossible de vérifier la version Java configurée. Ce launcher nécessite exactement Java 21.");
  EXPECT_EQ(check_java_version(21, 17),
            "Ce launcher nécessite exactement Java 21. Java 17 détecté — l'installation automatique de Java 21 est "
            "requise.");
  // No value means no objection; otherwise the result is the message itself.
  EXPECT_EQ(check_java_version(21, 21), std::nullopt);
}

// Only a Java above the provided one is refused: older game versions ask 17 or 8 and run on 21.
TEST(Placeholders, VersionJsonJavaCheck) {
  // The second column is the version named in the refusal, empty where none is expected. Equal to
  // 21 passes and 22 is the first refused. A major version that is a string or negative, or a
  // javaVersion that is no object, counts as no demand.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"javaVersion": {"component": "java-runtime-epsilon", "majorVersion": 25}})", "25"},
      {R"({"javaVersion": {"majorVersion": 22}})", "22"},
      {R"({"javaVersion": {"component": "java-runtime-delta", "majorVersion": 21}})", ""},
      {R"({"javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17}})", ""},
      {R"({"javaVersion": {"component": "jre-legacy", "majorVersion": 8}})", ""},
      {R"({})", ""},
      {R"({"javaVersion": {"majorVersion": "25"}})", ""},
      {R"({"javaVersion": {"majorVersion": -25}})", ""},
      {R"({"javaVersion": 25})", ""},
  };
  for (const auto& [version, major] : cases) {
    const std::string want =
        major.empty()
            ? ""
            : "Ce modpack demande Java " + major +
                  ", incompatible avec cette version du launcher qui prend uniquement en charge Java 21.";
    EXPECT_EQ(version_java_refusal(json::parse(version)).value_or(""), want) << version;
  }
}

}  // namespace
