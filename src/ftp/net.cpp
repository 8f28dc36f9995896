/*
 * Resolves names and opens TCP connections under deadlines, with an optional stop flag that ends a
 * wait early. connect_to() runs the whole sequence: start_connect() begins a non-blocking connect,
 * finish_connect() waits for its outcome through wait_for(), and the socket is then made blocking
 * again. System errors pass through os_failure(), which marks time-outs and refusals so that
 * callers need not compare errno values. A raised stop flag is reported as kCancelledText, not as
 * a time-out.
 */
#include "ftp/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "base/abandonable.h"
#include "platform/os_error.h"

namespace tvl::ftp::net {

// EAGAIN counts as a time-out because a blocking socket reports it when the limit set by
// set_read_timeout() or set_write_timeout() runs out.
NetError os_failure(int err) {
  NetError e{platform::os_error_text(err), err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT};
  e.refused = err == ECONNREFUSED;
  return e;
}

std::string Address::host_text() const {
  // Sized for the longest IPv6 text, which also fits IPv4. It starts zeroed, so another family
  // gives an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
  } else if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::uint16_t Address::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

void Address::set_port(std::uint16_t port) {
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

Result<Address, NetError> Socket::peer() const {
  Address a;
  // getpeername() reads this as the room available and overwrites it with the address's real
  // length.
  a.length = sizeof a.storage;
  if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return os_failure(errno);
  return a;
}

// Never asks a resolver. inet_pton() takes only the plain forms, so a host name, a short form such
// as "10.1" or an IPv6 address with a zone ("fe80::1%eth0") gives nullopt.
std::optional<Address> parse_ip_literal(const std::string& host, std::uint16_t port) {
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

namespace {

// Blocks for as long as the system's resolver does, which is why resolve() runs it as a task it
// can abandon.
Result<std::vector<Address>, NetError> lookup_now(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo() may list the same address once per type, and a caller
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // Only EAI_SYSTEM leaves its reason in errno; the other codes have their own texts. EAI_AGAIN,
    // a temporary failure, is marked like a time-out, while an unknown name sets the third field,
    // as an empty list does in resolve().
    if (rc == EAI_SYSTEM) return os_failure(errno);
    return NetError{gai_strerror(rc), rc == EAI_AGAIN, rc == EAI_NONAME || rc == EAI_NODATA};
  }
  std::vector<Address> out;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, p->ai_addr, p->ai_addrlen);
    a.length = p->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

Result<std::vector<Address>, NetError> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                               const std::atomic<bool>* stop) {
  // A resolver that hangs keeps its thread; this call gives up at the deadline.
  // The answer travels on the heap: GCC 12 at -O2 takes the destruction of a
  // moved-from Result inside the task's own machinery for a bad free.
  auto answer = call_within(
      deadline,
      [host, port] { return std::make_shared<Result<std::vector<Address>, NetError>>(lookup_now(host, port)); }, stop);
  // Tested before the answer, so a raised flag gives "cancelled" even when the lookup finished or
  // the deadline passed at the same moment. The task has its own copies of host and port, since it
  // may outlive this call.
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return NetError{kCancelledText};
  if (!answer || !*answer) return NetError{"name lookup timed out", true};
  auto outcome = std::move(**answer);
  if (outcome.ok() && outcome.value().empty()) return NetError{"no addresses for host", false, true};
  return outcome;
}

Result<Socket, NetError> start_connect(const Address& address) {
  Socket s(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return os_failure(errno);
  // EINPROGRESS is the normal result on a non-blocking socket: the connect goes on in the
  // background and finish_connect() collects its outcome.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
      errno != EINPROGRESS)
    return os_failure(errno);
  return s;
}

// Writable means only that the attempt has ended, well or badly; SO_ERROR tells which. For a
// closed port the wait succeeds, SO_ERROR holds ECONNREFUSED, and os_failure() sets refused.
Result<void, NetError> finish_connect(const Socket& socket, Clock::time_point deadline, const std::atomic<bool>* stop) {
  if (auto ready = wait_for(socket, POLLOUT, deadline, "connection", stop); !ready) {
    auto e = std::move(ready).error();
    if (e.timed_out) e.text = "connection timed out";
    return e;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return os_failure(errno);
  if (err != 0) return os_failure(err);
  return {};
}

Result<Socket, NetError> connect_to(const Address& address, milliseconds timeout, const std::atomic<bool>* stop) {
  auto s = TRY(start_connect(address));
  TRY(finish_connect(s, Clock::now() + timeout, stop));
  // Back to blocking mode, because the read and write time-outs set below have no effect on a
  // non-blocking socket.
  const int flags = ::fcntl(s.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
  return s;
}

namespace {
void set_timeout(const Socket& socket, int option, milliseconds timeout) {
  // A zero timeval would mean waiting without limit, so zero and negative values leave the
  // socket's present setting as it is.
  if (timeout.count() <= 0) return;
  constexpr long long kCapMs = std::numeric_limits<std::uint32_t>::max();
  const long long ms = std::min<long long>(timeout.count(), kCapMs);
  timeval tv{};
  // Splits milliseconds into whole seconds and the rest in microseconds: 1500 becomes 1 s and
  // 500000 µs.
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  (void)::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv);
}
}  // namespace

Result<void, NetError> set_nonblocking(const Socket& socket) {
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return os_failure(errno);
  return {};
}

// Each round checks the flag, then the deadline, then polls. A poll that ends without an event, or
// is interrupted by a signal, starts a new round with the time left worked out again, so
// interruptions do not extend the wait.
Result<void, NetError> wait_for(const Socket& socket, short events, Clock::time_point deadline, const char* what,
                                const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return NetError{kCancelledText};
    // Rounded up, so that a remaining 0.4 ms still polls for 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return NetError{std::string(what) + " timed out", true};
    // Polling in slices bounds how late a raised flag is noticed; without a flag one poll may use
    // all the time left.
    if (stop != nullptr) left = std::min<long long>(left, kStopSlice.count());
    pollfd p{socket.fd(), events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    // Also true when poll() reports an error or hang-up that was not asked for; the caller's next
    // operation on the socket then shows it.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return os_failure(errno);
  }
}

void set_read_timeout(const Socket& socket, milliseconds timeout) { set_timeout(socket, SO_RCVTIMEO, timeout); }
void set_write_timeout(const Socket& socket, milliseconds timeout) { set_timeout(socket, SO_SNDTIMEO, timeout); }

}  // namespace tvl::ftp::net
