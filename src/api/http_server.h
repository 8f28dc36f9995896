// The companion server's HTTP/1.1 core on Boost.Beast: one listening IPv4
// socket served by one I/O thread, which reads every request head
// asynchronously under one deadline and checks its token. A request without
// the token is answered there and then, so it never holds a worker.
// Connections wait for their head in one of two bounded pools: one for
// addresses that showed the token within the last minute (a paired phone),
// and one for all others, with a rate of new connections per address that
// is refused at accept, before it holds a place. Each pool is capped per
// address (the same cap in both: a paired address is no more filled by
// connections that show no token than any other) and in all. Past a cap a
// waiting connection gives way: one that had its short grace without
// showing a whole head with the token, else one that sent nothing, else one
// of an address holding far more than the newcomer's; a part of a head
// counts for nothing. Within its grace, a connection that sent something is
// pushed out by no holder that keeps reopening, so a phone whose head
// arrives in pieces is read and admitted; the newcomer that finds no
// connection that may give way is answered 503 with a Retry-After. A
// request with the token waits in a queue for the threads that call
// next(); its body, when small, is read whole beforehand, and a
// body that is cut short, badly framed or late is answered by the server
// and never reaches a handler. Each connection carries one request and one
// answer ("Connection: close").
// Thread-safe; the listening socket closes when the last owner lets go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tvl::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ServerLimits {
  // The whole request head must arrive within this time.
  std::chrono::milliseconds head = std::chrono::seconds(10);
  // A body read or an answer's write that makes no progress for this long
  // ends the connection.
  std::chrono::milliseconds idle = std::chrono::seconds(15);
  // A body's own deadline: this much, plus its size at the slowest rate a
  // phone on a busy network still reaches.
  std::chrono::milliseconds body_base = std::chrono::seconds(30);
  std::uint64_t body_min_bytes_per_second = 256 * 1024;
  std::size_t header_bytes = 16 * 1024;
  // Bodies up to this size are read whole before the handler runs; larger
  // ones (uploads) stream to it and count only when complete.
  std::uint64_t preread_bytes = 1 << 20;
  // Requests with the token waiting for a worker; further ones get 503.
  std::size_t queue = 256;
  // A waiting connection that has not shown a whole head with the token
  // within this time may give way to a newcomer; before, only one that
  // sent nothing may. Above the gap between the pieces of a head on a weak
  // link, at most the Retry-After of a refusal.
  std::chrono::milliseconds head_grace = std::chrono::seconds(1);
  // Connections from one address until their head is read, in either pool;
  // connections from addresses that have not shown the token lately, in
  // all. The cap per address stays above the parallel loads a phone makes
  // at once.
  std::size_t unauthenticated_per_peer = 16;
  std::size_t unauthenticated_total = 64;
  // New connections per address from those addresses: a sustained rate
  // per second and a burst.
  double unauthenticated_rate = 20;
  double unauthenticated_burst = 40;
  // Connections waiting for their head from addresses that showed the
  // token within `paired_for`.
  std::size_t paired_total = 256;
  std::chrono::milliseconds paired_for = std::chrono::minutes(1);
  // Refused connections still being told so (their 503 sent, the rest of
  // their request drained); past this a refusal closes at once.
  std::size_t refusing = 1024;
};

// Whether a request head carries the token, and the answer the server gives
// itself when it does not.
struct Admission {
  std::function<bool(const Headers&)> admits;
  std::uint16_t refused_status = 401;
  std::string refused_body;
  // Targets whose body always streams to the handler, whatever its size: a
  // handler that keeps nothing unless the body ends Complete and answers a
  // cut one in its own words (uploads). Unset: none.
  std::function<bool(std::string_view target)> streams_body;
};

// How a body read ended.
enum class BodyEnd {
  Complete,
  TooLarge,    // more than the cap was declared or sent
  Cut,         // the client stopped early, broke the framing or was late
  SinkFailed,  // the sink refused a piece
};

struct BodyRead {
  BodyEnd end = BodyEnd::Complete;
  std::uint64_t received = 0;
  std::string error;  // the read error's text, or the sink's
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const std::string& method() const = 0;
  virtual const std::string& target() const = 0;
  // Headers in arrival order, names as sent.
  virtual const Headers& headers() const = 0;
  // The peer's IP address text without the port, or nothing.
  virtual const std::optional<std::string>& remote_ip() const = 0;
  // The declared "Content-Length"; nothing for a chunked body or none.
  virtual std::optional<std::uint64_t> content_length() const = 0;

  // The whole body, at most `cap` bytes.
  virtual BodyRead read_body(std::uint64_t cap, std::string& out) = 0;
  // The body piece by piece into `sink`, at most `cap` bytes; only a
  // Complete end means the client sent all of it, well framed.
  virtual BodyRead stream_body(std::uint64_t cap, const std::function<Status(std::string_view)>& sink) = 0;
  // Sends the one response; later calls do nothing. A failure (the client
  // went away) is not reported.
  virtual void respond(std::uint16_t status, std::string_view content_type, std::string body) = 0;
};

class HttpServer {
 public:
  // Binds `address` (dotted IPv4) and `port` (0: any free one) and starts
  // the I/O thread. Fails with "bind port {port}: {system text}".
  static Result<std::shared_ptr<HttpServer>> start(const std::string& address, std::uint16_t port, Admission admission,
                                                   ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;

  // The next admitted request, waiting at most `wait`; nothing on time-out.
  // Fails once the server is closed.
  Result<std::unique_ptr<Exchange>> next(std::chrono::milliseconds wait);

  // Stops accepting (the port is free on return), drops the connections
  // still waiting and wakes every waiter; idempotent.
  void close();

  struct Core;

 private:
  explicit HttpServer(std::unique_ptr<Core> core);
  static Result<std::shared_ptr<HttpServer>> start_server(const std::string& address, std::uint16_t port,
                                                          Admission admission, ServerLimits limits);
  std::unique_ptr<Core> core_;
};

}  // namespace tvl::api
