/*
 * Exercises the write lock against real files in a temporary folder, checking modes, contents and
 * leftover siblings after each step. The unlock tests follow a guard from unlock_for_write, which
 * may lift the owner's write bit, to relock, which puts the old mode back by the path held in the
 * guard. The replace tests call replace_file_atomic alone, between those two steps, from several
 * threads and in a child process that is killed. Wherever a write can fail or be cut short, the
 * folder is also searched for temporary siblings.
 */
#include "platform/write_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "support/build_paths.h"
#include "support/harness.h"

namespace fs = std::filesystem;
namespace wl = tvl::platform::write_lock;
using tvl::test::TempDir;

namespace {

// The mask keeps setuid, setgid and sticky beside the nine permission bits, so a mode like 02444
// compares in full. stat follows links, so a link reports the mode of its target. If stat fails,
// the zeroed struct yields 0 after the recorded failure.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The mode is set after the contents because a stream cannot choose one: it creates the file under
// the process umask. The unnamed stream is closed at the end of its statement, so all bytes are
// written before chmod. A failed ASSERT leaves only this helper, not the calling test.
void write_file(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

using tvl::test::read_file;

// Entries of `dir` whose names end like a temporary sibling.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  // Looks at direct entries only, in no guaranteed order; callers therefore compare the result
  // with an empty list.
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.ends_with(".tvl-tmp")) out.push_back(name);
  }
  return out;
}

// A sidecar name in a folder the user opened may be a link to a protected
// file elsewhere: the write is refused, and the file elsewhere keeps its
// bytes and its mode.
TEST(WriteUnlock, ALinkIsNeverUnlockedThrough) {
  TempDir dir;
  const fs::path outside = dir.path() / "private.key", link = dir.path() / "IMG_1.xmp";
  write_file(outside, "secret", 0400);
  fs::create_symlink(outside, link);
  auto guard = wl::unlock_for_write(link);
  // An empty lifted value means there is no mode to restore, which makes the later relock a no-op
  // for both the link and its target.
  EXPECT_FALSE(guard.lifted.has_value());
  EXPECT_EQ(mode_of(outside), 0400u);
  auto replaced = wl::replace_file_atomic(link, std::string_view("<x:xmpmeta/>"));
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), "Permission denied (os error 13)");
  wl::relock(guard);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(outside), "secret");
  EXPECT_EQ(mode_of(outside), 0400u);
  EXPECT_TRUE(temp_files(dir.path()).empty());
  ::chmod(outside.c_str(), 0600);
}

TEST(WriteUnlock, LiftsOnlyTheOwnerWriteBitAndRestoresTheExactMode) {
  struct Case {
    const char* label;
    mode_t before;
    bool lifts;
    mode_t during;
  };
  // Where a bit is lifted, the expected mode is the old one with 0200 added: 0444 becomes 0644,
  // 0464 becomes 0664 and 02444 becomes 02644. Group, other and special bits must pass through
  // unchanged.
  const Case cases[] = {
      {"writable file", 0644, false, 0644},          {"read-only for all", 0444, true, 0644},
      {"owner read and execute", 0500, true, 0700},  {"read-only with group write", 0464, true, 0664},
      {"read-only with setgid", 02444, true, 02644},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = dir.path() / "photo.jpg";
    write_file(p, "x", c.before);
    auto guard = wl::unlock_for_write(p);
    EXPECT_EQ(guard.lifted.has_value(), c.lifts);
    EXPECT_EQ(mode_of(p), c.during);
    wl::relock(guard);
    EXPECT_EQ(mode_of(p), c.before);
    // relock empties the caller's guard, which is what makes the second call below harmless.
    EXPECT_FALSE(guard.lifted.has_value());
    // A second relock restores nothing more, even after the mode changed.
    ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    wl::relock(guard);
    EXPECT_EQ(mode_of(p), 0666u);
    // The next case uses the same name and must start with a new file, not one carrying this
    // case's mode.
    fs::remove(p);
  }
}

TEST(WriteUnlock, MissingFileLiftsNothing) {
  TempDir dir;
  auto guard = wl::unlock_for_write(dir.path() / "absent.jpg");
  EXPECT_FALSE(guard.lifted);
  wl::relock(guard);
}

TEST(WriteUnlock, ProtectionFollowsARenamedFile) {
  TempDir dir;
  auto a = dir.path() / "a.jpg";
  auto b = dir.path() / "b.jpg";
  write_file(a, "x", 0444);
  auto guard = wl::unlock_for_write(a);
  fs::rename(a, b);
  // relock works on the guard's path, so whoever renames the file must update it. With the old
  // path, b.jpg would keep the lifted mode 0644.
  guard.path = b;
  wl::relock(guard);
  EXPECT_EQ(mode_of(b), 0444u);
}

TEST(ReplaceFileAtomic, WritesNewFilesAndKeepsTheOldMode) {
  TempDir dir;
  auto fresh = dir.path() / "new.txt";
  ASSERT_TRUE(wl::replace_file_atomic(fresh, std::string_view("hello")));
  EXPECT_EQ(read_file(fresh), "hello");

  auto kept = dir.path() / "kept.txt";
  // The old text has 28 bytes and the new one 3, so overwriting without truncation would leave a
  // visible tail of 25 bytes.
  write_file(kept, "old contents that are longer", 0640);
  ASSERT_TRUE(wl::replace_file_atomic(kept, std::string_view("new")));
  EXPECT_EQ(read_file(kept), "new");
  EXPECT_EQ(mode_of(kept), 0640u);

  // Empty contents are a valid replacement and give an empty file, not an error or an untouched
  // target.
  ASSERT_TRUE(wl::replace_file_atomic(kept, std::string_view("")));
  EXPECT_EQ(read_file(kept), "");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(ReplaceFileAtomic, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  struct Case {
    const char* label;
    // Runs inside the loop, so each target is created just before its own case. The lambdas hold
    // dir by reference, so dir has to be declared before the table.
    std::function<fs::path()> make;
    std::string expect_error;
  };
  const Case cases[] = {
      {"protected target",
       [&] {
         auto p = dir.path() / "locked.jpg";
         write_file(p, "original", 0444);
         return p;
       },
       "Permission denied (os error 13)"},
      {"target is a folder with entries",
       [&] {
         auto p = dir.path() / "folder";
         fs::create_directories(p / "inner");
         return p;
       },
       "Is a directory (os error 21)"},
      {"missing parent folder", [&] { return dir.path() / "nowhere" / "x.jpg"; },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto target = c.make();
    // Only a regular file has contents to compare; for the folder and the missing path this stays
    // empty and the later check is skipped.
    std::string before = fs::is_regular_file(target) ? read_file(target) : "";
    auto st = wl::replace_file_atomic(target, std::string_view("replacement"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.expect_error);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(read_file(target), before);
    }
    EXPECT_TRUE(temp_files(dir.path()).empty());
  }
}

TEST(ReplaceFileAtomic, UnlockReplaceRelockRoundTrip) {
  TempDir dir;
  auto p = dir.path() / "IMG_0001.jpg";
  write_file(p, "old", 0444);
  // The mode goes from 0444 to 0644 here, the replacement takes over 0644, and relock then sets
  // 0444 on the new file under the same path.
  auto guard = wl::unlock_for_write(p);
  ASSERT_TRUE(wl::replace_file_atomic(p, std::string_view("new")));
  wl::relock(guard);
  EXPECT_EQ(read_file(p), "new");
  EXPECT_EQ(mode_of(p), 0444u);
}

TEST(ReplaceFileAtomic, ConcurrentCallsNeverShareATemporaryFile) {
  TempDir dir;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0, 2, 4 and 6 compete for f0 and the others for f1, so each name gets 200
      // replacements from four writers at once.
      auto p = dir.path() / ("f" + std::to_string(t % 2));
      std::string body(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) {
        if (!wl::replace_file_atomic(p, body)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const char* name : {"f0", "f1"}) {
    auto body = read_file(dir.path() / name);
    ASSERT_EQ(body.size(), 4096u);
    // Every writer fills its body with a letter of its own, so a file made of one repeated byte
    // came from a single call; any mixture would show two writers sharing a temporary file.
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// A writer killed at any moment leaves the old file or the new one in full.
TEST(ReplaceFileAtomic, SurvivesSigkillAtAnyPoint) {
  const std::string child_path = tvl::test::build_path(TVL_REPLACE_CHILD).string();
  const char* child = child_path.c_str();
  TempDir dir;
  auto target = dir.path() / "photo.jpg";
  constexpr std::size_t kSize = 512 * 1024;
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy made by dup2 onto stdout
    // does not inherit the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string size = std::to_string(kSize);
    std::string target_text = target.string();
    char* argv[] = {const_cast<char*>(child), target_text.data(), size.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buf[16] = {};
    // Waits for the child's first output. The parent has closed its own write end, so a child that
    // dies silently gives end of file and a failed check instead of a hang.
    ASSERT_GT(::read(out[0], buf, sizeof buf), 0);
    ::close(out[0]);
    // The delay is 0 to 19999 microseconds, and the fixed seed repeats the same delays in every
    // run.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child has to be still running when the signal arrives; one that had exited by itself
    // would fail here.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto body = read_file(target);
    // This holds in the first round too, so the child must have completed one replacement before
    // it reports on stdout.
    ASSERT_EQ(body.size(), kSize);
    ASSERT_TRUE(body[0] == 'A' || body[0] == 'B');
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
  // The siblings of the killed writers go at the next write into the folder.
  ASSERT_TRUE(wl::replace_file_atomic(dir.path() / "next.jpg", std::string_view("next")));
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
