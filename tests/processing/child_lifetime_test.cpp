// ExifTool children die with the program that started them: a killed
// program must leave no ExifTool behind that could still write an older
// value into a photo after the restart. A child must also outlive the thread
// that asked for it while the program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "exif/exiftool.h"
#include "platform/child_spawn.h"
#include "platform/unique_fd.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl {
namespace {

using namespace std::chrono_literals;

struct Proc {
  pid_t ppid = 0;
  char state = '?';
};

// State and parent from /proc/<pid>/stat; nullopt once the pid is gone.
std::optional<Proc> proc_stat(pid_t pid) {
  // The file vanishes with its process, so a pid that ended after it was listed fails at the first
  // read and gives nullopt.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The program name stands in parentheses and may itself hold spaces or ')'. Only the last ')'
  // surely ends it: in "12 (a) b) S 7" the state S and parent 7 follow the second one.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  Proc p;
  rest >> p.state >> p.ppid;
  return p;
}

std::string cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// The first child of `parent` whose command line holds `marker`.
std::optional<pid_t> find_child(pid_t parent, const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    auto p = proc_stat(pid);
    // The process may end between the listing and these reads; both then give an empty answer that
    // doesn't match. Only direct children count, not grandchildren.
    if (p && p->ppid == parent && cmdline(pid).find(marker) != std::string::npos) return pid;
  }
  return std::nullopt;
}

// A killed process keeps its /proc entry as a zombie until its parent reaps it, so an existing
// entry alone doesn't mean it is running.
bool alive(pid_t pid) {
  auto p = proc_stat(pid);
  return p && p->state != 'Z' && p->state != 'X';
}

struct Child {
  const char* label;
  std::string marker;  // part of its command line
  pid_t pid = 0;
};

TEST(ChildLifetime, ExifToolChildrenDieWithAKilledProgram) {
  auto exiftool = exif::exiftool::resolve_exiftool_path("/nonexistent-program-dir");
  if (!exiftool.ok()) GTEST_SKIP() << "ExifTool is not installed: " << exiftool.error().message();
  test::TempDir dir;
  // Opening a FIFO for reading blocks until a writer opens it, and this test opens none. A run
  // that reads its arguments from here therefore can't finish by itself.
  const auto fifo = dir.path() / "never-written.args";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto missing = dir.path() / "missing.nef";

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  platform::UniqueFd read_end(out[0]);
  platform::ChildCommand child;
  child.program = tvl::test::build_path(TVL_EXIFTOOL_CHILDREN_PARENT).string();
  child.args = {*exiftool, fifo.string(), missing.string()};
  child.out = out[1];
  auto parent = platform::spawn_tied_child(child);
  ::close(out[1]);
  ASSERT_TRUE(parent.ok()) << parent.error().full();

  pollfd ready{out[0], POLLIN, 0};
  // Reading at most 15 of the 16 zeroed bytes keeps a terminator for the string comparison.
  char line[16] = {};
  ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the parent program did not start its children";
  ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
  EXPECT_STREQ(line, "ready\n");

  std::vector<Child> children = {{"stay-open session, asked for by a thread that has ended", "-stay_open"},
                                 {"one-off run still writing", fifo.string()}};
  // Both children share this one deadline. The search comes before the time check, so the second
  // child is still looked for once if the first used up the 30 seconds.
  const auto found_by = std::chrono::steady_clock::now() + 30s;
  for (auto& c : children) {
    while (true) {
      if (auto pid = find_child(*parent, c.marker)) {
        c.pid = *pid;
        break;
      }
      if (std::chrono::steady_clock::now() > found_by) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(c.pid, 0) << c.label << ": not started";
  }
  // Linux sends a parent-death signal when the creating thread ends, not only when the whole
  // process does. The pause gives such an early end time to show.
  std::this_thread::sleep_for(300ms);
  for (const auto& c : children) {
    if (c.pid != 0) {
      EXPECT_TRUE(alive(c.pid)) << c.label << ": ended while the program runs";
    }
  }

  // SIGKILL can't be caught, so the program gets no chance to stop its children itself.
  ASSERT_EQ(::kill(*parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(*parent, &status, 0), *parent);

  // The orphans now have another parent, so find_child with the old parent would miss them; the
  // pids noted earlier are used instead.
  for (const auto& c : children) {
    if (c.pid == 0) continue;
    const auto gone_by = std::chrono::steady_clock::now() + 10s;
    while (alive(c.pid) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive(c.pid)) << c.label << ": still running after the program was killed";
    // A survivor is removed here so that a failed run doesn't leave it behind.
    if (alive(c.pid)) ::kill(c.pid, SIGKILL);
  }
}

}  // namespace
}  // namespace tvl
