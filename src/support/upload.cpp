// Sending a support report archive to the launcher API for a support code.
#include "support/upload.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>

#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/http/client.hpp"
#include "platform/http/clients.hpp"
#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace ov::support {

namespace {

constexpr std::string_view kArchivePrefix = "ombrel-support-";
constexpr std::string_view kArchiveSuffix = ".zip";
constexpr std::string_view kTooLarge = "Le rapport dépasse 50 Mo. Il est trop volumineux pour l'envoi.";

// Call it straight after the failing system call, before another one can change errno.
std::string read_error() {
  return "Lecture du rapport: " + last_os_error_text();
}

// Only a report archive the launcher wrote may leave and be deleted: a regular file named like one, directly in
// the app data directory.
Status confine_to_report_archives(const Context& ctx, const std::filesystem::path& resolved,
                                  std::string_view received) {
  auto app_dir = ctx.app_data_dir();
  // A directory that is unset or has no canonical form leaves `app` empty, and the test below then
  // refuses whatever path was given.
  const std::filesystem::path app =
      app_dir ? fs::canonical_path(*app_dir).value_or(std::filesystem::path()) : std::filesystem::path();
  const std::optional<std::string> name = fs::file_name_utf8(resolved);
  const auto parent = fs::parent_of(resolved);
  struct stat st {};
  // The parent must equal the canonical directory, so a report in a subfolder is refused. lstat
  // judges the entry itself: a symbolic link with a fitting name is not a regular file.
  const bool archive = !app.empty() && parent && *parent == app && name && name->starts_with(kArchivePrefix) &&
                       name->ends_with(kArchiveSuffix) && ::lstat(resolved.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode);
  if (!archive) return fail(outside_allowed_roots_text(received));
  return {};
}

// The archive's bytes, its size judged before anything is read.
Result<std::string> read_archive(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(read_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_error());
  if (static_cast<std::uint64_t>(st.st_size) > kUploadLimitBytes) return fail(std::string(kTooLarge));
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  // The buffer starts at the reported size and grows by 65,536 bytes whenever it is full, so that
  // a further read can meet the end of the file. An unchanged file of 1,000 bytes fills it, the
  // buffer grows to 66,536, and the next read returns 0.
  for (;;) {
    if (filled == bytes.size()) {
      // The buffer is full here, so its size is the number of bytes read. A file of exactly the
      // limit passes, since its end still has to be seen.
      if (bytes.size() > kUploadLimitBytes) return fail(std::string(kTooLarge));  // grew while read
      bytes.resize(bytes.size() + 65536);
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    // A signal interrupted the read before any byte came; `filled` is unchanged, so the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unused room, so a file that shrank is sent at the length really read. The limit is
  // tested again because the last growth leaves room for up to 65,536 bytes beyond it, and the end
  // may come before that room is full.
  bytes.resize(filled);
  if (bytes.size() > kUploadLimitBytes) return fail(std::string(kTooLarge));
  return bytes;
}

std::string metadata_text(const Context& ctx, const std::optional<std::string>& mc_username) {
  // A missing player name goes out as an empty string, so the member is there in every upload.
  const nlohmann::json metadata = {{"launcherVersion", ctx.settings().version},
                                   {"mcUsername", mc_username.value_or("")},
                                   {"platform", "linux"}};
  return json::dump_compact(metadata);  // members sorted
}

// A quoted header parameter: quotes and line breaks are percent-escaped, as browsers do.
std::string quoted_parameter(std::string_view value) {
  // A raw quote would end the value early and a raw line break the header line: a"b.zip comes out
  // as "a%22b.zip".
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A multipart boundary must not occur inside the parts. The body is not searched for it; 16 random
// bytes, written as 32 hex digits, make a clash with the archive's bytes very unlikely.
std::string random_boundary() {
  unsigned char bytes[16] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  return "----OmbrelValeForm" + text::to_hex_lower(bytes, sizeof bytes);
}

// The two parts, the archive's bytes moved into the body rather than copied beside it.
std::string multipart_body(const std::string& boundary, std::string archive, const std::string& file_name,
                           const std::string& metadata) {
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=" +
                           quoted_parameter(file_name) + "\r\nContent-Type: application/zip\r\n\r\n";
  // The line break before a boundary belongs to the delimiter, so the archive gains no bytes from
  // it. The final "--" closes the form.
  const std::string tail = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" +
                           metadata + "\r\n--" + boundary + "--\r\n";
  std::string body = std::move(archive);
  // Takes room for the whole body at once, so neither the insert, which shifts the archive up by
  // the head's length, nor the append has to reallocate.
  body.reserve(head.size() + body.size() + tail.size());
  body.insert(0, head);
  body += tail;
  return body;
}

std::optional<std::string> charset_of(const http::ResponseHead& head) {
  const auto type = head.header("Content-Type");
  if (!type) return std::nullopt;
  const std::string lower = text::ascii_lower(*type);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // Skips the 8 characters of "charset=". From text/html; charset="ISO-8859-1"; x=y the lowered
  // value is cut at the next semicolon and stripped of quotes and spaces, leaving iso-8859-1.
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.erase(0, 1);
  return value;
}

// The body as text in the declared character set (UTF-8 when none or unknown), invalid sequences replaced.
std::string body_text(const http::Response& response) {
  const auto charset = charset_of(response);
  if (!charset || *charset == "utf-8" || *charset == "utf8") return text::to_lossy_utf8(response.body);
  iconv_t cd = ::iconv_open("UTF-8", charset->c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::to_lossy_utf8(response.body);
  std::string in = response.body;
  // Four bytes is the longest UTF-8 sequence, so 100 input bytes get 416 bytes of room. Should the
  // result not fit, iconv reports a failure and the fallback below applies.
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  // One invalid or cut-off sequence fails the whole conversion; the partial output is dropped and
  // the original body read as UTF-8.
  if (rc == static_cast<std::size_t>(-1)) return text::to_lossy_utf8(response.body);
  // `out_left` counts the unused tail, so the difference is the length written.
  out.resize(out.size() - out_left);
  return out;
}

std::string no_reply_text(const http::Failure& failure) {
  if (failure.kind == http::Failure::Kind::Timeout) {
    return "Le serveur met trop de temps à répondre. Vérifiez votre connexion.";
  }
  if (failure.kind == http::Failure::Kind::Connect || failure.kind == http::Failure::Kind::Tls) {
    return "Impossible de joindre le serveur Ombrel. Vérifiez votre connexion internet.";
  }
  return "Erreur réseau: " + http::failure_text(failure);
}

// Outside 200 to 299 the answer is an error whatever the body holds: the server's own "message" if
// it is a string in a JSON object, else the status, as in "Erreur serveur (503)". Within the
// range, a string at data.code is required, while a missing message gets a default text.
Result<SupportUploadResult> judge_reply(int status, const std::string& text) {
  if (status < 200 || status > 299) {
    auto parsed = json::parse_bounded(text);
    if (parsed && parsed->is_object()) {
      auto message = parsed->find("message");
      if (message != parsed->end() && message->is_string()) return fail(message->get<std::string>());
    }
    return fail("Erreur serveur (" + std::to_string(status) + ")");
  }
  auto parsed = json::parse_bounded(text);
  if (!parsed) return fail("Réponse invalide: " + parsed.error().text());
  if (!parsed->is_object() || !parsed->contains("data")) return fail("Réponse serveur sans données");
  // On a non-const object, [] would insert a missing member; the test above guarantees that it
  // finds one.
  const nlohmann::json& data = (*parsed)["data"];
  if (!data.is_object() || !data.contains("code") || !data["code"].is_string()) {
    return fail("Code support absent de la réponse");
  }
  SupportUploadResult result;
  result.code = data["code"].get<std::string>();
  const auto message = data.find("message");
  result.message = message != data.end() && message->is_string() ? message->get<std::string>()
                                                                  : "Logs transmis avec succès.";
  return result;
}

}  // namespace

nlohmann::ordered_json to_json(const SupportUploadResult& result) {
  nlohmann::ordered_json out;
  out["code"] = result.code;
  out["message"] = result.message;
  return out;
}

Result<SupportUploadResult> upload_support_report(const Context& ctx, std::string_view zip_path,
                                                  const std::optional<std::string>& mc_username,
                                                  const UploadOptions& options) {
  // The order matters: the path is resolved, then confined, and only then is the file read. The
  // later steps use `resolved`, not the received text, which serves only for the refusal message.
  const std::filesystem::path resolved = OV_TRY(resolve_allowed_path(ctx, zip_path, true));
  OV_TRY_VOID(confine_to_report_archives(ctx, resolved, zip_path));
  std::string archive = OV_TRY(read_archive(resolved));

  const std::string metadata = metadata_text(ctx, mc_username);
  const std::string last = text::to_lossy_utf8(resolved.filename().native());
  const std::string file_name = last.empty() ? "support-report.zip" : last;
  const std::string boundary = random_boundary();

  http::ClientConfig config;
  config.total_timeout = options.total_timeout;
  config.redirect_policy = http::redirect_policy;
  auto client = http::Client::create(std::move(config));
  if (!client) return fail("Client HTTP: " + client.error().text());
  auto url = http::Url::parse(ctx.settings().launcher_api_base + "/api/support/logs");
  if (!url) return fail("Client HTTP: " + url.error().text());

  http::Request request;
  request.method = http::Method::Post;
  // The same boundary must stand in this header and in the body, or the server cannot split the
  // parts.
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  request.body = multipart_body(boundary, std::move(archive), file_name, metadata);
  auto response = (*client)->send(*url, std::move(request));
  if (!response) {
    // Once a head has arrived the server was reached, so the failure is told as one of reading the
    // reply; no_reply_text covers the earlier stages.
    if (response.error().head_received) return fail("Lecture réponse: " + http::failure_text(response.error()));
    return fail(no_reply_text(response.error()));
  }

  // A refused or unreadable reply returns here, which leaves the archive on disk for another try.
  // A failed deletion afterwards is ignored, since the report has been delivered.
  SupportUploadResult result = OV_TRY(judge_reply(response->status, body_text(*response)));
  (void)::unlink(resolved.c_str());
  return result;
}

}  // namespace ov::support
