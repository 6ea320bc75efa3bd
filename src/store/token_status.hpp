// A custom-login token's status: its expiry as a date, its validity at a given time, and its label.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ov {

struct TokenStatus {
  std::string username;
  std::string expires_at;  // "2025-01-31T23:59:59+00:00", or "unknown" outside years 0000 to 9999
  bool valid = false;      // exp later than now
  std::int64_t remaining_seconds = 0;
};

// From the claims `sub` and `exp` at `now` (Unix seconds); exp - now cannot overflow.
TokenStatus make_token_status(std::string username, std::int64_t exp, std::int64_t now);
// Keys in the record's order: username, expiresAt, valid, remainingSeconds.
nlohmann::ordered_json token_status_json(const TokenStatus& status);
// "expirée", "valide (2h restantes)", "valide (1h 5m restantes)", "valide (59m restantes)",
// "expire bientôt".
std::string token_status_label(const TokenStatus& status);

}  // namespace ov
