#include "platform/sockets.h"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace tvl::platform {
namespace {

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
