// The error type of every fallible core function: the player's text plus an optional cause chain.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace ov {

// What a caller can do about a failure beyond showing its text.
enum class ErrorKind {
  Other,
  DiskFull,  // a write found no room (ENOSPC, EDQUOT): asking again cannot help
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;  // an outer message keeps its cause's
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::Other) : message(std::move(msg)), kind(k) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)), kind(inner.kind), cause(std::make_shared<const Error>(std::move(inner))) {}

  // The text shown to the player: only the outermost message.
  const std::string& text() const { return message; }
  // Wraps this error under a new outer message.
  Error context(std::string outer) const& { return Error(std::move(outer), *this); }
  Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error(std::move(message))); }
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace ov

// Returns the error of a failed result from the enclosing function; yields the value otherwise.
#define OV_TRY(expr)                                           \
  ({                                                           \
    auto&& ov_try_result_ = (expr);                            \
    if (!ov_try_result_) return ::ov::fail(std::move(ov_try_result_).error()); \
    std::move(ov_try_result_).value();                         \
  })

// For results without a value.
#define OV_TRY_VOID(expr)                                      \
  do {                                                         \
    auto&& ov_try_result_ = (expr);                            \
    if (!ov_try_result_) return ::ov::fail(std::move(ov_try_result_).error()); \
  } while (0)
