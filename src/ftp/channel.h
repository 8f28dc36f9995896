// A byte stream over a connected socket, in the clear or inside TLS, for the
// FTP control and data connections. TLS is OpenSSL 3: TLS 1.2 at least, the
// certificate chain checked against the system's trusted roots (OpenSSL's
// default paths, which SSL_CERT_FILE and SSL_CERT_DIR may point elsewhere),
// the host name (or IP literal) checked, SNI sent for names. Owned by one
// thread at a time. OpenSSL writes to the socket with write(2): the process
// must ignore SIGPIPE, as the run routine does.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "ftp/net.h"

namespace tvl::ftp {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using TlsContext = std::unique_ptr<SSL_CTX, SslCtxFree>;
using TlsSession = std::unique_ptr<SSL_SESSION, SslSessionFree>;

// The client context every FTPS connection of one login shares.
Result<TlsContext> make_tls_context();

class Channel {
 public:
  explicit Channel(net::Socket socket) : socket_(std::move(socket)) {}

  // Runs the client handshake; `reuse` offers a session of the control
  // connection, which servers may demand on data connections.
  net::NetResult<Done> start_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse);
  bool is_tls() const { return ssl_ != nullptr; }
  // A resumable session of this connection, when there is one.
  TlsSession session() const;

  // Reads at most `size` bytes; 0 means the peer closed.
  net::NetResult<std::size_t> read_some(char* data, std::size_t size);
  net::NetResult<Done> write_all(const char* data, std::size_t size);
  // Ends the stream politely: close_notify in TLS, then a half close. In TLS
  // it then reads until the peer closes (for at most `drain_limit`), which
  // takes in the session tickets the peer sent, so that the next connection
  // can resume from them.
  net::NetResult<Done> finish(std::chrono::milliseconds drain_limit);

  const net::Socket& socket() const { return socket_; }

 private:
  net::NetError tls_failure(int rc, const char* step) const;

  net::Socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace tvl::ftp
