// run_child on real programs: what reaches the child (arguments, standard
// input, working folder), what comes back (exit code, both streams in full)
// and the kill at the time limit, which must also end what the child started.
#include "platform/child_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/unique_fd.h"
#include "support/harness.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Gone, or a zombie no one has reaped yet.
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

TEST(RunChild, WhatTheChildGetsAndGivesBack) {
  TempDir dir;
  test::write_file(dir.path() / "input.txt", "from a file\n");
  auto input = UniqueFd::open((dir.path() / "input.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(input.ok());
  const std::string folder = fs::canonical(dir.path()).string();
  struct Case {
    const char* label;
    ChildCommand command;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit code and each stream on its own",
       {"/bin/sh", {"-c", "printf to-out; printf to-err >&2; exit 3"}},
       3,
       "to-out",
       "to-err"},
      {"arguments reach the child as given, never through a shell",
       {"/usr/bin/printf", {"%s|", "a b", "$HOME", "*", "; rm -rf x", ""}},
       0,
       "a b|$HOME|*|; rm -rf x||",
       ""},
      {"no input given: standard input is empty, not ours", {"/bin/cat", {}}, 0, "", ""},
      {"standard input from a descriptor", {"/bin/cat", {}, 120'000ms, {}, input->get()}, 0, "from a file\n", ""},
      {"the working folder", {"/bin/pwd", {}, 120'000ms, folder}, 0, folder + "\n", ""},
      {"killed by a signal: no exit code", {"/bin/sh", {"-c", "printf before; kill -9 $$"}}, -1, "before", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = run_child(c.command);
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->out, c.out);
    EXPECT_EQ(run->err, c.err);
  }
}

// More than a pipe holds on both streams, the error stream first: reading
// one stream to its end before the other would never finish.
TEST(RunChild, BothStreamsAreReadWhole) {
  auto run = run_child({"/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; exit 0"}, 60s});
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out.size(), 2'000'000u);
  EXPECT_EQ(run->err.size(), 3'000'000u);
}

TEST(RunChild, TheTimeLimitEndsTheChildAndWhatItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // The grandchild keeps the output streams open: only a kill of the whole
  // group ends the run.
  auto run = run_child({"/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, 300ms});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, -1);
  EXPECT_LT(took, 10s);
  const pid_t grandchild = std::stoi(run->out);
  ASSERT_GT(grandchild, 0);
  const auto by = std::chrono::steady_clock::now() + 5s;
  while (!process_ended(grandchild) && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_ended(grandchild)) << "the sleep the child started still runs";
}

// The memory limit binds the child (its allocation fails; ours is untouched)
// and an output stream past its cap ends the run with what came first.
TEST(RunChild, TheMemoryAndOutputLimitsBindTheChild) {
  ChildCommand hungry{"/usr/bin/perl", {"-e", "my $x = 'a' x 400_000_000; print 'allocated'"}, 60s};
  hungry.memory_limit = 128u << 20;
  auto run = run_child(hungry);
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_NE(run->exit_code, 0);
  EXPECT_EQ(run->out, "");
  EXPECT_NE(run->err.find("Out of memory"), std::string::npos) << run->err;

  hungry.memory_limit = 0;
  run = run_child(hungry);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "allocated") << "the limit is the child's, not ours";

  ChildCommand talkative{"/bin/sh", {"-c", "while :; do head -c 65536 /dev/zero; done"}, 60s};
  talkative.output_limit = 100'000;
  const auto started = std::chrono::steady_clock::now();
  run = run_child(talkative);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->output_cut);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, -1);
  EXPECT_EQ(run->out.size(), 100'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(RunChild, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  test::write_file(dir.path() / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
      {(dir.path() / "not-executable").string(), "Permission denied (os error 13)"},
      {dir.path().string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto run = run_child({c.program, {}});
    ASSERT_FALSE(run.ok()) << c.program;
    EXPECT_EQ(run.error().message(), c.error) << c.program;
  }
}

}  // namespace
}  // namespace tvl::platform
