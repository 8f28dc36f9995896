// SIGKILL during backups: a child writes backups (and rows) and is killed
// at a random moment, 20 times. Afterwards the live database passes its
// integrity check, and every backup folder either holds a manifest and
// stages as a sound restore, or has none and is refused.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "backup_fixture.h"
#include "features/backup/restore.h"
#include "support/build_paths.h"

namespace tvl::features::backup::test {
namespace {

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

TEST_F(BackupTest, KilledBackupsLeaveTheLiveDatabaseWholeAndNoHalfBackup) {
  exec("CREATE TABLE crash_rows (id INTEGER PRIMARY KEY, v BLOB)");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO crash_rows (v) SELECT randomblob(2000) FROM n");
  for (int i = 0; i < 40; ++i) write_bytes(data_ / "thumbnails" / fmt::format("t{}.jpg", i), std::string(3000, 't'));
  for (int i = 0; i < 80; ++i) {
    const std::string h = hash_of(1000 + i);
    write_bytes(store_ / h.substr(0, 2) / (h + "-p.jpg"), std::string(6000, 'p'));
  }
  const auto rows_before = scalar("SELECT count(*) FROM crash_rows");

  std::mt19937 rng(20261216);
  std::uniform_int_distribution<unsigned> delay(0, 400'000);
  const fs::path dests = out_.path() / "drive";
  int killed_mid_backup = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const fs::path dest = dests / std::to_string(trial);
    Child child = spawn({tvl::test::build_path(TVL_BACKUP_CRASH_CHILD).string(), data_.string(), dest.string()});
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(read_line(child.out), "ready");
    ::usleep(delay(rng));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself in trial " << trial;
  }

  auto pool = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  pool_ = pool.value();
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_GE(scalar("SELECT count(*) FROM crash_rows"), rows_before);

  tvl::test::RecordingApp app;
  const fs::path scratch = out_.path() / "restore-here";
  fs::create_directories(scratch);
  int complete = 0;
  for (const auto& e : fs::recursive_directory_iterator(dests)) {
    if (!e.is_directory() || !e.path().filename().string().starts_with("Tarnsvale-Backup-")) continue;
    const bool has_manifest = fs::is_regular_file(e.path() / "manifest.json");
    auto staged = stage_restore(app, scratch, e.path());
    if (!has_manifest) {
      ++killed_mid_backup;
      ASSERT_FALSE(staged.ok()) << e.path();
      EXPECT_TRUE(staged.error().full().starts_with("that folder isn't a Tarnsvale backup"));
      continue;
    }
    ++complete;
    ASSERT_TRUE(staged.ok()) << e.path() << ": " << staged.error().full();
    auto c = db::Connection::open(scratch / "restore-pending.db", db::OpenMode::ReadOnly);
    ASSERT_TRUE(c.ok());
    auto n = c->query_row("SELECT count(*) FROM crash_rows");
    ASSERT_TRUE(n.ok() && n->has_value());
    EXPECT_GE((**n).int_at(0).value_or(0), rows_before);
    EXPECT_EQ(staged->headshot_files, 44u);
    discard_staged_restore(scratch);
  }
  // Kills must have landed inside backups for the test to say anything.
  EXPECT_GT(killed_mid_backup, 0);
  std::printf("%d complete backups, %d interrupted\n", complete, killed_mid_backup);
}

}  // namespace
}  // namespace tvl::features::backup::test
