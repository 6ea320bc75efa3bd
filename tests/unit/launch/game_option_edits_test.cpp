// The launch's edits of the game's option files: the Quillon client configuration, options.txt and servers.dat.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "launch/game_options/default_server.hpp"
#include "launch/game_options/mod_client_config.hpp"
#include "launch/game_options/options_defaults.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ov::test::read_file;
using ov::test::write_file;

// Runs the launch's option edits on throwaway game folders and compares the files left behind byte
// for byte. A case writes its starting files, calls one edit with the game folder and then reads
// the result, so comments, line ends and key order are checked along with the values. Refusal
// cases also compare the error text and check that linked files keep their content. The new server
// list is checked twice, by a small separate decoder and against literal bytes, so that a mistake
// shared by writer and decoder would still show.
const char* const kClient = "config/quillon/client.toml";

struct EditedGame {
  // Declared before root, whose initialiser reads it. A new object stands for a new game folder,
  // so the loops below build one per case.
  ov::test::TempDir dir;
  fs::path root = dir.path();
  void put(const std::string& rel, const std::string& bytes) const { write_file(root / rel, bytes); }
  std::string get(const std::string& rel) const { return read_file(root / rel); }
};

TEST(ModClientConfig, ForceFrenchBecomesFalseAndTheRestOfTheTextStays) {
  // The place of a missing key depends on the form of the table: right below a [locale] header,
  // last in an inline table, before the first dotted locale key, or in a new table at the end
  // after a blank line. Added lines take the line ends of the file.
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: written unchanged
  };
  // The accented row separates byte offsets from character counts: three two-byte letters stand
  // before the value, so a position counted in characters would cut three bytes too early.
  const Case cases[] = {
      {"true with a trailing comment", "# Quillon\n[locale]\nforce_french = true   # keep\nlang = \"fr\"\n",
       "# Quillon\n[locale]\nforce_french = false   # keep\nlang = \"fr\"\n"},
      {"no locale table", "[ui]\nscale = 2\n", "[ui]\nscale = 2\n\n[locale]\nforce_french = false\n"},
      {"no locale table, no final line end", "[ui]\nscale = 2",
       "[ui]\nscale = 2\n\n[locale]\nforce_french = false\n"},
      {"locale table without the key", "[locale] # mine\nlang = \"fr\"\n[ui]\n",
       "[locale] # mine\nforce_french = false\nlang = \"fr\"\n[ui]\n"},
      {"inline table", "locale = { lang = \"fr\" }\n", "locale = { lang = \"fr\", force_french = false }\n"},
      {"empty inline table", "locale = {}\n", "locale = { force_french = false }\n"},
      {"inline table holding true", "locale = { force_french = true }\n",
       "locale = { force_french = false }\n"},
      {"dotted keys at the root", "locale.lang = \"fr\"\n[ui]\n",
       "locale.force_french = false\nlocale.lang = \"fr\"\n[ui]\n"},
      {"CR LF and a byte order mark",
       "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\r\n[locale]\r\nforce_french = true\r\n",
       "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\r\n[locale]\r\nforce_french = false\r\n"},
      {"code points before the value",
       "locale = { \"cl\xC3\xA9\" = \"\xC3\xA9\xC3\xA9\", force_french = true }\n",
       "locale = { \"cl\xC3\xA9\" = \"\xC3\xA9\xC3\xA9\", force_french = false }\n"},
      {"CR LF locale table without the key", "[ui]\r\nscale = 2\r\n[locale] # mine\r\nlang = \"fr\"\r\n",
       "[ui]\r\nscale = 2\r\n[locale] # mine\r\nforce_french = false\r\nlang = \"fr\"\r\n"},
      {"CR LF locale header at the end", "[locale]\r\n", "[locale]\r\nforce_french = false\r\n"},
      {"CR LF no locale table", "[ui]\r\nscale = 2\r\n",
       "[ui]\r\nscale = 2\r\n\r\n[locale]\r\nforce_french = false\r\n"},
      {"already false", "[locale]\nforce_french = false\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditedGame g;
    g.put(kClient, c.before);
    const auto result = ov::game_options::edit_mod_client_config(g.root);
    // Stops at the first failing case, because the error text can be read only from a failure and
    // the file comparison means nothing after one.
    ASSERT_TRUE(result) << result.error().text();
    // An empty "after" stands for the starting text, so the "already false" row demands an
    // unchanged file.
    EXPECT_EQ(g.get(kClient), c.after.empty() ? c.before : c.after);
  }
}

TEST(ModClientConfig, SeedsAndRefusals) {
  struct Case {
    const char* name;
    // A function instead of a text, because several cases need a folder where a file is expected.
    std::function<void(EditedGame&)> setup;
    std::string error;  // empty: success
    std::string client;  // expected client.toml afterwards ("" when absent)
  };
  // The leading comment line tells a copy from a new file: a freshly written configuration would
  // hold just the table and the key.
  const std::string seeded = "# old\n[locale]\nforce_french = false\n";
  const Case cases[] = {
      {"no file at all", [](EditedGame&) {}, "", "[locale]\nforce_french = false\n"},
      {"only the old file, already false, copied byte for byte",
       [&](EditedGame& g) { g.put("config/quillon-client.toml", seeded); }, "", seeded},
      {"old file holding true is edited into the new one",
       [](EditedGame& g) { g.put("config/quillon-client.toml", "[locale]\nforce_french = true\n"); }, "",
       "[locale]\nforce_french = false\n"},
      {"locale is a text", [](EditedGame& g) { g.put(kClient, "locale = \"fr\"\n"); },
       "Configuration Quillon : locale doit être une table.", "locale = \"fr\"\n"},
      {"inline table holding a text",
       [](EditedGame& g) { g.put(kClient, "locale = { force_french = \"yes\" }\n"); },
       "Configuration Quillon : locale.force_french doit être un booléen.",
       "locale = { force_french = \"yes\" }\n"},
      {"broken syntax", [](EditedGame& g) { g.put(kClient, "[locale\n"); },
       "Configuration Quillon illisible : syntaxe TOML invalide.", "[locale\n"},
      {"client.toml is a folder", [](EditedGame& g) { fs::create_directories(g.root / kClient); },
       "Type de fichier Quillon invalide : (game)/config/quillon/client.toml", ""},
      {"the old file is a folder",
       [](EditedGame& g) { fs::create_directories(g.root / "config/quillon-client.toml"); },
       "Réglage Quillon non régulier refusé : (game)/config/quillon-client.toml", ""},
      // The siblings' type matters only when client.toml is absent.
      {"a folder at the backup sibling beside a client.toml left as it is",
       [](EditedGame& g) {
         // The value is already false, so there is nothing to write and the folder at the backup
         // name does no harm. The next case puts the same folder there without a client.toml and
         // is refused.
         g.put(kClient, "[locale]\nforce_french = false\n");
         fs::create_directories(g.root / "config/quillon/.client.toml.ombrel.bak");
       },
       "", "[locale]\nforce_french = false\n"},
      {"a folder at the backup sibling without client.toml",
       [](EditedGame& g) { fs::create_directories(g.root / "config/quillon/.client.toml.ombrel.bak"); },
       "Réglage Quillon non régulier refusé : (game)/config/quillon/.client.toml.ombrel.bak", ""},
      {"a folder at the temporary sibling without client.toml",
       [](EditedGame& g) { fs::create_directories(g.root / "config/quillon/.client.toml.ombrel.tmp"); },
       "Réglage Quillon non régulier refusé : (game)/config/quillon/.client.toml.ombrel.tmp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditedGame g;
    c.setup(g);
    // Read after the setup and before the edit; the last check of the loop compares it again,
    // since the old file is a source that the edit must leave as it was.
    const std::string old = g.get("config/quillon-client.toml");
    const auto result = ov::game_options::edit_mod_client_config(g.root);
    // Success becomes an empty text, so one comparison covers both outcomes and an unexpected
    // success fails too.
    std::string error = result ? "" : result.error().text();
    // The temporary folder differs between runs, so its first occurrence is replaced by a fixed
    // word that the table can contain.
    if (auto at = error.find(g.root.string()); at != std::string::npos) error.replace(at, g.root.string().size(), "(game)");
    EXPECT_EQ(error, c.error);
    // When client.toml is absent or a folder, the table must expect an empty text; otherwise a
    // file that should have been written could be missing unnoticed.
    if (fs::is_regular_file(g.root / kClient)) {
      EXPECT_EQ(g.get(kClient), c.client);
    } else {
      EXPECT_EQ(c.client, "");
    }
    EXPECT_EQ(g.get("config/quillon-client.toml"), old);
  }
}

TEST(ModClientConfig, ALinkAtAnyGuardedPathIsRefusedAndNotFollowed) {
  // Two folders, the file itself and its two siblings. In the sibling cases client.toml does not
  // exist, which is the situation where the siblings are examined.
  for (const std::string rel : {"config", "config/quillon", kClient, "config/quillon/.client.toml.ombrel.bak",
                                "config/quillon/.client.toml.ombrel.tmp"}) {
    SCOPED_TRACE(rel);
    EditedGame g;
    const fs::path target = g.root / "elsewhere";
    fs::create_directories(target);
    // Holds true on purpose: an edit that followed the link would turn it into false and show up
    // in the final comparison.
    write_file(target / "client.toml", "[locale]\nforce_french = true\n");
    fs::create_directories((g.root / rel).parent_path());
    // The link points to the kind of entry expected at that place, a file or a folder, so the
    // refusal can come only from its being a link.
    if (rel == kClient || rel.find(".ombrel.") != std::string::npos) {
      fs::create_symlink(target / "client.toml", g.root / rel);
    } else {
      fs::create_symlink(target, g.root / rel);
    }
    const auto result = ov::game_options::edit_mod_client_config(g.root);
    ASSERT_FALSE(result);
    // The message names the link's own path, not the target it leads to.
    EXPECT_EQ(result.error().text(), "Réglage symbolique refusé : " + (g.root / rel).string());
    EXPECT_EQ(read_file(target / "client.toml"), "[locale]\nforce_french = true\n");
  }
}

TEST(OptionsDefaults, MissingDefaultsAppendedAndPlayerLinesKept) {
  struct Case {
    const char* name;
    // No value leaves options.txt out altogether, which an empty text would not do.
    std::optional<std::string> before;
    std::string after;
  };
  // Missing keys are appended in this order, skipping those already present: with guiScale:3 in
  // the file the other four follow it.
  const std::string five =
      "soundCategory_music:0.0\nguiScale:2\nautoJump:false\ntutorialStep:none\nskipMultiplayerWarning:true\n";
  // A guiScale of 0 is replaced on its own line instead of being appended, while 3 is the player's
  // choice and stays. The CR LF row already has all five keys, so nothing is added, yet its line
  // ends are rewritten. In the last row "fov:0.5" first gets a line break, or the first default
  // would join it.
  const Case cases[] = {
      {"no file", std::nullopt, five},
      {"guiScale 3 kept, lang untouched", "lang:fr_fr\nguiScale:3\n",
       "lang:fr_fr\nguiScale:3\nsoundCategory_music:0.0\nautoJump:false\ntutorialStep:none\nskipMultiplayerWarning:true\n"},
      {"guiScale 0 becomes 2", "guiScale:0\n",
       "guiScale:2\nsoundCategory_music:0.0\nautoJump:false\ntutorialStep:none\nskipMultiplayerWarning:true\n"},
      {"guiScale 0 between blanks becomes 2", "guiScale: 0 \n",
       "guiScale:2\nsoundCategory_music:0.0\nautoJump:false\ntutorialStep:none\nskipMultiplayerWarning:true\n"},
      {"keys are exact and at the start of a line", "autojump:true\n autoJump:true\n",
       "autojump:true\n autoJump:true\nsoundCategory_music:0.0\nguiScale:2\nautoJump:false\ntutorialStep:none\n"
       "skipMultiplayerWarning:true\n"},
      {"CR LF rewritten with bare line feeds", "soundCategory_music:1\r\nguiScale:2\r\nautoJump:true\r\ntutorialStep:x\r\n"
                                               "skipMultiplayerWarning:false\r\n",
       "soundCategory_music:1\nguiScale:2\nautoJump:true\ntutorialStep:x\nskipMultiplayerWarning:false\n"},
      {"no final line end", "fov:0.5", "fov:0.5\n" + five},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditedGame g;
    if (c.before) g.put("options.txt", *c.before);
    ASSERT_TRUE(ov::game_options::apply_options_defaults(g.root));
    EXPECT_EQ(g.get("options.txt"), c.after);
  }
}

TEST(OptionsDefaults, RefusalsCarryTheirContext) {
  EditedGame g;
  // A folder in the file's place is reported under "restore", whereas the link further down fails
  // under "write"; the prefix tells which step refused.
  fs::create_directories(g.root / "options.txt");
  auto result = ov::game_options::apply_options_defaults(g.root);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "restore " + (g.root / "options.txt").string() +
                                       ": Fichier de réglage non régulier: " + (g.root / "options.txt").string());

  EditedGame linked;
  linked.put("real.txt", "guiScale:0\n");
  // The target holds guiScale:0, which the edit would change to 2 if it wrote through the link, so
  // its unchanged text shows that it did not.
  fs::create_symlink(linked.root / "real.txt", linked.root / "options.txt");
  result = ov::game_options::apply_options_defaults(linked.root);
  ASSERT_FALSE(result);
  // Only the beginning is compared, leaving the wording after the path open.
  EXPECT_TRUE(result.error().text().starts_with("write " + (linked.root / "options.txt").string() + ": "));
  EXPECT_EQ(linked.get("real.txt"), "guiScale:0\n");

  EditedGame invalid;
  // The byte FF cannot occur in UTF-8, so the file is refused as unreadable text.
  invalid.put("options.txt", "lang:\xFF\n");
  result = ov::game_options::apply_options_defaults(invalid.root);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Lecture " + (invalid.root / "options.txt").string());
}

// A reader of uncompressed NBT for the tags the list uses (end, byte, string, list, compound), written apart
// from the writer: the root compound as JSON, or a parse failure.
struct NbtReader {
  // A view of the caller's bytes, which must outlive the reader.
  std::string_view in;
  // Offset of the next unread byte. The reads check the length before moving it, so it does not
  // pass the end of the input.
  std::size_t at = 0;

  unsigned byte() {
    if (at >= in.size()) throw std::out_of_range("NBT cut short");
    // Converted through unsigned char because a plain char may be negative from 80 hexadecimal
    // upwards, which would spoil the shifts that build lengths.
    return static_cast<unsigned char>(in[at++]);
  }
  std::size_t u16() {
    // Read in a statement of its own: the operands of | have no fixed order of evaluation, so two
    // calls in one expression could swap the bytes. 00 then 0B gives 11.
    const std::size_t high = byte();
    return high << 8 | byte();
  }
  std::string text() {
    const std::size_t n = u16();
    // Checked by hand because substr would quietly return a shorter text. The sum cannot overflow,
    // as n is at most 65,535.
    if (at + n > in.size()) throw std::out_of_range("NBT text cut short");
    at += n;
    return std::string(in.substr(at - n, n));
  }
  // Reads a value whose type is already known and calls itself for nested values. The name belongs
  // to the enclosing compound, which is why list elements have none.
  json payload(unsigned type) {
    switch (type) {
      case 1:
        // The signed conversion restores negative values, so FF reads as -1 and not 255.
        return static_cast<int>(static_cast<signed char>(byte()));
      case 8:
        return text();
      case 9: {
        const unsigned element = byte();
        std::uint32_t count = 0;
        // Big-endian, highest byte first: 00 00 00 01 gives 1. There is one read per step, so the
        // order is fixed. A count larger than the data ends in an exception once the bytes run
        // out.
        for (int i = 0; i < 4; ++i) count = count << 8 | byte();
        json list = json::array();
        for (std::uint32_t i = 0; i < count; ++i) list.push_back(payload(element));
        return list;
      }
      case 10: {
        json compound = json::object();
        // Entries follow one another as type, name and value until a zero type closes the
        // compound. A missing end mark runs into the length check of byte() instead of looping on.
        for (unsigned tag = byte(); tag != 0; tag = byte()) {
          // Kept in a variable because an assignment evaluates its right side first: with text()
          // inside the brackets, the value would be read before the name.
          const std::string name = text();
          compound[name] = payload(tag);
        }
        return compound;
      }
    }
    throw std::invalid_argument("NBT tag type " + std::to_string(type));
  }
  json root() {
    if (byte() != 10) throw std::invalid_argument("NBT root is not a compound");
    const std::string name = text();
    json value = payload(10);
    // Leftover bytes are an error, so a correct list followed by stray data does not pass.
    if (at != in.size()) throw std::invalid_argument("bytes after the root");
    return json{{"name", name}, {"value", value}};
  }
};

// The game reads servers.dat as uncompressed NBT: a root compound, never a gzip member.
TEST(DefaultServer, ANewListHoldsTheCommunityServer) {
  EditedGame g;
  // The folder "fresh" has not been created, so the call must also cope with a game folder that is
  // missing.
  ASSERT_TRUE(ov::game_options::ensure_default_server(g.root / "fresh"));
  const std::string file = read_file(g.root / "fresh/servers.dat");
  const std::string host = ov::build_settings().game_server_host;
  EXPECT_EQ(host, "play.ombrel-vale-mc.test");
  // JSON objects compare without regard to key order, so this checks the meaning; the literal
  // bytes below also settle the order and the tag types.
  EXPECT_EQ(NbtReader{file}.root(), json::parse(R"({"name": "", "value": {"servers": [
              {"name": "Ombrel Vale", "ip": "play.ombrel-vale-mc.test", "acceptTextures": 1}]}})"));
  // Lengths are given explicitly because a string built from a literal alone would stop at its
  // first zero byte. The host length fits the single low byte: 24 characters after a zero high
  // byte. "acceptTextures" is a separate literal since its "a" and "c" would be read as further
  // hexadecimal digits. The two closing zeros end the server entry and the root.
  const std::string expected = std::string("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01", 18) +
                               std::string("\x08\x00\x04name\x00\x0BOmbrel Vale", 20) +
                               std::string("\x08\x00\x02ip\x00", 6) + static_cast<char>(host.size()) + host +
                               std::string("\x01\x00\x0E" "acceptTextures\x01\x00\x00", 20);
  EXPECT_EQ(file, expected);
}

TEST(DefaultServer, AnExistingEntryIsNeverReplaced) {
  // Neither text is a valid list, yet both are kept: the presence of the file decides, not whether
  // it can be read.
  for (const std::string& before : {std::string(), std::string("corrupt")}) {
    EditedGame g;
    g.put("servers.dat", before);
    ASSERT_TRUE(ov::game_options::ensure_default_server(g.root));
    EXPECT_EQ(g.get("servers.dat"), before);
  }
  EditedGame linked;
  // A dangling link looks absent to a check that follows links, and writing through it would
  // create "nowhere"; the link itself must count as an existing entry.
  fs::create_symlink(linked.root / "nowhere", linked.root / "servers.dat");
  ASSERT_TRUE(ov::game_options::ensure_default_server(linked.root));
  EXPECT_FALSE(ov::test::entry_exists(linked.root / "nowhere"));
}

}  // namespace
