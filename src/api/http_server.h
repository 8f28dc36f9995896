// The companion server's embedded HTTP/1.1 server: one listening IPv4
// socket with its own accept thread, which queues accepted connections; any
// number of threads take them with next(), which reads the request header
// and hands out an Exchange. Each connection carries one request and one
// response ("Connection: close"). Bodies are read only when a handler asks,
// under a cap, so an unchecked request never makes the server buffer or
// store anything; every socket read and write has an idle time-out.
// Thread-safe; the listening socket closes when the last owner lets go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tvl::api {

struct ServerLimits {
  // A socket that sends or takes nothing for this long is dropped.
  std::chrono::milliseconds idle = std::chrono::seconds(15);
  std::size_t header_bytes = 16 * 1024;
  // Accepted connections waiting for a worker; further ones are closed.
  std::size_t queue = 256;
};

// How a body read ended.
enum class BodyEnd {
  Complete,
  TooLarge,    // more than the cap was declared or sent
  Cut,         // the client stopped early or a read failed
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
  virtual const std::vector<std::pair<std::string, std::string>>& headers() const = 0;
  // The peer's IP address text without the port, or nothing.
  virtual const std::optional<std::string>& remote_ip() const = 0;
  // The declared "Content-Length"; nothing for a chunked body or none.
  virtual std::optional<std::uint64_t> content_length() const = 0;

  // The whole body, at most `cap` bytes.
  virtual BodyRead read_body(std::uint64_t cap, std::string& out) = 0;
  // The body piece by piece into `sink`, at most `cap` bytes.
  virtual BodyRead stream_body(std::uint64_t cap, const std::function<Status(std::string_view)>& sink) = 0;
  // Sends the one response; later calls do nothing. A failure (the client
  // went away) is not reported.
  virtual void respond(std::uint16_t status, std::string_view content_type, std::string body) = 0;
};

class HttpServer {
 public:
  // Binds `address` (dotted IPv4) and `port` (0: any free one) and starts
  // the accept thread. Fails with "bind port {port}: {system text}".
  static Result<std::shared_ptr<HttpServer>> bind(const std::string& address, std::uint16_t port,
                                                  ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The next request whose header arrived, waiting at most `wait`; nothing
  // on time-out or when a connection sent no readable header (that one is
  // answered 400 or dropped). Fails once the server is closed.
  Result<std::unique_ptr<Exchange>> next(std::chrono::milliseconds wait);

  // Stops accepting and wakes every waiter; idempotent.
  void close();

 private:
  HttpServer(int fd, std::uint16_t port, ServerLimits limits);
  void accept_loop();

  const int listen_fd_;
  const std::uint16_t port_;
  const ServerLimits limits_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> pending_;  // guarded by mutex_
  std::thread accept_thread_;
};

}  // namespace tvl::api
