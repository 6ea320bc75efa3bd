// The update package download against the loopback update hosts: the private folder, the size cap announced
// and streamed, completeness, placeholder and mismatching digests, the second signature pass, and what each
// refusal leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/context.hpp"
#include "files/file_hash.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/package_download.hpp"

namespace ov::updater {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::SignedFields;
using test::UpdateForm;

// The hash function reads a file, so the bytes go to disk first. The scratch file is overwritten
// at each use and stays outside the download folder, which is checked for being empty.
std::string sha256_hex(std::string_view bytes, const stdfs::path& scratch) {
  test::write_file(scratch, bytes);
  return *sha256_file_hex(scratch);
}

// Tests describe a package with descriptor(), set the server's reply with route() and read the
// outcome as text from error_of(). The served bytes and the digest in the descriptor are chosen
// separately, so either can be made wrong alone.
class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() : payload_(5000, 'p') {
    // The letters repeat every 26 bytes, so a lost or swapped block of a usual size changes the
    // contents as well as the digest.
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>('a' + i % 26);
    server_.write_file("releases/Ombrel%20Vale.AppImage", payload_);
    // Has to follow the loop above, since the digest is that of the finished payload.
    digest_ = sha256_hex(payload_, tmp_.path() / "scratch");
    client_ = *build_update_install_client();
  }

  // A descriptor for `path` on the download host, signed over the current form.
  ServerUpdate descriptor(const std::string& path, std::optional<std::string> sha256 = std::nullopt,
                          std::uint64_t size = 0, bool break_signature = false) {
    SignedFields f;
    f.url = test::HttpsStandIn::url("cdn.ombrel-vale.test", path);
    f.sha256 = sha256.value_or(digest_);
    // The size is laid over the signed descriptor, and packages with sizes of 0 and 100 still
    // pass, so the signature does not cover it. The cases can therefore vary the size without
    // breaking the signature.
    json d = test::signed_descriptor(UpdateForm::V2, f, {{"size", size}});
    // The version is a signed field, so changing it afterwards spoils the signature and leaves the
    // url and the digest good.
    if (break_signature) d["version"] = "9.9.9";
    auto r = parse_server_update_response(json({{"data", d}}).dump());
    return *r->data;
  }
  void route(json r) { server_.set_routes(json::array({std::move(r)})); }
  // A success comes back as "saved" and the path, so one string comparison covers both outcomes.
  // The cap is a parameter so that a few thousand bytes can go past it.
  std::string error_of(const ServerUpdate& u, std::uint64_t cap = MAX_UPDATE_DOWNLOAD_BYTES) {
    auto r = download_update_package(ctx_, *client_, u, cap);
    return r ? "saved " + r->string() : r.error().text();
  }
  stdfs::path dir() const { return *update_download_dir(ctx_); }
  // A missing folder does not count as empty: a refused download must still have created it.
  bool dir_empty() const { return stdfs::is_directory(dir()) && stdfs::is_empty(dir()); }

  test::HttpsStandIn server_;
  test::TempDir tmp_;
  Context ctx_{build_settings(), {.data_dir = tmp_.path() / "data"}};
  std::shared_ptr<http::Client> client_;
  std::string payload_;
  std::string digest_;
};

TEST_F(UpdateDownload, SavesAVerifiedPackageInAPrivateFolder) {
  // Leftovers of an earlier run go; a link planted at the folder's name is removed, not followed.
  const stdfs::path elsewhere = tmp_.path() / "elsewhere";
  test::write_file(elsewhere / "keep.txt", "keep");
  stdfs::create_directories(dir().parent_path());
  // The parent has to exist before the link can be made. A downloader that followed this link
  // would clear or fill the folder holding keep.txt.
  stdfs::create_directory_symlink(elsewhere, dir());

  auto saved = download_update_package(ctx_, *client_, descriptor("/releases/Ombrel%20Vale.AppImage"));
  ASSERT_TRUE(saved) << saved.error().text();
  // The %20 of the url becomes a blank in the file name.
  EXPECT_EQ(*saved, dir() / "Ombrel Vale.AppImage");
  EXPECT_EQ(test::read_file(*saved), payload_);
  EXPECT_EQ(test::read_file(elsewhere / "keep.txt"), "keep");
  // lstat does not follow links, so S_ISDIR fails if the planted link is still there. Mode 0700
  // keeps other users out of the folder.
  struct stat st {};
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An upper-case expected digest matches; the earlier file is gone before the next download.
  test::write_file(dir() / "stale.bin", "old");
  std::string upper_digest = digest_;
  // toupper is undefined for negative values, hence the cast to unsigned char; digits come through
  // unchanged.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  saved = download_update_package(ctx_, *client_, descriptor("/releases/Ombrel%20Vale.AppImage", upper_digest));
  ASSERT_TRUE(saved) << saved.error().text();
  // The folder is cleared at the start of a download, so a file from an earlier one cannot be
  // mistaken for the new package.
  EXPECT_FALSE(test::entry_exists(dir() / "stale.bin"));
}

TEST_F(UpdateDownload, SizeCapAnnouncedAndStreamed) {
  const auto u = descriptor("/pkg");
  // Announced above the cap: refused at the head, before the file exists.
  route({{"path", "/pkg"}, {"action", "stream"}, {"body", "x"}, {"content_length", (1ull << 30) + 1}});
  // The announced length is one byte over 1073741824, and the body is a single byte, so the
  // refusal can rest on nothing but the announcement.
  EXPECT_EQ(error_of(u), "Mise à jour refusée : taille annoncée (1073741825 octets) au-delà du plafond de "
                         "sécurité (1073741824 octets).");
  EXPECT_TRUE(dir_empty());
  // Exactly the cap announced passes the head; the short body then breaks the stream, the partial file stays.
  route({{"path", "/pkg"}, {"action", "stream"}, {"body", "x"}, {"content_length", 1ull << 30}});
  EXPECT_EQ(error_of(u).rfind("Stream: ", 0), 0u);
  // A broken transfer leaves its partial file, unlike the refusals around it, which leave the
  // folder empty. The next download clears it.
  EXPECT_EQ(test::read_file(dir() / "pkg"), "x");
  // Unannounced past a small cap: refused after the transfer, nothing left.
  route({{"path", "/pkg"}, {"action", "stream"}, {"body", payload_}});
  // 5000 bytes against a cap of 4999: a single byte too many is enough.
  EXPECT_EQ(error_of(u, 4999), "Mise à jour refusée : le téléchargement dépasse le plafond de sécurité (4999 "
                               "octets). Fichier temporaire supprimé.");
  EXPECT_TRUE(dir_empty());
  // The same 5000 bytes with a cap of 5000 are saved, so the cap itself is still allowed.
  const auto exact = download_update_package(ctx_, *client_, u, 5000);
  EXPECT_TRUE(exact) << exact.error().text();
}

TEST_F(UpdateDownload, CompletenessDigestAndSignatureRefusals) {
  const std::string short_body = payload_.substr(0, 99);
  // An empty error means that the package is saved. file_left tells whether it is on disk
  // afterwards, which in these rows is so for the success alone.
  struct Case {
    const char* name;
    json route;
    ServerUpdate update;
    std::string error;
    bool file_left;
  };
  // The served body is the text of the error page, so the digest obtained is that of "not found",
  // while the expected one belongs to the payload. An HTTP error status is caught by the digest
  // and not by the status itself.
  const std::string mismatch_404 = "Somme de contrôle invalide.\nAttendu: " + digest_ +
                                   "\nObtenu:  " + sha256_hex("not found", tmp_.path() / "s2");
  // A streamed body has no announced length, so 99 bytes are measured against the descriptor's
  // size of 100; a plain response announces 99, and the size is ignored. A_REMPLIR counts as a
  // placeholder with blanks before it and words after it, and "placeholder" in any case but as the
  // whole text: "placeholders" goes on to the comparison and fails there.
  const Case cases[] = {
      {"99 of 100 unannounced", {{"path", "/pkg"}, {"action", "stream"}, {"body", short_body}},
       descriptor("/pkg", sha256_hex(short_body, tmp_.path() / "s1"), 100),
       "Téléchargement incomplet: 99/100 octets", false},
      {"an announced length wins over size",
       {{"path", "/pkg"}, {"action", "respond"}, {"body", short_body}},
       descriptor("/pkg", sha256_hex(short_body, tmp_.path() / "s1"), 100), "", true},
      {"placeholder digest", {{"path", "/pkg"}, {"action", "stream"}, {"body", payload_}},
       descriptor("/pkg", "  A_REMPLIR plus tard"), "Mise à jour refusée : SHA-256 absent ou placeholder côté serveur.",
       false},
      {"placeholder word", {{"path", "/pkg"}, {"action", "stream"}, {"body", payload_}},
       descriptor("/pkg", "PlaceHolder"), "Mise à jour refusée : SHA-256 absent ou placeholder côté serveur.", false},
      {"placeholders is only a mismatch", {{"path", "/pkg"}, {"action", "stream"}, {"body", payload_}},
       descriptor("/pkg", "placeholders"),
       "Somme de contrôle invalide.\nAttendu: placeholders\nObtenu:  " + digest_, false},
      {"a 404 page is saved and refused", {{"path", "/pkg"}, {"action", "respond"}, {"status", 404}, {"body", "not found"}},
       descriptor("/pkg"), mismatch_404, false},
      {"bad signature after a matching digest", {{"path", "/pkg"}, {"action", "stream"}, {"body", payload_}},
       descriptor("/pkg", std::nullopt, 0, true), "Signature Ed25519 de l'update invalide. Mise à jour bloquée.",
       false},
  };
  for (const Case& c : cases) {
    route(c.route);
    const std::string got = error_of(c.update);
    if (c.error.empty()) {
      EXPECT_EQ(got, "saved " + (dir() / "pkg").string()) << c.name;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
    // The rows share one file name. Each download clears the folder first, so what is found here
    // comes from the current row.
    EXPECT_EQ(test::entry_exists(dir() / "pkg"), c.file_left) << c.name;
  }
}

TEST_F(UpdateDownload, TransportFailuresAndRedirects) {
  const std::string target = test::HttpsStandIn::url("ombrel-vale.test", "/releases/Ombrel%20Vale.AppImage");
  // Five redirects across two allowed hosts are followed to the package, while the chain of six
  // further down is refused, which puts the limit at five.
  const std::string first = server_.add_redirect_chain({"cdn.ombrel-vale.test", "api.ombrel-vale.test"}, "/hop", 5, target);
  SignedFields f;
  f.url = first;
  f.sha256 = digest_;
  auto r = parse_server_update_response(json({{"data", test::signed_descriptor(UpdateForm::V2, f)}}).dump());
  auto saved = download_update_package(ctx_, *client_, *r->data);
  EXPECT_TRUE(saved) << saved.error().text();
  // The name is taken from the signed url, whose last part is "0", and not from the address the
  // redirects end at. value_or keeps a failed download from being dereferenced.
  EXPECT_EQ(saved.value_or(stdfs::path()).filename(), "0");

  // Drops the first chain, so the second one is built on an empty set of routes.
  server_.set_routes(json::array());
  const std::string six = server_.add_redirect_chain({"cdn.ombrel-vale.test"}, "/six", 6, target);
  f.url = six;
  r = parse_server_update_response(json({{"data", test::signed_descriptor(UpdateForm::V2, f)}}).dump());
  const std::string too_many = error_of(*r->data);
  EXPECT_EQ(too_many.rfind("Téléchargement échoué: ", 0), 0u) << too_many;
  EXPECT_NE(too_many.find("trop de redirections pendant la mise à jour"), std::string::npos) << too_many;

  // One address has the wrong host over https and the other an allowed host over plain http, so
  // both parts of the rule are tried separately.
  for (const char* away : {"https://maven.forge.test/x", "http://cdn.ombrel-vale.test/x"}) {
    route({{"path", "/away"}, {"action", "redirect"}, {"location", away}});
    const std::string text = error_of(descriptor("/away"));
    EXPECT_NE(text.find("redirection de mise à jour hors des domaines autorisés"), std::string::npos) << text;
    // The redirect is refused before anything is written, so no partial file is left.
    EXPECT_TRUE(dir_empty());
  }
}

}  // namespace
}  // namespace ov::updater
