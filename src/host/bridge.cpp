#include "host/bridge.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/unique_fd.h"
#include "contract/events.h"
#include "host/asset_route.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/sockets.h"

namespace tvl::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::host::bridge";
constexpr std::string_view kCookiePrefix = "tvl_session_";
constexpr std::size_t kMaxRequestBody = 1u << 20;
// What a browser that lost its session cookie (a restart of the browser) or
// reopens a spent address is told: the address is good for one visit only.
constexpr std::string_view kSessionGone =
    "forbidden: this address was good for one visit. Restart Tarnsvale Veverur and open the new address it prints.";
constexpr int kIoThreads = 2;
// A connection that has not yet shown the cookie gets this long for its
// request; an authenticated one may idle longer between requests.
constexpr std::chrono::seconds kFirstRequestTime{10};
constexpr std::chrono::seconds kIdleTime{60};
// After a message this large the heap is handed back to the system.
constexpr std::size_t kTrimAfterMessage = 256u << 10;

std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return percent_decode(pair.substr(eq + 1)).value_or(std::string());
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

// 127.a.b.c with a, b, c drawn at random, never a network or broadcast form.
std::string random_loopback() {
  std::uint8_t b[3];
  platform::random_bytes(b, sizeof b);
  return fmt::format("127.{}.{}.{}", 1 + b[0] % 254, b[1], 1 + b[2] % 254);
}

bool listen_on(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port, beast::error_code& ec) {
  tcp::endpoint ep(net::ip::make_address(address, ec), port);
  if (ec) return false;
  platform::open_acceptor(acceptor, ep.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec && acceptor.is_open()) {
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return !ec;
}

class WsSession;
class HttpSession;

}  // namespace

struct Bridge::Impl {
  const AppContext& ctx;
  // Declared before the I/O context: sessions destroyed with it still count
  // themselves out here.
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> connections{0};
  std::size_t max_connections = kMaxConnections;
  std::chrono::milliseconds socket_idle_limit = kSocketIdleLimit;
  std::atomic<bool> trim_pending{false};
  std::string address;
  std::uint16_t port = 0;
  std::string token;
  std::atomic<bool> token_spent{false};
  std::string session_secret;  // the cookie's value
  std::string cookie_name;
  std::string host_header;
  std::string origin;
  std::string csp;
  AssetScope scope;

  struct Shared {
    Dispatcher* dispatcher = nullptr;  // set once before the page connects
    HostOpHandler host_ops;
    std::weak_ptr<WsSession> current;  // the page that owns the interface
    // Connections that have not shown the cookie yet, oldest first; the
    // oldest gives way when the bridge is full.
    std::deque<std::weak_ptr<HttpSession>> waiting;
  };
  Guarded<Shared> shared;
  // Sessions lent to work on the runtime's pools (see PoolHold).
  Guarded<std::size_t> holds{0};
  std::condition_variable holds_gone;

  net::io_context ioc{kIoThreads};
  tcp::acceptor acceptor{ioc};
  std::optional<platform::AcceptLoop<tcp>> accepting;
  net::steady_timer trim_timer{ioc};
  std::vector<std::jthread> threads;

  explicit Impl(const AppContext& c) : ctx(c) {}

  bool host_ok(std::string_view host) const {
    return host == host_header || (address == "127.0.0.1" && host == "localhost:" + std::to_string(port));
  }
  bool origin_ok(std::string_view o) const {
    return o == origin || (address == "127.0.0.1" && o == "http://localhost:" + std::to_string(port));
  }

  void start_accepting();
  void on_accept(UniqueFd fd, const tcp::endpoint& peer);
  bool evict_oldest_waiting();
  void adopt(const std::shared_ptr<WsSession>& s);
  // Hands freed heap back to the system a little after a flood ends.
  void schedule_trim();
};

namespace {

// One open connection counted against kMaxConnections; moves from the HTTP
// session to the socket it becomes.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(Bridge::Impl& b) : bridge_(&b) { bridge_->connections.fetch_add(1); }
  ConnectionSlot(ConnectionSlot&& o) noexcept : bridge_(std::exchange(o.bridge_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (bridge_ != nullptr) bridge_->connections.fetch_sub(1);
  }

 private:
  Bridge::Impl* bridge_;
};

// A session lent to work on the runtime's pools: a command, a host
// operation, a file read. That work may end up the session's last owner, and
// destroying a session needs the bridge and its I/O context, so the bridge
// is not torn down while a hold is out. Never put one in a handler of the
// bridge's own I/O context: a stopped context keeps its handlers.
template <typename Session>
class PoolHold {
 public:
  PoolHold(Bridge::Impl& bridge, std::shared_ptr<Session> session) : bridge_(&bridge), session_(std::move(session)) {
    acquire();
  }
  PoolHold(const PoolHold& o) : bridge_(o.bridge_), session_(o.session_) { acquire(); }
  PoolHold& operator=(const PoolHold&) = delete;
  ~PoolHold() {
    session_.reset();  // first: it may be the last owner
    // Notified under the lock: the waiter may free the bridge once it sees 0.
    bridge_->holds.with_locked([this](std::size_t& n) {
      if (--n == 0) bridge_->holds_gone.notify_all();
    });
  }

  Session* operator->() const { return session_.get(); }
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  void acquire() {
    bridge_->holds.with_locked([](std::size_t& n) { ++n; });
  }

  Bridge::Impl* bridge_;
  std::shared_ptr<Session> session_;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Bridge::Impl& bridge, ConnectionSlot slot)
      : ws_(std::move(socket)),
        bridge_(bridge),
        slot_(std::move(slot)),
        work_(net::make_strand(Runtime::global().blocking_pool())),
        idle_timer_(ws_.get_executor()) {}
  ~WsSession() { bridge_.schedule_trim(); }

  void run(http::request<http::string_body> req) {
    // The idle limit is this session's own (watch_idle): Beast's would close
    // a page that waits for a long call without sending anything.
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_heard_ = Clock::now(); });
    ws_.read_message_max(kMaxSocketMessage);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // Queues an event; callable from any thread.
  void send_event(std::string text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      if (self->queue_.size() >= kMaxQueuedEvents) {
        // The page stopped reading; holding more for it would grow without end.
        logging::warn(kTarget, "dropping a page that does not read its socket");
        self->close_now();
        return;
      }
      self->enqueue(std::move(text));
    });
  }

  // Tells the page it lost the interface to a newer one, then closes.
  void supersede() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closing_after_queue_ = true;
      self->enqueue(dump_json(Json{{"event", std::string(contract::events::kBridgeSuperseded)}, {"payload", nullptr}}));
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    bridge_.adopt(shared_from_this());
    last_heard_ = Clock::now();
    watch_idle();
    do_read();
  }

  // Pings the page at half the idle limit and closes the socket once the
  // limit has passed since the last message, answer or pong, unless a call
  // of its own is still running or its answer is still being written.
  void watch_idle() {
    const auto limit = bridge_.socket_idle_limit;
    idle_timer_.expires_after(std::max<Clock::duration>(limit / 2, std::chrono::milliseconds(1)));
    idle_timer_.async_wait([self = shared_from_this(), limit](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (self->in_flight_ > 0 || !self->queue_.empty()) {
        self->last_heard_ = Clock::now();
      } else if (Clock::now() - self->last_heard_ >= limit) {
        logging::info(kTarget, "closing a page that answered nothing for {} s",
                      std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        self->close_now();
        return;
      }
      self->ping();
      self->watch_idle();
    });
  }

  void ping() {
    if (pinging_ || closing_after_queue_) return;
    pinging_ = true;
    ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) {
      self->pinging_ = false;
      if (ec) self->closed_ = true;
    });
  }

  // Reads the next message unless the page already has as many invocations
  // running or answers waiting as it may; TCP then holds the rest back.
  void maybe_read() {
    if (closed_ || reading_ || closing_after_queue_) return;
    if (in_flight_ >= kMaxInFlight || queue_.size() >= kMaxQueuedReplies) return;
    do_read();
  }

  void do_read() {
    reading_ = true;
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t size) {
    reading_ = false;
    if (ec) {
      if (ec == websocket::error::message_too_big) logging::warn(kTarget, "refused a message over the size limit");
      closed_ = true;
      idle_timer_.cancel();
      return;
    }
    last_heard_ = Clock::now();
    handle(buffer_.cdata());
    buffer_.consume(buffer_.size());
    if (size >= kTrimAfterMessage) {
      buffer_.shrink_to_fit();
      bridge_.schedule_trim();
    }
    maybe_read();
  }

  void enqueue(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) do_write();
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      queue_.clear();
      idle_timer_.cancel();
      return;
    }
    // The idle limit counts from the last answer, not the last request.
    last_heard_ = Clock::now();
    queue_.pop_front();
    if (!queue_.empty()) {
      do_write();
    } else if (closing_after_queue_) {
      close_now();
      return;
    }
    maybe_read();
  }

  void close_now() {
    closed_ = true;
    idle_timer_.cancel();
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  // Called on any thread once per invocation.
  void reply(const Json& id, bool ok, Json value) {
    Json msg = Json::object();
    msg["id"] = id;
    msg[ok ? "ok" : "err"] = std::move(value);
    net::post(ws_.get_executor(), [self = shared_from_this(), text = dump_json(msg)]() mutable {
      --self->in_flight_;
      if (self->closed_) return;
      self->enqueue(std::move(text));
      self->maybe_read();
    });
  }

  // A refusal of a message that started no invocation.
  void answer_now(const Json& id, std::string message) {
    ++in_flight_;
    reply(id, false, Json(std::move(message)));
  }

  template <typename Buffers>
  void handle(const Buffers& data) {
    std::string text = beast::buffers_to_string(data);
    auto parsed = parse_json(text);
    text = std::string();
    if (!parsed) return answer_now(nullptr, parsed.error().message());
    Json& msg = parsed.value();
    if (!msg.is_object()) return answer_now(nullptr, "a message must be a JSON object");
    Json id = msg.contains("id") ? std::move(msg["id"]) : Json(nullptr);
    Json args = msg.contains("args") && !msg["args"].is_null() ? std::move(msg["args"]) : Json::object();
    if (auto cmd = msg.find("cmd"); cmd != msg.end() && cmd->is_string()) {
      Dispatcher* d = bridge_.shared.with_locked([](const auto& sh) { return sh.dispatcher; });
      ++in_flight_;
      // The answer holds the session: while reading is paused for it,
      // nothing else may.
      Responder responder(
          [hold = PoolHold(bridge_, shared_from_this()), id](bool ok, Json v) { hold->reply(id, ok, std::move(v)); });
      std::string name = cmd->get<std::string>();
      const CommandEntry* command = d == nullptr ? nullptr : d->table().find(name);
      if (command == nullptr) {
        responder.reject(Dispatcher::not_found_text(name));
        return;
      }
      // An asynchronous command only starts a task here. Any other may touch
      // the disk or the database in the call: it runs on this page's strand
      // of the blocking pool, in arrival order.
      if (command->kind == CommandKind::Async) {
        d->dispatch_command(Invocation{std::move(name), std::move(args), responder});
        return;
      }
      net::post(work_, [d, name = std::move(name), args = std::move(args), responder]() mutable {
        d->dispatch_command(Invocation{std::move(name), std::move(args), responder});
      });
      return;
    }
    if (auto op = msg.find("op"); op != msg.end() && op->is_string()) {
      HostOpHandler handler = bridge_.shared.with_locked([](const auto& sh) { return sh.host_ops; });
      ++in_flight_;
      std::string name = op->get<std::string>();
      Runtime::global().spawn(
          "host-op", [hold = PoolHold(bridge_, shared_from_this()), id, name, args = std::move(args), handler] {
            Result<Json> r = handler ? handler(name, args) : Result<Json>(Error("not supported by this host"));
            if (r) {
              hold->reply(id, true, std::move(r).value());
            } else {
              hold->reply(id, false, r.error().message());
            }
          });
      return;
    }
    answer_now(id, "a message needs a cmd or an op");
  }

  using Clock = std::chrono::steady_clock;

  websocket::stream<beast::tcp_stream> ws_;
  Bridge::Impl& bridge_;
  ConnectionSlot slot_;
  net::strand<net::io_context::executor_type> work_;
  beast::flat_buffer buffer_;
  // On the socket's strand:
  net::steady_timer idle_timer_;
  Clock::time_point last_heard_;
  std::deque<std::string> queue_;
  std::size_t in_flight_ = 0;
  bool reading_ = false;
  bool pinging_ = false;
  bool closing_after_queue_ = false;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Bridge::Impl& bridge, ConnectionSlot slot)
      : stream_(std::move(socket)), bridge_(bridge), slot_(std::move(slot)) {}

  void run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

  // Makes room for a newer connection; callable from any thread.
  void give_way() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  bool authenticated() const { return authenticated_.load(); }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(authenticated() ? kIdleTime : kFirstRequestTime);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  template <class Response>
  void send(Response&& res) {
    auto sp = std::make_shared<std::decay_t<Response>>(std::forward<Response>(res));
    keep_alive_ = sp->keep_alive();
    stream_.expires_after(kIdleTime);
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->do_read();
    });
  }

  void send_text(const http::request<http::string_body>& req, http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    send(std::move(res));
  }

  // A refused request ends its connection: it cannot be used to hold one.
  void refuse(const http::request<http::string_body>& req, http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    send(std::move(res));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    auto req = parser_->release();
    std::string_view target(req.target().data(), req.target().size());
    if (req.count(http::field::host) != 1) return refuse(req, http::status::bad_request, "bad request");
    std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    if (!bridge_.host_ok(host)) {
      logging::warn(kTarget, "refused a request with a foreign Host");
      return refuse(req, http::status::forbidden, "forbidden");
    }
    // Browsers send a page's cookie to every port of its host: a page served
    // from another port of this address must not reach the bridge with it.
    if (req.count(http::field::origin) > 1) return refuse(req, http::status::bad_request, "bad request");
    if (auto o = req.find(http::field::origin);
        o != req.end() && !bridge_.origin_ok(std::string_view(o->value().data(), o->value().size()))) {
      logging::warn(kTarget, "refused a request with a foreign Origin");
      return refuse(req, http::status::forbidden, "forbidden");
    }
    std::string path(target.substr(0, target.find('?')));
    std::string query_token = query_param(target, "token");
    if (!query_token.empty()) return exchange_token(req, query_token, path);
    std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
    if (!constant_time_equal(cookie_value(cookies, bridge_.cookie_name), bridge_.session_secret)) {
      return refuse(req, http::status::forbidden, std::string(kSessionGone));
    }
    authenticated_ = true;
    if (websocket::is_upgrade(req)) {
      std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
      if (path != "/ipc" || !bridge_.origin_ok(origin)) {
        logging::warn(kTarget, "refused a socket with a foreign Origin or path");
        return refuse(req, http::status::forbidden, "forbidden");
      }
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), bridge_, std::move(slot_))->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send_text(req, http::status::method_not_allowed, "method not allowed");
    }
    if (path.rfind("/asset/", 0) == 0) return serve_file(std::move(req), path.substr(6));
    serve_page(req, path);
  }

  // The launch token buys one session cookie, once; the page is sent on to
  // the same path without the query.
  void exchange_token(const http::request<http::string_body>& req, const std::string& query_token,
                      const std::string& path) {
    if (!constant_time_equal(query_token, bridge_.token) || bridge_.token_spent.exchange(true)) {
      logging::warn(kTarget, "refused a launch token that is wrong or already used");
      return refuse(req, http::status::forbidden, std::string(kSessionGone));
    }
    authenticated_ = true;
    http::response<http::empty_body> res{http::status::found, req.version()};
    res.set(http::field::location, same_site_path(path));
    // No cookie attribute limits a cookie to one port (Domain names a host
    // only; Secure and the __Host- prefix need https, which a loopback page
    // cannot have without a certificate), so a server on another port of
    // this address would be sent it. What keeps the cookie ours: the address
    // is drawn at random from 127.0.0.0/8 at each launch, the cookie's name
    // carries the port so another run's cookie is never taken for ours, its
    // secret lives for this run only, and it is HttpOnly and SameSite=Strict.
    res.set(http::field::set_cookie,
            bridge_.cookie_name + "=" + bridge_.session_secret + "; HttpOnly; SameSite=Strict; Path=/");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    send(std::move(res));
  }

  void serve_page(const http::request<http::string_body>& req, const std::string& path) {
    auto found = bridge_.ctx.assets->resolve(path);
    if (!found) return send_text(req, http::status::not_found, "not found");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(mime_type_for(found->path)));
    res.set("Content-Security-Policy", bridge_.csp);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set(http::field::cache_control,
            found->path.rfind("/assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = *found->body;
    res.prepare_payload();
    send(std::move(res));
  }

  // Opening and reading the file happen on the blocking pool; the answer is
  // written from this connection's strand.
  void serve_file(http::request<http::string_body> req, std::string encoded) {
    AssetRequest asked;
    if (auto it = req.find(http::field::range); it != req.end()) asked.range = std::string(it->value());
    if (auto it = req.find(http::field::if_none_match); it != req.end()) asked.if_none_match = std::string(it->value());
    asked.head_only = req.method() == http::verb::head;
    auto reply = std::make_shared<AssetReply>();
    net::post(Runtime::global().blocking_pool(),
              [hold = PoolHold(bridge_, shared_from_this()), req = std::move(req), encoded = std::move(encoded),
               asked = std::move(asked), reply]() mutable {
                *reply = serve_asset(encoded, asked, hold->bridge_.scope);
                net::post(hold->stream_.get_executor(),
                          [self = hold.session(), req = std::move(req), reply] { self->send_asset(req, *reply); });
              });
  }

  template <class Response>
  static void asset_headers(Response& res, const AssetReply& r) {
    if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
    res.set(http::field::accept_ranges, "bytes");
    if (!r.etag.empty()) {
      res.set(http::field::etag, r.etag);
      res.set(http::field::last_modified, r.last_modified);
      // Kept, but asked about again each time: a photo turned in place must
      // not be shown from the page's copy.
      res.set(http::field::cache_control, "no-cache");
    }
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", std::string(kAssetPolicy));
  }

  void send_asset(const http::request<http::string_body>& req, AssetReply& r) {
    const bool head = req.method() == http::verb::head;
    if (r.status == 304) {
      http::response<http::empty_body> res{http::status::not_modified, req.version()};
      asset_headers(res, r);
      res.keep_alive(req.keep_alive());
      return send(std::move(res));
    }
    if (r.status == 200 && (r.file.valid() || (head && r.body.empty()))) {
      if (head || !r.file.valid()) {
        http::response<http::empty_body> res{http::status::ok, req.version()};
        asset_headers(res, r);
        res.content_length(r.total_size);
        res.keep_alive(req.keep_alive());
        return send(std::move(res));
      }
      // Streamed from the descriptor that was checked, never reopened.
      beast::error_code ec;
      beast::file_posix file;
      file.native_handle(::fcntl(r.file.get(), F_DUPFD_CLOEXEC, 0));
      http::file_body::value_type body;
      body.reset(std::move(file), ec);
      if (ec) return refuse(req, http::status::not_found, "not found");
      http::response<http::file_body> res{http::status::ok, req.version()};
      asset_headers(res, r);
      res.keep_alive(req.keep_alive());
      res.body() = std::move(body);
      res.prepare_payload();
      return send(std::move(res));
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    asset_headers(res, r);
    if (r.content_range) res.set(http::field::content_range, *r.content_range);
    res.keep_alive(req.keep_alive() && r.status < 400);
    const std::size_t length = r.body.size();
    if (!head) res.body() = std::move(r.body);
    res.prepare_payload();
    if (head) res.content_length(length);
    send(std::move(res));
  }

  beast::tcp_stream stream_;
  Bridge::Impl& bridge_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::atomic<bool> authenticated_{false};
  bool keep_alive_ = false;
};

}  // namespace

void Bridge::Impl::start_accepting() {
  accepting.emplace(acceptor, platform::AcceptLoop<tcp>::Hooks{
                                  [this](UniqueFd fd, const tcp::endpoint& peer) { on_accept(std::move(fd), peer); },
                                  // Out of descriptors: free one before the next try.
                                  [this] { evict_oldest_waiting(); },
                                  std::chrono::milliseconds(50),
                                  std::make_shared<platform::ExhaustionNotice>("bridge"),
                              });
  accepting->start();
}

void Bridge::Impl::on_accept(UniqueFd fd, const tcp::endpoint& peer) {
  tcp::socket socket(net::make_strand(ioc));
  beast::error_code ec;
  socket.assign(peer.protocol(), fd.get(), ec);
  if (ec) return;
  fd.release();
  // Answers go out at once: with Nagle's rule the tail of a large answer
  // waits for the page's delayed acknowledgement, some 40 ms.
  socket.set_option(tcp::no_delay(true), ec);
  if (connections.load() >= max_connections && !evict_oldest_waiting()) {
    socket.close(ec);
    return;
  }
  auto s = std::make_shared<HttpSession>(std::move(socket), *this, ConnectionSlot(*this));
  shared.with_locked([&](Shared& sh) {
    sh.waiting.push_back(s);
    if (sh.waiting.size() > 2 * max_connections) {
      std::erase_if(sh.waiting, [](const std::weak_ptr<HttpSession>& w) {
        auto l = w.lock();
        return !l || l->authenticated();
      });
    }
  });
  s->run();
}

bool Bridge::Impl::evict_oldest_waiting() {
  std::shared_ptr<HttpSession> victim = shared.with_locked([](Shared& sh) {
    std::shared_ptr<HttpSession> oldest;
    while (!sh.waiting.empty() && !oldest) {
      oldest = sh.waiting.front().lock();
      sh.waiting.pop_front();
      if (oldest && oldest->authenticated()) oldest.reset();
    }
    return oldest;
  });
  if (!victim) return false;
  victim->give_way();
  return true;
}

void Bridge::Impl::adopt(const std::shared_ptr<WsSession>& s) {
  std::shared_ptr<WsSession> old = shared.with_locked([&](Shared& sh) {
    auto before = sh.current.lock();
    sh.current = s;
    return before;
  });
  if (old) old->supersede();
}

void Bridge::Impl::schedule_trim() {
  if (stopping.load() || trim_pending.exchange(true)) return;
  net::post(ioc, [this] {
    trim_timer.expires_after(std::chrono::milliseconds(500));
    trim_timer.async_wait([this](beast::error_code ec) {
      trim_pending = false;
      // Takes a few milliseconds at most, and only after a large message.
      if (!ec) ::malloc_trim(0);
    });
  });
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string same_site_path(std::string_view path) {
  // Browsers read "\" as "/", so "/\host" is another site as well.
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  return "/" + std::string(path);
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  impl_->stopping = true;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  // Commands, host operations and file reads still running may hold
  // sessions; their answers go nowhere now, but the sessions must be gone
  // before the I/O context they were opened on.
  impl_->holds.wait_then(
      impl_->holds_gone, [](std::size_t n) { return n == 0; }, [](std::size_t&) {});
}

Result<std::unique_ptr<Bridge>> Bridge::start(const AppContext& ctx, BridgeOptions options) {
  // The I/O context opens descriptors of its own and throws without one
  // free; so may a thread that cannot be made.
  try {
    return start_bridge(ctx, std::move(options));
  } catch (const boost::system::system_error& e) {
    return Error(fmt::format("cannot start the bridge: {}", platform::asio_failure_text(e)));
  } catch (const std::system_error& e) {
    return Error(fmt::format("cannot start the bridge: {}", e.what()));
  }
}

Result<std::unique_ptr<Bridge>> Bridge::start_bridge(const AppContext& ctx, BridgeOptions options) {
  auto impl = std::make_unique<Impl>(ctx);
  impl->token = options.token.empty() ? platform::random_hex(32) : options.token;
  impl->session_secret = platform::random_hex(32);
  beast::error_code ec;
  impl->address = options.address.empty() ? random_loopback() : options.address;
  if (!listen_on(impl->acceptor, impl->address, options.port, ec) && options.address.empty()) {
    logging::warn(kTarget, "cannot listen on {} ({}); using 127.0.0.1", impl->address, ec.message());
    impl->address = "127.0.0.1";
    ec = {};
    listen_on(impl->acceptor, impl->address, options.port, ec);
  }
  if (ec) return Error(fmt::format("cannot listen on {}:{}: {}", impl->address, options.port, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->cookie_name = std::string(kCookiePrefix) + std::to_string(impl->port);
  impl->host_header = impl->address + ":" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host_header;
  impl->csp = ctx.security.csp(impl->origin, "ws://" + impl->host_header) + "; frame-ancestors 'none'";
  impl->scope = make_asset_scope(ctx.security.asset_scope, options.paths);
  impl->socket_idle_limit = options.socket_idle_limit;
  // Connections may take a quarter of the process's descriptors at most; the
  // rest belong to the files, the database and the children.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    impl->max_connections = std::clamp<std::size_t>(lim.rlim_cur / 4, 16, kMaxConnections);
  }
  // The pools that take the sessions' work exist before the first session,
  // and their threads are not born as (and named like) socket threads.
  Runtime::global();
  impl->start_accepting();
  // The bridge owns what it started from here: a thread that cannot be
  // made fails the start, and the end of the bridge stops the others.
  auto bridge = std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
  for (int i = 0; i < kIoThreads; ++i) {
    const std::string name = "bridge-io-" + std::to_string(i);
    bridge->impl_->threads.push_back(
        spawn_named_thread(name, [io = &bridge->impl_->ioc, name](std::stop_token) { run_io_context(*io, name); }));
  }
  return bridge;
}

void Bridge::set_dispatcher(Dispatcher* dispatcher) {
  impl_->shared.with_locked([&](Impl::Shared& sh) { sh.dispatcher = dispatcher; });
}

void Bridge::set_host_ops(HostOpHandler handler) {
  impl_->shared.with_locked([&](Impl::Shared& sh) { sh.host_ops = std::move(handler); });
}

const std::string& Bridge::address() const { return impl_->address; }
std::uint16_t Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::cookie_name() const { return impl_->cookie_name; }
std::string Bridge::http_origin() const { return impl_->origin; }
std::string Bridge::launch_url() const { return http_origin() + "/?token=" + impl_->token; }

bool Bridge::serves_folder(const std::string& real) const { return folder_in_scope(impl_->scope, real); }

void Bridge::emit(const std::string& event, const Json& payload) {
  std::shared_ptr<WsSession> s = impl_->shared.with_locked([](const Impl::Shared& sh) { return sh.current.lock(); });
  if (s) s->send_event(dump_json(Json{{"event", event}, {"payload", payload}}));
}

}  // namespace tvl::host
