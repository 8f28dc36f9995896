#include "platform/sockets.h"

namespace tvl::platform {

UniqueFd open_socket(int domain, int type, int protocol) {
  return UniqueFd(::socket(domain, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
}

// Not Asio's accept: it calls accept(2), and the connection stays
// inheritable until marked. WebKit launches its processes with every
// unmarked descriptor, so one launched in between would keep the
// connection open after we close it.
Accepted accept_connection(int listening, sockaddr* address, socklen_t* length) {
  const int fd = ::accept4(listening, address, length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) return Accepted{Accepted::Outcome::Taken, UniqueFd(fd), 0};
  const int err = errno;
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Accepted{Accepted::Outcome::Empty, UniqueFd(), err};
    // Linux hands the new connection's pending network errors to accept;
    // they end that connection only.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return Accepted{Accepted::Outcome::Transient, UniqueFd(), err};
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Accepted{Accepted::Outcome::Exhausted, UniqueFd(), err};
    default:
      return Accepted{Accepted::Outcome::Closed, UniqueFd(), err};
  }
}

}  // namespace tvl::platform
