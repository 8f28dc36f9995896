#include "ftp/channel.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>

namespace tvl::ftp {

namespace {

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

}  // namespace

Result<TlsContext> make_tls_context() {
  TlsContext ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Error(drain_openssl_errors()).context("building TLS connector");
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return Error(drain_openssl_errors()).context("building TLS connector");
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Keep sessions reachable through SSL_get1_session for the data connections.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  return ctx;
}

net::NetError Channel::tls_failure(int rc, const char* step) const {
  const int err = SSL_get_error(ssl_.get(), rc);
  std::string text = drain_openssl_errors();
  const long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK) {
    text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  // A blocking socket with SO_RCVTIMEO/SO_SNDTIMEO reports its time-out as a retry.
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return net::NetError{std::string(step) + " timed out", true};
  if (err == SSL_ERROR_SYSCALL && text.empty()) {
    if (errno != 0) {
      auto e = net::os_failure(errno);
      e.text = std::string(step) + ": " + e.text;
      return e;
    }
    return net::NetError{std::string(step) + ": connection closed by the server"};
  }
  if (err == SSL_ERROR_ZERO_RETURN) return net::NetError{std::string(step) + ": connection closed by the server"};
  return net::NetError{std::string(step) + ": " + (text.empty() ? "TLS failure" : text)};
}

net::NetResult<Done> Channel::start_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse) {
  ERR_clear_error();
  ssl_.reset(SSL_new(context));
  if (!ssl_) return net::NetError{"TLS setup: " + drain_openssl_errors()};
  SSL_set_fd(ssl_.get(), socket_.fd());
  const bool is_ip = net::parse_ip_literal(host, 0).has_value();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (set != 1) return net::NetError{"TLS setup: cannot check the server name " + host};
  if (!is_ip) SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
  if (reuse != nullptr) SSL_set_session(ssl_.get(), reuse);
  errno = 0;
  const int rc = SSL_connect(ssl_.get());
  if (rc != 1) {
    auto failure = tls_failure(rc, "TLS handshake");
    ssl_.reset();
    return failure;
  }
  return Done{};
}

TlsSession Channel::session() const {
  if (!ssl_) return nullptr;
  TlsSession s(SSL_get1_session(ssl_.get()));
  if (s && SSL_SESSION_is_resumable(s.get()) != 1) return nullptr;
  return s;
}

net::NetResult<std::size_t> Channel::read_some(char* data, std::size_t size) {
  if (ssl_) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), data, size, &got);
    if (rc == 1) return got;
    if (SSL_get_error(ssl_.get(), rc) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    return tls_failure(rc, "reading");
  }
  for (;;) {
    const ssize_t n = ::recv(socket_.fd(), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return net::NetError{"reading timed out", true};
    return net::os_failure(errno);
  }
}

net::NetResult<Done> Channel::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      std::size_t sent = 0;
      const int rc = SSL_write_ex(ssl_.get(), data, size, &sent);
      if (rc != 1) return tls_failure(rc, "writing");
      data += sent;
      size -= sent;
      continue;
    }
    const ssize_t n = ::send(socket_.fd(), data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return net::NetError{"writing timed out", true};
      return net::os_failure(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Done{};
}

net::NetResult<Done> Channel::finish(std::chrono::milliseconds drain_limit) {
  if (ssl_) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_shutdown(ssl_.get());
    if (rc < 0) return tls_failure(rc, "closing TLS");
  }
  if (::shutdown(socket_.fd(), SHUT_WR) != 0 && errno != ENOTCONN) return net::os_failure(errno);
  if (ssl_) {
    // The outcome is not needed: the transfer's result comes on the control connection.
    net::set_read_timeout(socket_, drain_limit);
    char scratch[4096];
    std::size_t got = 0;
    while (SSL_read_ex(ssl_.get(), scratch, sizeof scratch, &got) == 1) {
    }
    ERR_clear_error();
  }
  return Done{};
}

}  // namespace tvl::ftp
