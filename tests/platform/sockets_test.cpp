#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "platform/read_file.h"
#include "support/harness.h"
#include "support/no_free_descriptor.h"

namespace tvl::platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A listening acceptor on loopback, an accept loop on it driven by
// `threads` threads, and what the loop handed over.
class Listening {
 public:
  explicit Listening(int threads, std::function<void()> exhausted = {},
                     std::shared_ptr<ExhaustionNotice> notice = nullptr)
      : threads_(threads) {
    boost::system::error_code ec;
    open_acceptor(acceptor_, tcp::v4(), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
    if (!ec) acceptor_.listen(64, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    loop_.emplace(acceptor_, AcceptLoop<tcp>::Hooks{[this](UniqueFd fd, const tcp::endpoint& peer) {
                                                      std::lock_guard lock(taken_order);
                                                      taken_.push_back({std::move(fd), peer});
                                                      changed_.notify_all();
                                                    },
                                                    std::move(exhausted), 20ms, std::move(notice)});
  }
  ~Listening() {
    ioc_.stop();
    for (auto& t : runners_) t.join();
  }

  void start() {
    loop_->start();
    for (int i = 0; i < threads_; ++i) runners_.emplace_back([this] { ioc_.run(); });
  }
  std::uint16_t port() const { return port_; }
  tcp::acceptor& acceptor() { return acceptor_; }

  // Waits until `n` connections were taken or `limit` passed.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(taken_order);
    changed_.wait_for(lock, limit, [&] { return taken_.size() >= n; });
    return taken_.size();
  }
  struct Taken {
    UniqueFd fd;
    tcp::endpoint peer;
  };
  std::vector<Taken> taken() {
    std::lock_guard lock(taken_order);
    return std::move(taken_);
  }

  UniqueFd connect() const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd.reset();
    return fd;
  }

 private:
  int threads_;
  net::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::optional<AcceptLoop<tcp>> loop_;
  std::uint16_t port_ = 0;
  std::mutex taken_order;
  std::condition_variable changed_;
  std::vector<Taken> taken_;
  std::vector<std::thread> runners_;
};

std::uint16_t local_port(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0 ? ntohs(at.sin_port) : 0;
}

// The listening socket and every connection are close-on-exec and
// non-blocking from the start; each connection comes with its peer.
TEST(AcceptLoop, SocketsAreCloseOnExecAndNonBlockingAndNameTheirPeer) {
  Listening server(1);
  ASSERT_NE(server.port(), 0);
  server.start();
  UniqueFd client = server.connect();
  ASSERT_TRUE(client.valid());
  ASSERT_EQ(server.wait_for(1), 1u);
  auto taken = server.taken();
  const int listening = server.acceptor().native_handle();
  for (const int fd : {listening, taken[0].fd.get()}) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  }
  EXPECT_EQ(taken[0].peer.port(), local_port(client.get()));
  EXPECT_TRUE(taken[0].peer.address().is_loopback());
}

// Connections that wait before the loop starts, and a burst larger than
// one round of the loop on an io_context of two threads, are all taken
// without a later arrival to wake the loop.
TEST(AcceptLoop, EveryWaitingConnectionIsTakenWithoutANewArrival) {
  struct Case {
    const char* label;
    int threads;
    std::size_t before;  // connections made before the loop starts
    std::size_t after;   // then made at once
  } cases[] = {
      {"waiting before the start", 1, 5, 0},
      {"a burst past one round, two threads", 2, 0, 60},
      {"both", 2, 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Listening server(c.threads);
    std::vector<UniqueFd> clients;
    for (std::size_t i = 0; i < c.before; ++i) clients.push_back(server.connect());
    server.start();
    for (std::size_t i = 0; i < c.after; ++i) clients.push_back(server.connect());
    EXPECT_EQ(server.wait_for(clients.size()), clients.size());
  }
}

const std::filesystem::path& log_file() { return test::process_log_file(); }
std::string log_text() { return read_whole_file(log_file(), 1 << 20, FinalLink::Followed).value_or(""); }
using test::count_of;

// Out of descriptors, the loop says so once, pauses, takes the waiting
// connection once one is free, without a new arrival, and says that it
// takes connections again.
TEST(AcceptLoop, RunningOutOfDescriptorsPausesAndThenTakesTheConnection) {
  const auto& log = log_file();
  std::optional<test::NoDescriptorFree> none;
  std::atomic<int> exhausted{0};
  Listening server(1, [&] {
    // The first time: give the descriptors back.
    if (exhausted++ == 0) none->restore();
  });
  UniqueFd client = server.connect();
  ASSERT_TRUE(client.valid());
  none.emplace();
  ASSERT_TRUE(none->in_place());
  const int lowest_free = none->limit();
  server.start();
  const std::size_t taken = server.wait_for(1);
  none->restore();
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(exhausted.load(), 1);
  const std::string paused = fmt::format("a server: out of file descriptors: new connections wait; {} open, limit {}",
                                         lowest_free, lowest_free);
  const std::string resumed = "a server: file descriptors are free again: new connections are taken";
  // The line that it takes connections again comes once a second has
  // passed without a pause.
  for (int i = 0; i < 40 && count_of(log_text(), resumed) == 0; ++i) std::this_thread::sleep_for(100ms);
  const auto text = log_text();
  EXPECT_EQ(count_of(text, paused), 1u) << log << ":\n" << text;
  EXPECT_EQ(count_of(text, resumed), 1u) << text;
  EXPECT_LT(text.find(paused), text.find(resumed));
}

// A loop kept at its limit, freeing one descriptor and taking one
// connection at a time, says one pause and one end of it, not one a try.
TEST(AcceptLoop, AServerHeldAtItsLimitSaysOnePause) {
  log_file();
  const auto before = log_text();
  std::vector<UniqueFd> spare;
  std::mutex spare_order;
  Listening server(1, [&] {
    // Each pause frees one descriptor, as a server giving way does.
    std::lock_guard lock(spare_order);
    if (!spare.empty()) spare.pop_back();
  });
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(server.connect());
  for (int i = 0; i < 6; ++i) spare.emplace_back(::fcntl(clients[0].get(), F_DUPFD_CLOEXEC, 0));
  test::NoDescriptorFree none;
  ASSERT_TRUE(none.in_place());
  server.start();
  const std::size_t taken = server.wait_for(6);
  none.restore();
  EXPECT_EQ(taken, 6u);
  // Its tries went on failing while nothing waited: the next connection,
  // with descriptors free, ends the pause.
  clients.push_back(server.connect());
  EXPECT_EQ(server.wait_for(7), 7u);
  const std::string resumed = "a server: file descriptors are free again";
  for (int i = 0; i < 40 && count_of(log_text(), resumed) == count_of(before, resumed); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const auto text = log_text();
  EXPECT_EQ(count_of(text, "a server: out of file descriptors") - count_of(before, "a server: out of file descriptors"),
            1u)
      << text;
  EXPECT_EQ(count_of(text, resumed) - count_of(before, resumed), 1u) << text;
}

// Loops that share a notice, as a server's accept threads do, share its
// pause: one pauses, another takes the next connection, and that ends it.
TEST(AcceptLoop, AConnectionAnyLoopOfTheServerTakesEndsThePause) {
  log_file();
  const auto before = log_text();
  auto notice = std::make_shared<ExhaustionNotice>("shared server");
  Listening first(1, {}, notice);
  Listening second(1, {}, notice);
  second.start();
  {
    test::NoDescriptorFree none;
    ASSERT_TRUE(none.in_place());
    // Its first look finds nothing waiting, and no descriptor for it.
    first.start();
    for (int i = 0; i < 50 && count_of(log_text(), "shared server: out of file descriptors") == 0; ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  std::this_thread::sleep_for(ExhaustionNotice::kSettle);
  UniqueFd client = second.connect();
  ASSERT_EQ(second.wait_for(1), 1u);
  const std::string resumed = "shared server: file descriptors are free again";
  for (int i = 0; i < 30 && count_of(log_text(), resumed) == 0; ++i) std::this_thread::sleep_for(100ms);
  const auto text = log_text().substr(before.size());
  EXPECT_EQ(count_of(text, "shared server: out of file descriptors"), 1u) << text;
  EXPECT_EQ(count_of(text, resumed), 1u) << text;
  EXPECT_EQ(first.wait_for(0, 0ms), 0u);
}

// A forked child forks again, as a detached spawn's first child does: the
// barrier's state, copied from a parent amid its fork, lets it.
TEST(ForkBarrier, AForkedChildCanForkAgain) {
  { const ForkBarrier used; }  // the fork handlers are in place
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ::_exit(0);
    int status = 0;
    ::_exit(grandchild > 0 && ::waitpid(grandchild, &status, 0) == grandchild ? 0 : 1);
  }
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_EQ(ended, child) << "the child's own fork never returned";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tvl::platform
