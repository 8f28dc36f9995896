// Sockets that no child inherits. Every listening socket and every accepted
// connection of the program comes from here: a socket left inheritable is
// kept by a process that another thread (WebKit's, say) starts, and a child
// holding a connection keeps it open after we close it.
//
// Asio opens and accepts without close-on-exec, so each socket is marked at
// once, under a ForkBarrier: a fork waits until the new socket is marked.
// AcceptLoop waits for the listening socket to become readable and takes
// every connection waiting there with Asio's own accept. One loop per
// acceptor; its handlers run on a strand of its own, so an io_context of
// several threads may drive it.
#pragma once

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/unique_fd.h"

namespace tvl::platform {

// While one lives, fork() waits (through its fork handlers). posix_spawn
// runs no fork handlers and is not held back.
class ForkBarrier {
 public:
  ForkBarrier();
  ~ForkBarrier();
  ForkBarrier(const ForkBarrier&) = delete;
  ForkBarrier& operator=(const ForkBarrier&) = delete;
};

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

// What a failed accept with errno `err` means for the loop.
Accepted accept_failed(int err);

// Makes an open acceptor's accept answer at once: non-blocking, and a
// connection that went before it was taken reported rather than waited out.
template <typename Acceptor>
void prepare_acceptor(Acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.non_blocking(true, ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::enable_connection_aborted(true), ec);
}

// Opens `acceptor` for `protocol`, close-on-exec and non-blocking, ready for
// bind and listen and for an AcceptLoop.
template <typename Acceptor, typename Protocol>
void open_acceptor(Acceptor& acceptor, const Protocol& protocol, boost::system::error_code& ec) {
  {
    const ForkBarrier no_fork_meanwhile;
    acceptor.open(protocol, ec);
    if (!ec) set_close_on_exec(acceptor.native_handle());
  }
  if (!ec) prepare_acceptor(acceptor, ec);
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

  // `acceptor` is open (open_acceptor, or prepare_acceptor after an
  // assign) and listening, and outlives the loop.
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
      Accepted got = take_one(peer);
      switch (got.outcome) {
        case Accepted::Outcome::Taken:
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

  // One connection, marked close-on-exec and non-blocking before any fork
  // can see it.
  Accepted take_one(Endpoint& peer) {
    const ForkBarrier no_fork_meanwhile;
    boost::system::error_code ec;
    auto socket = acceptor_.accept(peer, ec);
    if (ec) return accept_failed(ec.value());
    // Marked first: a failure below closes it with the socket (that
    // connection alone is lost).
    set_close_on_exec(socket.native_handle());
    socket.non_blocking(true, ec);
    if (ec) return Accepted{Accepted::Outcome::Transient, UniqueFd(), ec.value()};
    UniqueFd fd(socket.release(ec));
    if (ec) return Accepted{Accepted::Outcome::Transient, UniqueFd(), ec.value()};
    return Accepted{Accepted::Outcome::Taken, std::move(fd), 0};
  }

  Acceptor& acceptor_;
  boost::asio::strand<typename Acceptor::executor_type> strand_;
  boost::asio::steady_timer pause_;
  Hooks hooks_;
  bool waiting_ = false;  // strand only
};

}  // namespace tvl::platform
