// The committed fresh schema is exactly what the writer makes from the
// migrations of this tree, and the writer leaves nothing half written.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/harness.h"

extern char** environ;

namespace tvl::test {
namespace {

// The exit status of the writer run with `args`, or -1.
int run_writer(std::vector<std::string> args) {
  const std::string writer = build_path(TVL_WRITE_FRESH_SCHEMA).string();
  args.insert(args.begin(), writer);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, writer.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WriteFreshSchema, WritesTheCommittedFile) {
  TempDir dir;
  const auto out = dir.path() / "fresh_schema.cpp";
  ASSERT_EQ(run_writer({out.string()}), 0);
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".tmp"));
  EXPECT_TRUE(read_file(out) == read_file(source_path(TVL_FRESH_SCHEMA_SOURCE)))
      << "src/db/fresh_schema.cpp is not what the migrations make; run "
         "build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp";
}

TEST(WriteFreshSchema, AFolderItCannotWriteLeavesNoFile) {
  TempDir dir;
  const auto out = dir.path() / "missing" / "fresh_schema.cpp";
  EXPECT_EQ(run_writer({out.string()}), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(run_writer({}), 2);
}

}  // namespace
}  // namespace tvl::test
