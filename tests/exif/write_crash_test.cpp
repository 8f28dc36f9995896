// A process writing metadata into a JPEG is killed with SIGKILL at random
// moments; the photo must always decode and carry the old or the new
// caption, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "exif/native_write.h"
#include "exif/write.h"
#include "imaging/decode.h"
#include "support/harness.h"
#include "write_fixtures.h"

extern char** environ;

namespace tvl::exif {
namespace {

using namespace tvl::exif::test;

TEST(WriteCrash, KilledWriterLeavesOldOrNewFile) {
  tvl::test::TempDir dir;
  const auto photo = dir.path() / "crash.jpg";
  make_jpeg(photo, 900, 700, true, 92);
  const std::string a = "caption A";
  // Long enough to need a rewrite after the short one, so both kinds of write
  // are interrupted.
  const std::string b = "caption B " + std::string(6000, 'b');
  auto first = native_write::write_batch_native({{photo, {{"XMP-dc:Description", a, false}}}});
  ASSERT_TRUE(first[0] && first[0]->ok);

  std::mt19937 rng(20261215);
  constexpr int kRuns = 24;
  for (int run = 0; run < kRuns; ++run) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string child = TVL_WRITE_CRASH_CHILD, path = photo.string();
    // Start from either caption so that kills land in both directions.
    std::string c1 = run % 2 ? a : b, c2 = run % 2 ? b : a;
    char* argv[] = {child.data(), path.data(), c1.data(), c2.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buf[16] = {};
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    ASSERT_GT(n, 0) << "the child never got ready";
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40'000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in run " << run;

    ASSERT_TRUE(imaging::decode_any(photo).ok()) << "run " << run;
    auto tags = exiftool_tags(photo, {"XMP-dc:Description", "IPTC:Caption-Abstract", "IPTC:Keywords"});
    const std::string xmp = tag_text(tags, "XMP-dc:Description");
    ASSERT_TRUE(xmp == a || xmp == b) << "run " << run << ": " << xmp.substr(0, 40);
    // The IPTC caption belongs to the same write (cut to its 2000 bytes).
    const std::string iptc = tag_text(tags, "IPTC:Caption-Abstract");
    EXPECT_EQ(iptc, xmp.substr(0, iptc.size())) << "run " << run;
    EXPECT_GE(iptc.size(), a.size()) << "run " << run;
  }
  // The next write into the folder leaves none of the killed writers'
  // temporary files; a sibling of a live writer (this process) stays.
  const auto live = dir.path() / (".other.jpg." + std::to_string(::getpid()) + ".n999999.tvl-tmp");
  std::ofstream(live) << "in flight";
  auto next = write::write_batch(kExifTool, {{photo.string(), {{"XMP-dc:Description", a, false}}}});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ok) << next[0].error.value_or("");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const auto name = e.path().filename().string();
    if (name.ends_with(".tvl-tmp")) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{live.filename().string()});
}

}  // namespace
}  // namespace tvl::exif
