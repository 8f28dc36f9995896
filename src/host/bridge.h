// The loopback bridge between the interface and the back end: an HTTP server
// on 127.0.0.1 that serves the interface assets and local files, and one
// WebSocket at /ipc that carries command invocations, host operations and
// events. Every request needs the per-launch token (query once, then the
// session cookie) and a loopback Host; the socket also a matching Origin.
// Runs on its own I/O threads; emit() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/dispatch.h"
#include "base/json.h"

namespace tvl::host {

// Answers the page's requests for framework services ({id, op, args}).
using HostOpHandler = std::function<Result<Json>(const std::string& op, const Json& args)>;

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;       // empty: a new random 256-bit token
};

class Bridge {
 public:
  static Result<std::unique_ptr<Bridge>> start(const AppContext& ctx, BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Both must be set before the page connects.
  void set_dispatcher(Dispatcher* dispatcher);
  void set_host_ops(HostOpHandler handler);

  std::uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/?token=<token>
  std::string launch_url() const;
  std::string http_origin() const;

  // Sends {event, payload} to the connected page, if any.
  void emit(const std::string& event, const Json& payload);

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when both texts are equal; time depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tvl::host
