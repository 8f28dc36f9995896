// Sockets that no child inherits, from the moment they exist. Every listening
// socket and every accepted connection of the program comes from here: a
// socket opened or accepted without SOCK_CLOEXEC is inherited by a process
// that another thread (WebKit's, say) forks before the socket is marked, and
// a child holding a connection keeps it open after we close it.
//
// AcceptLoop accepts with accept4(SOCK_CLOEXEC | SOCK_NONBLOCK) on a Boost.Asio
// acceptor: it waits for the listening socket to become readable and takes
// every connection waiting there. One loop per acceptor; its handlers run on
// a strand of its own, so an io_context of several threads may drive it.
#pragma once

#include <sys/socket.h>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/unique_fd.h"

namespace tvl::platform {

// socket(2) with SOCK_CLOEXEC | SOCK_NONBLOCK added; invalid with errno set
// on failure.
UniqueFd open_socket(int domain, int type, int protocol);

struct Accepted {
  enum class Outcome {
    Taken,      // `fd` is the new connection
    Empty,      // nothing waits now
    Transient,  // a connection went before it was taken: try again at once
    Exhausted,  // out of descriptors or memory: try again in a moment
    Closed,     // the listening socket is gone or no longer listens
  };
  Outcome outcome = Outcome::Empty;
  UniqueFd fd;
  int err = 0;
};

// One accept4 on `listening`; `address` and `length` as accept4 takes them.
Accepted accept_connection(int listening, sockaddr* address, socklen_t* length);

// Opens `acceptor` for `protocol` on a socket from open_socket, ready for
// bind and listen.
template <typename Acceptor, typename Protocol>
void open_acceptor(Acceptor& acceptor, const Protocol& protocol, boost::system::error_code& ec) {
  UniqueFd fd = open_socket(protocol.family(), protocol.type(), protocol.protocol());
  if (!fd.valid()) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  acceptor.assign(protocol, fd.get(), ec);
  if (!ec) fd.release();
}

template <typename Protocol, typename Executor = boost::asio::any_io_executor>
class AcceptLoop {
 public:
  using Acceptor = boost::asio::basic_socket_acceptor<Protocol, Executor>;
  using Endpoint = typename Protocol::endpoint;
  struct Hooks {
    // Each new connection, close-on-exec and non-blocking, with its peer.
    std::function<void(UniqueFd, const Endpoint&)> take;
    // Out of descriptors: a chance to free some before the pause.
    std::function<void()> exhausted;
    std::chrono::milliseconds pause{50};
  };

  // `acceptor` is open and listening, and outlives the loop.
  AcceptLoop(Acceptor& acceptor, Hooks hooks)
      : acceptor_(acceptor),
        strand_(boost::asio::make_strand(acceptor.get_executor())),
        pause_(strand_),
        hooks_(std::move(hooks)) {}
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  void start() {
    boost::asio::post(strand_, [this] { drain(); });
  }

 private:
  // More than this many in a row and the loop lets other work run first.
  static constexpr int kBurst = 32;

  void drain() {
    for (int taken = 0; acceptor_.is_open();) {
      Endpoint peer;
      auto length = static_cast<socklen_t>(peer.capacity());
      Accepted got = accept_connection(acceptor_.native_handle(), peer.data(), &length);
      switch (got.outcome) {
        case Accepted::Outcome::Taken:
          peer.resize(length);
          hooks_.take(std::move(got.fd), peer);
          if (++taken == kBurst) return start();
          continue;
        case Accepted::Outcome::Transient:
          continue;
        case Accepted::Outcome::Empty:
          if (waiting_) return;
          // Asio runs a wait only on readiness reported after it was queued,
          // so a connection that came between the accept above and the wait
          // would wait for the next one: look once more after queueing.
          waiting_ = true;
          acceptor_.async_wait(Acceptor::wait_read,
                               boost::asio::bind_executor(strand_, [this](const boost::system::error_code& ec) {
                                 waiting_ = false;
                                 if (!ec) drain();
                               }));
          continue;
        case Accepted::Outcome::Exhausted:
          if (hooks_.exhausted) hooks_.exhausted();
          pause_.expires_after(hooks_.pause);
          pause_.async_wait(boost::asio::bind_executor(strand_, [this](const boost::system::error_code& ec) {
            if (!ec) drain();
          }));
          return;
        case Accepted::Outcome::Closed:
          return;
      }
    }
  }

  Acceptor& acceptor_;
  boost::asio::strand<typename Acceptor::executor_type> strand_;
  boost::asio::steady_timer pause_;
  Hooks hooks_;
  bool waiting_ = false;  // strand only
};

}  // namespace tvl::platform
