/*
 * Runs an external program and collects its standard output under a time limit and a size limit.
 * Two pipes carry the child's output and error streams; one poll loop serves both until they close
 * or a limit is hit, and then the child is reaped. The pipe ends belong to small owners that close
 * them on every return path.
 */
#include "imaging/preview_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tvl::imaging {

namespace {

// Closes its descriptor on destruction and must not be copied, or it would be closed twice. The -1
// left by reset also makes poll ignore the entry.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

// started stays unset when a pipe or the spawn fails; exit_code is set only after a normal exit.
PreviewToolRun run_preview_tool(const std::string& program, const std::vector<std::string>& args) {
  PreviewToolRun run;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from inheriting these descriptors; the dup2 copies made for 1
  // and 2 do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time-out kill reaches any grandchildren.
  posix_spawnattr_setpgroup(&attr, 0);
  // The group set above takes effect only with this flag.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or the reads below would never see end of file.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return run;
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + kPreviewToolTimeLimit;
  bool killed = false;
  char buf[65536];
  std::string discarded;
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Tested before each poll, so the output can pass the limit by at most one 65,536-byte read.
    if (left <= 0 || run.out.size() > kPreviewToolMaxOutput) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    // A time-out or a signal leads back to the deadline check, which works out the remaining time
    // afresh.
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable, so buffered data is still fetched before read returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      Fd& stream = i == 0 ? out_read : err_read;
      if (n <= 0) {
        stream.reset();
        continue;
      }
      // Standard error is drained so the child never blocks on it, and not kept.
      if (i == 0) run.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace tvl::imaging
