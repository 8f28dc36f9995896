#include "host/bridge.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "base/runtime.h"
#include "host/asset_route.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace tvl::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::host::bridge";
constexpr std::string_view kCookieName = "tvl_session";
constexpr std::size_t kMaxRequestBody = 1u << 20;
constexpr std::size_t kMaxSocketMessage = 64u << 20;
constexpr int kIoThreads = 2;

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

class WsSession;

}  // namespace

struct Bridge::Impl {
  const AppContext& ctx;
  net::io_context ioc{kIoThreads};
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  std::string token;
  std::uint16_t port = 0;
  std::string csp;
  AssetScope scope;

  std::mutex mutex;
  Dispatcher* dispatcher = nullptr;  // guarded by mutex; set once before the page connects
  HostOpHandler host_ops;            // guarded by mutex
  std::weak_ptr<WsSession> current;  // guarded by mutex: the page that owns the interface

  explicit Impl(const AppContext& c) : ctx(c) {}

  bool host_ok(std::string_view host) const {
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool origin_ok(std::string_view origin) const {
    std::string p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  void do_accept();
  void adopt(const std::shared_ptr<WsSession>& s);
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Bridge::Impl& bridge) : ws_(std::move(socket)), bridge_(bridge) {}

  void run(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxSocketMessage);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // Queues a text frame; callable from any thread.
  void send(std::string text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(text));
      if (self->queue_.size() == 1) self->do_write();
    });
  }

  // Tells the page it lost the interface to a newer one, then closes.
  void supersede() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closing_after_queue_ = true;
      self->queue_.push_back(dump_json(Json{{"event", "bridge-superseded"}, {"payload", nullptr}}));
      if (self->queue_.size() == 1) self->do_write();
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    bridge_.adopt(shared_from_this());
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle(text);
    do_read();
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      queue_.clear();
      return;
    }
    queue_.pop_front();
    if (!queue_.empty()) {
      do_write();
    } else if (closing_after_queue_) {
      closed_ = true;
      ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
    }
  }

  void reply(const Json& id, bool ok, Json value) {
    Json msg = Json::object();
    msg["id"] = id;
    msg[ok ? "ok" : "err"] = std::move(value);
    send(dump_json(msg));
  }

  void handle(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed) {
      reply(nullptr, false, parsed.error().message());
      return;
    }
    Json& msg = parsed.value();
    if (!msg.is_object()) {
      reply(nullptr, false, "a message must be a JSON object");
      return;
    }
    Json id = msg.contains("id") ? msg["id"] : Json(nullptr);
    Json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : Json::object();
    std::weak_ptr<WsSession> weak = weak_from_this();
    if (auto cmd = msg.find("cmd"); cmd != msg.end() && cmd->is_string()) {
      Dispatcher* d;
      {
        std::lock_guard lock(bridge_.mutex);
        d = bridge_.dispatcher;
      }
      Responder responder([weak, id](bool ok, Json v) {
        if (auto s = weak.lock()) s->reply(id, ok, std::move(v));
      });
      std::string name = cmd->get<std::string>();
      if (d == nullptr || !d->dispatch_command(Invocation{name, std::move(args), responder})) {
        responder.reject(Dispatcher::not_found_text(name));
      }
      return;
    }
    if (auto op = msg.find("op"); op != msg.end() && op->is_string()) {
      HostOpHandler handler;
      {
        std::lock_guard lock(bridge_.mutex);
        handler = bridge_.host_ops;
      }
      std::string name = op->get<std::string>();
      Runtime::global().spawn("host-op", [weak, id, name, args, handler] {
        Result<Json> r = handler ? handler(name, args) : Result<Json>(Error("not supported by this host"));
        if (auto s = weak.lock()) {
          if (r) {
            s->reply(id, true, std::move(r).value());
          } else {
            s->reply(id, false, r.error().message());
          }
        }
      });
      return;
    }
    reply(id, false, "a message needs a cmd or an op");
  }

  websocket::stream<beast::tcp_stream> ws_;
  Bridge::Impl& bridge_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;  // on the socket's strand
  bool closing_after_queue_ = false;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Bridge::Impl& bridge) : stream_(std::move(socket)), bridge_(bridge) {}

  void run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  template <class Body>
  void send(http::response<Body>&& res) {
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    keep_alive_ = sp->keep_alive();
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

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    auto req = parser_->release();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    if (!bridge_.host_ok(host)) {
      logging::warn(kTarget, "refused a request with a foreign Host");
      return send_text(req, http::status::forbidden, "forbidden");
    }
    std::string path(target.substr(0, target.find('?')));
    std::string query_token = query_param(target, "token");
    if (!query_token.empty()) {
      if (!constant_time_equal(query_token, bridge_.token)) return send_text(req, http::status::forbidden, "forbidden");
      // Trade the query token for a cookie and drop it from the address.
      http::response<http::empty_body> res{http::status::found, req.version()};
      res.set(http::field::location, path.empty() ? "/" : path);
      res.set(http::field::set_cookie,
              std::string(kCookieName) + "=" + bridge_.token + "; HttpOnly; SameSite=Strict; Path=/");
      res.set(http::field::cache_control, "no-store");
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      return send(std::move(res));
    }
    std::string_view cookies(req[http::field::cookie].data(), req[http::field::cookie].size());
    if (!constant_time_equal(cookie_value(cookies, kCookieName), bridge_.token)) {
      return send_text(req, http::status::forbidden, "forbidden");
    }
    if (websocket::is_upgrade(req)) {
      std::string_view origin(req[http::field::origin].data(), req[http::field::origin].size());
      if (path != "/ipc" || !bridge_.origin_ok(origin)) {
        logging::warn(kTarget, "refused a socket with a foreign Origin or path");
        return send_text(req, http::status::forbidden, "forbidden");
      }
      std::make_shared<WsSession>(stream_.release_socket(), bridge_)->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send_text(req, http::status::method_not_allowed, "method not allowed");
    }
    if (path.rfind("/asset/", 0) == 0) return serve_file(req, path.substr(6));
    serve_page(req, path);
  }

  void serve_page(const http::request<http::string_body>& req, const std::string& path) {
    auto found = bridge_.ctx.assets->resolve(path);
    if (!found) return send_text(req, http::status::not_found, "not found");
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(mime_type_for(found->path)));
    res.set("Content-Security-Policy", bridge_.csp);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control,
            found->path.rfind("/assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = *found->body;
    res.prepare_payload();
    send(std::move(res));
  }

  void serve_file(const http::request<http::string_body>& req, const std::string& encoded) {
    std::optional<std::string_view> range;
    if (auto it = req.find(http::field::range); it != req.end()) range = std::string_view(it->value().data(), it->value().size());
    AssetReply r = serve_asset(encoded, range, bridge_.scope);
    if (!r.file_path.empty()) {
      http::file_body::value_type file;
      beast::error_code ec;
      file.open(r.file_path.c_str(), beast::file_mode::scan, ec);
      if (ec) return send_text(req, http::status::not_found, "not found");
      http::response<http::file_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, r.content_type);
      res.set(http::field::accept_ranges, "bytes");
      res.set("X-Content-Type-Options", "nosniff");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(file);
      res.prepare_payload();
      return send(std::move(res));
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    res.set(http::field::content_type, r.content_type);
    res.set(http::field::accept_ranges, "bytes");
    res.set("X-Content-Type-Options", "nosniff");
    if (r.content_range) res.set(http::field::content_range, *r.content_range);
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = std::move(r.body);
    res.prepare_payload();
    send(std::move(res));
  }

  beast::tcp_stream stream_;
  Bridge::Impl& bridge_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
};

}  // namespace

void Bridge::Impl::do_accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<HttpSession>(std::move(socket), *this)->run();
    if (acceptor.is_open()) do_accept();
  });
}

void Bridge::Impl::adopt(const std::shared_ptr<WsSession>& s) {
  std::shared_ptr<WsSession> old;
  {
    std::lock_guard lock(mutex);
    old = current.lock();
    current = s;
  }
  if (old) old->supersede();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

Result<std::unique_ptr<Bridge>> Bridge::start(const AppContext& ctx, BridgeOptions options) {
  auto impl = std::make_unique<Impl>(ctx);
  impl->token = options.token.empty() ? platform::random_hex(32) : options.token;
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error(fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  std::string origin = "http://127.0.0.1:" + std::to_string(impl->port);
  impl->csp = ctx.security.csp(origin, "ws://127.0.0.1:" + std::to_string(impl->port));
  impl->scope = make_asset_scope(ctx.security.asset_scope);
  impl->do_accept();
  for (int i = 0; i < kIoThreads; ++i) {
    impl->threads.emplace_back([io = &impl->ioc, i] {
      pthread_setname_np(pthread_self(), ("bridge-io-" + std::to_string(i)).c_str());
      io->run();
    });
  }
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

void Bridge::set_dispatcher(Dispatcher* dispatcher) {
  std::lock_guard lock(impl_->mutex);
  impl_->dispatcher = dispatcher;
}

void Bridge::set_host_ops(HostOpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->host_ops = std::move(handler);
}

std::uint16_t Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::http_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string Bridge::launch_url() const { return http_origin() + "/?token=" + impl_->token; }

void Bridge::emit(const std::string& event, const Json& payload) {
  std::shared_ptr<WsSession> s;
  {
    std::lock_guard lock(impl_->mutex);
    s = impl_->current.lock();
  }
  if (s) s->send(dump_json(Json{{"event", event}, {"payload", payload}}));
}

}  // namespace tvl::host
