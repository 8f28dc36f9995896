/*
 * Starts a child with both output streams on pipes, gathers them in one poll loop until both end
 * or the deadline passes, then collects the exit status. Both pipes are watched together because a
 * child blocked on a full error pipe would never finish its standard output.
 */
#include "exif/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/child_spawn.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::exif {
namespace {

using Fd = platform::UniqueFd;

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps a child started meanwhile on another thread from inheriting a write end, which
  // would hold back the end of this stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(platform::os_error_text(errno)).context("pipe");
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

Result<ChildOutput> run_child(const Command& command) {
  auto out_pipe = TRY(make_pipe());
  auto err_pipe = TRY(make_pipe());

  platform::ChildCommand child;
  child.program = command.program;
  child.args = command.args;
  child.out = out_pipe.second.get();
  child.err = err_pipe.second.get();
  child.working_dir = command.working_dir;
  // Its own process group, so that a kill at the time limit also ends
  // anything the child started.
  child.group = platform::ProcessGroup::Own;
  auto spawned = platform::spawn_tied_child(child);
  // Our copies of the write ends must go before the loop: while one is open, read never reports
  // end of file and each run would last until its deadline.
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
    // The cap keeps the cast within int; a longer limit just takes another round.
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
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll skips negative descriptors, so the finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tvl::exif
