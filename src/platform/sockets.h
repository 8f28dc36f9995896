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
// several threads may drive it. Out of descriptors, it pauses and says so
// once in the log, and says again when it takes connections again.
#pragma once

#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/guarded.h"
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

// socket(2) with SOCK_CLOEXEC added; the error is the system's text, which
// says so when no descriptor is free.
Result<UniqueFd> open_socket(int domain, int type, int protocol = 0);

// The text of what Asio throws when it cannot open a descriptor of its own
// (an io_context's epoll or wake-up pipe): the system's text, with the
// count of descriptors when none is free.
std::string asio_failure_text(const boost::system::system_error& e);

// What a server's accept loops say when they run out of descriptors: one
// warning when the first of them pauses ("out of file descriptors: new
// connections wait; N open, limit M") and one line when connections are
// taken again. Shared by the loops of one listening socket: a connection
// any of them takes counts. Thread-safe.
class ExhaustionNotice {
 public:
  // Taken again after a pause, the server counts as short of descriptors
  // until this long has passed without one: a server at its limit, which
  // frees one descriptor and takes one connection at a time, is one pause.
  static constexpr std::chrono::seconds kSettle{1};

  explicit ExhaustionNotice(std::string server) : server_(std::move(server)) {}
  // A loop found no descriptor for a new connection.
  void exhausted();
  // A loop took a connection.
  void taken() {
    if (said_.load()) settle(true);
  }
  // A loop's wait after a pause is over: when to look again, or nothing
  // (said, or the next connection decides).
  std::optional<std::chrono::steady_clock::time_point> settle() { return settle(false); }

 private:
  // The pause is over once a connection came after the last failure and
  // kSettle has passed since that failure.
  std::optional<std::chrono::steady_clock::time_point> settle(bool took);

  struct State {
    std::chrono::steady_clock::time_point last_exhausted;
    bool taken_since = false;
  };
  const std::string server_;
  std::atomic<bool> said_{false};
  Guarded<State> state_;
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
    // Where the pause and its end are said; its own when unset.
    std::shared_ptr<ExhaustionNotice> notice;
  };

  // `acceptor` is open (open_acceptor, or prepare_acceptor after an
  // assign) and listening, and outlives the loop.
  AcceptLoop(Acceptor& acceptor, Hooks hooks)
      : acceptor_(acceptor),
        strand_(boost::asio::make_strand(acceptor.get_executor())),
        pause_(strand_),
        settle_(strand_),
        hooks_(std::move(hooks)) {
    if (!hooks_.notice) hooks_.notice = std::make_shared<ExhaustionNotice>("a server");
  }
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
          hooks_.notice->taken();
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
          hooks_.notice->exhausted();
          if (!settling_) settle_after(std::chrono::steady_clock::now() + ExhaustionNotice::kSettle);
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

  // Until the notice has said the pause is over, or waits for a connection.
  void settle_after(std::chrono::steady_clock::time_point due) {
    settling_ = true;
    settle_.expires_at(due);
    settle_.async_wait(boost::asio::bind_executor(strand_, [this](const boost::system::error_code& ec) {
      settling_ = false;
      if (ec) return;
      if (auto again = hooks_.notice->settle()) settle_after(*again);
    }));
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
  boost::asio::steady_timer settle_;
  Hooks hooks_;
  // Strand only.
  bool waiting_ = false;
  bool settling_ = false;
};

}  // namespace tvl::platform
