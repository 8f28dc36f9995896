/*
 * Moves bytes over one non-blocking socket, directly or through OpenSSL once ssl_ is set, and
 * bounds the waiting by the caller's absolute deadline. TLS starts with begin_tls and is completed
 * by finish_tls; read_some and write_all then carry the data, and finish ends the sending side.
 * Whenever the socket is not ready, they go through wait, which also heeds the stop and cut flags.
 * Sessions the server offers reach the SessionPool through a callback on the context, using a raw
 * pointer stored in the SSL object, so the pool must outlive the channel's TLS use.
 */
#include "ftp/channel.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/logging.h"

namespace tvl::ftp {

namespace {

// The channel carries the FTP client's connections.
constexpr const char* kChannelLogTarget = "tarnsvale_local_lib::ftp::client";

// Empties this thread's OpenSSL error queue, oldest entry first, joined with "; ". An empty queue
// gives an empty string.
std::string drain_openssl_errors() {
  std::string out;
  while (const unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// A failed TLS call in words. OpenSSL's own text ("error:0A000126:SSL
// routines::...") goes to the log only; the user sees what happened.
std::string tls_failure_text() {
  // Peeked before the drain, which would leave nothing to classify. This is the newest entry,
  // while the drained text starts with the oldest.
  const unsigned long last = ERR_peek_last_error();
  const std::string raw = drain_openssl_errors();
  if (last == 0) return "TLS failure";
  logging::debug(kChannelLogTarget, "OpenSSL: {}", raw);
  if (ERR_GET_LIB(last) == ERR_LIB_SSL && ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return "connection closed by the server";
  const char* reason = ERR_reason_error_string(last);
  return std::string("the secure connection failed") + (reason != nullptr ? std::string(" (") + reason + ")" : "");
}

// Returning 1 tells OpenSSL that the callback kept the session reference, which the pool now owns;
// 0 leaves it to OpenSSL to release. With TLS 1.3 the tickets follow the handshake, so this can
// run inside a later read.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* pool = static_cast<SessionPool*>(SSL_get_app_data(ssl));
  if (pool == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  pool->add(session);
  return 1;
}

// Sessions kept per login: more than the few a server sends at once.
constexpr std::size_t kMaxPooledSessions = 8;

}  // namespace

void SessionPool::add(SSL_SESSION* session) {
  sessions_.emplace_back(session);
  // The oldest session goes first: adding a ninth drops the one at the front.
  if (sessions_.size() > kMaxPooledSessions) sessions_.erase(sessions_.begin());
}

void SessionPool::give_back(TlsSession session) {
  // Only TLS 1.3 sessions return, because take_newest removed them from the pool. A TLS 1.2
  // session never left it, so adding it again would store it twice.
  if (session && SSL_SESSION_get_protocol_version(session.get()) >= TLS1_3_VERSION) add(session.release());
}

// Null when the pool is empty, which begin_tls takes as a full handshake. A TLS 1.3 ticket is
// meant for one use and is moved out; a TLS 1.2 session may be resumed repeatedly, so it stays and
// the caller gets a second reference.
TlsSession SessionPool::take_newest() {
  if (sessions_.empty()) return nullptr;
  SSL_SESSION* newest = sessions_.back().get();
  if (SSL_SESSION_get_protocol_version(newest) >= TLS1_3_VERSION) {
    TlsSession out = std::move(sessions_.back());
    sessions_.pop_back();
    return out;
  }
  SSL_SESSION_up_ref(newest);
  return TlsSession(newest);
}

Result<TlsContext> make_tls_context(TlsCeiling ceiling) {
  TlsContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Error(drain_openssl_errors()).context("building TLS connector");
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return Error(drain_openssl_errors()).context("building TLS connector");
  }
  if (ceiling == TlsCeiling::Tls12 && SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return Error(drain_openssl_errors()).context("building TLS connector");
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Client caching must be on for the new-session callback to run; the internal store is off, so
  // the SessionPool is where sessions are kept.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), on_new_session);
  return ctx;
}

Channel::Channel(net::Socket socket) : socket_(std::move(socket)) { (void)net::set_nonblocking(socket_); }

Channel::~Channel() {
  // Detaches the pool before ssl_ is freed, so that on_new_session would find null rather than a
  // stale pointer.
  if (ssl_) SSL_set_app_data(ssl_.get(), nullptr);
}

net::NetError Channel::tls_failure(int rc, const char* step) const {
  // SSL_get_error and the peek both look at the error queue, so they must come before
  // tls_failure_text empties it.
  const int err = SSL_get_error(ssl_.get(), rc);
  const bool nothing_queued = ERR_peek_error() == 0;
  const std::string text = tls_failure_text();
  const long verify = SSL_get_verify_result(ssl_.get());
  // A certificate verdict outranks the general handshake error, and its code travels in the
  // result.
  if (verify != X509_V_OK) {
    return net::NetError{std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify), false,
                         false, verify};
  }
  if (err == SSL_ERROR_SYSCALL && nothing_queued) {
    // The callers zero errno before the TLS call, so zero here means the connection ended without
    // a system error.
    if (errno != 0) {
      auto e = net::os_failure(errno);
      e.text = std::string(step) + ": " + e.text;
      return e;
    }
    return net::NetError{std::string(step) + ": connection closed by the server"};
  }
  if (err == SSL_ERROR_ZERO_RETURN) return net::NetError{std::string(step) + ": connection closed by the server"};
  return net::NetError{std::string(step) + ": " + text};
}

// Without a cut flag this is one plain wait. With one, the first sight of the raised flag fixes an
// end at that moment plus cut_grace_: with 30 seconds left and a grace of 2, the wait ends after
// 2. The deadline is never extended.
Result<void, net::NetError> Channel::wait(short events, net::Clock::time_point deadline, const char* what) {
  if (cut_ == nullptr) return net::wait_for(socket_, events, deadline, what, stop_);
  std::optional<net::Clock::time_point> cut_at;
  for (;;) {
    if (!cut_at && cut_->load(std::memory_order_relaxed)) cut_at = net::Clock::now() + cut_grace_;
    const auto until = cut_at ? std::min(deadline, *cut_at) : deadline;
    // Until the flag is up, in slices, so that it is seen soon.
    const auto slice = cut_at ? until : std::min(until, net::Clock::now() + net::kStopSlice);
    auto waited = net::wait_for(socket_, events, slice, what, stop_);
    if (waited || !waited.error().timed_out) return waited;
    // Only a slice ran out, not the whole wait, so the flag is looked at again.
    if (net::Clock::now() < until) continue;
    if (cut_at && until < deadline)
      return net::NetError{std::string(what) + " stopped: no answer within the grace after the cancel", true};
    return waited;
  }
}

// Repeats `call` until it returns a positive value, fails, or the wait gives up. It must be
// repeatable with the same arguments, since OpenSSL expects a pending operation to be retried
// unchanged.
template <typename F>
Result<int, net::NetError> Channel::drive(F&& call, net::Clock::time_point deadline, const char* step) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int rc = call();
    if (rc > 0) return rc;
    const int err = SSL_get_error(ssl_.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // The direction comes from OpenSSL, not from the step: a write may need to read first, and
      // the reverse.
      TRY(wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, step));
      continue;
    }
    return tls_failure(rc, step);
  }
}

Result<void, net::NetError> Channel::start_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse,
                                               net::Clock::time_point deadline, SessionPool* pool) {
  TRY(begin_tls(context, host, reuse, pool));
  return finish_tls(deadline);
}

// Starts the handshake without waiting for the server; an unfinished one counts as success and is
// left to finish_tls. The name check and any session to reuse must be set before SSL_connect.
Result<void, net::NetError> Channel::begin_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse,
                                               SessionPool* pool) {
  ERR_clear_error();
  ssl_.reset(SSL_new(context));
  if (!ssl_) return net::NetError{"TLS setup: " + drain_openssl_errors()};
  SSL_set_fd(ssl_.get(), socket_.fd());
  SSL_set_app_data(ssl_.get(), pool);
  const bool is_ip = net::parse_ip_literal(host, 0).has_value();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set =
      is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (set != 1) {
    ssl_.reset();
    return net::NetError{"TLS setup: cannot check the server name " + host};
  }
  // Server name indication carries host names only, so an IP literal is checked against the
  // certificate but not sent.
  if (!is_ip) SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
  if (reuse != nullptr) SSL_set_session(ssl_.get(), reuse);
  errno = 0;
  const int rc = SSL_connect(ssl_.get());
  const int err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), rc);
  if (rc > 0 || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return {};
  // The failure is read from ssl_, so it is built before the reset.
  auto failure = tls_failure(rc, "TLS handshake");
  SSL_set_app_data(ssl_.get(), nullptr);
  ssl_.reset();
  return failure;
}

Result<void, net::NetError> Channel::finish_tls(net::Clock::time_point deadline) {
  if (!ssl_) return net::NetError{"TLS handshake: not begun"};
  auto done = drive([&] { return SSL_connect(ssl_.get()); }, deadline, "TLS handshake");
  if (!done) {
    SSL_set_app_data(ssl_.get(), nullptr);
    ssl_.reset();
    return std::move(done).error();
  }
  return {};
}

// Returns 0 only for the peer's orderly end, so `size` must not be 0. Under TLS that means a
// close_notify; a connection that just drops is an error, which lets a caller tell a cut-off
// transfer from a complete one.
Result<std::size_t, net::NetError> Channel::read_some(char* data, std::size_t size, net::Clock::time_point deadline) {
  if (ssl_) {
    std::size_t got = 0;
    for (;;) {
      ERR_clear_error();
      errno = 0;
      const int rc = SSL_read_ex(ssl_.get(), data, size, &got);
      if (rc == 1) return got;
      const int err = SSL_get_error(ssl_.get(), rc);
      // This case is why drive is not used here: it would turn the orderly end into a failure.
      if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        TRY(wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "reading"));
        continue;
      }
      return tls_failure(rc, "reading");
    }
  }
  for (;;) {
    const ssize_t n = ::recv(socket_.fd(), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return net::os_failure(errno);
    TRY(wait(POLLIN, deadline, "reading"));
  }
}

Result<void, net::NetError> Channel::write_all(const char* data, std::size_t size, net::Clock::time_point deadline) {
  while (size > 0) {
    if (ssl_) {
      std::size_t sent = 0;
      // `data` and `size` move only after success, so each retry offers the same bytes.
      TRY(drive([&] { return SSL_write_ex(ssl_.get(), data, size, &sent); }, deadline, "writing"));
      data += sent;
      size -= sent;
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = ::send(socket_.fd(), data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return net::os_failure(errno);
      TRY(wait(POLLOUT, deadline, "writing"));
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Closes our sending side, then reads and discards until the server ends or the deadline passes.
// Failures while sending our end are returned; those during the discarding are not.
Result<void, net::NetError> Channel::finish(net::Clock::time_point deadline) {
  if (ssl_) {
    // 0 means our close_notify went out and the peer's has not come yet.
    auto sent = drive([&] { return SSL_shutdown(ssl_.get()) >= 0 ? 1 : -1; }, deadline, "closing TLS");
    if (!sent) return std::move(sent).error();
  }
  // ENOTCONN is accepted because a connection already gone has no sending side left to close.
  if (::shutdown(socket_.fd(), SHUT_WR) != 0 && errno != ENOTCONN) return net::os_failure(errno);
  // The outcome is not needed: the transfer's result comes on the control connection.
  char scratch[4096];
  if (ssl_) {
    std::size_t got = 0;
    for (;;) {
      auto more = drive([&] { return SSL_read_ex(ssl_.get(), scratch, sizeof scratch, &got) == 1 ? 1 : 0; }, deadline,
                        "closing");
      if (!more) break;
    }
    ERR_clear_error();
    return {};
  }
  // The server's end comes only after it has read ours: wait for it before the first read.
  for (bool ready = false;;) {
    if (!ready && !wait(POLLIN, deadline, "closing")) break;
    const ssize_t n = ::recv(socket_.fd(), scratch, sizeof scratch, 0);
    if (n == 0) break;
    // After data or an interrupted call the next read is tried at once; EAGAIN leads back to the
    // wait, and other errors end the loop.
    ready = n > 0 || errno == EINTR;
    if (!ready && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  return {};
}

}  // namespace tvl::ftp
