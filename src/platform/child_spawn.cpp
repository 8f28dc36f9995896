#include "platform/child_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "base/serial_worker.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tvl::platform {
namespace {

// The descriptors a child marks one by one when the kernel has no
// close_range; far above what this program ever holds open.
constexpr int kSweepLimit = 65536;

// Runs in the forked child, where only async-signal-safe calls are allowed:
// everything it needs was made before the fork. An error number goes back
// through `report` (closed on exec), and the child ends.
[[noreturn]] void become_child(const char* program, char* const* argv, const int (&sources)[3], const char* dir,
                               ProcessGroup group, pid_t parent, int report, std::uint64_t memory_limit, int max_fd) {
  auto fail = [report](int code) {
    [[maybe_unused]] const ssize_t sent = ::write(report, &code, sizeof code);
    ::_exit(127);
  };
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaults, nullptr);
  if (group == ProcessGroup::Own && ::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The program may have died between the fork and the line above; the
  // kernel then sends nothing, and the child ends here instead.
  if (::getppid() != parent) ::_exit(127);
  // Moved above 2 first, so that placing one stream never closes another.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) fail(errno);
  }
  // The child gets its three streams and nothing else of ours: no socket,
  // no database, no pipe of another child. Marked rather than closed, so
  // that `report` still works until the exec closes it with the rest.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (dir != nullptr && ::chdir(dir) != 0) fail(errno);
  if (memory_limit > 0) {
    const rlimit limit{static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail(errno);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environ);
  fail(errno);
  ::_exit(127);
}

Result<pid_t> fork_child(const ChildCommand& child) {
  std::vector<char*> argv;
  argv.reserve(child.args.size() + 2);
  argv.push_back(const_cast<char*>(child.program.c_str()));
  for (const auto& a : child.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto null = TRY(UniqueFd::open("/dev/null", O_RDWR).context("/dev/null"));
  const int sources[3] = {child.in < 0 ? null.get() : child.in, child.out < 0 ? null.get() : child.out,
                          child.err < 0 ? null.get() : child.err};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error(os_error_text(errno)).context("pipe");
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  const std::string dir = child.working_dir.string();
  const pid_t parent = ::getpid();
  // Where the child's fallback sweep stops, read here: sysconf is not safe
  // after a fork.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < kSweepLimit ? static_cast<int>(open_max) : kSweepLimit;
  const pid_t pid = ::fork();
  if (pid < 0) return Error(os_error_text(errno));
  if (pid == 0) {
    become_child(child.program.c_str(), argv.data(), sources, dir.empty() ? nullptr : dir.c_str(), child.group, parent,
                 report_write.get(), child.memory_limit, max_fd);
  }
  report_write.reset();
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof code)) return pid;  // closed by the exec: the program runs
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Error(os_error_text(code));
}

// The kernel sends a child's death signal when the thread that forked it
// ends, not only the process; so every fork happens on this one thread, which
// lives exactly as long as the program: never destroyed, never joined.
SerialWorker& spawner() {
  static auto* worker = new SerialWorker("child-spawner", "tarnsvale_local_lib::platform", [] {
    // No signal handler of the program runs here, so none can run in a
    // child between its fork and its exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  });
  return *worker;
}

}  // namespace

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(os_error_text(errno)).context("pipe");
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<pid_t> spawn_tied_child(const ChildCommand& child) {
  auto task = std::make_shared<std::packaged_task<Result<pid_t>()>>([&child] { return fork_child(child); });
  auto done = task->get_future();
  TRY(spawner().post([task] { (*task)(); }).context("starting the child-process thread"));
  return done.get();
}

Result<ChildOutput> run_child(const ChildCommand& command) {
  auto out_pipe = TRY(make_pipe());
  auto err_pipe = TRY(make_pipe());

  ChildCommand child = command;
  child.out = out_pipe.second.get();
  child.err = err_pipe.second.get();
  // Its own process group, so that a kill at the time limit also ends
  // anything the child started.
  child.group = ProcessGroup::Own;
  auto spawned = spawn_tied_child(child);
  out_pipe.second.reset();
  err_pipe.second.reset();
  if (!spawned) return std::move(spawned).error();
  const pid_t pid = *spawned;

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + command.time_limit;
  pollfd fds[2] = {{out_pipe.first.get(), POLLIN, 0}, {err_pipe.first.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.timed_out = true;  // cannot watch the child any longer: treat as a hang
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        const auto n = static_cast<std::size_t>(got);
        if (command.output_limit > 0 && sinks[i]->size() + n > command.output_limit) {
          sinks[i]->append(buffer, command.output_limit - sinks[i]->size());
          result.output_cut = true;
          break;
        }
        sinks[i]->append(buffer, n);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
    if (result.output_cut) break;
  }
  if (result.timed_out || result.output_cut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && !result.output_cut && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tvl::platform
