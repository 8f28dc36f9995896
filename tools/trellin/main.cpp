// trellin <eval.jsonl>: replays labelled examples through the colour
// candidate picker and prints one CSV row per example and summary rates.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "evaluate.h"

namespace {

constexpr int kUsageExit = 2;

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not end the run; failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc != 2) {
    std::fputs("usage: trellin <eval.jsonl>\n", stderr);
    return kUsageExit;
  }
  const char* path = argv[1];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fputs(fmt::format("trellin: cannot open {}: {}\n", path, std::strerror(errno)).c_str(), stderr);
    return kUsageExit;
  }
  trellin::evaluate(fd, stdout, stderr);
  ::close(fd);
  std::fflush(stdout);
  return 0;
}
