// The second and later backups to one drive: what they take over from the
// last complete one (hard links, digests) and what they copy, the mirror
// files kept while a backup lists them, the private snapshot, the listing
// and deletion of unfinished backups, and the space texts of a full drive.
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "backup_fixture.h"
#include "features/backup/backup_copy.h"
#include "features/backup/backup_files.h"
#include "features/backup/backup_sets.h"
#include "features/backup/backup_writer.h"
#include "features/backup/restore.h"

namespace tvl::features::backup::test {
namespace {

std::string preview_rel(int n) {
  const std::string h = hash_of(n);
  return h.substr(0, 2) + "/" + h + "-p.jpg";
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Incremental : public BackupTest {
 protected:
  // Backs up and renames the folder to an older stamp, so the next backup
  // need not wait for another second.
  fs::path backup_as(const std::string& stamp) {
    backup(dest_, true);
    const fs::path made = newest();
    const fs::path named = dest_ / ("Tarnsvale-Backup-" + stamp);
    fs::rename(made, named);
    return named;
  }
  fs::path newest() const {
    fs::path last;
    for (const auto& e : fs::directory_iterator(dest_)) {
      const auto name = e.path().filename().string();
      if (name.starts_with("Tarnsvale-Backup-") && name > last.filename().string()) last = e.path();
    }
    return last;
  }
  BackupManifest manifest_of(const fs::path& folder) {
    auto m = parse_manifest(tvl::test::read_file(folder / "manifest.json"));
    EXPECT_TRUE(m.ok()) << m.error().full();
    return m.ok() ? *m : BackupManifest{};
  }
  fs::path dest_ = out_.path() / "drive";
};

TEST_F(Incremental, SecondBackupTakesOverWhatIsUnchangedAndCopiesTheRest) {
  const fs::path first = backup_as("20200101-000000");
  // One headshot changes, one preview is new, one is gone from the store.
  write_bytes(data_ / "thumbnails" / "2.jpg", std::string(500, 'n'));
  write_bytes(store_ / preview_rel(7), std::string(300, 'z'));
  fs::remove(store_ / preview_rel(2));

  const Json r = backup(dest_, true);
  const fs::path second = newest();
  EXPECT_EQ(r["preview_files"], 1);
  EXPECT_EQ(r["preview_skipped"], 1);
  // The first backup still lists the dropped preview: the mirror keeps it.
  EXPECT_EQ(r["preview_removed"], 0);
  EXPECT_TRUE(fs::exists(dest_ / "Tarnsvale-Previews" / preview_rel(2)));

  // Unchanged headshots are the first backup's files; the changed one is a
  // new file, and the first backup's copy is untouched.
  EXPECT_EQ(inode_of(second / "thumbnails" / "1.jpg"), inode_of(first / "thumbnails" / "1.jpg"));
  EXPECT_NE(inode_of(second / "thumbnails" / "2.jpg"), inode_of(first / "thumbnails" / "2.jpg"));
  EXPECT_EQ(tvl::test::read_file(first / "thumbnails" / "2.jpg"), std::string(102, 'h'));
  EXPECT_EQ(tvl::test::read_file(second / "thumbnails" / "2.jpg"), std::string(500, 'n'));

  // Every listed digest is the file's own, whether copied or taken over.
  for (const fs::path& folder : {first, second}) {
    const auto m = manifest_of(folder);
    ASSERT_TRUE(m.files && m.mirror_files) << folder;
    for (const auto& f : *m.files) {
      auto d = digest_file(folder / f.path);
      ASSERT_TRUE(d.ok()) << f.path;
      EXPECT_EQ(d->sha256, f.digest.sha256) << f.path;
      EXPECT_EQ(d->bytes, f.digest.bytes) << f.path;
    }
    for (const auto& f : *m.mirror_files) {
      auto d = digest_file(dest_ / "Tarnsvale-Previews" / f.path);
      ASSERT_TRUE(d.ok()) << f.path;
      EXPECT_EQ(d->sha256, f.digest.sha256) << f.path;
    }
  }
  EXPECT_EQ(manifest_of(second).mirror_files->size(), 2u);
  // The snapshot is private like the live database.
  struct stat st {};
  ASSERT_EQ(::stat((second / "tarnsvale-local.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Both restore whole; once the first is gone, its preview goes too.
  const fs::path scratch = out_.path() / "restore-here";
  fs::create_directories(scratch);
  tvl::test::RecordingApp app;
  for (const fs::path& folder : {first, second}) {
    auto staged = stage_restore(app, scratch, folder);
    ASSERT_TRUE(staged.ok()) << folder << ": " << staged.error().full();
    discard_staged_restore(scratch);
  }
  fs::rename(second, dest_ / "Tarnsvale-Backup-20200102-000000");
  fs::remove_all(first);
  EXPECT_EQ(backup(dest_, true)["preview_removed"], 1);
  EXPECT_FALSE(fs::exists(dest_ / "Tarnsvale-Previews" / preview_rel(2)));
}

TEST_F(Incremental, AFileRewrittenAtTheSameSizeWithinTheSameSecondIsCopiedAgain) {
  const fs::path first = backup_as("20200101-000000");
  struct Case {
    const char* label;
    fs::path source;
    fs::path copy;  // in the second backup or the mirror
  };
  const Case cases[] = {
      {"a headshot", data_ / "thumbnails" / "1.jpg", fs::path("thumbnails") / "1.jpg"},
      {"a preview", store_ / preview_rel(1), fs::path("..") / "Tarnsvale-Previews" / preview_rel(1)},
  };
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::lstat(c.source.c_str(), &st), 0) << c.label;
    const std::string before = tvl::test::read_file(c.source);
    write_bytes(c.source, std::string(before.size(), 'w'));
    // A nanosecond later than the copy's time, in the same second.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_LT(times[1].tv_nsec, 999'999'999) << c.label;
    times[1].tv_nsec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, c.source.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.label;
  }
  backup(dest_, true);
  const fs::path second = newest();
  for (const auto& c : cases) {
    EXPECT_EQ(tvl::test::read_file(second / c.copy), tvl::test::read_file(c.source)) << c.label;
  }
  EXPECT_EQ(tvl::test::read_file(first / "thumbnails" / "1.jpg"), std::string(101, 'h'));
}

TEST_F(Incremental, AnEarlierManifestEditedSinceIsReadAgain) {
  const fs::path first = backup_as("20200101-000000");
  // The first backup's manifest no longer vouches for one headshot.
  auto m = parse_manifest(tvl::test::read_file(first / "manifest.json"));
  ASSERT_TRUE(m.ok() && m->files);
  std::erase_if(*m->files, [](const ManifestFile& f) { return f.path == "thumbnails/1.jpg"; });
  write_bytes(first / "manifest.json", write_manifest(*m));
  const auto later = fs::last_write_time(first / "manifest.json") + std::chrono::seconds(1);
  fs::last_write_time(first / "manifest.json", later);

  backup(dest_, true);
  const fs::path second = newest();
  EXPECT_NE(inode_of(second / "thumbnails" / "1.jpg"), inode_of(first / "thumbnails" / "1.jpg"));
  EXPECT_EQ(inode_of(second / "thumbnails" / "2.jpg"), inode_of(first / "thumbnails" / "2.jpg"));
}

TEST_F(Incremental, TheFirstBackupAfterAStartTakesOverWhatTheEarlierManifestLists) {
  const auto edited = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> rewrite;
    bool first_linked;
  };
  const Case cases[] = {
      {"as written", [](const std::string& t) { return t; }, true},
      // The quick reader leaves an escape to the parser, which reads the same name.
      {"with an escaped name",
       [&](const std::string& t) { return edited(t, "thumbnails/1.jpg", "thumbnails/\\u0031.jpg"); }, true},
      {"no longer listing a headshot",
       [&](const std::string& t) { return edited(t, "\"thumbnails/1.jpg\"", "\"thumbnails/1.jpeg\""); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const fs::path first = backup_as(fmt::format("2020010{}-000000", n));
    const std::string text = tvl::test::read_file(first / "manifest.json");
    ASSERT_NE(text.find("\"thumbnails/1.jpg\""), std::string::npos) << c.label;
    if (c.rewrite(text) != text) write_bytes(first / "manifest.json", c.rewrite(text));
    forget_remembered_backup();
    const fs::path second = backup_as(fmt::format("2020010{}-120000", n));
    EXPECT_EQ(inode_of(second / "thumbnails" / "1.jpg") == inode_of(first / "thumbnails" / "1.jpg"), c.first_linked)
        << c.label;
    EXPECT_EQ(inode_of(second / "thumbnails" / "2.jpg"), inode_of(first / "thumbnails" / "2.jpg")) << c.label;
    EXPECT_EQ(tvl::test::read_file(second / "thumbnails" / "1.jpg"),
              tvl::test::read_file(data_ / "thumbnails" / "1.jpg"))
        << c.label;
  }
}

TEST_F(Incremental, ARegeneratedPreviewLeavesTheEarlierBackupWhole) {
  const fs::path first = backup_as("20200101-000000");
  const std::string old_bytes = tvl::test::read_file(store_ / preview_rel(1));
  // Regenerated at another size: the same name, other bytes, a newer time.
  fs::remove(store_ / preview_rel(1));
  write_bytes(store_ / preview_rel(1), std::string(350, 'r'));
  fs::last_write_time(store_ / preview_rel(1), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(backup(dest_, true)["preview_files"], 1);
  const fs::path second = newest();

  const fs::path scratch = out_.path() / "restore-here";
  fs::create_directories(scratch);
  tvl::test::RecordingApp app;
  const auto restored = [&](const fs::path& folder) {
    auto staged = stage_restore(app, scratch, folder);
    EXPECT_TRUE(staged.ok()) << folder << ": " << (staged.ok() ? "" : staged.error().full());
    const std::string bytes = tvl::test::read_file(scratch / "restore-pending-catalog-derivatives" / preview_rel(1));
    discard_staged_restore(scratch);
    return bytes;
  };
  EXPECT_EQ(restored(first), old_bytes);
  EXPECT_EQ(restored(second), std::string(350, 'r'));
  // Once no backup lists the older version, it goes.
  fs::remove_all(first);
  fs::rename(second, dest_ / "Tarnsvale-Backup-20200102-000000");
  backup(dest_, true);
  EXPECT_TRUE(fs::is_empty(dest_ / "Tarnsvale-Previews" / ".replaced"));
}

TEST_F(Incremental, UnfinishedBackupsAreListedAndOnlyTheyAreDeleted) {
  const fs::path complete = backup_as("20200101-000000");
  const fs::path unfinished = dest_ / "Tarnsvale-Backup-20200102-000000";
  write_bytes(unfinished / "thumbnails" / "1.jpg", "half");
  const Json list = ok("backup_list", {{"destDir", dest_.string()}});
  ASSERT_EQ(list["backups"].size(), 2u);
  EXPECT_EQ(list["backups"][0]["label"], "Backup");
  EXPECT_TRUE(list["backups"][0]["complete"].get<bool>());
  EXPECT_EQ(list["backups"][1]["label"], "Unfinished backup");
  EXPECT_FALSE(list["backups"][1]["complete"].get<bool>());

  struct Case {
    fs::path dir;
    std::string message;
  } refused[] = {
      {complete, "that backup is complete — only an unfinished backup is deleted here"},
      {dest_ / "Tarnsvale-Previews", "that folder isn't a Tarnsvale backup"},
      {data_, "is one of this program's own files"},
  };
  for (const auto& c : refused) {
    const std::string e = fails("backup_delete_unfinished", {{"backupDir", c.dir.string()}});
    EXPECT_NE(e.find(c.message), std::string::npos) << c.dir << ": " << e;
    EXPECT_TRUE(fs::exists(c.dir));
  }
  ok("backup_delete_unfinished", {{"backupDir", unfinished.string()}});
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_TRUE(fs::exists(complete / "manifest.json"));
}

// The plan pairs the store's files with the mirror's by name, in byte
// order, whatever order the folders list them in: names that sort
// between a folder's files ("a.b" before "a/b") and files on one side
// only are each taken once.
TEST(MirrorPlan, PairsEachFileWithItsCopyByName) {
  const tvl::test::TempDir dir;
  const fs::path store = dir.path() / "store";
  const fs::path mirror = dir.path() / "mirror";
  const auto put = [](const fs::path& file, const std::string& bytes, std::int64_t mtime_s) {
    write_bytes(file, bytes);
    const struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    std::string rel;
    std::optional<std::pair<std::string, std::int64_t>> in_store, in_mirror;
  };
  const Case cases[] = {
      {"a/b", {{"same", 100}}, {{"same", 100}}},     // unchanged
      {"a.b", {{"new", 100}}, std::nullopt},         // only in the store
      {"a/a", std::nullopt, {{"old", 100}}},         // only in the mirror
      {"a/c", {{"longer", 100}}, {{"short", 100}}},  // another size
      {"a0", {{"newer", 200}}, {{"older", 100}}},    // a newer source
      {"b/z", {{"kept", 100}}, {{"kept", 300}}},     // a copy newer than its source
      {"b/y", std::nullopt, {{"gone", 100}}},       {"c", {{"x", 100}}, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.in_store) put(store / c.rel, c.in_store->first, c.in_store->second);
    if (c.in_mirror) put(mirror / c.rel, c.in_mirror->first, c.in_mirror->second);
  }
  const MirrorPlan plan = plan_mirror(store, mirror);
  EXPECT_EQ(plan.wanted, (std::vector<std::string>{"a.b", "a/b", "a/c", "a0", "b/z", "c"}));
  EXPECT_EQ(plan.to_copy, (std::vector<std::string>{"a.b", "a/c", "a0", "c"}));
  EXPECT_EQ(plan.gone, (std::vector<std::string>{"a/a", "b/y"}));
  std::vector<std::string> held;
  for (const auto& [rel, stamp] : plan.in_mirror) held.push_back(rel);
  EXPECT_EQ(held, (std::vector<std::string>{"a/a", "a/b", "a/c", "a0", "b/y", "b/z"}));
  EXPECT_EQ(plan.in_mirror.at("a/c").bytes, 5u);

  // A mirror not made yet wants every file copied.
  const MirrorPlan first = plan_mirror(store, dir.path() / "none");
  EXPECT_EQ(first.to_copy, first.wanted);
  EXPECT_TRUE(first.gone.empty());
}

TEST(HumanSizes, RealFiguresForSmallSizesToo) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},      {1023, "1023 bytes"},    {1024, "1 KB"},         {65536, "64 KB"},       {1572864, "1.5 MB"},
      {52428800, "50 MB"}, {1073741823, "1023 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST_F(BackupTest, EstimateCountsTheJournal) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO settings (key, value) SELECT 'bulk_' || i, hex(randomblob(1000)) FROM n");
  const auto wal = fs::file_size(data_ / "tarnsvale-local.db-wal");
  ASSERT_GT(wal, 500'000u);
  const Json e = ok("backup_space_estimate", {{"destDir", out_.path().string()}});
  EXPECT_GE(e["base_footprint"].get<std::uint64_t>(), wal + fs::file_size(data_ / "tarnsvale-local.db"));
}

// A drive of 64 KiB of its own: a tmpfs in a mount namespace of a child
// process. Answers the child's texts, one a line.
std::vector<std::string> on_small_drive(const fs::path& mount_at, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(3);
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << fmt::format("{} {} 1", uid, uid);
      std::ofstream("/proc/self/gid_map") << fmt::format("{} {} 1", gid, gid);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
    if (::mount("tmpfs", mount_at.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(3);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size();) {
    const auto nl = all.find('\n', at);
    lines.push_back(all.substr(at, nl - at));
    at = nl == std::string::npos ? all.size() : nl + 1;
  }
  return lines;
}

TEST_F(BackupTest, AFullBackupDriveIsNamedWithRealFigures) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO settings (key, value) SELECT 'bulk_' || i, hex(randomblob(1000)) FROM n");
  const fs::path drive = out_.path() / "small-drive";
  fs::create_directories(drive);
  const fs::path big = out_.path() / "big.jpg";
  write_bytes(big, std::string(100'000, 'x'));
  const auto lines = on_small_drive(drive, [&] {
    tvl::test::RecordingApp app;
    auto r = write_backup(app, *pool_, data_, drive / "backups", false);
    std::string out = (r.ok() ? std::string("backed up") : r.error().full()) + "\n";
    auto c = copy_whole(big, drive / "big.jpg");
    out += (c.ok() ? std::string("copied") : c.error().full()) + "\n";
    return out;
  });
  if (lines.empty()) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(lines.size(), 2u);
  // The backup's own drive, not the one holding the data folder, and sizes
  // that are not "0 MB".
  EXPECT_TRUE(lines[0].starts_with(
      fmt::format("not enough space on {} for the database and headshots: needs about ", (drive / "backups").string())))
      << lines[0];
  EXPECT_NE(lines[0].find(" MB, has 64 KB free"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("0 MB"), std::string::npos) << lines[0];
  EXPECT_TRUE(
      lines[1].starts_with(fmt::format("copying {}: the drive holding {} is full", big.string(), drive.string())))
      << lines[1];
  EXPECT_FALSE(fs::exists(drive / "big.jpg"));
}

}  // namespace
}  // namespace tvl::features::backup::test
