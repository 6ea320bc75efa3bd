// Masking of secrets, the home folder and launcher folders in texts that leave the machine.
#include "support/redaction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/text/replace.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "support/redaction_passes.hpp"

namespace ov::support {
namespace {

using detail::count_read;
using detail::fold;
using detail::HitStep;
using detail::is_ascii_space;
using detail::kKeyValueKeys;
using detail::kMarker;
using detail::npos;
using detail::seek;
using detail::skip;

constexpr std::array<std::string_view, 17> kJsonKeys = {
    "accessToken", "refreshToken", "customToken", "launcherToken", "sessionToken", "session_token",
    "access_token", "refresh_token", "custom_token", "apiKey", "api_key", "authorization", "password",
    "clientSecret", "client_secret", "secret", "token"};

// Built by appending: GCC 12 misreads "literal" + std::string as overlapping copies (-Wrestrict).
std::string joined(std::string_view before, std::string_view middle, std::string_view after = {}) {
  std::string out;
  out.reserve(before.size() + middle.size() + after.size());
  out.append(before).append(middle).append(after);
  return out;
}

struct Patterns {
  std::array<std::string, kKeyValueKeys.size()> key_value;
  std::array<std::string, detail::kOptions.size()> options;
  std::array<std::string, detail::kMoreOptions.size()> more_options;
  std::array<std::string, kJsonKeys.size()> json;
  Patterns() {
    for (std::size_t i = 0; i < kKeyValueKeys.size(); ++i) key_value[i] = joined(kKeyValueKeys[i], "=");
    for (std::size_t i = 0; i < detail::kOptions.size(); ++i) {
      options[i] = joined("--", fold(detail::kOptions[i]));
    }
    for (std::size_t i = 0; i < detail::kMoreOptions.size(); ++i) {
      more_options[i] = joined("--", fold(detail::kMoreOptions[i]));
    }
    for (std::size_t i = 0; i < kJsonKeys.size(); ++i) json[i] = joined("\"", fold(kJsonKeys[i]), "\"");
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The keys whose value may be a phrase: those ending in "password" or "secret".
constexpr std::array<bool, kKeyValueKeys.size()> phrase_keys() {
  std::array<bool, kKeyValueKeys.size()> out{};
  for (std::size_t k = 0; k < kKeyValueKeys.size(); ++k) {
    out[k] = kKeyValueKeys[k].ends_with("password") || kKeyValueKeys[k].ends_with("secret");
  }
  return out;
}

// "password= correct horse battery staple": the empty value before a blank leaves the phrase after it, which
// is masked too, up to the line's end or the ", " or "; " that ends it. Answers where copying goes on.
std::size_t mask_spaced_phrase(std::string_view text, std::size_t after_equals, std::string& out) {
  if (after_equals >= text.size() || !detail::is_blank(text[after_equals])) return after_equals;
  const std::size_t start = skip(text, after_equals, detail::is_blank);
  const std::size_t end = detail::password_end(text, start, false);
  if (end == npos) return after_equals;
  out.append(text, after_equals, start - after_equals);
  out += kMarker;
  return end;
}

// Each key in list order over the output of the previous one; the search resumes at the delimiter, so a key
// ending in a later key is matched again.
void key_value_pass(std::string& text) {
  static constexpr std::array<bool, kKeyValueKeys.size()> takes_phrase = phrase_keys();
  if (seek(text, '=', 0) == npos) return;
  std::string folded = fold(text);
  std::string out;
  for (std::size_t k = 0; k < kKeyValueKeys.size(); ++k) {
    const std::string& pattern = patterns().key_value[k];
    std::size_t hit = seek(folded, pattern, 0);
    if (hit == npos) continue;
    out.clear();
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (hit != npos) {
      out.append(text, copied, hit - copied);
      out += pattern;
      out += kMarker;
      copied = skip(text, hit + pattern.size(), [](char c) { return !detail::ends_key_value(c); });
      if (takes_phrase[k] && copied == hit + pattern.size()) copied = mask_spaced_phrase(text, copied, out);
      hit = seek(folded, pattern, copied);
    }
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

template <class List>
void option_pass(std::string& text, std::string& folded, const List& options) {
  detail::mask_values(text, folded, options, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after = hit + pattern_size;
    if (after >= n) return HitStep{};
    std::size_t value = after;
    // A list's item ("args [--uuid, x, --xuid, y]") ends at its comma or the closing bracket too.
    bool list_item = false;
    if (text[after] == '=') {
      value = after + 1;
    } else if (detail::is_blank(text[after]) ||
               (text[after] == ',' && after + 1 < n && detail::is_blank(text[after + 1]))) {
      list_item = text[after] == ',';
      value = skip(text, after + (list_item ? 1 : 0), detail::is_blank);
      if (value >= n) return HitStep{};
      // The next item is an option of its own: "--secret, --raw".
      if (list_item && text.compare(value, 2, "--") == 0) return HitStep{.resume = value};
    } else {
      return HitStep{.resume = after};
    }
    const auto [start, end] = list_item ? detail::value_span(text, value, detail::ends_list_item)
                                        : detail::value_span(text, value, detail::ends_option_value);
    return HitStep{.mask = end > start, .start = start, .end = end, .resume = end};
  });
}

void option_pass(std::string& text) {
  if (seek(text, "--", 0) == npos) return;
  std::string folded = fold(text);
  option_pass(text, folded, patterns().options);
}

void append_header_line(std::string& out, std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (detail::starts_with_folded(rest, "authorization:")) {
    out.append(line.substr(0, line.size() - rest.size()));
    out += "Authorization: <REDACTED>";
  } else {
    out.append(line);
  }
}

// Lines split at LF (one CR before it dropped), masked, joined with LF; a final LF starts no line.
void header_pass(std::string& text) {
  if (seek(text, '\n', 0) == npos) {
    std::string_view rest = text::trim_start(text);
    if (!detail::starts_with_folded(rest, "authorization:")) return;
    std::string out;
    append_header_line(out, text);
    text.swap(out);
    return;
  }
  std::string out;
  out.reserve(text.size());
  std::string_view all(text);
  std::size_t pos = 0;
  bool first = true;
  while (pos < all.size()) {
    std::size_t lf = seek(all, '\n', pos);
    std::string_view line = all.substr(pos, lf == npos ? npos : lf - pos);
    if (lf != npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    append_header_line(out, line);
    if (lf == npos) break;
    pos = lf + 1;
  }
  text.swap(out);
}

void json_pass(std::string& text) {
  if (seek(text, '"', 0) == npos) return;
  std::string folded = fold(text);
  detail::mask_values(text, folded, patterns().json, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after_key = hit + pattern_size;
    std::size_t p = skip(text, after_key, is_ascii_space);
    if (p >= n || text[p] != ':') return HitStep{.resume = after_key};
    p = skip(text, p + 1, is_ascii_space);
    if (p >= n || text[p] != '"') return HitStep{.resume = after_key};
    const std::size_t start = p + 1;
    std::size_t end = start;
    while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    count_read(end - start);
    if (end >= n) return HitStep{.resume = after_key};
    return HitStep{.mask = true, .start = start, .end = end, .resume = end};
  });
}

// Whether the option or Bearer passes could match, without folding the text: most log lines hold neither.
bool needs_folded_passes(std::string_view text) {
  if (seek(text, "--", 0) != npos) return true;
  for (char c : {'b', 'B'}) {
    for (std::size_t b = seek(text, c, 0); b != npos; b = seek(text, c, b + 1)) {
      if (detail::starts_with_folded(text.substr(b), "bearer")) return true;
    }
  }
  return false;
}

// A folder made only of "/" would turn every slash into the marker.
bool maskable_folder(std::string_view folder) {
  return !folder.empty() && folder.find_first_not_of('/') != npos;
}

void replace_folder(std::string& text, std::string_view folder, std::string_view marker) {
  if (!maskable_folder(folder)) return;
  count_read(text.size());
  text::replace_all(text, folder, marker);
  // With no backslash the slashed form is the same text, already replaced.
  if (folder.find('\\') == npos) return;
  std::string slashed(folder);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  count_read(text.size());
  text::replace_all(text, slashed, marker);
}

// The passes over one text.
std::string redact_text(std::string text, std::string_view home,
                        const std::vector<std::string>& extra_paths) {
  detail::pem_pass(text);
  key_value_pass(text);
  option_pass(text);
  header_pass(text);
  json_pass(text);
  detail::separated_pass(text);
  detail::encoded_key_value_pass(text);
  detail::quoted_pass(text);
  detail::xml_pass(text);
  if (needs_folded_passes(text)) {
    std::string folded = fold(text);
    option_pass(text, folded, patterns().more_options);
    detail::bearer_pass(text, folded);
  }
  detail::url_userinfo_pass(text);
  detail::jwt_pass(text);
  replace_folder(text, home, "<USER_HOME>");
  for (const auto& path : extra_paths) replace_folder(text, path, "<OMBREL_PATH>");
  return text;
}

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(fs::path_to_lossy(p));
  return out;
}

}  // namespace

std::string redaction_home() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value && text::is_valid_utf8(value)) return value;
  }
  return {};
}

std::string redact_secrets_with_home(std::string_view input, std::string_view home,
                                     const std::vector<std::string>& extra_paths) {
  std::string text(input);
  detail::carry_values_across_lines(text);
  return redact_text(std::move(text), home, extra_paths);
}

std::string redact_secrets(std::string_view text, const std::vector<std::filesystem::path>& extra_paths) {
  return redact_secrets_with_home(text, redaction_home(), path_texts(extra_paths));
}

LineRedactor::LineRedactor(std::string home, std::vector<std::string> extra_paths)
    : home_(std::move(home)), paths_(std::move(extra_paths)) {}

std::string LineRedactor::redact(std::string_view line) {
  // A private key spans lines: those inside its block are masked whole.
  bool key_ends_here = false;
  if (in_private_key_) {
    const std::size_t end = seek(line, detail::kPemEnd, 0);
    if (end == npos) {
      next_value_ = 0;
      token_dots_ = -1;
      return std::string(kMarker);
    }
    line.remove_prefix(end);
    key_ends_here = true;
  }
  std::string text(line);
  in_private_key_ = detail::leaves_private_key_open(text);
  detail::LineCarry carry{static_cast<detail::NextValue>(next_value_), token_dots_};
  detail::carry_into_line(text, carry);
  next_value_ = static_cast<unsigned char>(carry.value);
  token_dots_ = carry.token_dots;
  text = redact_text(std::move(text), home_, paths_);
  return key_ends_here ? std::string(kMarker) + text : text;
}

std::uint64_t redaction_scan_steps() { return detail::scan_steps; }

namespace {

class BufferedOut {
 public:
  BufferedOut(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) { buffer_.reserve(kSize); }
  Status write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kSize) OV_TRY_VOID(flush());
    if (bytes.size() >= kSize) return write_all(bytes);
    buffer_.append(bytes);
    return {};
  }
  Status flush() {
    OV_TRY_VOID(write_all(buffer_));
    buffer_.clear();
    return {};
  }

 private:
  static constexpr std::size_t kSize = 8192;
  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("Ecriture " + fs::path_to_lossy(path_) + ": " + last_os_error_text());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  int fd_;
  const std::filesystem::path& path_;
  std::string buffer_;
};

}  // namespace

Status copy_file_redacted(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::vector<std::filesystem::path>& extra_paths) {
  // Opened without blocking so that a pipe under a log's name cannot hang the copy.
  fs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text());
  return copy_fd_redacted(in.get(), source, destination, extra_paths);
}

Status copy_fd_redacted(int source_fd, const std::filesystem::path& source,
                        const std::filesystem::path& destination,
                        const std::vector<std::filesystem::path>& extra_paths, std::size_t limit) {
  auto read_error = [&] { return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text()); };
  struct stat st {};
  if (::fstat(source_fd, &st) != 0) return read_error();
  if (!S_ISREG(st.st_mode)) {
    return fail("Lecture " + fs::path_to_lossy(source) + ": " + os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail("Ecriture " + fs::path_to_lossy(destination) + ": " + last_os_error_text());

  LineRedactor redactor(redaction_home(), path_texts(extra_paths));
  BufferedOut writer(out.get(), destination);
  auto emit_line = [&](std::string_view line) -> Status {
    std::size_t body = line.size();
    if (body > 0 && line[body - 1] == '\n') {
      --body;
      if (body > 0 && line[body - 1] == '\r') --body;
    }
    OV_TRY_VOID(writer.write(redactor.redact(text::to_lossy_utf8(line.substr(0, body)))));
    return writer.write(line.substr(body));
  };

  std::array<char, 8192> block{};
  std::string pending;
  std::size_t total = 0;
  while (total < limit) {
    const std::size_t want = std::min(block.size(), limit - total);
    ssize_t n = ::read(source_fd, block.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_error();
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    std::string_view chunk(block.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        OV_TRY_VOID(emit_line(chunk.substr(0, lf + 1)));
      } else {
        pending.append(chunk.substr(0, lf + 1));
        OV_TRY_VOID(emit_line(pending));
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!pending.empty()) OV_TRY_VOID(emit_line(pending));
  return writer.flush();
}

}  // namespace ov::support
