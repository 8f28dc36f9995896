// A byte stream over a connected socket, in the clear or inside TLS, for the
// FTP control and data connections. The socket is non-blocking and every call
// waits at most until the deadline it is given. TLS is OpenSSL 3: TLS 1.2 at
// least, the certificate chain checked against the system's trusted roots
// (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR may point
// elsewhere), the host name (or IP literal) checked, SNI sent for names.
// Owned by one thread at a time. OpenSSL writes to the socket with write(2):
// the process must ignore SIGPIPE, as the run routine does.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

enum class TlsCeiling { None, Tls12 };

// The sessions a server issued to the connections of one login, for the data
// connections to resume. Under TLS 1.3 they come as tickets after each
// handshake (control and data alike), and servers accept each ticket once, so
// a TLS 1.3 session is handed out only once; a TLS 1.2 session stays.
class SessionPool {
 public:
  void add(SSL_SESSION* session);  // takes the reference
  // The newest session, or null.
  TlsSession take_newest();
  // A session from take_newest that no server has seen: a TLS 1.3 one goes
  // back (a TLS 1.2 one never left).
  void give_back(TlsSession session);

 private:
  std::vector<TlsSession> sessions_;
};

// The client context every FTPS connection of one login shares.
Result<TlsContext> make_tls_context(TlsCeiling ceiling = TlsCeiling::None);

class Channel {
 public:
  // Makes the socket non-blocking; a socket that refuses stays as it is and
  // its calls still end at their deadlines as far as the kernel allows.
  explicit Channel(net::Socket socket);
  ~Channel();
  Channel(Channel&&) = delete;
  Channel& operator=(Channel&&) = delete;

  // Runs the client handshake; `reuse` offers a session, which servers may
  // demand on data connections. Sessions the server issues on this channel go
  // to `pool`, which must outlive the channel.
  Result<void, net::NetError> start_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse,
                                        net::Clock::time_point deadline, SessionPool* pool);
  // start_tls in two halves, so that the first flight of the handshake can
  // travel with other work: begin_tls sends it without waiting for an
  // answer, finish_tls waits for the rest until `deadline`. A failed half
  // leaves the channel in the clear.
  Result<void, net::NetError> begin_tls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse,
                                        SessionPool* pool);
  Result<void, net::NetError> finish_tls(net::Clock::time_point deadline);
  bool is_tls() const { return ssl_ != nullptr; }
  // Whether the handshake resumed the offered session.
  bool session_reused() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }
  const char* tls_version() const { return ssl_ ? SSL_get_version(ssl_.get()) : "none"; }

  // Reads at most `size` bytes; 0 means the peer closed.
  Result<std::size_t, net::NetError> read_some(char* data, std::size_t size, net::Clock::time_point deadline);
  Result<void, net::NetError> write_all(const char* data, std::size_t size, net::Clock::time_point deadline);
  // Ends the stream politely: close_notify in TLS, then a half close, then
  // reads until the peer closes (taking in the session tickets it sent), so
  // that no unread byte turns the close into a reset that could cost the
  // peer the end of the data.
  Result<void, net::NetError> finish(net::Clock::time_point deadline);

  const net::Socket& socket() const { return socket_; }
  // Every later wait ends as "cancelled" once `*flag` is set; the flag must
  // outlive the channel's calls. Null: only the deadlines end them.
  void stop_on(const std::atomic<bool>* flag) { stop_ = flag; }
  // Once `*flag` is set, each wait ends at most `grace` after it saw the
  // flag: an answer on its way still comes, a server that stopped
  // answering holds a wait no longer. The flag must outlive the channel's
  // calls. Null: only the deadlines end them.
  void cut_on(const std::atomic<bool>* flag, std::chrono::milliseconds grace) {
    cut_ = flag;
    cut_grace_ = grace;
  }

 private:
  // Retries an SSL call that wants the socket, until `deadline`.
  template <typename F>
  Result<int, net::NetError> drive(F&& call, net::Clock::time_point deadline, const char* step);
  net::NetError tls_failure(int rc, const char* step) const;
  // Waits for `events` until `deadline`, held shorter by stop_on and cut_on.
  Result<void, net::NetError> wait(short events, net::Clock::time_point deadline, const char* what);

  net::Socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  const std::atomic<bool>* stop_ = nullptr;
  const std::atomic<bool>* cut_ = nullptr;
  std::chrono::milliseconds cut_grace_{0};
};

}  // namespace tvl::ftp
