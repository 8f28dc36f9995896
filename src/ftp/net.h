// TCP helpers of the transports: an owned socket, a name lookup on a thread
// of its own with a deadline, a connect with a time-out, waits for a socket
// with a deadline. Every failure says whether it was a time-out. Any thread
// may call these; a Socket is owned by one thread at a time.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::ftp::net {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A failure of a network step; `timed_out` for time-outs and would-block.
struct NetError {
  std::string text;
  bool timed_out = false;
  // The name has no address (as opposed to a failing resolver).
  bool not_found = false;
  // For a refused TLS handshake: OpenSSL's certificate verification result.
  long verify_result = 0;
  // The far end answered the connect with a reset: the host is reachable, nothing listens on the port.
  bool refused = false;
  Error to_error() const { return Error(text); }
};

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  // Numeric form, for logs ("127.0.0.1", "::1").
  std::string host_text() const;
  std::uint16_t port() const;
  void set_port(std::uint16_t port);
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // Address of the far end.
  Result<Address, NetError> peer() const;

 private:
  platform::UniqueFd fd_;
};

// The address of a host text that is an IPv4 or IPv6 literal.
std::optional<Address> parse_ip_literal(const std::string& host, std::uint16_t port);

// A wait that a set `stop` flag ends early fails as "cancelled", seen within
// kStopSlice; null: only the deadline ends it.
inline constexpr milliseconds kStopSlice{50};
inline constexpr const char* kCancelledText = "cancelled";

// Looks `host` up on a thread of the abandonable pool and waits until
// `deadline` (or once `*stop` is set); a late answer is discarded.
Result<std::vector<Address>, NetError> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                               const std::atomic<bool>* stop = nullptr);

// One TCP connect that gives up after `timeout` (or once `*stop` is set);
// the socket comes back blocking.
Result<Socket, NetError> connect_to(const Address& address, milliseconds timeout,
                                    const std::atomic<bool>* stop = nullptr);
// A TCP connect started and not waited for, so that other work can overlap
// its round trip: the socket comes back non-blocking with the connect in
// flight, and finish_connect waits for its end.
Result<Socket, NetError> start_connect(const Address& address);
// Waits until the connect of a socket from start_connect is done, at the
// latest until `deadline` (or once `*stop` is set), and answers its failure;
// the socket stays non-blocking.
Result<void, NetError> finish_connect(const Socket& socket, Clock::time_point deadline,
                                      const std::atomic<bool>* stop = nullptr);

// Switches a socket to non-blocking use, for the waits below.
Result<void, NetError> set_nonblocking(const Socket& socket);

// Waits until the socket is readable (POLLIN) or writable (POLLOUT), at the
// latest until `deadline`; a passed deadline is a time-out named `what`. A
// set `*stop` ends the wait as "cancelled".
Result<void, NetError> wait_for(const Socket& socket, short events, Clock::time_point deadline, const char* what,
                                const std::atomic<bool>* stop = nullptr);

// Read and write time-outs of a blocking socket; zero leaves one unset.
// Failures are ignored, as nothing depends on them beyond the time limit.
void set_read_timeout(const Socket& socket, milliseconds timeout);
void set_write_timeout(const Socket& socket, milliseconds timeout);

// The error of a failed socket call with errno `err`.
NetError os_failure(int err);

}  // namespace tvl::ftp::net
