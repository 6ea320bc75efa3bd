// The download of a missing asset index: host check, its own client, status, SHA-1 and the atomic write.
#include "launch/asset_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <span>

#include <openssl/evp.h>

#include "app/build_settings.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/http/trusted_hosts.hpp"
#include "platform/http/url.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"

namespace ov::launch {
namespace {

const std::string kAssetIndexLog = log::module_target("launch::orchestrator");

// The three parts of the table: the maker's hosts, the Forge Maven host, the publisher's hosts.
bool host_allowed(const http::Url& url) {
  // The slices go by position: entries 0 to 3, then 4, then 5 to 7. The list must hold at least 8
  // hosts in that order, since subspan past the end is undefined; a host added in the middle would
  // shift the later groups.
  const std::span<const std::string> hosts = http::trusted_hosts();
  return http::is_allowed_https_url(url, hosts.subspan(0, 4), 4) ||
         http::is_allowed_https_url(url, hosts.subspan(4, 1), 1) ||
         http::is_allowed_https_url(url, hosts.subspan(5, 3), 3);
}

std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For SHA-1 len comes back as 20, which gives 40 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
  return text::to_hex_lower(digest, len);
}

std::string user_agent() {
  std::string name = build_settings().product_name;
  // A space would end the product token in a User-Agent header, so "My App" with version 1.2 is
  // sent as "MyApp/1.2".
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name + "/" + build_settings().version;
}

}  // namespace

Status download_asset_index(const std::filesystem::path& index_path, const nlohmann::json& version) {
  struct stat st {};
  // A file already at the path is accepted as it is, without a hash check. Any stat failure, not
  // just a missing file, goes on to the download.
  if (::stat(index_path.c_str(), &st) == 0) return {};
  if (!version.is_object()) return {};
  const auto index = version.find("assetIndex");
  if (index == version.end() || !index->is_object() || index->empty()) return {};
  const auto url_member = index->find("url");
  // An absent or non-string url counts as nothing to fetch, and the type test keeps get from
  // throwing.
  if (url_member == index->end() || !url_member->is_string()) return {};
  const std::string url_text = url_member->get<std::string>();

  const std::string refused = "Hôte non autorisé pour l'index des assets — téléchargement refusé: " + url_text;
  auto url = http::Url::parse(url_text);
  // An address that does not parse gets the same refusal as a foreign host, before any directory
  // is made or request sent.
  if (!url || !host_allowed(*url)) return fail(refused);

  std::string expected;
  // A missing, non-string or blank sha1 leaves expected empty, which later selects the warning
  // instead of the comparison.
  if (const auto sha1 = index->find("sha1"); sha1 != index->end() && sha1->is_string())
    expected = std::string(text::trim(sha1->get_ref<const std::string&>()));

  if (auto parent = fs::parent_of(index_path)) {
    if (auto made = fs::create_dir_all(*parent); !made)
      return fail(made.error().context("mkdir indexes dir: " + fs::path_to_lossy(*parent)));
  }

  http::ClientConfig config;
  config.total_timeout = std::chrono::seconds(30);
  config.user_agent = user_agent();
  auto client = http::Client::create(std::move(config));
  if (!client) return fail(client.error().context("construction du client HTTP de l'index des assets"));

  std::string body;
  http::Request request;
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    // Judging the status at the head stops an error page from being collected as an index.
    if (head.status < 200 || head.status > 299)
      return fail("HTTP " + http::status_text(head.status) + " fetching assets index from " + url_text);
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // Testing before the append keeps body within the limit; exactly 67108864 bytes still pass,
    // one more aborts the transfer.
    if (body.size() + piece.size() > kAssetIndexMaxBytes)
      return fail(Error("index des assets de plus de " + std::to_string(kAssetIndexMaxBytes) + " octets")
                      .context("read body from " + url_text));
    body.append(piece);
    return {};
  };
  auto response = (*client)->send(*url, std::move(request));
  if (!response) {
    const http::Failure& failure = response.error();
    // An error made by one of the two callbacks already names its cause and the url, so it is
    // returned without further context.
    if (failure.kind == http::Failure::Kind::Aborted && failure.caller_error) return fail(*failure.caller_error);
    const Error cause(http::failure_text(failure));
    return fail(cause.context((failure.head_received ? "read body from " : "GET ") + url_text));
  }

  if (expected.empty()) {
    log::warn(
        kAssetIndexLog,
        "assetIndex.sha1 absent du version JSON — index accepté sur la seule foi de l'hôte allowlisté ({}).",
        url_text);
  } else {
    const std::string computed = sha1_hex(body);
    // The computed digest is lower case while the JSON may spell its own in capitals, hence the
    // comparison without case.
    if (!text::equals_ignoring_ascii_case(computed, expected))
      return fail("SHA-1 de l'index des assets invalide (attendu " + expected + ", obtenu " + computed + ")" +
                  " — index rejeté (" + url_text + ")");
  }

  // The write comes after the hash check because a later call accepts whatever file it finds at
  // this path.
  if (auto written = write_file_if_changed_atomic(index_path, body); !written)
    return fail(written.error().context("write " + fs::path_to_lossy(index_path)));
  log::info(kAssetIndexLog, "Assets index téléchargé: {}", fs::path_to_lossy(index_path));
  return {};
}

}  // namespace ov::launch
