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

namespace ov::support {
namespace {

constexpr std::string_view kMarker = "<REDACTED>";

constexpr std::array<std::string_view, 20> kKeyValueKeys = {
    "access_token", "refresh_token", "accesstoken", "refreshtoken", "sessiontoken", "session_token", "customtoken",
    "custom_token", "clientsecret", "client_secret", "token", "session", "sid", "sig", "signature", "api_key",
    "apikey", "password", "secret", "key"};

constexpr std::array<std::string_view, 4> kOptions = {"accessToken", "uuid", "xuid", "clientId"};

constexpr std::array<std::string_view, 17> kJsonKeys = {
    "accessToken", "refreshToken", "customToken", "launcherToken", "sessionToken", "session_token",
    "access_token", "refresh_token", "custom_token", "apiKey", "api_key", "authorization", "password",
    "clientSecret", "client_secret", "secret", "token"};

char fold_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters only: byte offsets stay the same in the folded copy.
std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold_char(c);
  return out;
}

bool ends_key_value(char c) {
  return c == '<' || c == '>' || c == '\'' || c == '"' || c == '\t' || c == '\r' || c == '\n' || c == '&' ||
         c == ' ';
}

bool ends_option_value(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'';
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct Patterns {
  std::array<std::string, kKeyValueKeys.size()> key_value;
  std::array<std::string, kOptions.size()> options;
  std::array<std::string, kJsonKeys.size()> json;
  Patterns() {
    for (std::size_t i = 0; i < kKeyValueKeys.size(); ++i) key_value[i] = std::string(kKeyValueKeys[i]) + "=";
    for (std::size_t i = 0; i < kOptions.size(); ++i) options[i] = "--" + fold(kOptions[i]);
    for (std::size_t i = 0; i < kJsonKeys.size(); ++i) json[i] = "\"" + fold(kJsonKeys[i]) + "\"";
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Each key in list order over the output of the previous one; the search resumes at the delimiter, so a key
// ending in a later key is matched again.
void key_value_pass(std::string& text) {
  if (text.find('=') == std::string::npos) return;
  std::string folded = fold(text);
  std::string out;
  for (std::size_t k = 0; k < kKeyValueKeys.size(); ++k) {
    const std::string& pattern = patterns().key_value[k];
    std::size_t hit = folded.find(pattern);
    if (hit == std::string::npos) continue;
    out.clear();
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    while (hit != std::string::npos) {
      out.append(text, copied, hit - copied);
      out += pattern;
      out += kMarker;
      std::size_t end = hit + pattern.size();
      while (end < text.size() && !ends_key_value(text[end])) ++end;
      copied = end;
      hit = folded.find(pattern, end);
    }
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

// What a pattern's hit at one place asks: mask text[start, end) when `mask`, then search again from
// `resume` (npos: no further hit of this pattern).
struct HitStep {
  bool mask = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t resume = std::string::npos;
};

// Each pattern in list order over the output of the previous one; `at_hit(hit, pattern_size)` reads `text`.
template <class Patterns, class AtHit>
void mask_values(std::string& text, const Patterns& list, AtHit at_hit) {
  std::string folded = fold(text);
  std::string out;
  for (const std::string& pattern : list) {
    std::size_t hit = folded.find(pattern);
    if (hit == std::string::npos) continue;
    out.clear();
    std::size_t copied = 0;
    bool changed = false;
    while (hit != std::string::npos) {
      const HitStep step = at_hit(hit, pattern.size());
      if (step.mask) {
        out.append(text, copied, step.start - copied);
        out += kMarker;
        copied = step.end;
        changed = true;
      }
      if (step.resume == std::string::npos) break;
      hit = folded.find(pattern, step.resume);
    }
    if (!changed) continue;
    out.append(text, copied);
    text.swap(out);
    folded = fold(text);
  }
}

void option_pass(std::string& text) {
  if (text.find("--") == std::string::npos) return;
  mask_values(text, patterns().options, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after = hit + pattern_size;
    if (after >= n) return HitStep{};
    std::size_t value = after;
    if (text[after] == '=') {
      value = after + 1;
    } else if (text[after] == ' ' || text[after] == '\t') {
      while (value < n && (text[value] == ' ' || text[value] == '\t')) ++value;
      if (value >= n) return HitStep{};
    } else {
      return HitStep{.resume = after};
    }
    std::size_t start = value;
    std::size_t end = value;
    if (value < n && (text[value] == '"' || text[value] == '\'')) {
      const char quote = text[value];
      start = end = value + 1;
      while (end < n && text[end] != quote && text[end] != '\r' && text[end] != '\n') ++end;
    } else {
      while (end < n && !ends_option_value(text[end])) ++end;
    }
    return HitStep{.mask = end > start, .start = start, .end = end, .resume = end};
  });
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (fold_char(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

void append_header_line(std::string& out, std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (starts_with_folded(rest, "authorization:")) {
    out.append(line.substr(0, line.size() - rest.size()));
    out += "Authorization: <REDACTED>";
  } else {
    out.append(line);
  }
}

// Lines split at LF (one CR before it dropped), masked, joined with LF; a final LF starts no line.
void header_pass(std::string& text) {
  if (text.find('\n') == std::string::npos) {
    std::string_view rest = text::trim_start(text);
    if (!starts_with_folded(rest, "authorization:")) return;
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
    std::size_t lf = all.find('\n', pos);
    std::string_view line = all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    append_header_line(out, line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  text.swap(out);
}

void json_pass(std::string& text) {
  if (text.find('"') == std::string::npos) return;
  mask_values(text, patterns().json, [&text](std::size_t hit, std::size_t pattern_size) {
    const std::size_t n = text.size();
    const std::size_t after_key = hit + pattern_size;
    std::size_t p = after_key;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != ':') return HitStep{.resume = after_key};
    ++p;
    while (p < n && is_ascii_space(text[p])) ++p;
    if (p >= n || text[p] != '"') return HitStep{.resume = after_key};
    const std::size_t start = p + 1;
    std::size_t end = start;
    while (end < n && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= n) return HitStep{.resume = after_key};
    return HitStep{.mask = true, .start = start, .end = end, .resume = end};
  });
}

// A folder made only of "/" would turn every slash into the marker.
bool maskable_folder(std::string_view folder) {
  return !folder.empty() && folder.find_first_not_of('/') != std::string_view::npos;
}

void replace_folder(std::string& text, const std::string& folder, std::string_view marker) {
  if (!maskable_folder(folder)) return;
  text::replace_all(text, folder, marker);
  std::string slashed = folder;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  text::replace_all(text, slashed, marker);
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
  key_value_pass(text);
  option_pass(text);
  header_pass(text);
  json_pass(text);
  replace_folder(text, std::string(home), "<USER_HOME>");
  for (const auto& path : extra_paths) replace_folder(text, path, "<OMBREL_PATH>");
  return text;
}

std::string redact_secrets(std::string_view text, const std::vector<std::filesystem::path>& extra_paths) {
  return redact_secrets_with_home(text, redaction_home(), path_texts(extra_paths));
}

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
  auto read_error = [&] { return fail("Lecture " + fs::path_to_lossy(source) + ": " + last_os_error_text()); };
  // Opened without blocking so that a pipe under a log's name cannot hang the copy; only files are read.
  fs::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return read_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return read_error();
  if (!S_ISREG(st.st_mode)) {
    return fail("Lecture " + fs::path_to_lossy(source) + ": " + os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return fail("Ecriture " + fs::path_to_lossy(destination) + ": " + last_os_error_text());

  const std::string home = redaction_home();
  const std::vector<std::string> paths = path_texts(extra_paths);
  BufferedOut writer(out.get(), destination);
  auto emit_line = [&](std::string_view line) -> Status {
    std::size_t body = line.size();
    if (body > 0 && line[body - 1] == '\n') {
      --body;
      if (body > 0 && line[body - 1] == '\r') --body;
    }
    OV_TRY_VOID(writer.write(redact_secrets_with_home(text::to_lossy_utf8(line.substr(0, body)), home, paths)));
    return writer.write(line.substr(body));
  };

  std::array<char, 8192> block{};
  std::string pending;
  std::size_t total = 0;
  while (total < kRedactedCopyLimit) {
    const std::size_t want = std::min(block.size(), kRedactedCopyLimit - total);
    ssize_t n = ::read(in.get(), block.data(), want);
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
