/*
 * Uses a file lock to decide whether this process is the first for a folder, and carries the paths
 * of later processes to that first one over a Unix socket. claim_instance yields either a listener
 * that owns the lock, or the socket's path for hand_over. After listen, one I/O thread does the
 * receiving: the accept loop passes descriptors to Impl::take, which admits them as Peer objects,
 * and a Peer collects a message, decodes it, runs the callback and replies. encode, complete and
 * decode share one NUL-delimited format and have to change together.
 */
#include "host/single_instance.h"

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/paths.h"
#include "platform/sockets.h"

namespace tvl::host {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using Local = net::local::stream_protocol;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Both names must be the same in all starts: the lock decides who is first, and the socket is
// where the others connect.
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// hand_over reads exactly this many bytes and compares them, so both ends must agree on the text.
constexpr std::string_view kAnswer = "ok\n";
// A peer that connects and then says nothing is dropped after this.
constexpr auto kPeerDeadline = std::chrono::milliseconds(500);
// Hand-overs read at once; a peer past them is closed at its accept.
constexpr std::size_t kMaxPeers = 8;

// The desktop's startup ID or activation token rides along as an entry that
// is not a path (paths are absolute); a program that predates it skips it.
constexpr std::string_view kActivationEntry = "activation=";
constexpr std::size_t kMaxActivationBytes = 512;

// Accepts 1 to 512 bytes of printable ASCII without spaces, so a token can't contain the NUL that
// ends an entry. Sender and receiver both apply it; a token that fails is dropped while the paths
// still go through.
bool plain_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationBytes) return false;
  for (const char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The message: each path followed by a NUL, then one more NUL.
std::string encode(const std::vector<std::string>& paths, const std::string& activation) {
  // Path /a with token t1 becomes /a NUL activation=t1 NUL NUL; with neither, the message is a
  // single NUL. An empty path would read as the end of the message, so callers must not pass one.
  std::string out;
  for (const auto& p : paths) {
    out += p;
    out.push_back('\0');
  }
  if (plain_token(activation)) {
    out += kActivationEntry;
    out += activation;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

// True once the closing NUL is in: two NULs at the end, or one alone for an empty hand-over. After
// "/a" and one NUL it is still false, since that NUL only ends the path.
bool complete(const std::string& message) {
  return !message.empty() && message.back() == '\0' && (message.size() == 1 || message[message.size() - 2] == '\0');
}

// Stops at the empty entry that closes the message, or at the path cap. An entry that is neither
// an absolute UTF-8 path nor a valid token is passed over without failing the rest.
Handover decode(const std::string& message) {
  Handover out;
  std::size_t start = 0;
  while (start < message.size() && out.paths.size() < kMaxHandoverPaths) {
    const std::size_t end = message.find('\0', start);
    if (end == std::string::npos || end == start) break;
    std::string entry = message.substr(start, end - start);
    if (entry.front() == '/' && text::is_valid_utf8(entry)) {
      out.paths.push_back(std::move(entry));
    } else if (entry.starts_with(kActivationEntry) && plain_token(entry.substr(kActivationEntry.size()))) {
      out.activation = entry.substr(kActivationEntry.size());
    }
    start = end + 1;
  }
  return out;
}

// The comparison is >= because sun_path also needs room for a terminating NUL: of its 108 bytes on
// Linux, 107 are usable.
Result<Local::endpoint> socket_endpoint(const fs::path& path) {
  if (path.string().size() >= sizeof(sockaddr_un::sun_path)) {
    return Error(fmt::format("the instance socket's path is too long for a Unix socket: {}", path.string()));
  }
  return Local::endpoint(path.string());
}

// The kernel supplies these credentials, so the peer can't choose them. A failed query counts as a
// foreign user.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

}  // namespace

// Member order matters, as destruction runs upwards: the thread goes first, then the accept loop,
// its acceptor and the io_context they use, and the lock is let go after the sockets.
struct InstanceListener::Impl {
  fs::path folder;
  UniqueFd lock;
  net::io_context ioc;
  std::optional<Local::acceptor> acceptor;
  std::optional<platform::AcceptLoop<Local>> accepting;
  std::function<void(Handover)> on_paths;
  std::size_t peers = 0;  // I/O thread only
  std::jthread thread;

  void take(UniqueFd fd);
};

namespace {

// One hand-over: read whole within the deadline and under the cap, given to
// the listener's callback, answered. Lives on the I/O thread.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(Local::socket socket, InstanceListener::Impl& owner)
      : socket_(std::move(socket)), timer_(owner.ioc), owner_(owner) {}

  // Both pending operations hold a shared_ptr to the peer, which is what keeps it alive once take
  // returns. Cancelling the timer completes its wait with an error, so only a real expiry reaches
  // finish from here.
  void start() {
    timer_.expires_after(kPeerDeadline);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->finish();
      self->message_.append(self->buffer_.data(), n);
      // Checked after the append, so the buffer can exceed the cap by at most one read of 4096
      // bytes before the peer is dropped.
      if (self->message_.size() > kMaxHandoverBytes) return self->finish();
      if (!complete(self->message_)) return self->read();
      // The callback runs before the answer is written, so an "ok" tells the sender that its paths
      // were delivered. While it runs, this thread serves no other peer.
      self->owner_.on_paths(decode(self->message_));
      net::async_write(self->socket_, net::buffer(kAnswer), [self](error_code, std::size_t) { self->finish(); });
    });
  }

  // Can be reached more than once, for example when closing the socket fails a read still pending
  // after the deadline. The flag makes sure the peer gives back its place in the count only once.
  void finish() {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    --owner_.peers;
  }

  Local::socket socket_;
  net::steady_timer timer_;
  InstanceListener::Impl& owner_;
  std::array<char, 4096> buffer_{};
  std::string message_;
  bool finished_ = false;
};

}  // namespace

// Turns an accepted descriptor into a Peer, or closes it when the places are full or another user
// is connecting.
void InstanceListener::Impl::take(UniqueFd fd) {
  Local::socket socket(ioc);
  error_code ec;
  socket.assign(Local(), fd.get(), ec);
  if (ec) return;
  // Given up only after assign succeeded: until then the UniqueFd still owns the descriptor,
  // afterwards the socket does, and two owners would close it twice.
  fd.release();
  if (peers < kMaxPeers && peer_is_this_user(socket.native_handle())) {
    ++peers;
    std::make_shared<Peer>(std::move(socket), *this)->start();
  } else {
    socket.close(ec);
  }
}

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The thread works on impl_ through a raw pointer, so it must have ended before the members go.
// Without the stop, the join would wait on an accept loop that still has work.
InstanceListener::~InstanceListener() {
  if (!impl_) return;
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Status InstanceListener::listen(std::function<void(Handover)> on_paths) {
  const fs::path socket_path = impl_->folder / kSocketName;
  const auto endpoint = TRY(socket_endpoint(socket_path));
  // The lock is ours, so a socket file there is one a killed run left.
  ::unlink(socket_path.c_str());
  // The folder is 0700 already; the socket is made private before it exists.
  const mode_t old = ::umask(0177);
  error_code ec;
  auto& acceptor = impl_->acceptor.emplace(impl_->ioc);
  platform::open_acceptor(acceptor, endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  ::umask(old);
  if (ec) {
    impl_->acceptor.reset();
    return Error(fmt::format("listening on {}: {}", socket_path.string(), ec.message()));
  }
  // Set before the thread exists, so no hand-over can find the callback empty and no locking is
  // needed.
  impl_->on_paths = std::move(on_paths);
  impl_->accepting.emplace(acceptor,
                           platform::AcceptLoop<Local>::Hooks{
                               [impl = impl_.get()](UniqueFd fd, const Local::endpoint&) { impl->take(std::move(fd)); },
                               {},
                               std::chrono::milliseconds(100),
                               std::make_shared<platform::ExhaustionNotice>("instance listener"),
                           });
  impl_->accepting->start();
  try {
    impl_->thread = spawn_named_thread(
        "instance-listen", [impl = impl_.get()](std::stop_token) { run_io_context(impl->ioc, "instance"); });
  } catch (const std::system_error& e) {
    // The accept loop was built on the acceptor, so it is taken down first.
    impl_->accepting.reset();
    impl_->acceptor.reset();
    return Error(fmt::format("listening on {}: {}", socket_path.string(), e.what()));
  }
  return {};
}

Result<InstanceClaim> claim_instance(const fs::path& folder) {
  if (!paths::ensure_private_dir(folder)) return Error("cannot create " + folder.string());
  auto lock =
      TRY(UniqueFd::open(folder / kLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600).context("opening the instance lock"));
  // LOCK_NB makes a taken lock an immediate answer instead of a wait. EWOULDBLOCK is the normal
  // case of a later start; other errors are real failures.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return InstanceClaim{InstanceRunning{folder / kSocketName}};
    return Error("locking the instance lock: " + os_error_text(errno));
  }
  std::unique_ptr<InstanceListener::Impl> impl;
  try {
    impl = std::make_unique<InstanceListener::Impl>();
  } catch (const boost::system::system_error& e) {
    return Error("starting the instance listener: " + platform::asio_failure_text(e));
  }
  impl->folder = folder;
  // The listener keeps the descriptor open, because closing it would release the flock and let
  // another start claim the folder.
  impl->lock = std::move(lock);
  return InstanceClaim{std::make_unique<InstanceListener>(std::move(impl))};
}

Status hand_over(const InstanceRunning& running, const std::vector<std::string>& paths,
                 std::chrono::milliseconds deadline, const std::string& activation) {
  const auto endpoint = TRY(socket_endpoint(running.socket));
  const std::string message = encode(paths, activation);
  if (message.size() > kMaxHandoverBytes) return Error("too many paths to hand to the running program");
  const auto until = Clock::now() + deadline;
  std::string last = "no answer";
  // One try a connection: connect, send, read the answer, all within what
  // is left of the deadline; the running program may still be starting.
  while (Clock::now() < until) {
    // Each try gets a new context: one that ran out of work is stopped, and destroying it also
    // discards handlers that a timed-out try left pending with references to these locals.
    std::optional<net::io_context> made;
    try {
      made.emplace();
    } catch (const boost::system::system_error& e) {
      return Error("handing the paths to the running program: " + platform::asio_failure_text(e));
    }
    net::io_context& ioc = *made;
    Local::socket socket(ioc);
    // async_read completes only when this array is full or an error occurs, so a connection closed
    // early never counts as an answer.
    std::array<char, kAnswer.size()> answer{};
    bool answered = false;
    socket.async_connect(endpoint, [&](error_code ec) {
      if (ec) return void(last = ec.message());
      net::async_write(socket, net::buffer(message), [&](error_code wec, std::size_t) {
        if (wec) return void(last = wec.message());
        net::async_read(socket, net::buffer(answer), [&](error_code rec, std::size_t) {
          answered = !rec && std::string_view(answer.data(), answer.size()) == kAnswer;
          if (!answered) last = "the running program did not answer";
        });
      });
    });
    // Returns as soon as the chain of handlers ends, at the latest when the remaining time is used
    // up.
    ioc.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    if (answered) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Error(fmt::format("handing the paths to the running program: {}", last));
}

std::vector<std::string> paths_to_open(const std::vector<std::string>& args, std::vector<std::string>* skipped) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    // Options and empty arguments are dropped silently; only arguments meant as paths are reported
    // in skipped.
    if (arg.empty() || arg.front() == '-') continue;
    std::error_code ec;
    const fs::path path = fs::absolute(fs::path(arg), ec).lexically_normal();
    const std::string text = path.string();
    // From /home/u, "a/../b.png" has become /home/u/b.png here. The existence test uses that
    // normalised path, while skipped gets the argument as it was typed.
    if (ec || !text::is_valid_utf8(text) || !fs::exists(path, ec)) {
      if (skipped) skipped->push_back(arg);
      continue;
    }
    // "/folder/" normalises to "/folder/": the trailing separator goes.
    out.push_back(text.size() > 1 && text.back() == '/' ? text.substr(0, text.size() - 1) : text);
  }
  return out;
}

}  // namespace tvl::host
