/*
 * Compares a token's expiry with a given time and presents the result as a record, as JSON and as
 * a short French label; make_token_status fills the fields that the other two read.
 */
#include "store/token_status.hpp"

#include <cstdint>

#include <fmt/core.h>

#include "platform/time/format.hpp"

namespace ov {

namespace {

// Unix seconds of 0000-01-01T00:00:00 and 9999-12-31T23:59:59, the span of a four-digit year.
constexpr std::int64_t kFirstRfc3339Second = -62167219200;
constexpr std::int64_t kLastRfc3339Second = 253402300799;

std::string rfc3339_seconds(std::int64_t secs) {
  if (secs < kFirstRfc3339Second || secs > kLastRfc3339Second) return "unknown";
  return time::rfc3339_utc_seconds(secs);
}

}  // namespace

TokenStatus make_token_status(std::string username, std::int64_t exp, std::int64_t now) {
  TokenStatus status;
  status.username = std::move(username);
  status.expires_at = rfc3339_seconds(exp);
  // A token whose `exp` equals `now` has already expired, and its remaining time stays 0.
  status.valid = exp > now;
  if (status.valid) {
    std::int64_t remaining = 0;
    // A far `exp` with a negative `now` can pass the int64 range; the result then stops at
    // INT64_MAX.
    status.remaining_seconds = __builtin_sub_overflow(exp, now, &remaining) ? INT64_MAX : remaining;
  }
  return status;
}

nlohmann::ordered_json token_status_json(const TokenStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = status.username;
  out["expiresAt"] = status.expires_at;
  out["valid"] = status.valid;
  out["remainingSeconds"] = status.remaining_seconds;
  return out;
}

// Divisions round down: 7199 s gives 1h 59m, 7200 s gives 2h, and from there minutes are dropped.
std::string token_status_label(const TokenStatus& status) {
  const std::int64_t r = status.remaining_seconds;
  if (!status.valid) return "expirée";
  if (r >= 7200) return fmt::format("valide ({}h restantes)", r / 3600);
  if (r >= 3600) return fmt::format("valide (1h {}m restantes)", (r - 3600) / 60);
  if (r >= 60) return fmt::format("valide ({}m restantes)", r / 60);
  return "expire bientôt";
}

}  // namespace ov
