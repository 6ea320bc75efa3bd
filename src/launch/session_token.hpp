// The launcher session token asked from the launcher API for a Microsoft login, and the checks of its reply.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/launch_request.hpp"
#include "platform/error.hpp"
#include "platform/http/client.hpp"

namespace ov::launch {

struct LauncherSessionToken {
  std::string token;  // the player's secret: never logged
  std::string expires_at;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The first Date header, when it is plain visible ASCII, must lie within 300 s of now.
Status check_clock_skew(const std::vector<http::Header>& headers, const Clock& now = {});

struct LauncherApiError {
  std::string code;
  std::string message;
};
// The reply's `error`, else `message`, else the raw body, trimmed and cut at 200 characters; the code from the
// status.
LauncherApiError launcher_api_error_message(int status, std::string_view body);

// 80 to 1024 bytes, two non-empty base64url texts joined by one dot.
Status validate_launcher_session_token(std::string_view token);

// POST /api/auth/launcher-token on the shared client. Failures after the request are wrapped in
// "Autorisation launcher refusée : ".
Result<LauncherSessionToken> request_launcher_session_token(const AuthState& auth, const Clock& now = {});

}  // namespace ov::launch
