// The update descriptor: its records, the clock check against the server's Date, the status texts and the
// one fetch both update commands make.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/record_reader.hpp"

namespace ov::updater {

struct UpdateSignatureEntry {
  std::string key_id;
  std::string sig;
};

// Strings exactly as received.
struct ServerUpdate {
  std::string version;
  std::string url;
  std::optional<std::string> changelog;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<std::string> signature;
  std::vector<UpdateSignatureEntry> signatures;
  std::optional<std::string> min_version;
  std::optional<bool> critical;  // only true counts
};

struct ServerUpdateResponse {
  std::optional<ServerUpdate> data;  // none: no build offered
};

const json::RecordSpec<UpdateSignatureEntry>& record_spec(std::type_identity<UpdateSignatureEntry>);
const json::RecordSpec<ServerUpdate>& record_spec(std::type_identity<ServerUpdate>);
const json::RecordSpec<ServerUpdateResponse>& record_spec(std::type_identity<ServerUpdateResponse>);

// The whole body as one response: no object anywhere may hold a key twice, unknown keys are skipped, only
// white space may follow. The error is the reader's description.
Result<ServerUpdateResponse> parse_server_update_response(std::string_view body);

// Nothing when the answer passes: no Date, a Date with a byte outside visible ASCII and TAB, or one at most
// 300 s from `now`. Else the player's text.
std::optional<std::string> check_update_clock_skew(const http::ResponseHead& head,
                                                   std::chrono::system_clock::time_point now);

// Nothing for 2xx; else the unsupported-platform text (404) or the server-error text.
std::optional<std::string> update_status_message(int status, std::string_view platform);

// "<api_base>/api/updates?platform=<platform>"
std::string update_descriptor_url(std::string_view api_base, std::string_view platform);

// A descriptor is a few hundred bytes; a longer body is refused as unreadable while it arrives.
inline constexpr std::size_t kMaxDescriptorBytes = std::size_t{4} << 20;

// GET the descriptor with the caller's client: transport, clock, status, then body; nothing when no build
// is offered. Errors are the player's texts.
Result<std::optional<ServerUpdate>> fetch_update_descriptor(const http::Client& client, std::string_view api_base,
                                                            std::string_view platform);

}  // namespace ov::updater
