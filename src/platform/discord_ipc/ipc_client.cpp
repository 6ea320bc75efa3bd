// A client of the local Discord application's IPC socket: framed JSON messages over a Unix socket.
#include "platform/discord_ipc/ipc_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/json/json_util.hpp"
#include "platform/os_error.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace ov::discord_ipc {

namespace {

constexpr const char* kBaseVariables[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
constexpr const char* kPackageFolders[] = {"", "app/com.discordapp.Discord", "snap.discord",
                                           ".flatpak/com.discordapp.Discord/xdg-run"};

// Shifts fix the byte order whatever the host's is: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_in(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

// Waits until the socket is ready for `events` or the deadline has passed.
Status wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounding up keeps the last fraction of a millisecond: with 0.4 ms left it waits 1 ms, where
    // rounding down would give 0 and time out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timed out");
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // poll also returns for an error or a hang-up; the caller's next recv or send then reports it.
    if (n > 0) return {};
  }
}

// A connected socket at `path` whose listener runs as this user. The socket never blocks: a listener with a
// full backlog is passed over rather than waited for.
fs::UniqueFd connect_own(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path leaves no room for the closing NUL, so it is passed over and not
  // cut short.
  if (path.native().size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  fs::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  ucred peer{};
  socklen_t len = sizeof peer;
  // /tmp is shared between users, so a socket of the right name there may be another user's; that
  // one is skipped like a path with no listener.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return {};
  return fd;
}

// Tries recv first and waits only when nothing is there, so bytes already received cost no poll.
// If the peer closes before `size` bytes have come, that is an error; a size of 0 succeeds at
// once.
Status read_exact(int fd, unsigned char* out, std::size_t size, Deadline deadline) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      OV_TRY_VOID(wait_ready(fd, POLLIN, deadline));
      continue;
    }
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return fail("connection closed");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// The base folder is the outer loop, so every subfolder of one base comes before the next base.
// With all four variables set this gives 5 * 4 * 10 = 200 paths; a variable naming /tmp adds
// duplicates, which are kept.
std::vector<std::filesystem::path> socket_candidates(const EnvReader& env) {
  std::vector<std::filesystem::path> bases;
  for (const char* name : kBaseVariables) {
    if (auto value = env(name); value && !value->empty()) bases.emplace_back(*value);
  }
  bases.emplace_back("/tmp");
  std::vector<std::filesystem::path> out;
  for (const auto& base : bases) {
    for (const char* sub : kPackageFolders) {
      const std::filesystem::path folder = *sub ? base / sub : base;
      for (int i = 0; i < 10; ++i) out.push_back(folder / ("discord-ipc-" + std::to_string(i)));
    }
  }
  return out;
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(8 + payload.size());
  // The text {} sent as a Frame becomes 01 00 00 00 02 00 00 00 7B 7D.
  put_u32(out, static_cast<std::uint32_t>(opcode));
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    for (auto& x : b) x = static_cast<unsigned char>(std::rand());
  }
  // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8: AB
  // becomes 4B there, and FF becomes BF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = text::to_hex_lower(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<std::unique_ptr<Connection>> Connection::connect(std::string_view application_id, const EnvReader& env,
                                                       std::chrono::milliseconds timeout) {
  const Deadline deadline = deadline_in(timeout);
  fs::UniqueFd fd;
  for (const auto& candidate : socket_candidates(env)) {
    fd = connect_own(candidate);
    if (fd) break;
  }
  if (!fd) return fail("Discord not running");
  std::unique_ptr<Connection> connection(new Connection(std::move(fd)));

  const nlohmann::json handshake = {{"client_id", std::string(application_id)}, {"v", 1}};
  Status sent = connection->send_frame(Opcode::Handshake, json::dump_compact(handshake), deadline);
  if (!sent) return fail(sent.error());

  unsigned char head[8];
  // The 8-byte head is read on its own first, as its second half tells how long the payload is.
  OV_TRY_VOID(read_exact(connection->fd_.get(), head, sizeof head, deadline));
  const std::uint32_t length = get_u32(head + 4);
  // Checked before the string is allocated, since the length is whatever the peer sent.
  if (length > kMaxReplyBytes) return fail("handshake reply too long");
  std::string payload(length, '\0');
  OV_TRY_VOID(read_exact(connection->fd_.get(), reinterpret_cast<unsigned char*>(payload.data()), length, deadline));
  if (!text::is_valid_utf8(payload)) return fail("handshake reply not UTF-8");
  // The parse is just a check that the reply is JSON; map drops the value.
  OV_TRY_VOID(json::parse_bounded(payload).map([](auto&&) {}));
  return connection;
}

Status Connection::send_frame(Opcode opcode, std::string_view payload, Deadline deadline) {
  if (!fd_) return fail("not connected");
  const std::string frame = encode_frame(opcode, payload);
  std::string_view rest(frame);
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the process. send may take only part of the frame, and `rest` keeps what is still to go.
    ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      OV_TRY_VOID(wait_ready(fd_.get(), POLLOUT, deadline));
      continue;
    }
    if (n < 0) return fail(last_os_error_text());
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status Connection::set_activity(const nlohmann::ordered_json& activity) {
  nlohmann::ordered_json message;
  message["cmd"] = "SET_ACTIVITY";
  message["args"] = {{"pid", static_cast<long>(::getpid())}, {"activity", activity}};
  message["nonce"] = random_uuid_v4();
  // Invalid UTF-8 in the activity is replaced; the default handler would throw.
  return send_frame(Opcode::Frame, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                    deadline_in(kIoTimeout));
}

void Connection::close() {
  // A second call returns here, since the first leaves fd_ empty; send_frame() then fails with
  // "not connected". The result of sending the close message is ignored, as the socket goes away
  // either way.
  if (!fd_) return;
  (void)send_frame(Opcode::Close, "{}", deadline_in(kIoTimeout));
  ::shutdown(fd_.get(), SHUT_RDWR);
  fd_.reset();
}

}  // namespace ov::discord_ipc
