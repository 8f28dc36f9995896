#include "api/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace tvl::api {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using beast::error_code;

// A connected socket read and written with poll, so that every wait ends
// after the idle time-out (the blocking calls of a plain socket would not).
class FdStream {
 public:
  FdStream(int fd, std::chrono::milliseconds idle) : fd_(fd), idle_ms_(static_cast<int>(idle.count())) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      if (!wait(POLLIN, ec)) return 0;
      const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (n < 0) {
        ec = error_code(errno, boost::system::system_category());
        return 0;
      }
      ec = {};
      return static_cast<std::size_t>(n);
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      if (!wait(POLLOUT, ec)) return 0;
      const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
      if (n < 0) {
        ec = error_code(errno, boost::system::system_category());
        return 0;
      }
      ec = {};
      return static_cast<std::size_t>(n);
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool wait(short events, error_code& ec) {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, idle_ms_);
      if (r > 0) return true;
      if (r == 0) {
        ec = boost::asio::error::timed_out;
        return false;
      }
      if (errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  int fd_;
  int idle_ms_;
};

std::optional<std::string> peer_ip(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) return std::nullopt;
  } else if (ss.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (::inet_ntop(AF_INET6, &in->sin6_addr, text.data(), text.size()) == nullptr) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return std::string(text.data());
}

class Connection final : public Exchange {
 public:
  Connection(int fd, const ServerLimits& limits) : fd_(fd), limits_(limits), stream_(fd, limits.idle) {}
  ~Connection() override {
    if (!responded_) respond(500, "application/json", R"({"error":"no answer"})");
    if (wrote_) linger();
    ::close(fd_);
  }

  // Reads the request line and headers; false when the client sent none
  // that parse (it has then been answered or dropped).
  bool read_header() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    parser_->eager(false);
    // The cap is the handler's, set when it reads the body.
    parser_->body_limit(boost::none);
    error_code ec;
    http::read_header(stream_, buffer_, *parser_, ec);
    if (ec) {
      // Only a client that sent something gets told why.
      if (ec != http::error::end_of_stream && ec != boost::asio::error::eof && ec != boost::asio::error::timed_out) {
        const bool too_big = ec == http::error::header_limit;
        respond(too_big ? 431 : 400, "application/json",
                too_big ? R"({"error":"request header too large"})" : R"({"error":"bad request"})");
      }
      responded_ = true;
      return false;
    }
    const auto& req = parser_->get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    for (const auto& field : req) headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
    remote_ip_ = peer_ip(fd_);
    if (auto len = parser_->content_length()) content_length_ = *len;
    return true;
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const override { return headers_; }
  const std::optional<std::string>& remote_ip() const override { return remote_ip_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  BodyRead read_body(std::uint64_t cap, std::string& out) override {
    return stream_body(cap, [&out](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    });
  }

  BodyRead stream_body(std::uint64_t cap, const std::function<Status(std::string_view)>& sink) override {
    BodyRead result;
    if (body_taken_) {
      result.end = BodyEnd::Cut;
      result.error = "body already read";
      return result;
    }
    body_taken_ = true;
    if (content_length_ && *content_length_ > cap) {
      result.end = BodyEnd::TooLarge;
      return result;
    }
    if (parser_->is_done()) return result;
    send_continue_if_asked();
    http::request_parser<http::buffer_body> body(std::move(*parser_));
    parser_.reset();
    body.body_limit(cap);
    std::vector<char> chunk(64 * 1024);
    while (!body.is_done()) {
      body.get().body().data = chunk.data();
      body.get().body().size = chunk.size();
      error_code ec;
      http::read(stream_, buffer_, body, ec);
      if (ec == http::error::need_buffer) ec = {};
      const std::size_t n = chunk.size() - body.get().body().size;
      if (n > 0) {
        result.received += n;
        if (auto st = sink(std::string_view(chunk.data(), n)); !st.ok()) {
          result.end = BodyEnd::SinkFailed;
          result.error = st.error().message();
          return result;
        }
      }
      if (ec) {
        result.end = ec == http::error::body_limit ? BodyEnd::TooLarge : BodyEnd::Cut;
        if (result.end == BodyEnd::Cut) result.error = ec.message();
        return result;
      }
    }
    return result;
  }

  void respond(std::uint16_t status, std::string_view content_type, std::string body) override {
    if (responded_) return;
    responded_ = true;
    http::response<http::string_body> res;
    res.version(11);
    res.result(status);
    res.set(http::field::content_type, content_type);
    res.set(http::field::connection, "close");
    res.body() = std::move(body);
    res.prepare_payload();
    error_code ec;
    http::write(stream_, res, ec);
    wrote_ = !ec;
  }

 private:
  // Lets the client read the answer before the close: drains what it still
  // sends for a moment, so the kernel does not reset the connection.
  void linger() {
    ::shutdown(fd_, SHUT_WR);
    FdStream drain(fd_, std::chrono::milliseconds(200));
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    error_code ec;
    while (drained < (std::size_t{4} << 20)) {
      const auto n = drain.read_some(boost::asio::buffer(sink), ec);
      if (ec || n == 0) break;
      drained += n;
    }
  }

  void send_continue_if_asked() {
    const auto& req = parser_->get();
    auto it = req.find(http::field::expect);
    if (it == req.end() || !text::ascii_iequals(text::trim_ascii_space(it->value()), "100-continue")) return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(kContinue.data(), kContinue.size()), ec);
  }

  int fd_;
  const ServerLimits& limits_;
  FdStream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::string method_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> remote_ip_;
  std::optional<std::uint64_t> content_length_;
  bool body_taken_ = false;
  bool responded_ = false;
  bool wrote_ = false;
};

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::bind(const std::string& address, std::uint16_t port,
                                                     ServerLimits limits) {
  auto fail = [port](int err) { return Error(fmt::format("bind port {}: {}", port, std::strerror(err))); };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return fail(EINVAL);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::shared_ptr<HttpServer> server(new HttpServer(fd, ntohs(addr.sin_port), limits));
  server->accept_thread_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

HttpServer::HttpServer(int fd, std::uint16_t port, ServerLimits limits)
    : listen_fd_(fd), port_(port), limits_(limits) {}

HttpServer::~HttpServer() {
  close();
  if (accept_thread_.joinable()) {
    if (accept_thread_.get_id() == std::this_thread::get_id()) {
      accept_thread_.detach();
    } else {
      accept_thread_.join();
    }
  }
  ::close(listen_fd_);
  for (int fd : pending_) ::close(fd);
}

void HttpServer::close() {
  if (closed_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  ready_.notify_all();
}

void HttpServer::accept_loop() {
  pthread_setname_np(pthread_self(), "catalog-sync-acc");
  while (!closed_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 200);
    if (r <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (pending_.size() >= limits_.queue) {
      ::close(fd);
      continue;
    }
    pending_.push_back(fd);
    ready_.notify_one();
  }
}

Result<std::unique_ptr<Exchange>> HttpServer::next(std::chrono::milliseconds wait) {
  int fd = -1;
  {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return closed_.load() || !pending_.empty(); });
    if (closed_.load()) return Error("server closed");
    if (pending_.empty()) return std::unique_ptr<Exchange>();
    fd = pending_.front();
    pending_.pop_front();
  }
  auto conn = std::make_unique<Connection>(fd, limits_);
  if (!conn->read_header()) return std::unique_ptr<Exchange>();
  return std::unique_ptr<Exchange>(std::move(conn));
}

}  // namespace tvl::api
