// A static-file HTTPS server for download benchmarks, fast enough that the client is what gets measured:
// GET and HEAD of files under a root, single byte ranges, keep-alive, one thread per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Serves files over TLS on the loopback address, one detached thread per accepted connection. main
// loads the certificate and key, binds, prints the port and then accepts for the life of the
// process. In serve, bytes gather in pending up to a blank line, the request becomes a status and
// a byte span, and the body is sent in chunks of at most kChunk. The threads share the SSL_CTX,
// while each has its own SSL object, buffer and copy of the root.
constexpr std::size_t kChunk = 1 << 20;

struct Range {
  // Both ends are inclusive, so a span holds last - first + 1 bytes.
  uint64_t first, last;
};

// "bytes=a-b", "bytes=a-", "bytes=-n"; nullopt: answer the whole file; first > last: unsatisfiable.
std::optional<Range> parse_range(const std::string& value, uint64_t size) {
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = value.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty() && b.empty()) return std::nullopt;
  if (a.empty()) {
    // A suffix range counts from the end: 500 of a 2000-byte file gives 1500 to 1999, and a suffix
    // longer than the file starts at 0.
    const uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
    if (n == 0) return Range{1, 0};
    return Range{n >= size ? 0 : size - n, size - 1};
  }
  const uint64_t first = std::strtoull(a.c_str(), nullptr, 10);
  // For an empty file size - 1 wraps to a huge number, but the first >= size test below returns
  // before it is used.
  uint64_t last = b.empty() ? size - 1 : std::strtoull(b.c_str(), nullptr, 10);
  // A reversed range such as 9-5 is treated as malformed and ignored, not as unsatisfiable.
  if (!b.empty() && last < first) return std::nullopt;
  if (first >= size) return Range{1, 0};
  // An end past the file is cut back: 90-200 of 100 bytes becomes 90 to 99.
  if (last >= size) last = size - 1;
  return Range{first, last};
}

bool write_all(SSL* ssl, const char* data, std::size_t len) {
  while (len > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(len));
    // A client that hangs up shows up here as a failed write, because main ignores SIGPIPE, which
    // would otherwise end the whole server.
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string header_value(const std::string& head, const char* name) {
  // The leading line break ties the match to the start of a header line, so looking for "range"
  // does not hit "If-Range:".
  const std::string needle = std::string("\r\n") + name + ":";
  auto it = std::search(head.begin(), head.end(), needle.begin(), needle.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
  // A missing header reads as empty, which parse_range turns into the whole file.
  if (it == head.end()) return {};
  std::size_t pos = static_cast<std::size_t>(it - head.begin()) + needle.size();
  // Always found, since serve leaves the line break of the last header in head.
  const std::size_t end = head.find("\r\n", pos);
  while (pos < end && head[pos] == ' ') ++pos;
  return head.substr(pos, end - pos);
}

void serve(SSL_CTX* ctx, int fd, std::string root) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::vector<char> buf(kChunk);
  // Holds whatever was read beyond the current request, so the next one on the same connection
  // starts from it.
  std::string pending;
  if (SSL_accept(ssl) == 1) {
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char in[16384];
        const int n = SSL_read(ssl, in, sizeof in);
        // The size is tested before appending, so a head without a blank line is given up soon
        // after 64 KiB. The goto leaves both loops at once.
        if (n <= 0 || pending.size() > 65536) goto done;
        pending.append(in, static_cast<std::size_t>(n));
      }
      // Keeps the first two of the four terminator bytes for header_value to find; the erase below
      // drops all four.
      const std::string head = pending.substr(0, end + 2);
      pending.erase(0, end + 4);
      const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      if (sp1 == std::string::npos || sp2 == std::string::npos) break;
      const std::string method = head.substr(0, sp1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      if (const auto q = path.find('?'); q != std::string::npos) path.resize(q);
      const bool close_after = header_value(head, "connection") == "close";

      std::string reply;
      int file = -1;
      uint64_t first = 0, count = 0;
      struct stat st {};
      // The tests run left to right: a path with ".." is never opened, and file stays -1. A
      // directory may open but fails S_ISREG, and its descriptor is closed after the reply.
      if (path.find("..") == std::string::npos &&
          (file = ::open((root + path).c_str(), O_RDONLY | O_CLOEXEC)) >= 0 && ::fstat(file, &st) == 0 &&
          S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        const auto range = parse_range(header_value(head, "range"), size);
        // count stays 0 here, as it does for a 404, so the body loop below sends nothing and does
        // not read from file.
        if (range && range->first > range->last) {
          reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                  "\r\nContent-Length: 0\r\n\r\n";
        } else {
          first = range ? range->first : 0;
          count = range ? range->last - range->first + 1 : size;
          reply = range ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                              std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                              std::to_string(size) + "\r\n"
                        : std::string("HTTP/1.1 200 OK\r\n");
          reply += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(count) + "\r\n\r\n";
        }
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      }
      bool ok = write_all(ssl, reply.data(), reply.size());
      // HEAD gets the same header as GET, with the length the body would have, and stops there.
      if (method == "GET") {
        while (ok && count > 0) {
          const ssize_t n = ::pread(file, buf.data(), std::min<uint64_t>(count, buf.size()), off_t(first));
          // Content-Length is already sent, so if the file turns out shorter the connection has to
          // end; keeping it open would make the client take the next reply for the missing bytes.
          if (n <= 0) {
            ok = false;
            break;
          }
          ok = write_all(ssl, buf.data(), static_cast<std::size_t>(n));
          first += static_cast<uint64_t>(n);
          count -= static_cast<uint64_t>(n);
        }
      }
      if (file >= 0) ::close(file);
      if (!ok || close_after) break;
    }
  }
done:
  SSL_shutdown(ssl);
  // Does not close the socket, because SSL_set_fd leaves the descriptor with the caller; hence the
  // separate close.
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key, root;
  int port = 0;
  // Reads flags in pairs; a last flag without a value is skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cert") cert = argv[i + 1];
    if (a == "--key") key = argv[i + 1];
    if (a == "--root") root = argv[i + 1];
    if (a == "--port") port = std::atoi(argv[i + 1]);
  }
  if (cert.empty() || key.empty() || root.empty()) {
    std::fprintf(stderr, "usage: %s --cert PEM --key PEM --root DIR [--port N]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back for the PORT line.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 512) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("PORT %d\n", ntohs(addr.sin_port));
  // Output to a pipe is buffered and main never returns from the accept loop, so without the flush
  // a waiting parent would not see the port.
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // std::thread copies root for the connection; ctx stays valid because main does not leave this
    // loop.
    std::thread(serve, ctx, fd, root).detach();
  }
}
