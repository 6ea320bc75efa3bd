/*
 * Fills buffers from OpenSSL's random generator and turns the calling thread's error queue into a
 * message.
 */
#include "store/openssl_calls.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace ov {

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// RAND_bytes takes an int, so `size` must fit one; only 1 means success.
Status random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return {};
  return fail("source aléatoire du système indisponible (" + openssl_error_text("RAND_bytes failed") + ")");
}

}  // namespace ov
