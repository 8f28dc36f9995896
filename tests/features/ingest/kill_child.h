// Starting and reaping the kill trials' child (ingest_kill_child) with its
// arguments after the program's own path; for the trials of this folder.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/build_paths.h"

extern char** environ;

namespace tvl::features::ingest::kill {

inline pid_t spawn_kill_child(std::vector<std::string> args) {
  const std::string program = tvl::test::build_path(TVL_INGEST_KILL_CHILD).string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

inline int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace tvl::features::ingest::kill
