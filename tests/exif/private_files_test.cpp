// The private folder of ExifTool's files: what the first use of a run sweeps
// from the temporary folder (only folders of ended runs of this program),
// and the owner lock that keeps a running program's folder from the sweep.
#include "exif/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/unique_fd.h"
#include "support/harness.h"

namespace tvl::exif {
namespace {

namespace fs = std::filesystem;

// A folder as a run makes it: 0700, with a config file and, unless
// `owner` is false, the owner file.
fs::path make_run_folder(const fs::path& base, const std::string& name, bool owner) {
  const fs::path dir = base / name;
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  tvl::test::write_file(dir / "exiftool.config", "1;");
  if (owner) tvl::test::write_file(dir / ".owner", "");
  return dir;
}

void age(const fs::path& dir, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

TEST(PrivateFiles, TheSweepTakesOnlyFoldersOfEndedRuns) {
  tvl::test::TempDir tmp;
  const fs::path base = tmp.path();
  // The lock a running program holds on its owner file.
  const fs::path live = make_run_folder(base, "tvl-exiftool-live01", true);
  auto held = platform::UniqueFd::open(live / ".owner", O_RDONLY);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);
  const fs::path old_unowned = make_run_folder(base, "tvl-exiftool-old001", false);
  age(old_unowned, 2 * 3600);
  const fs::path shared = make_run_folder(base, "tvl-exiftool-open01", true);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path target = make_run_folder(base, "elsewhere", true);
  fs::create_directory_symlink(target, base / "tvl-exiftool-link01");
  struct Case {
    const char* label;
    fs::path dir;
    bool stays;
  } cases[] = {
      {"a killed run's folder: its owner file unlocked", make_run_folder(base, "tvl-exiftool-dead01", true), false},
      {"a running program's folder", live, true},
      {"a folder from before the owner file, idle for two hours", old_unowned, false},
      {"a folder a run is making this moment", make_run_folder(base, "tvl-exiftool-new001", false), true},
      {"a folder others may read", shared, true},
      {"a link named like one", base / "tvl-exiftool-link01", true},
      {"the link's target", target, true},
      {"a folder of another name", make_run_folder(base, "tvl-other-dead01", true), true},
  };
  EXPECT_EQ(sweep_left_behind(base), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.dir)), c.stays) << c.label;
  EXPECT_TRUE(fs::exists(target / "exiftool.config")) << "nothing reached through the link";
}

TEST(PrivateFiles, ARunHoldsItsOwnerFileLockedWhileItRuns) {
  auto dir = private_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  auto owner = platform::UniqueFd::open(*dir / ".owner", O_RDONLY);
  ASSERT_TRUE(owner.ok()) << "no owner file";
  // What the sweep of another run tries: the lock is taken, so the folder stays.
  EXPECT_NE(::flock(owner->get(), LOCK_EX | LOCK_NB), 0) << "the owner file is not held";
  EXPECT_EQ(::fcntl(owner->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

}  // namespace
}  // namespace tvl::exif
