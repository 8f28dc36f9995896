/*
 * Keeps one running instance per folder and passes file paths from a later start to the first one.
 * claim_instance() tries an exclusive lock on a file in the folder: the winner gets an
 * InstanceListener, the loser the path of the socket to talk to. The winner calls listen(), which
 * binds the socket and starts a thread that reads one message per connection, passes the decoded
 * paths to the callback and answers. The loser calls hand_over(), which sends the encoded paths
 * and repeats the attempt until it gets that answer or its deadline passes. paths_to_open() turns
 * command-line arguments into the absolute paths that decode() accepts.
 */
#include "platform/single_instance.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/os_error.h"
#include "base/text.h"
#include "platform/paths.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kAnswer[] = "ok\n";
// A peer that connects and then says nothing is dropped after this.
constexpr int kPeerDeadlineMs = 500;
constexpr int kBacklog = 8;

// The message: each path followed by a NUL, then one more NUL.
std::string encode(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += p;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

// An empty list is a lone NUL; any other message ends in two, the last path's own and the closing
// one. {"/a"} is sent as "/a", NUL, NUL: four bytes, complete only when the fourth has come.
bool complete(const std::string& message) {
  return message.size() >= 1 && message.back() == '\0' && (message.size() == 1 || message[message.size() - 2] == '\0');
}

// Stops at the first empty entry, which is the closing NUL, or at kMaxHandoverPaths. Entries that
// are not absolute or not valid UTF-8 are dropped one by one, and the rest are still returned.
std::vector<std::string> decode(const std::string& message) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < message.size() && out.size() < kMaxHandoverPaths) {
    const std::size_t end = message.find('\0', start);
    if (end == std::string::npos || end == start) break;
    std::string path = message.substr(start, end - start);
    if (!path.empty() && path.front() == '/' && text::is_valid_utf8(path)) out.push_back(std::move(path));
    start = end + 1;
  }
  return out;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A text as long as sun_path is refused too, since the copy below also writes the closing NUL.
  if (text.size() >= sizeof(addr.sun_path)) {
    return Error(fmt::format("the instance socket's path is too long for a Unix socket: {}", text));
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// The kernel supplies these credentials for the connected socket, so the peer cannot choose them.
// A failed lookup counts as another user.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads one whole message within the deadline; nothing when the peer broke
// off, said too much or took too long.
std::optional<std::string> read_message(int fd) {
  std::string message;
  const auto until = Clock::now() + std::chrono::milliseconds(kPeerDeadlineMs);
  char buf[4096];
  while (!complete(message)) {
    // Worked out anew on each round, so a peer that sends one byte at a time still gets no more
    // than kPeerDeadlineMs in all.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return std::nullopt;
    message.append(buf, static_cast<std::size_t>(n));
    if (message.size() > kMaxHandoverBytes) return std::nullopt;
  }
  return message;
}

}  // namespace

// Holds what must live as long as the claim. `lock` keeps the flock for as long as its descriptor
// is open, so destroying the Impl lets another process claim the folder.
struct InstanceListener::Impl {
  fs::path folder;
  UniqueFd lock;
  UniqueFd server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  // A pipe that ends the endless poll in serve(): the destructor writes to [1], the thread watches
  // [0]. Both stay -1 until listen() has made it.
  int wake[2] = {-1, -1};

  void serve(const std::function<void(std::vector<std::string>)>& on_paths) {
    pthread_setname_np(pthread_self(), "instance-listen");
    while (!stopping.load()) {
      pollfd fds[2] = {{server.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd peer(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid() || !peer_is_this_user(peer.get())) continue;
      auto message = read_message(peer.get());
      if (!message) continue;
      // Runs on the listener's thread and before the answer is sent, so the sender learns of
      // success only after the callback has returned.
      on_paths(decode(*message));
      (void)::send(peer.get(), kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL);
    }
  }
};

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceListener::~InstanceListener() {
  if (!impl_) return;
  impl_->stopping.store(true);
  if (impl_->wake[1] >= 0) (void)::write(impl_->wake[1], "x", 1);
  // Joined before the pipe is closed and the Impl destroyed, because the thread uses both through
  // a bare pointer.
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

Status InstanceListener::listen(std::function<void(std::vector<std::string>)> on_paths) {
  const fs::path socket_path = impl_->folder / kSocketName;
  const auto addr = TRY(socket_address(socket_path));
  // The lock is ours, so a socket file there is one a killed run left.
  ::unlink(socket_path.c_str());
  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server.valid()) return Error("instance socket: " + os_error_text(errno));
  // The folder is 0700 already; the socket is made private before it exists.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  // Kept at once, so that no later call can change the errno that the message reports.
  const int bind_errno = errno;
  ::umask(old);
  if (bound != 0) return Error(fmt::format("binding {}: {}", socket_path.string(), os_error_text(bind_errno)));
  if (::listen(server.get(), kBacklog) != 0) return Error("instance socket listen: " + os_error_text(errno));
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) return Error("instance socket pipe: " + os_error_text(errno));
  // Stored before the thread starts, as serve() reads it without a lock.
  impl_->server = std::move(server);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, fn = std::move(on_paths)] { impl->serve(fn); });
  return {};
}

Result<InstanceClaim> claim_instance(const fs::path& folder) {
  if (!paths::ensure_private_dir(folder)) return Error("cannot create " + folder.string());
  auto lock =
      TRY(UniqueFd::open(folder / kLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600).context("opening the instance lock"));
  // The kernel drops the lock when the holder's descriptor closes, also when it is killed, so a
  // lock file left behind blocks nobody. LOCK_NB makes a held lock fail with EWOULDBLOCK instead
  // of waiting.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return InstanceClaim{InstanceRunning{folder / kSocketName}};
    return Error("locking the instance lock: " + os_error_text(errno));
  }
  auto impl = std::make_unique<InstanceListener::Impl>();
  impl->folder = folder;
  impl->lock = std::move(lock);
  return InstanceClaim{std::make_unique<InstanceListener>(std::move(impl))};
}

Status hand_over(const InstanceRunning& running, const std::vector<std::string>& paths,
                 std::chrono::milliseconds deadline) {
  const auto addr = TRY(socket_address(running.socket));
  const std::string message = encode(paths);
  if (message.size() > kMaxHandoverBytes) return Error("too many paths to hand to the running program");
  const auto until = Clock::now() + deadline;
  std::string last = "no answer";
  // The other instance holds its lock before its socket is bound, so an early connect can fail;
  // each round starts over with a new socket. The deadline is checked after an attempt, so at
  // least one is made even with a deadline of zero.
  while (true) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Error("instance socket: " + os_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // One byte more than is received, three of four, so the text always ends in a NUL for the
      // comparison.
      char answer[sizeof(kAnswer)] = {};
      pollfd p{fd.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (sent == message.size() && ::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) == 1 &&
          ::recv(fd.get(), answer, sizeof(answer) - 1, 0) > 0 && std::string_view(answer) == kAnswer) {
        return {};
      }
      last = "the running program did not answer";
    } else {
      last = os_error_text(errno);
    }
    if (Clock::now() >= until) return Error(fmt::format("handing the paths to the running program: {}", last));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> paths_to_open(const std::vector<std::string>& args, std::vector<std::string>* skipped) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (arg.empty() || arg.front() == '-') continue;
    std::error_code ec;
    // Made absolute here, against this process's working directory, because the receiver may run
    // in another one.
    fs::path path = fs::absolute(fs::path(arg), ec).lexically_normal();
    const std::string text = path.string();
    // Arguments that cannot be opened are reported through `skipped` as they were typed; empty
    // ones and those starting with '-' were passed over above without a report.
    if (ec || !text::is_valid_utf8(text) || !fs::exists(path, ec)) {
      if (skipped) skipped->push_back(arg);
      continue;
    }
    // "/folder/" normalises to "/folder/": the trailing separator goes.
    out.push_back(text.size() > 1 && text.back() == '/' ? text.substr(0, text.size() - 1) : text);
  }
  return out;
}

}  // namespace tvl::platform
