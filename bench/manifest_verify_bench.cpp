// Reading, canonicalising and verifying a 5,000-file signed manifest, beside nlohmann::json::parse of the
// same text (target: no slower than the plain parse).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "figures.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/hex.hpp"
#include "trust/manifest.hpp"
#include "trust/signature.hpp"

namespace {

// Generates a manifest, signs its canonical bytes with a key made for this run and puts the
// signature where the @SIG@ mark stood. After one verification has been checked, it takes medians
// of the plain parse, of the whole verification and of its stages on the same content. The exit
// status is 0 when verification is no slower than the plain parse, 2 when it is slower and 1 when
// the manifest does not verify.
constexpr int kFiles = 5000;
constexpr int kRounds = 25;

std::string make_manifest_text() {
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    if (i) files += ",\n    ";
    std::string sha(64, '0');
    // Only the shape of a hash is needed, as no file stands behind it. File 1 starts with 7, 4, 1,
    // from 7, 20 and 33 modulo 16; files 16 apart get the same digits.
    for (int k = 0; k < 64; ++k) sha[k] = "0123456789abcdef"[(i * 7 + k * 13) % 16];
    // Doubled braces come out as single ones, and the numbered fields let the index and the hash
    // appear more than once.
    files += fmt::format(R"({{"path": "mods/library-{0:05d}/component-{0}-neoforge.jar", "sha256": "{1}", )"
                         R"("size": {2}, "url": "https://cdn.ombrel-vale.test/f/{1}/component-{0}.jar", )"
                         R"("platforms": ["linux-x64"]}})",
                         i, sha, 1000 + i * 977);
  }
  return R"({"id": "main", "slug": "ombrel-vale", "name": "Ombrel Vale \u2014 \u00c9t\u00e9", "version": "1.21.0",
  "channel": "stable", "description": "Pack principal", "baseUrl": "https://cdn.ombrel-vale.test/packs/main",
  "minecraft": {"version": "1.21.1", "versionId": "1.21.1"},
  "modLoader": {"type": "neoforge", "version": "21.1.77", "versionId": "neoforge-21.1.77"},
  "java": {"major": 21}, "server": {"host": "play.ombrel-vale-mc.test", "port": 25565, "dynamic": false},
  "launch": {"minMemoryMb": 2048, "maxMemoryMb": 8192, "jvmArgs": ["-XX:+UseG1GC"], "gameArgs": [],
             "versionId": "neoforge-21.1.77", "mainClass": null},
  "pack": {"label": "Principal", "expectedModsCount": 5000, "sourceAvailable": true, "warnings": []},
  "files": [
    )" + files +
         R"(],
  "generatedAt": "2026-01-15T10:00:00.000Z", "updatedAt": "2026-01-15T10:00:00.000Z",
  "signature": "@SIG@", "signatures": [], "requireSignature": true})";
}

// A fresh key pair: the public key as hex, and the signature of `message` in Base64.
std::pair<std::string, std::string> sign(const std::string& message) {
  // Must start as null, which tells the key generation to allocate the key itself.
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  unsigned char pub[32];
  std::size_t pub_len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &pub_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call
  // instead of through updates.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  // Only the public key and the signature leave the function; the private key ends here.
  EVP_PKEY_free(key);
  return {ov::text::to_hex_lower(pub, pub_len),
          ov::text::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), sig_len))};
}

// One untimed call comes first. Of the 25 sorted times, index 12 is the true middle.
double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  run();  // warm-up
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  std::string text = make_manifest_text();
  // Signed while the mark is still in the text, so the result holds only if the canonical form
  // does not depend on the signature's value.
  const std::string canonical = *ov::canonical_manifest_bytes(*ov::json::parse(text));
  const auto [key_hex, signature] = sign(canonical);
  // Replaces the five characters of the mark. Base64 has no character that JSON would need
  // escaped.
  text.replace(text.find("@SIG@"), 5, signature);
  // Checked once before timing, so that a quick rejection is not measured as a verification.
  if (auto checked = ov::verify_manifest_signature(text, key_hex);
      !checked || checked->files.size() != kFiles) {
    std::fprintf(stderr, "the benchmark manifest does not verify\n");
    return 1;
  }

  // The parsed document is also destroyed inside the timed call, as are the discarded results in
  // the measurements below.
  const double plain = median_ms([&] { auto doc = nlohmann::json::parse(text); (void)doc; });
  const double ours = median_ms([&] { (void)ov::verify_manifest_signature(text, key_hex); });
  const double parse = median_ms([&] { (void)ov::json::parse(text); });
  // Parsed outside the timed call, so the next figure is the writer's alone. The key and signature
  // are decoded ahead of the Ed25519 figure for the same reason.
  const ov::json::Value value = *ov::json::parse(text);
  const double write = median_ms([&] { (void)ov::json::write_compact(value); });
  const double record = median_ms([&] { (void)ov::deserialize_modpack_manifest(text); });
  const std::string key = *ov::text::from_hex(key_hex);
  const std::string sig = *ov::text::base64_decode(signature);
  const double ed25519 = median_ms([&] { (void)ov::verify_ed25519(key, sig, canonical); });

  fmt::print("manifest: {} files, {} bytes ({} canonical)\n", kFiles, text.size(), canonical.size());
  fmt::print("nlohmann::json::parse          {:8.2f} ms\n", plain);
  fmt::print("verify_manifest_signature      {:8.2f} ms   ratio {:.2f} (target <= 1.0); {}\n", ours,
             ours / plain, ov::bench::load_text());
  // Each stage is timed in runs of its own, so these figures need not add up to the total.
  fmt::print("  of which: generic parse      {:8.2f} ms\n", parse);
  fmt::print("            canonical writer   {:8.2f} ms\n", write);
  fmt::print("            record from text   {:8.2f} ms\n", record);
  fmt::print("            Ed25519 verify     {:8.2f} ms\n", ed25519);
  return ours / plain <= 1.0 ? 0 : 2;
}
