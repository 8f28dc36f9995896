#include "api/http_server.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/request_log.h"
#include "api/wire.h"
#include "base/cores.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/sockets.h"

namespace tvl::api {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kLogTarget = "tarnsvale_local_lib::api::http_server";
// After its answer a connection drains what the client still sends for a
// moment, so the kernel does not reset it before the client has read.
constexpr std::chrono::milliseconds kLinger{200};
constexpr std::size_t kLingerBytes = std::size_t{4} << 20;
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr std::chrono::milliseconds kAcceptRetry{50};
// A client sends its head as soon as it has connected: one that has sent
// nothing for this long, a round trip on a weak link, is silent.
constexpr std::chrono::milliseconds kFirstBytes{250};
constexpr std::string_view kBusy = R"({"error":"the server is busy, try again"})";
// Addresses remembered for the rate of new connections, and addresses that
// showed the token lately: bounded, so a flood of addresses cannot grow them.
constexpr std::size_t kMaxPeers = 4096;
constexpr std::size_t kMaxPaired = 1024;
constexpr std::size_t kMaxAcceptThreads = 4;

const std::string& busy_answer() {
  static const std::string text = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: {}\r\nConnection: close\r\nRetry-After: 1\r\n"
      "Content-Length: {}\r\n\r\n{}",
      kJson, kBusy.size(), kBusy);
  return text;
}

// Reads and drops what a refused client has sent so far, a few pieces at
// most, so that its close is a FIN rather than a reset that could destroy
// the answer unread.
void drain_now(tcp::socket& socket, std::span<char> scratch) {
  error_code read;
  for (int i = 0; i < 4 && !read; ++i) socket.read_some(net::buffer(scratch.data(), scratch.size()), read);
}

// Tells a refused client 503 without waiting: a socket that would block
// gets no answer.
void tell_busy_now(tcp::socket& socket, std::span<char> scratch) {
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(net::buffer(busy_answer()), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  drain_now(socket, scratch);
}

class Session;
class Accepter;

}  // namespace

// Everything the I/O thread owns. The io_context and what lives on it come
// last, so the handlers it still holds are destroyed while the rest is alive.
struct HttpServer::Core {
  Core(Admission a, ServerLimits l) : admission(std::move(a)), limits(l) {}

  // Where a connection waits for its head: the pool of addresses that
  // showed the token lately, or the pool of all others.
  enum class Pool { Paired, Tokenless };

  // The accept threads (Accepter below) take every new connection from the
  // kernel at once and refuse an address past its rate themselves, so a
  // flood of token-less connections does not fill the kernel's queue, where
  // a paired phone's connection would be dropped with the rest and wait a
  // second for its retry.
  // The pool a new connection from `peer` is handed to, charged to its
  // address's rate; nothing when it is refused at once.
  std::optional<Pool> pool_for_new(const std::string& peer);
  // A connection an accept thread admitted, started on the I/O thread.
  void start_session(UniqueFd fd, Pool pool);
  void stop_accepting();
  // Makes room for one more connection from `peer` in `pool` (I/O thread
  // only, as everything below up to the handoff). Each pool has a cap per
  // address and one in all; past one, a waiting connection gives way (of
  // that address when its own cap is reached):
  //  1. the oldest that has had its grace (ServerLimits::head_grace) and
  //     not shown a whole head with the token, whatever part it sent;
  //  2. else the oldest that sent nothing for a round trip (kFirstBytes);
  //  3. else, past the cap in all, the oldest of the address that holds
  //     the most, when it holds two more than the newcomer's;
  //  4. else the oldest that sent nothing yet.
  // So a connection within its grace that has sent something is pushed out
  // by nobody but an address holding fewer, however often holders reopen:
  // a phone whose head arrives in pieces keeps its place. False when none
  // may give way: the newcomer is told to come back (503, Retry-After).
  bool make_room(Pool pool, const std::string& peer);
  bool give_way_for(Pool pool, const std::string* of_peer, std::size_t newcomer_holds);
  void evict_newest_tokenless();
  std::list<std::weak_ptr<Session>>::iterator enlist(const std::shared_ptr<Session>& s, Pool pool,
                                                     const std::string& peer);
  void delist(std::list<std::weak_ptr<Session>>::iterator it, Pool pool, const std::string& peer);
  // `peer` showed the token now.
  void remember_paired(const std::string& peer);
  bool enqueue(std::shared_ptr<Session> s);
  void close_on_io();

  const Admission admission;
  const ServerLimits limits;
  std::uint16_t port = 0;

  // Each token-less address's bucket of new connections, shared by the
  // accept threads.
  struct Bucket {
    double tokens = 0;
    Clock::time_point refilled;
  };
  Guarded<std::unordered_map<std::string, Bucket>> buckets;
  std::vector<std::unique_ptr<Accepter>> accepters;
  // What the accept threads say when they run out of descriptors.
  std::shared_ptr<platform::ExhaustionNotice> notice = std::make_shared<platform::ExhaustionNotice>("sync server");

  // When each address last showed the token: written on the I/O thread,
  // read by the accept threads.
  Guarded<std::unordered_map<std::string, Clock::time_point>> paired;

  std::list<std::weak_ptr<Session>> waiting;  // every connection before its head, oldest first
  // Waiting connections of each pool, per address and in all.
  struct Count {
    std::unordered_map<std::string, std::size_t> per_peer;
    std::size_t total = 0;
    std::size_t of(const std::string& peer) const {
      const auto it = per_peer.find(peer);
      return it == per_peer.end() ? 0 : it->second;
    }
  };
  std::array<Count, 2> counts;
  Count& count_of(Pool pool) { return counts[pool == Pool::Paired ? 0 : 1]; }
  std::size_t total_cap(Pool pool) const {
    return pool == Pool::Paired ? limits.paired_total : limits.unauthenticated_total;
  }
  std::size_t refusing = 0;  // refused connections still being told
  // Where every connection's drained bytes go, to be dropped: the reads
  // all complete on the I/O thread, so one buffer serves them all.
  std::array<char, 16 * 1024> drained{};

  // Admitted connections waiting for a worker, handed from the I/O thread.
  struct Handoff {
    std::deque<std::shared_ptr<Session>> queue;
    bool closed = false;
  };
  Guarded<Handoff> handoff;
  std::condition_variable ready;

  std::jthread io_thread;
  std::promise<void> io_ended;  // set when the I/O thread's run returns
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::executor_work_guard<net::io_context::executor_type> guard{ioc.get_executor()};
};

namespace {

std::chrono::milliseconds body_deadline(const ServerLimits& l, std::uint64_t bytes) {
  const auto rate = std::max<std::uint64_t>(l.body_min_bytes_per_second, 1);
  return l.body_base + std::chrono::milliseconds(bytes / rate * 1000);
}

// One connection. The I/O thread reads its head (and a small body) and
// answers refusals; once admitted, one worker at a time drives it through
// run(), which posts each step to the I/O thread and waits for it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Core& core, HttpServer::Core::Pool pool)
      : stream_(std::move(socket)), core_(core), pool_(pool) {
    error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ip_ = remote.address().to_string();
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void start() {
    started_ = Clock::now();
    if (!core_.make_room(pool_, peer())) return refuse_busy();
    waiting_ = core_.enlist(shared_from_this(), pool_, peer());
    enlisted_ = true;
    head_.emplace();
    head_->header_limit(static_cast<std::uint32_t>(core_.limits.header_bytes));
    head_->eager(false);
    head_->body_limit(boost::none);
    stream_.expires_after(core_.limits.head);
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  bool tokenless() const { return pool_ == HttpServer::Core::Pool::Tokenless; }
  HttpServer::Core::Pool pool() const { return pool_; }
  Clock::time_point started() const { return started_; }
  // Nothing of its head has arrived yet, not even unread (I/O thread).
  bool silent() const {
    error_code ec;
    return buffer_.size() == 0 && stream_.socket().available(ec) == 0 && !ec;
  }
  std::string peer() const { return remote_ip_.value_or(""); }

  // Closed without an answer: the server stops, or is out of descriptors
  // (I/O thread).
  void evict() {
    leave_waiting();
    error_code ignored;
    stream_.socket().close(ignored);
  }

  // Makes way for a newer connection: told 503 if its socket takes it at
  // once, then closed (I/O thread).
  void give_way() {
    leave_waiting();
    tell_busy_now(stream_.socket(), core_.drained);
    error_code ignored;
    stream_.socket().close(ignored);
  }

  // ---- worker side, each call blocks until the I/O thread has done it ----

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  const Headers& headers() const { return headers_; }
  const std::optional<std::string>& remote_ip() const { return remote_ip_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  BodyRead stream_body(std::uint64_t cap, const std::function<Status(std::string_view)>& sink) {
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
    if (preread_) {
      if (preread_->size() > cap) {
        result.end = BodyEnd::TooLarge;
        return result;
      }
      result.received = preread_->size();
      if (!preread_->empty()) {
        if (auto st = sink(*preread_); !st.ok()) {
          result.end = BodyEnd::SinkFailed;
          result.error = st.error().message();
        }
      }
      return result;
    }
    if (!head_ || head_->is_done()) return result;
    run([this](auto done) { send_continue_if_asked(std::move(done)); });
    http::request_parser<http::buffer_body> body(std::move(*head_));
    head_.reset();
    body.body_limit(cap);
    const auto deadline = Clock::now() + body_deadline(core_.limits, content_length_.value_or(cap));
    std::vector<char> chunk(64 * 1024);
    while (!body.is_done()) {
      body.get().body().data = chunk.data();
      body.get().body().size = chunk.size();
      auto ec = run([&](auto done) {
        stream_.expires_at(std::min(deadline, Clock::now() + core_.limits.idle));
        http::async_read(stream_, buffer_, body, [done](error_code e, std::size_t) { done(e); });
      });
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

  void respond(std::uint16_t status, std::string_view content_type, std::string body) {
    if (responded_) return;
    responded_ = true;
    auto res = make_answer(status, content_type, std::move(body));
    run([this, &res](auto done) { write_answer(res, std::move(done)); });
  }

  // The worker is done with the connection: answer if it did not, then
  // linger and close on the I/O thread.
  void release() {
    if (!responded_) respond(500, kJson, R"({"error":"no answer"})");
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->linger(); });
  }

 private:
  using Done = std::function<void(error_code)>;

  // Runs `start` on the I/O thread and waits for the completion it calls.
  template <typename Start>
  error_code run(Start start) {
    std::promise<error_code> promise;
    auto future = promise.get_future();
    net::post(stream_.get_executor(),
              [&start, &promise] { start(Done([&promise](error_code ec) { promise.set_value(ec); })); });
    return future.get();
  }

  void leave_waiting() {
    if (!enlisted_) return;
    enlisted_ = false;
    core_.delist(waiting_, pool_, peer());
  }

  // Past a limit: 503, and the request the client still sends is drained
  // before the close, so the answer is read rather than reset. Beyond even
  // the refusals being drained, the answer goes out only if the socket
  // takes it at once.
  void refuse_busy() {
    if (core_.refusing >= core_.limits.refusing) {
      tell_busy_now(stream_.socket(), core_.drained);
      error_code ignored;
      stream_.socket().close(ignored);
      return;
    }
    ++core_.refusing;
    refusing_ = true;
    responded_ = true;
    auto res = std::make_shared<http::response<http::string_body>>(make_answer(503, kJson, std::string(kBusy)));
    res->set(http::field::retry_after, "1");
    write_answer(*res, [self = shared_from_this(), res](error_code) { self->linger(); });
  }

  void on_head(error_code ec) {
    if (ec) {
      // Only a client that sent something readable gets told why.
      if (ec == http::error::header_limit) return refuse(431, R"({"error":"request header too large"})");
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return refuse(400, R"({"error":"bad request"})");
      }
      return finish();
    }
    const auto& req = head_->get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    for (const auto& field : req) headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (auto len = head_->content_length()) content_length_ = *len;
    if (core_.admission.admits(headers_)) {
      core_.remember_paired(peer());
    } else {
      record_answer(remote_ip_.value_or("unknown"), std::string(path_of(target_)), core_.admission.refused_status,
                    started_);
      return refuse(core_.admission.refused_status, core_.admission.refused_body);
    }
    leave_waiting();
    const bool small = !content_length_ || *content_length_ <= core_.limits.preread_bytes;
    const bool streams = core_.admission.streams_body && core_.admission.streams_body(target_);
    if (head_->is_done() || !small || streams) return admit();
    send_continue_if_asked([self = shared_from_this()](error_code e) {
      if (e) return self->finish();
      self->read_small_body();
    });
  }

  // Read piece by piece: each piece within the idle time, all of it
  // within the body's deadline.
  void read_small_body() {
    whole_.emplace(std::move(*head_));
    head_.reset();
    whole_->body_limit(core_.limits.preread_bytes);
    body_deadline_ = Clock::now() + body_deadline(core_.limits, content_length_.value_or(core_.limits.preread_bytes));
    read_small_piece();
  }

  void read_small_piece() {
    stream_.expires_at(std::min(body_deadline_, Clock::now() + core_.limits.idle));
    http::async_read_some(stream_, buffer_, *whole_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (!ec && !self->whole_->is_done()) return self->read_small_piece();
      self->on_small_body(ec);
    });
  }

  void on_small_body(error_code ec) {
    if (ec == http::error::body_limit) {
      return answer_now(413,
                        fmt::format(R"({{"error":"request body larger than {} bytes"}})", core_.limits.preread_bytes));
    }
    if (ec == beast::error::timeout) {
      // The stream has closed the socket already; the log still says why.
      record_answer(remote_ip_.value_or("unknown"), std::string(path_of(target_)), 408, started_);
      return finish();
    }
    if (ec) return answer_now(400, R"({"error":"the request body is incomplete or badly framed"})");
    preread_ = std::move(whole_->get().body());
    whole_.reset();
    admit();
  }

  void admit() {
    if (!core_.enqueue(shared_from_this())) answer_now(503, std::string(kBusy));
  }

  // An admitted request the server answers itself (its body was refused).
  void answer_now(std::uint16_t status, std::string body) {
    record_answer(remote_ip_.value_or("unknown"), std::string(path_of(target_)), status, started_);
    refuse(status, std::move(body));
  }

  void refuse(std::uint16_t status, std::string body) {
    responded_ = true;
    auto res = std::make_shared<http::response<http::string_body>>(make_answer(status, kJson, std::move(body)));
    write_answer(*res, [self = shared_from_this(), res](error_code) { self->linger(); });
  }

  static http::response<http::string_body> make_answer(std::uint16_t status, std::string_view content_type,
                                                       std::string body) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(status);
    res.set(http::field::content_type, content_type);
    res.set(http::field::connection, "close");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  void write_answer(http::response<http::string_body>& res, Done done) {
    stream_.expires_after(core_.limits.idle + body_deadline(core_.limits, res.body().size()));
    http::async_write(stream_, res, [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  void send_continue_if_asked(Done done) {
    const auto& req = head_->get();
    auto it = req.find(http::field::expect);
    if (it == req.end() || !text::ascii_iequals(text::trim_ascii_space(it->value()), "100-continue")) {
      return done({});
    }
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(core_.limits.idle);
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  void linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(core_.drained), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || n == 0 || self->drained_ >= kLingerBytes) return self->finish();
      self->drain();
    });
  }

  void finish() {
    leave_waiting();
    if (refusing_) {
      refusing_ = false;
      --core_.refusing;
    }
    error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  HttpServer::Core& core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> whole_;
  std::optional<std::string> preread_;
  Clock::time_point started_;
  Clock::time_point body_deadline_;
  std::string method_;
  std::string target_;
  Headers headers_;
  std::optional<std::string> remote_ip_;
  std::optional<std::uint64_t> content_length_;
  std::list<std::weak_ptr<Session>>::iterator waiting_;
  const HttpServer::Core::Pool pool_;
  bool enlisted_ = false;
  bool refusing_ = false;
  bool body_taken_ = false;
  bool responded_ = false;
  std::size_t drained_ = 0;
};

// What a worker holds: the session, released to the I/O thread at the end.
class Admitted final : public Exchange {
 public:
  explicit Admitted(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  ~Admitted() override { s_->release(); }
  const std::string& method() const override { return s_->method(); }
  const std::string& target() const override { return s_->target(); }
  const Headers& headers() const override { return s_->headers(); }
  const std::optional<std::string>& remote_ip() const override { return s_->remote_ip(); }
  std::optional<std::uint64_t> content_length() const override { return s_->content_length(); }
  BodyRead read_body(std::uint64_t cap, std::string& out) override {
    return s_->stream_body(cap, [&out](std::string_view piece) -> Status {
      out.append(piece);
      return {};
    });
  }
  BodyRead stream_body(std::uint64_t cap, const std::function<Status(std::string_view)>& sink) override {
    return s_->stream_body(cap, sink);
  }
  void respond(std::uint16_t status, std::string_view content_type, std::string body) override {
    s_->respond(status, content_type, std::move(body));
  }

 private:
  std::shared_ptr<Session> s_;
};

}  // namespace

namespace {

// One accept thread: an io_context of its own with a handle of the listening
// socket, accepting one connection after another. A connection within its
// address's rate goes to the I/O thread; one past it is told 503 here and
// closed a moment later, after what it sent has been read, so that the close
// is not a reset that could destroy the answer unread.
class Accepter {
 public:
  explicit Accepter(HttpServer::Core& core) : core_(core) {}
  ~Accepter() { stop(); }
  Accepter(const Accepter&) = delete;
  Accepter& operator=(const Accepter&) = delete;

  // A second handle of `listening`, so that each thread waits on its own.
  Status open(tcp::acceptor& listening) {
    UniqueFd fd(::fcntl(listening.native_handle(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return Error(fmt::format("accept handle: {}", std::strerror(errno)));
    error_code ec;
    acceptor_.assign(tcp::v4(), fd.get(), ec);
    if (ec) return Error(fmt::format("accept handle: {}", ec.message()));
    fd.release();
    platform::prepare_acceptor(acceptor_, ec);
    if (ec) return Error(fmt::format("accept handle: {}", ec.message()));
    return {};
  }
  void start() {
    accepting_.start();
    thread_ = spawn_named_thread("catalog-sync-acc", [this](std::stop_token) { run_io_context(ioc_, "sync accept"); });
  }
  // Ends the thread; the handle and the refused connections close with this.
  void stop() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Refused {
    tcp::socket socket;
    Clock::time_point until;
  };

  // Out of descriptors: the refused ones close now and the newest
  // connection of the token-less pool gives way before the next try.
  void free_descriptors() {
    refused_.clear();
    net::post(core_.ioc, [&core = core_] { core.evict_newest_tokenless(); });
  }

  void take(UniqueFd fd, const tcp::endpoint& remote) {
    const auto pool = core_.pool_for_new(remote.address().to_string());
    if (!pool) {
      tcp::socket socket(ioc_);
      error_code ec;
      socket.assign(remote.protocol(), fd.get(), ec);
      if (ec) return;
      fd.release();
      return refuse(std::move(socket));
    }
    // Registered with the I/O thread's reactor there, which owns it.
    net::post(core_.ioc,
              [&core = core_, fd = std::move(fd), pool = *pool]() mutable { core.start_session(std::move(fd), pool); });
  }

  void refuse(tcp::socket socket) {
    tell_busy_now(socket, scratch_);
    if (refused_.size() >= core_.limits.refusing) close_oldest();
    refused_.push_back(Refused{std::move(socket), Clock::now() + kLinger});
    if (refused_.size() == 1) close_when_due();
  }

  void close_when_due() {
    linger_.expires_at(refused_.front().until);
    linger_.async_wait([this](error_code ec) {
      if (ec) return;
      const auto now = Clock::now();
      while (!refused_.empty() && refused_.front().until <= now) close_oldest();
      if (!refused_.empty()) close_when_due();
    });
  }

  void close_oldest() {
    drain_now(refused_.front().socket, scratch_);
    refused_.pop_front();
  }

  HttpServer::Core& core_;
  net::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  platform::AcceptLoop<tcp> accepting_{
      acceptor_,
      {[this](UniqueFd fd, const tcp::endpoint& remote) { take(std::move(fd), remote); },
       [this] { free_descriptors(); }, kAcceptRetry, core_.notice}};
  net::steady_timer linger_{ioc_};
  std::deque<Refused> refused_;
  std::array<char, 16 * 1024> scratch_{};
  std::jthread thread_;
};

}  // namespace

void HttpServer::Core::start_session(UniqueFd fd, Pool pool) {
  if (!acceptor.is_open()) return;
  tcp::socket socket(ioc);
  error_code ec;
  socket.assign(tcp::v4(), fd.get(), ec);
  if (ec) return;
  fd.release();
  std::make_shared<Session>(std::move(socket), *this, pool)->start();
}

std::optional<HttpServer::Core::Pool> HttpServer::Core::pool_for_new(const std::string& peer) {
  const auto now = Clock::now();
  const bool is_paired = paired.with_locked([&](auto& map) {
    auto it = map.find(peer);
    if (it == map.end()) return false;
    if (now - it->second <= limits.paired_for) return true;
    map.erase(it);
    return false;
  });
  if (is_paired) return Pool::Paired;
  const auto tokens_now = [&](const Bucket& b) {
    const std::chrono::duration<double> since = now - b.refilled;
    return std::min(limits.unauthenticated_burst, b.tokens + since.count() * limits.unauthenticated_rate);
  };
  return buckets.with_locked([&](auto& map) -> std::optional<Pool> {
    auto it = map.find(peer);
    if (it == map.end()) {
      if (map.size() >= kMaxPeers) {
        // Addresses whose bucket is full again are as good as unknown.
        std::erase_if(map, [&](const auto& entry) { return tokens_now(entry.second) >= limits.unauthenticated_burst; });
      }
      if (map.size() >= kMaxPeers) return std::nullopt;
      it = map.emplace(peer, Bucket{limits.unauthenticated_burst, now}).first;
    }
    Bucket& b = it->second;
    b.tokens = tokens_now(b);
    b.refilled = now;
    if (b.tokens < 1) return std::nullopt;
    b.tokens -= 1;
    return Pool::Tokenless;
  });
}

void HttpServer::Core::stop_accepting() {
  for (auto& a : accepters) a->stop();
  accepters.clear();
}

bool HttpServer::Core::make_room(Pool pool, const std::string& peer) {
  const Count& count = count_of(pool);
  if (count.of(peer) >= limits.unauthenticated_per_peer && !give_way_for(pool, &peer, count.of(peer))) return false;
  if (count.total >= total_cap(pool) && !give_way_for(pool, nullptr, count.of(peer))) return false;
  return true;
}

bool HttpServer::Core::give_way_for(Pool pool, const std::string* of_peer, std::size_t newcomer_holds) {
  const auto now = Clock::now();
  std::shared_ptr<Session> past_grace;
  std::shared_ptr<Session> long_silent;
  std::shared_ptr<Session> silent;
  for (const auto& entry : waiting) {
    auto s = entry.lock();
    if (!s || s->pool() != pool || (of_peer != nullptr && s->peer() != *of_peer)) continue;
    const auto age = now - s->started();
    if (age >= limits.head_grace) {
      past_grace = std::move(s);
      break;
    }
    if (!s->silent()) continue;
    if (!long_silent && age >= kFirstBytes) long_silent = s;
    if (!silent) silent = std::move(s);
  }
  std::shared_ptr<Session> victim = past_grace ? past_grace : long_silent;
  if (!victim && of_peer == nullptr) {
    const Count& count = count_of(pool);
    const auto richest = std::max_element(count.per_peer.begin(), count.per_peer.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (richest != count.per_peer.end() && richest->second >= newcomer_holds + 2) {
      for (const auto& entry : waiting) {
        auto s = entry.lock();
        if (s && s->pool() == pool && s->peer() == richest->first) {
          victim = std::move(s);
          break;
        }
      }
    }
  }
  // A connection just made may not have had the time to send anything:
  // last of all.
  if (!victim) victim = silent;
  if (!victim) return false;
  victim->give_way();
  return true;
}

void HttpServer::Core::evict_newest_tokenless() {
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
    auto newest = it->lock();
    if (newest && newest->tokenless()) {
      newest->evict();
      return;
    }
  }
}

std::list<std::weak_ptr<Session>>::iterator HttpServer::Core::enlist(const std::shared_ptr<Session>& s, Pool pool,
                                                                     const std::string& peer) {
  Count& count = count_of(pool);
  ++count.total;
  ++count.per_peer[peer];
  return waiting.insert(waiting.end(), s);
}

void HttpServer::Core::delist(std::list<std::weak_ptr<Session>>::iterator it, Pool pool, const std::string& peer) {
  waiting.erase(it);
  Count& count = count_of(pool);
  --count.total;
  if (auto p = count.per_peer.find(peer); p != count.per_peer.end() && --p->second == 0) count.per_peer.erase(p);
}

void HttpServer::Core::remember_paired(const std::string& peer) {
  const auto now = Clock::now();
  paired.with_locked([&](auto& map) {
    if (map.size() >= kMaxPaired && !map.contains(peer)) {
      std::erase_if(map, [&](const auto& entry) { return now - entry.second > limits.paired_for; });
      if (map.size() >= kMaxPaired) map.erase(map.begin());
    }
    map[peer] = now;
  });
}

bool HttpServer::Core::enqueue(std::shared_ptr<Session> s) {
  const bool taken = handoff.with_locked([&](Handoff& h) {
    if (h.closed || h.queue.size() >= limits.queue) return false;
    h.queue.push_back(std::move(s));
    return true;
  });
  if (taken) ready.notify_one();
  return taken;
}

void HttpServer::Core::close_on_io() {
  error_code ignored;
  acceptor.close(ignored);
  while (!waiting.empty()) {
    auto oldest = waiting.front().lock();
    if (!oldest) {
      waiting.pop_front();
      continue;
    }
    oldest->evict();
  }
}

Result<std::shared_ptr<HttpServer>> HttpServer::start(const std::string& address, std::uint16_t port,
                                                      Admission admission, ServerLimits limits) {
  // The I/O contexts open descriptors of their own (epoll, a wake-up pipe):
  // without one free they throw, which is answered here.
  try {
    return start_server(address, port, std::move(admission), limits);
  } catch (const boost::system::system_error& e) {
    return Error(fmt::format("bind port {}: {}", port, platform::asio_failure_text(e)));
  } catch (const std::system_error& e) {
    return Error(fmt::format("bind port {}: {}", port, e.what()));
  }
}

Result<std::shared_ptr<HttpServer>> HttpServer::start_server(const std::string& address, std::uint16_t port,
                                                             Admission admission, ServerLimits limits) {
  auto fail = [port](const error_code& ec) { return Error(fmt::format("bind port {}: {}", port, ec.message())); };
  auto core = std::make_unique<Core>(std::move(admission), limits);
  error_code ec;
  const auto ip = net::ip::make_address_v4(address, ec);
  if (ec) return fail(ec);
  const tcp::endpoint endpoint(ip, port);
  platform::open_acceptor(core->acceptor, endpoint.protocol(), ec);
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  core->port = core->acceptor.local_endpoint(ec).port();
  // A few threads share the accepts: refusing a flood is mostly the
  // kernel's work for each connection, more than one thread keeps up with.
  const auto threads = std::clamp<std::size_t>(usable_cores() / 2, 1, kMaxAcceptThreads);
  for (std::size_t i = 0; i < threads; ++i) {
    auto a = std::make_unique<Accepter>(*core);
    if (auto opened = a->open(core->acceptor); !opened)
      return Error(fmt::format("bind port {}: {}", port, opened.error().message()));
    core->accepters.push_back(std::move(a));
  }
  // From here the server owns what it started: a thread that cannot be
  // made ends it as a whole, and its end stops the threads already made.
  auto server = std::shared_ptr<HttpServer>(new HttpServer(std::move(core)));
  Core& started = *server->core_;
  for (auto& a : started.accepters) a->start();
  started.io_thread = spawn_named_thread("catalog-sync-io", [raw = &started](std::stop_token) {
    run_io_context(raw->ioc, "sync server");
    raw->io_ended.set_value();
  });
  return server;
}

HttpServer::HttpServer(std::unique_ptr<Core> core) : core_(std::move(core)) {}

HttpServer::~HttpServer() {
  close();
  std::deque<std::shared_ptr<Session>> left;
  core_->handoff.with_locked([&](Core::Handoff& h) { left.swap(h.queue); });
  // Requests no worker took are answered by their release.
  for (auto& s : left) Admitted(std::move(s)).respond(503, kJson, R"({"error":"the server is stopping"})");
  // Connections still lingering or reading a body get a moment to end;
  // then whatever is left is dropped, so the owner never waits for a slow
  // client's deadline.
  core_->guard.reset();
  if (!core_->io_thread.joinable()) return;
  if (core_->io_ended.get_future().wait_for(kStopGrace) != std::future_status::ready) core_->ioc.stop();
  core_->io_thread.join();
}

std::uint16_t HttpServer::port() const { return core_->port; }

void HttpServer::close() {
  const bool was_closed = core_->handoff.with_locked([](Core::Handoff& h) { return std::exchange(h.closed, true); });
  if (was_closed) return;
  core_->ready.notify_all();
  core_->stop_accepting();
  // Waits for the listening socket to close, so that the port is free for a
  // new server the moment this returns.
  // No I/O thread (it could not be made): nothing else runs there.
  if (!core_->io_thread.joinable() || std::this_thread::get_id() == core_->io_thread.get_id()) {
    return core_->close_on_io();
  }
  std::promise<void> closed;
  auto done = closed.get_future();
  net::post(core_->ioc, [core = core_.get(), &closed] {
    core->close_on_io();
    closed.set_value();
  });
  done.wait();
}

Result<std::unique_ptr<Exchange>> HttpServer::next(std::chrono::milliseconds wait) {
  auto s = TRY(core_->handoff.wait_for_then(
      core_->ready, wait, [](const Core::Handoff& h) { return h.closed || !h.queue.empty(); },
      [](Core::Handoff& h) -> Result<std::shared_ptr<Session>> {
        if (h.closed) return Error("server closed");
        if (h.queue.empty()) return std::shared_ptr<Session>();
        auto first = std::move(h.queue.front());
        h.queue.pop_front();
        return first;
      }));
  if (!s) return std::unique_ptr<Exchange>();
  return std::unique_ptr<Exchange>(std::make_unique<Admitted>(std::move(s)));
}

}  // namespace tvl::api
