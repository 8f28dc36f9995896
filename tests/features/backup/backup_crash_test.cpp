// SIGKILL during backups: a child writes backups with previews into one
// drive (rows written meanwhile) and is killed at a random moment, during
// the snapshot, the headshots, the previews mirror or the manifest. Between
// kills the preview store gains, loses and regenerates files, so later
// backups replace and drop mirror files that earlier ones list. After every kill the live
// database is whole, and every backup folder either has no manifest and is
// refused, or has one and restores byte-equal to the catalog it was taken
// from: the headshots, and the previews as the store held them then.
// TVL_BACKUP_KILLS sets the number of kills (`make crash-backup` runs 500).
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backup_fixture.h"
#include "features/backup/auto_backup.h"
#include "features/backup/restore.h"
#include "support/build_paths.h"

namespace tvl::features::backup::test {
namespace {

using Files = std::map<std::string, std::string>;  // relative path → bytes

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Files files_under(const fs::path& root) {
  Files out;
  if (!fs::is_directory(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = tvl::test::read_file(e.path());
  }
  return out;
}

std::set<fs::path> backup_dirs(const fs::path& dest) {
  std::set<fs::path> out;
  if (!fs::is_directory(dest)) return out;
  for (const auto& e : fs::directory_iterator(dest)) {
    if (e.path().filename().string().starts_with("Tarnsvale-Backup-")) out.insert(e.path());
  }
  return out;
}

int kills_wanted() {
  const char* wanted = std::getenv("TVL_BACKUP_KILLS");
  const int n = wanted ? std::atoi(wanted) : 0;
  return n > 0 ? n : 10;
}

class BackupKills : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO settings (key, value) SELECT 'crash_' || i, hex(randomblob(1000)) FROM n");
    for (int i = 0; i < 40; ++i) write_bytes(data_ / "thumbnails" / fmt::format("t{}.jpg", i), std::string(3000, 't'));
    for (int i = 0; i < 80; ++i) add_preview(1000 + i);
    rows_before_ = scalar("SELECT count(*) FROM settings WHERE key LIKE 'crash_%'");
    headshots_ = files_under(data_ / "thumbnails");
    refs_ = files_under(data_ / "ref_thumbs");
  }

  void add_preview(int n) {
    const std::string h = hash_of(n);
    // Sizes differ so a torn or swapped copy shows.
    write_bytes(store_ / h.substr(0, 2) / (h + "-p.jpg"), std::string(4000 + 97 * (n % 50), static_cast<char>(n)));
  }

  // Stages `folder` into a scratch data folder and compares what it brings
  // with `previews`; an empty text when it restores whole.
  std::string restores_whole(const fs::path& folder, const Files& previews) {
    tvl::test::RecordingApp app;
    const fs::path scratch = out_.path() / "restore-here";
    discard_staged_restore(scratch);
    fs::create_directories(scratch);
    auto staged = stage_restore(app, scratch, folder);
    if (!staged.ok()) return staged.error().full();
    auto c = db::Connection::open(scratch / "restore-pending.db", db::OpenMode::ReadOnly);
    if (!c.ok()) return c.error().full();
    auto check = c->query_row("PRAGMA integrity_check");
    if (!check.ok() || !check->has_value() || (**check).text_at(0) != std::optional<std::string>("ok")) {
      return "the staged database is not sound";
    }
    auto n = c->query_row("SELECT count(*) FROM settings WHERE key LIKE 'crash_%'");
    if (!n.ok() || !n->has_value() || (**n).int_at(0).value_or(0) < rows_before_) return "rows are missing";
    if (files_under(scratch / "restore-pending-thumbnails") != headshots_) return "headshots differ";
    if (files_under(scratch / "restore-pending-ref_thumbs") != refs_) return "reference thumbnails differ";
    if (files_under(scratch / "restore-pending-catalog-derivatives") != previews) return "previews differ";
    return "";
  }

  std::int64_t rows_before_ = 0;
  Files headshots_;
  Files refs_;
};

TEST_F(BackupKills, EveryBackupWithAManifestRestoresByteEqual) {
  const int trials = kills_wanted();
  const fs::path dest = out_.path() / "drive";
  // Two backups run to their end: the second, which takes over from the
  // first, measures how long a backup takes here; the kills land anywhere
  // in such a span.
  std::chrono::microseconds span{};
  for (int warm = 0; warm < 2; ++warm) {
    Child child = spawn({tvl::test::build_path(TVL_BACKUP_CRASH_CHILD).string(), data_.string(), dest.string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(read_line(child.out), "ready");
    const auto start = std::chrono::steady_clock::now();
    const std::string done = read_line(child.out);
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.out);
    ASSERT_TRUE(done.starts_with("done ")) << done;
  }
  std::mt19937 rng(20261227);
  std::uniform_int_distribution<std::int64_t> delay(0, span.count() * 9 / 10);
  // A backup here emits about nine progress events; the child kills itself
  // a little after one of them.
  std::uniform_int_distribution<int> event(0, 11);
  std::uniform_int_distribution<int> after_event(0, 30'000);
  // The previews each complete backup must bring back: the store as it was
  // while that backup was written.
  std::map<fs::path, Files> expected;
  for (const auto& dir : backup_dirs(dest)) {
    // A warm-up child starts its next backup at once; the kill may land in
    // it and leave a folder without a manifest, which no restore may take.
    if (!fs::is_regular_file(dir / "manifest.json")) {
      tvl::test::RecordingApp app;
      EXPECT_FALSE(stage_restore(app, out_.path() / "restore-here", dir).ok()) << dir;
      fs::remove_all(dir);
      continue;
    }
    expected[dir] = files_under(store_);
  }
  int complete = 0;
  int unfinished = 0;
  int next_preview = 2000;
  int failures = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const Files store = files_under(store_);
    const auto before = backup_dirs(dest);
    // Every third kill comes from outside at a random time, the others from
    // the child itself after a step.
    const bool from_outside = trial % 3 == 0;
    std::vector<std::string> args = {tvl::test::build_path(TVL_BACKUP_CRASH_CHILD).string(), data_.string(),
                                     dest.string()};
    if (!from_outside) {
      args.push_back(std::to_string(event(rng)));
      args.push_back(std::to_string(after_event(rng)));
    }
    Child child = spawn(args);
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(read_line(child.out), "ready");
    if (from_outside) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in trial " << trial;

    for (const auto& dir : backup_dirs(dest)) {
      if (before.count(dir) != 0) continue;
      if (!fs::is_regular_file(dir / "manifest.json")) {
        ++unfinished;
        tvl::test::RecordingApp app;
        auto refused = stage_restore(app, out_.path() / "restore-here", dir);
        EXPECT_FALSE(refused.ok()) << dir;
        fs::remove_all(dir);
        continue;
      }
      expected[dir] = store;
      ++complete;
      if (const auto why = restores_whole(dir, store); !why.empty()) {
        ++failures;
        ADD_FAILURE() << "trial " << trial << ", " << dir << ": " << why;
      }
    }
    // Keep the drive small; the pruned backups' previews may go next time.
    prune_backups(dest, 3, std::chrono::system_clock::now());
    for (auto it = expected.begin(); it != expected.end();) {
      it = fs::exists(it->first) ? std::next(it) : expected.erase(it);
    }
    // The store moves on: a new preview, an old one dropped, and one made
    // again at another size under its name.
    add_preview(next_preview++);
    const auto now = files_under(store_);
    fs::remove(store_ / now.begin()->first);
    const fs::path again = store_ / std::next(now.begin(), 1 + trial % 40)->first;
    fs::remove(again);
    write_bytes(again, std::string(3000 + 13 * trial % 900, static_cast<char>('A' + trial % 26)));
  }

  // The backups still on the drive restore whole after every later run.
  for (const auto& [dir, previews] : expected) {
    if (const auto why = restores_whole(dir, previews); !why.empty()) {
      ++failures;
      ADD_FAILURE() << "at the end, " << dir << ": " << why;
    }
  }
  auto pool = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  pool_ = pool.value();
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_GE(scalar("SELECT count(*) FROM settings WHERE key LIKE 'crash_%'"), rows_before_);
  // Kills must have landed inside backups for the test to say anything.
  EXPECT_GT(unfinished, 0);
  std::printf(
      "one backup took %lld ms; %d kills: %d backups interrupted, %d complete and restored (%zu kept to the end), "
      "%d failures\n",
      static_cast<long long>(span.count() / 1000), trials, unfinished, complete, expected.size(), failures);
}

}  // namespace
}  // namespace tvl::features::backup::test
