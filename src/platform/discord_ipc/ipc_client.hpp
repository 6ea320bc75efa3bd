// A client of the local Discord application's IPC socket: framed JSON messages over a Unix socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov::discord_ipc {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2 };

// One deadline for each whole exchange (the handshake sent and its reply read; a frame sent), however the peer
// paces its bytes; a longer reply is refused.
inline constexpr std::chrono::milliseconds kIoTimeout{3000};
inline constexpr std::uint32_t kMaxReplyBytes = 64 * 1024;

// Reads the environment variable of that name; nothing when unset.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// Where Discord may listen, in the order tried: for each of XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP and /tmp, the
// folder itself and the sandboxed packages' subfolders, each with discord-ipc-0 to discord-ipc-9.
std::vector<std::filesystem::path> socket_candidates(const EnvReader& env);

// The opcode and length, each u32 little-endian, then the payload.
std::string encode_frame(Opcode opcode, std::string_view payload);

// A random UUID of version 4 in its text form.
std::string random_uuid_v4();

class Connection {
 public:
  // The first candidate socket of this user that accepts and completes the handshake with the application id.
  // Never blocks past `timeout` in all, whatever the peer sends or withholds.
  static Result<std::unique_ptr<Connection>> connect(std::string_view application_id, const EnvReader& env,
                                                     std::chrono::milliseconds timeout = kIoTimeout);
  ~Connection() = default;

  // SET_ACTIVITY for this process; a null activity clears it. No answer is read.
  Status set_activity(const nlohmann::ordered_json& activity);
  // The close message, then the socket shut down both ways and closed.
  void close();

 private:
  explicit Connection(fs::UniqueFd fd) : fd_(std::move(fd)) {}
  Status send_frame(Opcode opcode, std::string_view payload, std::chrono::steady_clock::time_point deadline);
  fs::UniqueFd fd_;
};

}  // namespace ov::discord_ipc
