/*
 * Obtains Java 21 by asking two vendors in turn for an archive's address, SHA-256 and size, then
 * handing each answer to the download and install steps. Each resolver builds a query, fetches
 * JSON through api_get, reads it into records described by the field tables, and lets the first
 * matching entry decide. auto_download_java drives the chain: ordinary failures are collected and
 * the next vendor is tried, a fatal one ends it at once. The combined failure text is returned
 * only when both vendors have failed.
 */
#include "java_runtime/provider_chain.hpp"

#include <memory>

#include <fmt/core.h>

#include "app/build_settings.hpp"
#include "java_runtime/vendor_settings.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/http/url.hpp"
#include "platform/log/log.hpp"
#include "platform/text/hex.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;
using json::field;
using json::Presence;

const std::string kProviderChainLog = log::module_target("java_runtime");

constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "x64";
// The Azul query spells the same processor differently from kArch, so the two constants must
// change together.
constexpr std::string_view kAzulArch = "x86_64";
// These sizes are used when a vendor's answer has none. They then travel on to the download and
// the progress events like a reported size.
constexpr std::uint64_t kAdoptiumDefaultSize = 180000000;
constexpr std::uint64_t kAzulDefaultSize = 220000000;
constexpr std::size_t kMaxApiBody = 8 << 20;

// Link and checksum may be absent here because resolve_adoptium_archive tests for them itself and
// can then say exactly which one is missing.
constexpr json::Field<AdoptiumPackage> kPackageFields[] = {
    field<&AdoptiumPackage::link>("link", Presence::Optional),
    field<&AdoptiumPackage::checksum>("checksum", Presence::Optional),
    field<&AdoptiumPackage::size>("size", Presence::Optional),
};
constexpr json::Field<AdoptiumBinary> kBinaryFields[] = {
    field<&AdoptiumBinary::package>("package", Presence::Required),
    field<&AdoptiumBinary::architecture>("architecture", Presence::Required),
    field<&AdoptiumBinary::os>("os", Presence::Required),
    field<&AdoptiumBinary::image_type>("image_type", Presence::Required),
};
constexpr json::Field<AdoptiumAsset> kAssetFields[] = {
    field<&AdoptiumAsset::binary>("binary", Presence::Required),
};
// The java_version list may end up empty, which resolve_azul_archive checks before it reads the
// first number.
constexpr json::Field<AzulPackage> kAzulFields[] = {
    field<&AzulPackage::download_url>("download_url", Presence::Required),
    field<&AzulPackage::name>("name", Presence::Required),
    field<&AzulPackage::java_version>("java_version", Presence::Default),
    field<&AzulPackage::sha256_hash>("sha256_hash", Presence::Optional),
    field<&AzulPackage::size>("size", Presence::Optional),
};
// Each spec ties a record's name to its field table. They have static lifetime, so the references
// returned by record_spec stay valid.
constexpr json::RecordSpec<AdoptiumPackage> kPackageSpec{"AdoptiumPackage", kPackageFields};
constexpr json::RecordSpec<AdoptiumBinary> kBinarySpec{"AdoptiumBinary", kBinaryFields};
constexpr json::RecordSpec<AdoptiumAsset> kAssetSpec{"AdoptiumAsset", kAssetFields};
constexpr json::RecordSpec<AzulPackage> kAzulSpec{"AzulPackage", kAzulFields};

bool is_sha256_text(std::string_view s) {
  // SHA-256 has 32 bytes, two hex digits each. Only the shape is checked here; the comparison with
  // the file belongs to the download step.
  if (s.size() != 64) return false;
  for (char c : s) {
    if (text::hex_digit_value(c) < 0) return false;
  }
  return true;
}

// The body is kept whatever the status is, so each caller must test the status before parsing.
struct ApiAnswer {
  int status = 0;
  std::string body;
};

// One GET through a client of its own: 15 s in all, no user agent, redirects to https only, 8 MiB at most.
Result<ApiAnswer> api_get(const std::string& url_text, std::string_view unavailable) {
  http::ClientConfig config;
  config.total_timeout = std::chrono::seconds(15);
  config.redirect_policy = java_vendor_redirects;
  Result<std::shared_ptr<http::Client>> client = http::Client::create(std::move(config));
  if (!client) return fail("Failed to create HTTP client: " + client.error().text());
  Result<http::Url> url = http::Url::parse(url_text);
  if (!url) return fail(std::string(unavailable) + url.error().text());
  // Both callbacks below capture this object by reference, so it has to outlive the send call.
  ApiAnswer answer;
  http::Request request;
  // An error status is recorded and let through, so that the resolver can name it in its own
  // message.
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    answer.status = head.status;
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // The test precedes the append, so the body never grows past the cap: with 8388600 bytes held,
    // a piece of 8 is accepted and a piece of 9 is refused.
    if (answer.body.size() + piece.size() > kMaxApiBody) return fail("response larger than 8 MiB");
    answer.body.append(piece);
    return {};
  };
  http::HttpResult<http::Response> got = (*client)->send(*url, std::move(request));
  if (!got) return fail(std::string(unavailable) + http::failure_text(got.error()));
  return answer;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

// The empty tag carries only a type, so a spec can be chosen by overload without an object of the
// record. Argument-dependent lookup reaches these functions through the tag's template argument.
const json::RecordSpec<AdoptiumPackage>& record_spec(std::type_identity<AdoptiumPackage>) { return kPackageSpec; }
const json::RecordSpec<AdoptiumBinary>& record_spec(std::type_identity<AdoptiumBinary>) { return kBinarySpec; }
const json::RecordSpec<AdoptiumAsset>& record_spec(std::type_identity<AdoptiumAsset>) { return kAssetSpec; }
const json::RecordSpec<AzulPackage>& record_spec(std::type_identity<AzulPackage>) { return kAzulSpec; }

std::string adoptium_assets_url(const BuildSettings& /*settings*/, std::string_view os, std::string_view arch) {
  // The placeholders take the base, then arch, then os, which is not the order of the parameters.
  return fmt::format(
      "{}/v3/assets/latest/21/hotspot?architecture={}&heap_size=normal&image_type=jdk&jvm_impl=hotspot&os={}"
      "&page_size=1&project=jdk&release_type=ga&vendor=eclipse",
      java_vendor_settings().adoptium_api_base, arch, os);
}

std::string azul_packages_url(const BuildSettings& /*settings*/) {
  // The %2C is an encoded comma: the query names two fields, the checksum and the size. The
  // resolver refuses an archive whose checksum is missing.
  return fmt::format(
      "{}/metadata/v1/zulu/packages/?java_version=21&os={}&arch={}&archive_type=tar.gz&java_package_type=jdk"
      "&latest=true&release_status=ga&availability_types=CA&javafx_bundled=false&include_fields=sha256_hash%2Csize",
      java_vendor_settings().azul_api_base, kOs, kAzulArch);
}

Result<ResolvedJavaArchive> resolve_adoptium_archive(const BuildSettings& settings, std::string_view os,
                                                     std::string_view arch) {
  const ApiAnswer answer = OV_TRY(api_get(adoptium_assets_url(settings, os, arch), "Adoptium API unavailable: "));
  // The status comes before the parse because an error page need not hold the expected JSON, and a
  // parse error would hide the real cause.
  if (answer.status < 200 || answer.status > 299) {
    return fail("Adoptium API returned status " + http::status_text(answer.status));
  }
  Result<std::vector<AdoptiumAsset>> assets = json::read_text<std::vector<AdoptiumAsset>>(answer.body);
  if (!assets) return fail("Failed to parse Adoptium API response: " + assets.error().text());
  const std::string where = fmt::format("{}/{}", os, arch);
  for (const AdoptiumAsset& asset : *assets) {
    const AdoptiumBinary& b = asset.binary;
    // The query already asks for these values, but the answer is matched again. The first match
    // decides: if its link or checksum is unusable, the search ends in a failure and later entries
    // are not tried.
    if (b.os != os || b.architecture != arch || b.image_type != "jdk") continue;
    const AdoptiumPackage& p = b.package;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is case-sensitive.
    if (!p.link || p.link->rfind("https://", 0) != 0) {
      return fail("Adoptium provided no secure JDK download URL for " + where);
    }
    if (!p.checksum) {
      return fail("Adoptium provided no SHA-256 checksum for " + where + "; refusing unverified download");
    }
    if (!is_sha256_text(*p.checksum)) {
      return fail("Adoptium provided an invalid SHA-256 checksum for " + where + "; refusing unverified download");
    }
    return ResolvedJavaArchive{*p.link, *p.checksum, p.size.value_or(kAdoptiumDefaultSize)};
  }
  return fail("Adoptium provided no verified JDK 21 archive for " + where);
}

Result<ResolvedJavaArchive> resolve_azul_archive(const BuildSettings& settings) {
  const ApiAnswer answer = OV_TRY(api_get(azul_packages_url(settings), "Azul metadata API unavailable: "));
  if (answer.status < 200 || answer.status > 299) {
    return fail("Azul metadata API returned status " + http::status_text(answer.status));
  }
  Result<std::vector<AzulPackage>> packages = json::read_text<std::vector<AzulPackage>>(answer.body);
  if (!packages) return fail("Failed to parse Azul metadata response: " + packages.error().text());
  for (const AzulPackage& p : *packages) {
    // A name with "-ca-jdk21.0.1-linux_x64" passes, while "-ca-jdk21.0.1-linux_musl_x64" is
    // skipped. The empty test must stay ahead of front(), which needs at least one element.
    if (!contains(p.name, "-ca-jdk21") || contains(p.name, "-crac-") || contains(p.name, "-fx-") ||
        contains(p.name, "_musl_") || p.java_version.empty() || p.java_version.front() != 21) {
      continue;
    }
    Result<http::Url> url = http::Url::parse(p.download_url);
    if (!url) return fail("Azul provided an invalid download URL: " + url.error().text());
    // The parsed host is compared as a whole, so a longer name that merely begins with the
    // expected one is refused. A mismatch fails the vendor instead of moving on to the next
    // package.
    if (url->scheme() != "https" || url->host() != java_vendor_settings().azul_download_host) {
      return fail("Azul provided an untrusted JDK download URL");
    }
    if (!p.sha256_hash) return fail("Azul provided no SHA-256 checksum; refusing unverified download");
    if (!is_sha256_text(*p.sha256_hash)) {
      return fail("Azul provided an invalid SHA-256 checksum; refusing unverified download");
    }
    return ResolvedJavaArchive{p.download_url, *p.sha256_hash, p.size.value_or(kAzulDefaultSize)};
  }
  return fail("Azul provided no verified standard JDK 21 archive");
}

Result<JavaInstallResult> auto_download_java(const BuildSettings& settings, const ProgressEmitter& emit,
                                             const fsys::path& target, const ChainSeams& seams) {
  log::info(kProviderChainLog, "Java auto-download: target_dir={}", fs::path_to_lossy(target));
  log::info(kProviderChainLog, "Detected OS: {}, arch: {}", kOs, kArch);
  const std::optional<fsys::path> parent = fs::parent_of(target);
  // The cache lies beside the target, not inside it, so setting the old runtime aside does not
  // carry the archive away.
  const fsys::path cache = (parent && !parent->empty() ? *parent : target) / "cache";
  if (Status made = fs::create_dir_all(cache); !made) return fail("Cannot create cache dir: " + made.error().text());
  // Both vendors use this one file name, jdk-21-linux-x64.tar.gz, so their attempts have to run
  // one after the other.
  const fsys::path archive = cache / fmt::format("jdk-21-{}-{}.tar.gz", kOs, kArch);
  std::vector<std::string> failures;
  failures.reserve(2);

  // The list order is the order of preference.
  for (const std::string_view name : {kAdoptiumName, kAzulName}) {
    const std::string provider(name);
    Result<ResolvedJavaArchive> resolved =
        name == kAdoptiumName ? resolve_adoptium_archive(settings, kOs, kArch) : resolve_azul_archive(settings);
    if (!resolved) {
      const std::string entry = provider + ": " + resolved.error().text();
      log::warn(kProviderChainLog, "{}", entry);
      // A failed lookup is never fatal: nothing has been downloaded yet, and the other vendor may
      // still answer.
      failures.push_back(entry);
      continue;
    }
    log::info(kProviderChainLog, "Trying provider: {}", provider);
    log::info(kProviderChainLog, "Download URL: {}", resolved->url);
    // The resolver hands over text, and for Adoptium only its prefix was checked, so parsing can
    // still fail here.
    Result<http::Url> url = http::Url::parse(resolved->url);
    if (!url) {
      const std::string entry = provider + ": Download failed (" + provider + "): " + url.error().text();
      log::error(kProviderChainLog, "{}", entry);
      failures.push_back(entry);
      continue;
    }
    auto fetched = fetch_verified_java_archive(emit, provider, *url, resolved->size, resolved->sha256, archive,
                                               seams.download);
    if (!fetched) {
      // A fatal failure goes back with its own text alone, and the failures collected so far are
      // left out.
      if (fetched.error().fatal) return fail(fetched.error().reason);
      failures.push_back(fetched.error().reason);
      continue;
    }
    AttemptResult installed =
        install_verified_archive(emit, provider, archive, target, resolved->size, seams.promotion);
    if (installed) return std::move(*installed);
    if (installed.error().fatal) return fail(installed.error().text);
    // install_verified_archive already puts the provider's name in front of its non-fatal texts,
    // so none is added here.
    failures.push_back(installed.error().text);
  }

  // Each pass either returns or adds one failure, so the unknown-cause text needs an empty vendor
  // list. Failures a and b become the lines "- a" and "- b": the first dash comes from here, the
  // later ones from the loop.
  std::string details = failures.empty() ? "- cause inconnue" : "- ";
  for (std::size_t i = 0; i < failures.size(); ++i) details += (i ? "\n- " : "") + failures[i];
  log::error(kProviderChainLog, "Installation automatique Java échouée pour tous les fournisseurs:\n{}",
             details);
  return fail("Impossible de télécharger Java 21 automatiquement. Tous les fournisseurs vérifiés ont échoué.\n\n"
              "Détails:\n" +
              details + "\n\nVeuillez réessayer ou installer Java 21 manuellement depuis " +
              settings.java_adoptium_site);
}

}  // namespace ov::java_runtime
