// The manifest signature on both paths: independent signatures verify, tampering and every signature, key and
// reading fault give their own text, and forgeries under weak keys are refused.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <optional>
#include <string>

#include "app/context.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "platform/json/parse.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/hex.hpp"
#include "test_support/temp_dir.hpp"
#include "trust/manifest_verify.hpp"
#include "trust/modpack_floor.hpp"
#include "trust/signature.hpp"

namespace {

using ov::log::Level;
using ov::test::manifest_text;
using ov::test::read_fixture;
using ov::test::signed_manifest_text;

// The two paths word the same refusal differently, and tests compare the bytes, so the texts for
// sync and check must not be merged.
const std::string kUnsignedSync = "Manifest non signé. Synchronisation bloquée — installation protégée.";
const std::string kUnsignedCheck =
    "Manifest non signé alors que la signature est requise. Synchronisation bloquée.";
// Without accents on "bloquee" and "proteger", unlike kInvalidCheck; the tests depend on that
// difference.
const std::string kInvalidSync =
    "Signature du manifest invalide. Synchronisation bloquee pour proteger l'installation.";
const std::string kInvalidCheck =
    "Signature du manifest invalide. Synchronisation bloquée pour protéger l'installation.";

// A fresh fixture is built for each test, so a floor file or log line from one test cannot reach
// another.
struct Fixture : ::testing::Test {
  ov::test::TempDir dir;
  // Must follow dir, because members are initialized in declaration order and the context takes
  // its data directory from there. In reverse, the context is destroyed before the directory
  // object.
  ov::Context ctx{ov::build_settings(), {.data_dir = dir.path()}};
  // A null value for the floor variable, so that results do not hang on the surrounding
  // environment. SyncGate passes "1" for the same variable.
  ov::test::ScopedEnv floor_env{ov::kModpackFloorEnv, nullptr};
  ov::log::Capture logs;

  // The sync path's answer: the error text, or "" on acceptance.
  std::string sync(const std::optional<std::string>& raw) {
    auto r = ov::verify_signed_manifest(ctx, raw);
    if (!r) return r.error().text();
    // Acceptance must also hand back the text exactly as it came in. The dereference needs a raw
    // that is set, which holds because an absent manifest is refused above.
    EXPECT_EQ(r->raw, *raw);
    return "";
  }
  // Same answer as sync, with the key given by the test in place of the default one; it does not
  // compare the returned raw text.
  std::string sync_with_key(const std::string& raw, std::string_view key) {
    auto r = ov::verify_signed_manifest(ctx, raw, key);
    return r ? "" : r.error().text();
  }
  // The cache and launch path's answer, with the build's key unless told otherwise.
  static std::string check(const std::string& raw,
                           std::string_view key = ov::build_settings().manifest_public_key_hex) {
    // Needs neither context nor data directory, so it can be static. Just the outer message is
    // returned; tests that want the cause call verify_manifest_signature themselves.
    auto r = ov::verify_manifest_signature(raw, key);
    return r ? "" : r.error().text();
  }
};

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  // The first occurrence is replaced. If there is none, the test is marked as failed and the text
  // comes back unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using IndependentSignature = Fixture;

TEST_F(IndependentSignature, VerifiesDespiteOrderIndentEscapesAndSplitBase64) {
  const std::string raw = read_fixture("signed_manifest.json");
  auto value = ov::json::parse(raw);
  ASSERT_TRUE(value);
  // The signed bytes are compared with a stored copy first, so a change in canonicalization shows
  // up here and not merely as a signature that no longer verifies.
  EXPECT_EQ(*ov::canonical_manifest_bytes(*value), read_fixture("signed_manifest.canonical"));

  auto checked = ov::verify_manifest_signature(raw, ov::build_settings().manifest_public_key_hex);
  ASSERT_TRUE(checked) << checked.error().text();
  // The escapes are UTF-8 for a dash and two accented letters, which shows that the name survives
  // verification and reading.
  EXPECT_EQ(checked->name, "Ombrel Vale \xe2\x80\x94 \xc3\x89t\xc3\xa9");
  // The largest u64 again: it must come through canonicalization and reading without rounding.
  EXPECT_EQ(checked->files.at(0).size, 18446744073709551615u);
  // The two paths log under different targets with differently spelled texts, so this line comes
  // from the check path and the two below from sync.
  EXPECT_TRUE(logs.contains(Level::Info, "ombrel_vale_launcher_lib::launch::security",
                            "Signature Ed25519 du manifest vérifiée."));

  EXPECT_EQ(sync(raw), "");
  // The additional signatures are read and listed by keyId but not applied. The empty string in
  // the list is an entry with an empty keyId.
  EXPECT_TRUE(logs.contains(Level::Info, "ombrel_vale_launcher_lib::commands",
                            "Manifest porte 2 signature(s) additionnelle(s) (parsing seul, non appliquées): "
                            "[\"backup\", \"\"]"));
  EXPECT_TRUE(logs.contains(Level::Info, "ombrel_vale_launcher_lib::commands",
                            "Signature Ed25519 verifiee avec succes."));
}

TEST_F(IndependentSignature, TopLevelSignaturesAreOutsideTheSignedBytesANestedSignatureInside) {
  const std::string raw = read_fixture("signed_manifest.json");
  // Changes an entry inside the top-level signatures list and adds an unknown member to it.
  // Neither may affect the signed bytes.
  const std::string no_extra = replace_once(raw, R"("keyId": "backup")", R"("keyId": "other", "x": [1])");
  // Cuts from the "signatures" key up to the "extra" key, taking the comma between them along, so
  // the rest stays valid JSON. It relies on "extra" following the list in the fixture.
  const std::string signatures_gone = replace_once(
      raw, raw.substr(raw.find("\"signatures\""), raw.find("\"extra\"") - raw.find("\"signatures\"")), "");
  // Puts the key back with a number in place of the list.
  const std::string signatures_number =
      replace_once(signatures_gone, R"("extra")", R"("signatures": 7, "extra")");
  for (const std::string& variant : {no_extra, signatures_gone}) {
    EXPECT_EQ(check(variant), "");
    EXPECT_EQ(sync(variant), "");
  }
  // Not a list of entries: the bytes still verify, then the record reader refuses the member.
  EXPECT_EQ(check(signatures_number), "Désérialisation du manifest après vérification");
  // A prefix test, since the reader appends the position of the fault.
  EXPECT_EQ(sync(signatures_number)
                .rfind("Manifest signé illisible: invalid type: integer `7`, expected a sequence", 0),
            0u);

  // One small change per row inside the signed content: a nested signature text, a version, a file
  // size, the requireSignature flag, and an added member. Switching the flag off is thus no way to
  // escape the check, as the flag itself is signed.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("kept: not top-level")", R"("kept: not top-level!")"},
           {R"("version": "1.21.0")", R"("version": "1.21.1")"},
           {R"("size": 1024)", R"("size": 1025)"},
           {R"("requireSignature": true)", R"("requireSignature": false)"},
           {R"("z": null)", R"("z": null, "y": 0)"}}) {
    SCOPED_TRACE(to);
    const std::string tampered = replace_once(raw, from, to);
    EXPECT_EQ(check(tampered), kInvalidCheck);
    // Cleared so that the error line expected below must come from this variant and not from the
    // one before.
    logs.clear();
    EXPECT_EQ(sync(tampered), kInvalidSync);
    EXPECT_TRUE(logs.contains(Level::Error, "Signature du manifest invalide — synchronisation bloquee."));
  }
}

using SignatureTexts = Fixture;

TEST_F(SignatureTexts, EachFaultHasItsTextOnEitherPath) {
  const std::string good = signed_manifest_text();
  auto parsed = ov::json::parse(good);
  // The Base64 text is taken out of the signed manifest so that it can be found and swapped in the
  // raw JSON below.
  const std::string sig_b64 = parsed->find("signature")->as_string();
  const std::string sig = *ov::text::base64_decode(sig_b64);
  // 64 bytes are 21 groups of three, giving 84 characters, plus one byte that takes two characters
  // and "==", 88 in total. Keeping 86 drops just the padding.
  const std::string unpadded = ov::text::base64_encode(sig).substr(0, 86);  // 64 bytes end in "=="
  // signature_json is put in place quotes and all, so a row can also hold null or a number. An
  // empty sync or check text means that the path accepts.
  struct Case {
    std::string signature_json;
    std::string sync;
    std::string check;
  };
  // Whitespace, even inside the Base64 or outside ASCII, is ignored by both paths. In "AB==" two
  // symbols carry 12 bits for one byte, so the last four must be zero; B is 000001, hence the
  // fault at offset 1 with symbol 66, the code of B. Five characters cannot be a Base64 length,
  // and 63 or 65 bytes decode well but are not a 64-byte signature.
  const std::vector<Case> cases = {
      {'"' + sig_b64 + '"', "", ""},
      {"\" \\n" + sig_b64.substr(0, 30) + "\\r\\n\\t" + sig_b64.substr(30) + "\\u2003 \"", "", ""},
      {'"' + unpadded + '"', "Décodage base64 échoué: Invalid padding", "Signature base64 invalide"},
      {'"' + sig_b64 + "=\"", "Décodage base64 échoué: Invalid padding", "Signature base64 invalide"},
      {"\"AAAAA\"", "Décodage base64 échoué: Invalid input length: 5", "Signature base64 invalide"},
      {"\"AB==\"", "Décodage base64 échoué: Invalid last symbol 66, offset 1.", "Signature base64 invalide"},
      {"\"AB!C\"", "Décodage base64 échoué: Invalid symbol 33, offset 2.", "Signature base64 invalide"},
      {'"' + ov::text::base64_encode(sig.substr(0, 63)) + '"', "Signature invalide: Invalid signature",
       "Signature Ed25519 mal formée: Invalid signature"},
      {'"' + ov::text::base64_encode(sig + "x") + '"', "Signature invalide: Invalid signature",
       "Signature Ed25519 mal formée: Invalid signature"},
      // blank: present for the sync path (zero bytes), unsigned for the other
      {"\"   \"", "Signature invalide: Invalid signature", kUnsignedCheck},
      {"\"\"", kUnsignedSync, kUnsignedCheck},
      {"null", kUnsignedSync, kUnsignedCheck},
      {"5", "", kUnsignedCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature_json);
    const std::string raw = replace_once(good, '"' + sig_b64 + '"', c.signature_json);
    // The number is refused by the record reader on the sync path, with a position at the end, so
    // a prefix is tested and the row's empty sync text is not used. The check path looks for a
    // string and treats a number as no signature.
    if (c.signature_json == "5") {
      EXPECT_EQ(sync(raw).rfind(
                    "Manifest signé illisible: invalid type: integer `5`, expected a string at line ", 0),
                0u);
    } else {
      EXPECT_EQ(sync(raw), c.sync);
    }
    EXPECT_EQ(check(raw), c.check);
  }
  // The Base64 decoder's own text is the cause behind the check's message.
  auto padded = ov::verify_manifest_signature(replace_once(good, sig_b64, unpadded),
                                              ov::build_settings().manifest_public_key_hex);
  // The outer message hides which Base64 fault occurred, so the cause has to be there for a
  // maintainer to tell.
  ASSERT_TRUE(padded.error().cause);
  EXPECT_EQ(padded.error().cause->text(), "Invalid padding");
}

TEST_F(SignatureTexts, UnsignedManifestsAreRefusedWhateverTheyAskFor) {
  // Leaving the requirement off does not help a manifest: with true and with false both paths give
  // the same refusal.
  for (const char* require : {"true", "false"}) {
    SCOPED_TRACE(require);
    const std::string raw = manifest_text(std::string(R"("requireSignature": )") + require);
    logs.clear();
    EXPECT_EQ(sync(raw), kUnsignedSync);
    // The log repeats the manifest's own flag, while strict stays true in both rounds.
    EXPECT_TRUE(logs.contains(
        Level::Error, "ombrel_vale_launcher_lib::commands",
        std::string("Manifest non signé refusé (strict=true, require_signature=") + require + ")."));
    EXPECT_EQ(check(raw), kUnsignedCheck);
  }
  const std::string missing =
      "Manifest signé manquant: cette opération exige le manifest brut signé (Ed25519). Resynchronisez le "
      "modpack "
      "pour récupérer un manifest signé.";
  // Absent, blank and empty input share one text. An empty string does not reach the JSON reader,
  // which would have reported an end of input instead.
  EXPECT_EQ(sync(std::nullopt), missing);
  EXPECT_EQ(sync(std::string(" \n\t ")), missing);
  EXPECT_EQ(sync(std::string("")), missing);
}

TEST_F(SignatureTexts, ArrayManifestsCarryTheirSignatureInTheSignedBytes) {
  // The array form reads, but nothing is removed from an array before signing.
  std::string members = manifest_text();
  // The parsed base supplies the first five elements; the others are written out below.
  auto value = ov::json::parse(members);
  std::string array = "[";
  for (const char* key : {"id", "slug", "name", "version", "channel"})
    array += '"' + value->find(key)->as_string() + "\",";
  // @S@ marks element 16, the signature, counting from 0. The array stops there, and signatures
  // and requireSignature take their defaults.
  array +=
      R"("", "https://cdn.ombrel-vale.test/p", ["1.21.1", "1.21.1"], ["neoforge", "21.1", "neoforge-21.1"], [21],
    ["play.test", 25565, false], [1024, 4096, [], [], "neoforge-21.1"], ["Main", 3, true], [], "g", "u", @S@])";
  const std::string unsigned_array = replace_once(array, "@S@", "null");
  const std::string empty_sig = replace_once(array, "@S@", "\"\"");
  // Proves that the array is a readable manifest, so the refusals below concern the signature and
  // not the form.
  ASSERT_TRUE(ov::deserialize_modpack_manifest(unsigned_array));
  EXPECT_EQ(sync(unsigned_array), kUnsignedSync);
  EXPECT_EQ(sync(empty_sig), kUnsignedSync);
  EXPECT_EQ(check(unsigned_array), kUnsignedCheck);
  // Signed over the bytes without the signature element: those are not the bytes verified.
  auto bytes = ov::canonical_manifest_bytes(*ov::json::parse(unsigned_array));
  // Signs the canonical array with null in the signature's place.
  const std::string sig = ov::text::base64_encode(ov::test::sign_bytes(*bytes));
  const std::string signed_array = replace_once(array, "@S@", '"' + sig + '"');
  // Sync finds the signature through the record, but the bytes it verifies now contain the
  // signature text where null was signed, so they differ. A signature in an array would have to
  // cover itself.
  EXPECT_EQ(sync(signed_array), kInvalidSync);
  // The check path looks the signature up by key in the parsed value. An array has no keys, so
  // even a filled element counts as unsigned.
  EXPECT_EQ(check(signed_array), kUnsignedCheck);
}

TEST_F(SignatureTexts, ReadingFaultsComeBeforeTheSignature) {
  // Not JSON at all.
  EXPECT_EQ(sync(std::string("{\"id\": ")),
            "Manifest signé illisible: EOF while parsing a value at line 1 column 7");
  // The check path gives one fixed message for unreadable JSON and keeps the parser's text, with
  // its position, as the cause.
  auto broken = ov::verify_manifest_signature("{\"id\": ", ov::build_settings().manifest_public_key_hex);
  EXPECT_EQ(broken.error().text(), "Manifest JSON invalide");
  EXPECT_EQ(broken.error().cause->text(), "EOF while parsing a value at line 1 column 7");

  // An extra member the record reader skips but the generic reader cannot hold.
  const std::string huge =
      replace_once(signed_manifest_text(R"("extra": 1)"), R"("extra": 1)", R"("extra": 1e400)");
  // On the sync path the record reader runs first and skips the extra member. The generic parse
  // needed for the signed bytes comes next and fails, since 1e400 exceeds a double, and its
  // different prefix tells the two stages apart.
  EXPECT_EQ(sync(huge).rfind("Parsing du manifest echoue: number out of range at line ", 0), 0u)
      << sync(huge);
  EXPECT_EQ(check(huge), "Manifest JSON invalide");

  // A key written twice: signed over its last value, refused by the record reader afterwards.
  const std::string twice = signed_manifest_text(R"("version": "9.9.9")");
  // The signature itself fits, because the generic parser keeps the last of the two values and the
  // signed bytes were made from that. The record reader works on the raw text and still sees both
  // keys.
  EXPECT_EQ(sync(twice).rfind("Manifest signé illisible: duplicate field `version` at line ", 0), 0u);
  auto after = ov::verify_manifest_signature(twice, ov::build_settings().manifest_public_key_hex);
  // On this path the signature is verified first, so the duplicate is reported as a fault after
  // verification, with the reader's text as the cause.
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "Désérialisation du manifest après vérification");
  EXPECT_EQ(after.error().cause->text().rfind("duplicate field `version`", 0), 0u);
}

using KeyTexts = Fixture;

TEST_F(KeyTexts, AWrongKeySettingRefusesEveryManifest) {
  const std::string raw = signed_manifest_text();
  const std::string key = ov::build_settings().manifest_public_key_hex;
  std::string upper = key;
  // The cast to unsigned char is required: toupper is undefined for a negative char other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex digits are accepted in either case.
  EXPECT_EQ(sync_with_key(raw, upper), "");
  EXPECT_EQ(check(raw, upper), "");

  // An empty warning means that no log line is looked for in that row.
  struct Case {
    std::string key;
    std::string warning;  // sync path
    std::string check;
  };
  // The first two rows fail as hex: a wrong digit, then 63 digits, an odd number. The next two
  // decode, to 31 bytes and to none, and fail because an Ed25519 key has 32. The last three load
  // as keys, so the fault shows as a signature that does not match.
  const std::vector<Case> cases = {
      {"z" + key.substr(1), "Cle publique manifest hex invalide ignoree: Invalid character 'z' at position 0",
       "Clé publique hexadécimale invalide"},
      {key.substr(0, 63), "Cle publique manifest hex invalide ignoree: Odd number of digits",
       "Clé publique hexadécimale invalide"},
      {key.substr(0, 62), "Cle publique manifest invalide ignoree: Invalid public key",
       "Chargement de la clé publique Ed25519: Invalid public key"},
      {"", "Cle publique manifest invalide ignoree: Invalid public key",
       "Chargement de la clé publique Ed25519: Invalid public key"},
      // weak keys and another signer's key fail like a mismatch
      {std::string(64, '0'), "", kInvalidCheck},
      {"01" + std::string(62, '0'), "", kInvalidCheck},
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", kInvalidCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    logs.clear();
    // The sync path calls a bad key setting ignored in its warning, yet the manifest is still
    // refused: having no usable key must not mean that the check is skipped.
    EXPECT_EQ(sync_with_key(raw, c.key), kInvalidSync);
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(Level::Warn, "ombrel_vale_launcher_lib::commands", c.warning));
    }
    // Unlike sync, this path names the fault in the key in its answer.
    EXPECT_EQ(check(raw, c.key), c.check);
  }
  auto odd = ov::verify_manifest_signature(raw, "abc");
  EXPECT_EQ(odd.error().cause->text(), "Odd number of digits");
  // Length is counted in bytes: "0" plus a two-byte letter makes three, so the odd length is
  // reported before any digit is looked at.
  EXPECT_EQ(ov::decode_public_key_hex("0\xc3\xa9").error().text(), "Odd number of digits");
  // Four bytes pass the length test, and the message then shows the whole two-byte letter, not
  // half of it. The digit 1 is written \x31 because a plain 1 after \xa9 would be read as part of
  // that escape.
  EXPECT_EQ(ov::decode_public_key_hex("0\xc3\xa9\x31").error().text(),
            "Invalid character '\xc3\xa9' at position 1");
}

// Base point B and scalar 1: [S]B = R + [k]A holds for every message when A is the identity point.
std::string forged_signature() {
  // The first 32 bytes are R, here the encoding of B.
  std::string sig = *ov::text::from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  // S follows as 32 little-endian bytes, so the value 1 is a 01 byte and then 31 zeros.
  sig += '\x01';
  sig += std::string(31, '\0');
  return sig;
}

// OpenSSL's own verdict, without the extra conditions of verify_ed25519, so the two can be
// compared on the same input.
bool openssl_verifies(const std::string& key, const std::string& sig, std::string_view msg) {
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(key.data()), key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so the digest argument must be null and the message is passed in
  // one call. The result is compared with 1 because OpenSSL may also return negative values on
  // error, which would count as true.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return ok;
}

using Ed25519 = Fixture;

// Keys OpenSSL takes, under which the signature R = B, S = 1 verifies whenever [k]A is the identity: always
// for the identity, for a half, a quarter or an eighth of the messages for the points of order 2, 4 and 8.
TEST_F(Ed25519, RefusesEveryEncodingOfAWeakKeyThatOpenSslAloneAccepts) {
  // 30 bytes of ff. Keys are 32 little-endian bytes, so the prefix is the lowest byte and the
  // suffix the highest, whose top bit is the sign of x. The prime p = 2^255 - 19 is ed, 30 times
  // ff, 7f; starting with ee gives p + 1, which is another spelling of y = 1.
  const std::string ones(60, 'f');
  const struct {
    const char* what;
    std::string hex;
  } keys[] = {
      {"identity", "01" + std::string(62, '0')},
      {"identity, sign bit set", "01" + std::string(60, '0') + "80"},
      {"identity as y = p + 1", "ee" + ones + "7f"},
      {"identity as y = p + 1, sign bit set", "ee" + ones + "ff"},
      {"x = 0 with the sign bit set (y = p - 1)", "ec" + ones + "ff"},
      {"y = p, the point of order 4", "ed" + ones + "7f"},
      {"the point of order 2", "ec" + ones + "7f"},
      {"a point of order 4", std::string(62, '0') + "80"},
      {"a point of order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      {"a point of order 8, x negated", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
      {"another point of order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"another point of order 8, x negated", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
  };
  const std::string forged = ov::text::base64_encode(forged_signature());
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    const std::string key = *ov::text::from_hex(k.hex);
    // A manifest whose signed bytes OpenSSL accepts under this key.
    std::optional<std::string> raw;
    // A new version number changes the signed bytes and with them k. For a point of order 8 about
    // one text in eight fits, so the chance that 64 tries all miss is (7/8)^64, about 0.0002.
    for (int i = 0; i < 64 && !raw; ++i) {
      const std::string text =
          manifest_text(R"("signature": ")" + forged + "\"", "1.0." + std::to_string(i));
      // The top-level signature is left out of these bytes, so they can be computed with the
      // forged one already in place.
      const std::string canonical = *ov::canonical_manifest_bytes(*ov::json::parse(text));
      if (openssl_verifies(key, forged_signature(), canonical)) raw = text;
    }
    // Without a text that OpenSSL accepts, the refusals below would prove nothing about the key.
    // The assertion also protects the dereferences of raw.
    ASSERT_TRUE(raw) << "no forgery found for this key";
    EXPECT_FALSE(ov::verify_ed25519(key, forged_signature(),
                                    *ov::canonical_manifest_bytes(*ov::json::parse(*raw))));
    // Both paths must answer as for an ordinary mismatch, giving no separate text for such keys.
    EXPECT_EQ(sync_with_key(*raw, k.hex), kInvalidSync);
    EXPECT_EQ(check(*raw, k.hex), kInvalidCheck);
  }
  EXPECT_FALSE(ov::verify_ed25519(std::string(32, '\0'), forged_signature(), "any manifest at all"));

  const std::string message = "any manifest at all";
  // S + L: the same point equation, refused as S is not below the group order.
  const std::string key = *ov::text::from_hex(ov::build_settings().manifest_public_key_hex);
  std::string sig = ov::test::sign_bytes(message);
  // The unchanged signature has to verify first, so that the refusal at the end can come from
  // nothing but the changed S.
  ASSERT_TRUE(ov::verify_ed25519(key, sig, message));
  // The group order L, little-endian; its last byte 10 is the 2^252 part.
  const std::string order =
      *ov::text::from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds L to S byte by byte from the lowest, as S takes bytes 32 to 63. For example f0 + ed = 1dd
  // stores dd and carries 1. S is below L, so the sum is under 2^254 and no carry is lost at the
  // end.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum =
        static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ov::verify_ed25519(key, sig, message));
}

using SyncGate = Fixture;

TEST_F(SyncGate, AppliesTheFloorAfterTheSignature) {
  // The first accepted sync for this pack, in an empty data directory, sets the floor that the
  // following steps rely on.
  EXPECT_EQ(sync(signed_manifest_text("", "1.21.0", "pack")), "");
  const auto floor_file = ov::modpack_floor_file(ctx, "pack");
  ASSERT_TRUE(floor_file);
  // The floor file holds the bare version, with no line break.
  EXPECT_EQ(*ov::test::read_file_text(*floor_file), "1.21.0");

  // Set after the first sync and in force to the end of the test; with it, a version below the
  // floor is refused.
  ov::test::ScopedEnv refuse(ov::kModpackFloorEnv, "1");
  // 1.20.5 is properly signed, so the refusal comes from the floor alone, and the text names both
  // the offered and the stored version.
  EXPECT_EQ(
      sync(signed_manifest_text("", "1.20.5", "pack")),
      "Synchronisation refusée (anti-rejeu) : la version proposée (1.20.5) est plus ancienne que la version "
      "maximale déjà installée (1.21.0).");
  // A bad signature never reaches the floor: the old version is refused for its signature.
  EXPECT_EQ(sync(replace_once(signed_manifest_text("", "1.20.5", "pack"), "\"Main\"", "\"Other\"")),
            kInvalidSync);
}

}  // namespace
