// The update signature: the three message forms against a signer writing its own JSON, the decoding and
// length faults, changed fields, unusable keys, and the signed minimum version.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/build_settings.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/hex.hpp"
#include "updater/signature.hpp"

namespace ov::updater {
namespace {

using test::SignedFields;
using test::UpdateForm;

// The fixtures must be signed with the private half of this build's key, or the rows expecting
// success fail.
const std::string& key() { return build_settings().update_public_key_hex; }

// Sends the descriptor through the real response parser, so null, absent and padded fields reach
// the verifier as they would from a server. It throws because a gtest ASSERT can't be used in a
// function that returns a value.
ServerUpdate read_descriptor(const nlohmann::json& d) {
  auto r = parse_server_update_response(nlohmann::json({{"data", d}}).dump());
  if (!r || !r->data) throw std::runtime_error("descriptor does not read: " + d.dump());
  return *r->data;
}

// There are three outcomes, not two. "unsigned" is no failure: the signature verified, but over a
// form that leaves out critical and minVersion.
std::string verdict_text(const Result<bool>& r) {
  if (!r) return r.error().text();
  return *r ? "signed" : "unsigned";
}

TEST(UpdateSignature, EachFormVerifiesOverItsInputs) {
  SignedFields unicode;
  // Quote, backslash, tab and é are characters that JSON writers may escape differently. The
  // verifier must rebuild the signer's exact bytes, or the signature fails.
  unicode.url = "https://cdn.ombrel-vale.test/a/b/Ombrel Vale é\t\"x\"\\.AppImage?q=1#f";
  unicode.version = "2.1.0-bêta";
  SignedFields plane;
  plane.critical = true;
  plane.min_version = "2.0.31";

  struct Input {
    const char* name;
    SignedFields fields;
    std::function<void(nlohmann::json&)> change;
  };
  // The changes are made after signing, so a row that still verifies shows what the verifier
  // tolerates: blanks around the signature, the hash and minVersion are trimmed before the message
  // is built. Extra signature entries are tolerated as well, even an empty object.
  const Input inputs[] = {
      {"as signed", SignedFields{}, [](nlohmann::json&) {}},
      {"blanks and line ends around the signature", SignedFields{},
       [](nlohmann::json& d) { d["signature"] = "\r\n " + d["signature"].get<std::string>() + " \n"; }},
      {"blanks around the hash", SignedFields{},
       [](nlohmann::json& d) { d["sha256"] = " \t" + d["sha256"].get<std::string>() + "\n"; }},
      {"non-ASCII, escapes and slashes in url and version", unicode, [](nlohmann::json&) {}},
      {"control plane, blanks around minVersion", plane, [](nlohmann::json& d) { d["minVersion"] = " 2.0.31\t"; }},
      {"three extra entries", SignedFields{},
       [](nlohmann::json& d) { d["signatures"] = {{{"keyId", "a"}, {"sig", "AAAA"}}, nlohmann::json::object(), {"x"}}; }},
  };
  // All 18 pairs of form and input must verify; the form alone decides whether the control plane
  // counts as signed.
  for (const UpdateForm form : {UpdateForm::V2, UpdateForm::Canonical, UpdateForm::Legacy}) {
    for (const Input& in : inputs) {
      // Built anew for each pair, so one row's change can't reach the next.
      nlohmann::json d = test::signed_descriptor(form, in.fields);
      in.change(d);
      EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())),
                form == UpdateForm::V2 ? "signed" : "unsigned")
          << static_cast<int>(form) << " " << in.name;
    }
  }
}

TEST(UpdateSignature, LogsTheFormThatVerifiedAndTheExtraEntries) {
  log::Capture capture;
  nlohmann::json d = test::signed_descriptor(UpdateForm::Legacy, SignedFields{});
  // Even empty objects count, so the log line below must say 3.
  d["signatures"] = {nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object()};
  // The assertion tests the Result and not the bool inside, which is false for this form.
  ASSERT_TRUE(verify_update_manifest(read_descriptor(d), key()));
  EXPECT_TRUE(capture.contains(log::Level::Info, "ombrel_vale_launcher_lib::updater",
                               "Update porte 3 signature(s) additionnelle(s) (parsing seul, non appliquées)."));
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Signature Ed25519 de l'update vérifiée avec succès (format legacy v0.7.8, "
                               "control-plane NON signé)."));
  // Without clearing, the earlier lines could satisfy the next checks.
  capture.clear();
  ASSERT_TRUE(verify_update_manifest(read_descriptor(test::signed_descriptor(UpdateForm::V2, SignedFields{})), key()));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "(format v2, control-plane signé)."));
  EXPECT_FALSE(capture.contains(log::Level::Info, "additionnelle"));
  capture.clear();
  ASSERT_TRUE(
      verify_update_manifest(read_descriptor(test::signed_descriptor(UpdateForm::Canonical, SignedFields{})), key()));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "(format canonique 3-champs, control-plane NON signé)."));
}

TEST(UpdateSignature, RefusalsHaveTheirTexts) {
  const std::string invalid = "Signature Ed25519 de l'update invalide. Mise à jour bloquée.";
  // The common starting point: each row changes one copy, so the refusal comes from that row's
  // change.
  const nlohmann::json good = test::signed_descriptor(UpdateForm::V2, SignedFields{});
  const std::string sig = good["signature"];
  // The raw signature is 64 bytes. The length rows cut it to 63 or extend it to 65 and encode it
  // again, so that base64 decoding succeeds and the length check has to refuse.
  const std::string raw = *text::base64_decode(sig);
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::string error;
  };
  // The order of checks shows in the first rows: with signature and hash both missing, the
  // signature is named. Blank text counts as absent. Only the ends are trimmed, so a line feed put
  // in after 40 characters is reported as symbol 10 at offset 40. The version is signed as sent,
  // so a leading blank breaks it. Changing critical or minVersion must not let a v2 signature pass
  // as one of the two older forms.
  const Case cases[] = {
      {"no signature, no hash", [](nlohmann::json& d) { d.erase("signature"); d.erase("sha256"); },
       "Mise à jour refusée : signature Ed25519 absente côté serveur."},
      {"blank signature, no hash", [](nlohmann::json& d) { d["signature"] = " \n\t"; d["sha256"] = nullptr; },
       "Mise à jour refusée : signature Ed25519 absente côté serveur."},
      {"blank hash", [](nlohmann::json& d) { d["sha256"] = "  "; },
       "Mise à jour refusée : SHA-256 absent — la signature ne couvrirait pas le binaire."},
      {"line break inside", [&](nlohmann::json& d) { d["signature"] = sig.substr(0, 40) + "\n" + sig.substr(40); },
       "Décodage signature update échoué: Invalid symbol 10, offset 40."},
      {"no padding", [&](nlohmann::json& d) { d["signature"] = sig.substr(0, sig.size() - 2); },
       "Décodage signature update échoué: Invalid padding"},
      {"63 bytes", [&](nlohmann::json& d) { d["signature"] = text::base64_encode(raw.substr(0, 63)); },
       "Signature update invalide: Invalid signature"},
      {"65 bytes", [&](nlohmann::json& d) { d["signature"] = text::base64_encode(raw + "x"); },
       "Signature update invalide: Invalid signature"},
      {"version changed", [](nlohmann::json& d) { d["version"] = "2.1.1"; }, invalid},
      {"version padded", [](nlohmann::json& d) { d["version"] = " 2.1.0"; }, invalid},
      {"url changed", [](nlohmann::json& d) { d["url"] = d["url"].get<std::string>() + "x"; }, invalid},
      {"hash changed", [](nlohmann::json& d) { d["sha256"] = std::string(64, 'b'); }, invalid},
      {"hash in upper case", [](nlohmann::json& d) { d["sha256"] = std::string(64, 'A'); }, invalid},
      {"critical set", [](nlohmann::json& d) { d["critical"] = true; }, invalid},
      {"minVersion added", [](nlohmann::json& d) { d["minVersion"] = "2.0.31"; }, invalid},
  };
  for (const Case& c : cases) {
    nlohmann::json d = good;
    c.change(d);
    EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())), c.error) << c.name;
  }
}

TEST(UpdateSignature, ControlPlaneValuesAsTheVerifierWritesThem) {
  // minVersion absent verifies when the signer wrote null; a signer's "" does not (the verifier writes null).
  EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(test::signed_descriptor(UpdateForm::V2, {})), key())),
            "signed");
  // An empty text is a value to the signer, unlike the default fields above, which carry no
  // minimum.
  SignedFields empty_min;
  empty_min.min_version = "";
  nlohmann::json d = test::signed_descriptor(UpdateForm::V2, empty_min);
  EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())),
            "Signature Ed25519 de l'update invalide. Mise à jour bloquée.");
  // critical null or absent is written as false.
  d = test::signed_descriptor(UpdateForm::V2, {});
  d["critical"] = nullptr;
  EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())), "signed");
  // The signature is the same as for the null case, so both spellings must lead to the same
  // message bytes.
  d.erase("critical");
  EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())), "signed");
  // critical true on a descriptor signed over the three-field form: verified, control plane unsigned.
  d = test::signed_descriptor(UpdateForm::Canonical, {}, {{"critical", true}, {"minVersion", "9.9"}});
  // The two added values lie outside the signature, and the false result tells the caller not to
  // act on them.
  EXPECT_EQ(verdict_text(verify_update_manifest(read_descriptor(d), key())), "unsigned");
}

TEST(UpdateSignature, MessagesMeetIndependentTools) {
  // Signed by openssl over bytes Python's json module wrote (make_signed_update.sh).
  const auto r = parse_server_update_response(test::read_file_text(test::update_fixture_path("signed_update.json")).value());
  ASSERT_TRUE(r && r->data);
  // The message is compared before the signature is verified, so a difference in JSON writing
  // shows up as such and not just as an invalid signature.
  EXPECT_EQ(update_message_v2(*r->data), test::read_file_text(test::update_fixture_path("signed_update.message")));
  EXPECT_EQ(verdict_text(verify_update_manifest(*r->data, key())), "signed");
}

TEST(UpdateSignature, AnUnusableKeyWarnsOncePerFormAndNeverPasses) {
  const ServerUpdate u = read_descriptor(test::signed_descriptor(UpdateForm::Legacy, {}));
  struct Case {
    std::string key;
    std::string warning;
  };
  // The first key has 64 characters but no hex digit at index 62. The second is valid hex but
  // gives 31 bytes instead of 32, so it fails one step later with another text.
  const Case cases[] = {
      {std::string(62, 'a') + "zz", "Clé publique update hex invalide ignorée: Invalid character 'z' at position 62"},
      {key().substr(0, 62), "Clé publique update invalide ignorée: Invalid public key"},
  };
  for (const Case& c : cases) {
    log::Capture capture;
    EXPECT_EQ(verdict_text(verify_update_manifest(u, c.key)),
              "Signature Ed25519 de l'update invalide. Mise à jour bloquée.");
    // Only warnings are counted, and each must carry the expected text; records of other levels
    // are ignored.
    int warnings = 0;
    for (const auto& rec : capture.records()) {
      if (rec.level == log::Level::Warn) {
        EXPECT_EQ(rec.message, c.warning);
        ++warnings;
      }
    }
    // One warning for each of the three message forms: an unusable key doesn't stop the verifier
    // from trying the next form, and the result is the general refusal.
    EXPECT_EQ(warnings, 3) << c.key;
  }
  // The production placeholder, all zeros, refuses every descriptor.
  EXPECT_FALSE(verify_update_manifest(u, std::string(64, '0')));
}

// Under a key of small order the signature R = B, S = 1 verifies for part of all messages (OpenSSL alone
// accepts it); the update key check refuses the key itself.
TEST(UpdateSignature, ASmallOrderKeyNeverVerifiesAForgery) {
  // R takes 32 bytes, then S follows in little-endian order: one byte 01 and 31 zero bytes, 64 in
  // all. Verification asks whether S·B = R + k·A. With R = B and S = 1 that leaves k·A = 0, which
  // holds when k is a multiple of the key's order.
  std::string forged = *text::from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  forged += '\x01';
  forged += std::string(31, '\0');
  // Calls OpenSSL directly, past the update's own key check. Ed25519 takes no separate digest,
  // hence the null arguments, and signs in one shot. The && chain stops at a null key or context,
  // and both free calls accept null.
  const auto openssl_verifies = [&](const std::string& key, const std::string& message) {
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(key.data()), key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = k && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(forged.data()), forged.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(k);
    return ok;
  };
  for (const std::string hex : {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                "0000000000000000000000000000000000000000000000000000000000000080",
                                "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                                "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"}) {
    SCOPED_TRACE(hex);
    std::optional<ServerUpdate> accepted;
    // The factor k is a hash over R, the key and the message, so another version number gives
    // another k. An order of at most 8 means that about one message in eight or more fits, which
    // makes 64 tries ample.
    for (int i = 0; i < 64 && !accepted; ++i) {
      SignedFields f;
      f.version = "2.1." + std::to_string(i);
      nlohmann::json d = test::signed_descriptor(UpdateForm::V2, f);
      // The fixture's signature is replaced; what counts is the message built from the other
      // fields.
      d["signature"] = text::base64_encode(forged);
      const ServerUpdate u = read_descriptor(d);
      if (openssl_verifies(*text::from_hex(hex), update_message_v2(u))) accepted = u;
    }
    // Without a forgery that OpenSSL accepts, the refusal below would say nothing about the key
    // check.
    ASSERT_TRUE(accepted) << "no forgery found for this key";
    // The same message, signature and key that OpenSSL has just accepted, so only the added key
    // check can refuse them.
    EXPECT_EQ(verdict_text(verify_update_manifest(*accepted, hex)),
              "Signature Ed25519 de l'update invalide. Mise à jour bloquée.");
  }
}

TEST(UpdateSignature, MinimumVersion) {
  // The other fields keep their defaults, as the check is about min_version alone.
  const auto with_min = [](std::optional<std::string> min) {
    ServerUpdate u;
    u.min_version = std::move(min);
    return u;
  };
  // The text shows the minimum trimmed: the row holds " 2.1 " and the message says 2.1.
  const std::string refusal =
      "Votre launcher (2.0.31) est trop ancien pour cette mise à jour sécurisée. Installez manuellement la "
      "version 2.1 ou plus récente.";
  struct Case {
    std::optional<std::string> min;
    const char* running;
    bool signed_plane;
    std::string error;  // "" passes
  };
  // Only a signed minimum that is comparable and higher refuses. A suffix is ignored, so
  // 2.0.31-rc2 equals 2.0.31 and passes; "latest" can't be compared and passes too. In the last
  // row the minimum is higher but unsigned, so it has no effect.
  const Case cases[] = {
      {" 2.1 ", "2.0.31", true, refusal},
      {"2.0.31-rc2", "2.0.31", true, ""},
      {"2.0.31", "2.0.31", true, ""},
      {"latest", "2.0.31", true, ""},
      {"2.1", " 2.0.31", true, ""},  // the running text is not trimmed: not comparable
      {std::nullopt, "2.0.31", true, ""},
      {"   ", "2.0.31", true, ""},
      {"2.1", "2.0.31", false, ""},
  };
  for (const Case& c : cases) {
    log::Capture capture;
    const Status s = check_min_version(with_min(c.min), c.running, c.signed_plane);
    EXPECT_EQ(s ? std::string() : s.error().text(), c.error) << c.min.value_or("(none)");
    // The warning must appear exactly when the control plane is unsigned. The text holds 2.1, the
    // minimum of the one such row; an unsigned row with another minimum would need its own text.
    EXPECT_EQ(capture.contains(log::Level::Warn, "minVersion=2.1 présent mais NON couvert par la signature → ignoré "
                                                 "(non appliqué)."),
              !c.signed_plane);
  }
}

}  // namespace
}  // namespace ov::updater
