// A byte-exact HTTP/1.1 client for tests of servers on loopback: it sends
// what the test writes (a missing length, a cut body, odd headers) and
// reads the reply until the server closes; and the listening socket of a
// scripted server on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvl::test {

struct RawReply {
  int status = 0;  // 0: no status line arrived
  std::string head;
  std::string body;
};

inline RawReply parse_reply(const std::string& raw) {
  RawReply r;
  const auto end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) r.status = std::stoi(raw.substr(9, 3));
  return r;
}

// A socket listening on 127.0.0.1 at a free port, which lands in `port`.
// The caller closes it.
inline int listen_loopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A connected socket to `ip`:`port` that the test holds open (a client that
// says nothing or dribbles), from the local address `from` when given (any
// of 127.0.0.0/8 stands for another client); -1 when the connect fails. The
// caller closes it.
inline int open_connection(std::uint16_t port, const char* ip = "127.0.0.1", const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reply on `fd` up to the server's close (each wait at most `wait_ms`).
inline RawReply read_reply(int fd, int wait_ms) {
  std::string raw;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return parse_reply(raw);
}

// Sends `bytes` as they are, then half-closes when `close_after` and reads
// the whole reply (each wait at most `wait_ms`).
inline RawReply raw_exchange(std::uint16_t port, const std::string& bytes, bool close_after = false, int wait_ms = 5000,
                             const char* ip = "127.0.0.1", const char* from = nullptr) {
  const int fd = open_connection(port, ip, from);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (close_after) ::shutdown(fd, SHUT_WR);
  auto reply = read_reply(fd, wait_ms);
  ::close(fd);
  return reply;
}

// Whether the server has closed `fd` (end of stream or reset) within `wait_ms`.
inline bool closed_by_peer(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char buf[4096];
  return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
}

inline std::string request_text(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::optional<std::string>& body = std::nullopt) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace tvl::test
