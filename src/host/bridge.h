// The loopback bridge between the interface and the back end: an HTTP server
// on an address of its own in 127.0.0.0/8 that serves the interface assets
// and local files, and one WebSocket at /ipc that carries command
// invocations, host operations and events. The launch token is good for one
// exchange, which sets a session cookie holding a second secret; every later
// request needs that cookie and a Host naming the bridge, the socket also a
// matching Origin. Runs on its own I/O threads, which only parse, route and
// write: file, database and command work goes to the runtime's pools.
// emit() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/dispatch.h"
#include "base/json.h"
#include "platform/checked_path.h"

namespace tvl::host {

// Answers the page's requests for framework services ({id, op, args}).
using HostOpHandler = std::function<Result<Json>(const std::string& op, const Json& args)>;

// A page is pinged at half this; one that answered nothing for this long,
// with no call of its own running, is closed.
inline constexpr std::chrono::milliseconds kSocketIdleLimit{300'000};

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;       // empty: a new random 256-bit token
  std::string address;     // empty: drawn at random from 127.0.0.0/8
  // The grants of this run, which widen the asset scope; may be null.
  std::shared_ptr<const platform::PathPolicy> paths;
  // How long an open socket may go without a message, an answer or a pong
  // before it is taken for dead; never while a call on it is still running.
  std::chrono::milliseconds socket_idle_limit = kSocketIdleLimit;
};

// Limits of what one page may hold on the bridge.
inline constexpr std::size_t kMaxSocketMessage = 8u << 20;
inline constexpr std::size_t kMaxInFlight = 64;        // invocations per socket
inline constexpr std::size_t kMaxQueuedReplies = 64;   // reading stops above this
inline constexpr std::size_t kMaxQueuedEvents = 4096;  // a page this far behind is dropped
// Open connections: this many, or a quarter of the descriptor limit when
// that is lower. The oldest connection that has not yet shown the cookie
// makes room for a new one.
inline constexpr std::size_t kMaxConnections = 256;

class Bridge {
 public:
  static Result<std::unique_ptr<Bridge>> start(const AppContext& ctx, BridgeOptions options);
  // Waits for the commands, host operations and file reads still running
  // for its pages: they hold sessions that need the bridge to close.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Both must be set before the page connects.
  void set_dispatcher(Dispatcher* dispatcher);
  void set_host_ops(HostOpHandler handler);

  const std::string& address() const;
  std::uint16_t port() const;
  const std::string& token() const;
  // The session cookie's name: it carries the port, so that two instances
  // never overwrite each other's cookie.
  std::string cookie_name() const;
  // http://<address>:<port>/?token=<token>
  std::string launch_url() const;
  std::string http_origin() const;

  // True when the folder `real` (resolved, absolute) lies where the asset
  // route serves files from.
  bool serves_folder(const std::string& real) const;

  // Sends {event, payload} to the connected page, if any.
  void emit(const std::string& event, const Json& payload);

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  static Result<std::unique_ptr<Bridge>> start_bridge(const AppContext& ctx, BridgeOptions options);
  std::unique_ptr<Impl> impl_;
};

// True when both texts are equal; time depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// Where the launch exchange sends the page: the requested path, never an
// address of another site ("//host/x" and the like become "/").
std::string same_site_path(std::string_view path);

}  // namespace tvl::host
