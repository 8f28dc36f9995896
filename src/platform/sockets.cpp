#include "platform/sockets.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "base/logging.h"
#include "base/os_error.h"

namespace tvl::platform {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::platform::sockets";

// Sockets being born or marked, and whether a fork waits for them to end.
// Atomics rather than a lock: a forked child starts with both as the parent
// had them, and a lock taken by a parent's thread cannot be given back in
// the child (glibc's rwlock knows its writer by thread id), so the child
// could never fork again, as a detached spawn's first child does.
std::atomic<int> g_marking{0};
std::atomic<bool> g_forking{false};

void before_fork() {
  // One fork at a time holds the flag; then the sockets in hand are marked.
  while (g_forking.exchange(true)) std::this_thread::yield();
  while (g_marking.load() != 0) std::this_thread::yield();
}
void after_fork_in_parent() { g_forking.store(false); }
void after_fork_in_child() {
  g_marking.store(0);
  g_forking.store(false);
}

}  // namespace

ForkBarrier::ForkBarrier() {
  // Only ENOMEM fails it; forks then go unguarded, as they would without it.
  [[maybe_unused]] static const int installed =
      ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  for (;;) {
    while (g_forking.load()) std::this_thread::yield();
    g_marking.fetch_add(1);
    // A fork began meanwhile: it goes first.
    if (!g_forking.load()) return;
    g_marking.fetch_sub(1);
  }
}

ForkBarrier::~ForkBarrier() { g_marking.fetch_sub(1); }

Result<UniqueFd> open_socket(int domain, int type, int protocol) {
  UniqueFd fd(::socket(domain, type | SOCK_CLOEXEC, protocol));
  if (!fd.valid()) return Error(fmt::format("cannot open a socket: {}", os_error_text(errno)));
  return fd;
}

std::string asio_failure_text(const boost::system::system_error& e) {
  if (e.code().category() != boost::system::system_category()) return e.what();
  return os_error_text(e.code().value());
}

void ExhaustionNotice::exhausted() {
  state_.with_locked([](State& st) {
    st.last_exhausted = std::chrono::steady_clock::now();
    st.taken_since = false;
  });
  if (said_.exchange(true)) return;
  const auto use = descriptor_use();
  logging::warn(kTarget, "{}: out of file descriptors: new connections wait; {} open, limit {}", server_, use.open,
                use.limit);
}

std::optional<std::chrono::steady_clock::time_point> ExhaustionNotice::settle(bool took) {
  if (!said_.load()) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const auto wait = state_.with_locked([&](State& st) -> std::optional<std::chrono::steady_clock::time_point> {
    st.taken_since = st.taken_since || took;
    if (now < st.last_exhausted + kSettle) return st.last_exhausted + kSettle;
    if (!st.taken_since) return std::nullopt;
    return now;
  });
  if (!wait || *wait > now) return wait;
  if (said_.exchange(false)) {
    logging::info(kTarget, "{}: file descriptors are free again: new connections are taken", server_);
  }
  return std::nullopt;
}

Accepted accept_failed(int err) {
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
