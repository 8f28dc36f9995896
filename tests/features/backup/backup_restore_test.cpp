// Backups and restores of a populated catalog through the real commands:
// the backup folder and its manifest, the refused destinations, the staged
// restore swapped in at a restart (also on another machine, with its paths
// rewritten), the pre-restore copies, and crafted backups refused whole.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "backup_fixture.h"
#include "db/migrations.h"
#include "db/staged_restore.h"
#include "features/backup/backup_files.h"
#include "features/backup/restore.h"
#include "features/catalog/catalog_internal.h"
#include "features/delivery/job_commands.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "platform/paths.h"
#include "support/secrets_fixture.h"

namespace tvl::features::backup::test {
namespace {

// Runs two backups into one destination, both with previews. The first is checked through the
// command's result, then the files, then the manifest, then the snapshot. Note that headshot_files
// (4) and the manifest's thumbnail_files (3) are different counts, so a change to one need not
// show in the other.
TEST_F(BackupTest, BackupFolderHoldsSnapshotHeadshotsMirrorAndManifestLast) {
  const fs::path dest = out_.path() / "O'Brien drive";  // the quote must not reach the SQL
  const Json r = backup(dest, true);
  const fs::path folder = only_backup(dest);
  EXPECT_EQ(r["dir"], folder.string());
  EXPECT_EQ(r["headshot_files"], 4);
  EXPECT_EQ(r["preview_files"], 2);
  EXPECT_EQ(r["preview_skipped"], 0);
  EXPECT_FALSE(r["cancelled"].get<bool>());
  EXPECT_TRUE(fs::is_regular_file(folder / "thumbnails" / "2.jpg"));
  EXPECT_TRUE(fs::is_regular_file(folder / "ref_thumbs" / "1" / "a.jpg"));
  // The preview mirror sits in the destination beside the backup folder, not inside it, which lets
  // a later backup reuse what an earlier one copied. Its subfolders are named after the first two
  // characters of the content hash.
  EXPECT_TRUE(fs::is_directory(dest / "Tarnsvale-Previews" / hash_of(1).substr(0, 2)));

  const std::string manifest = tvl::test::read_file(folder / "manifest.json");
  // The raw text is pinned before it is parsed: the format number comes first, the indentation is
  // two spaces, and no newline follows the closing brace. A parse alone would not show a change of
  // layout.
  EXPECT_TRUE(manifest.starts_with("{\n  \"format\": 2,\n")) << manifest;
  EXPECT_TRUE(manifest.ends_with("\n}")) << manifest;
  auto m = parse_manifest(manifest);
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_TRUE(m->include_previews);
  // The mirror is recorded as a bare folder name, not as a full path, so the backup still finds
  // its previews after the whole destination has been moved, as a later test does.
  EXPECT_EQ(m->previews_mirror, std::optional<std::string>("Tarnsvale-Previews"));
  EXPECT_EQ(m->preview_files, 2u);
  EXPECT_EQ(m->thumbnail_files, 3u);
  EXPECT_EQ(m->derivatives_dir, store_.string());
  EXPECT_EQ(m->db_bytes, r["db_bytes"].get<std::int64_t>());

  auto snap = db::Connection::open(r["db_file"].get<std::string>(), db::OpenMode::ReadOnly);
  ASSERT_TRUE(snap.ok());
  auto n = snap->query_row("SELECT count(*) FROM subjects");
  ASSERT_TRUE(n.ok() && n->has_value());
  EXPECT_EQ((**n).int_at(0), 3);

  // The next backup in the same second is refused and leaves the first; a
  // later one finds every preview up to date, and keeps a dropped one that
  // the first backup still lists.
  fs::remove(store_ / hash_of(2).substr(0, 2) / (hash_of(2) + "-p.jpg"));
  // Both outcomes are valid here, so the result is examined instead of demanding success: within
  // the same second the folder name is taken, a second later it is free. In the second case one of
  // the two previews is gone from the store, which leaves one to skip, and none is removed from
  // the mirror.
  const auto again = call("catalog_backup", {{"destDir", dest.string()}, {"includePreviews", true}});
  if (!again.ok) {
    EXPECT_EQ(again.error(), "backup folder already exists: " + folder.string());
    EXPECT_TRUE(fs::exists(folder / "manifest.json"));
  } else {
    EXPECT_EQ(again.value["preview_skipped"], 1);
    EXPECT_EQ(again.value["preview_removed"], 0);
  }
}

// The snapshot is taken without the engine's own flushes of it: the live
// database's flush setting is the same after the backup, and the snapshot
// is whole.
TEST_F(BackupTest, TheLiveDatabaseKeepsItsFlushSettingAndTheSnapshotIsWhole) {
  // SQLite keeps the synchronous setting per connection, so it has to be read through the pool's
  // writer; a connection opened for this purpose would report its own value. A failed read gives
  // -1, which matches no real level and so fails the comparisons.
  const auto writer_synchronous = [&] {
    auto level = pool_->write([](db::Connection& c) { return c.query_row("PRAGMA main.synchronous"); });
    EXPECT_TRUE(level.ok() && level->has_value());
    return level.ok() && level->has_value() ? (**level).int_at(0).value_or(-1) : -1;
  };
  const std::int64_t before = writer_synchronous();
  // The starting level must be a known one with flushing on. If the writer already stood at 0
  // (OFF), a backup that switched it off and left it so would pass the comparison below.
  ASSERT_EQ(before, 1) << "the pool opens its writer with synchronous = NORMAL";
  const Json r = backup(out_.path() / "drive", false);
  EXPECT_EQ(writer_synchronous(), before);
  auto snap = db::Connection::open(r["db_file"].get<std::string>(), db::OpenMode::ReadOnly);
  ASSERT_TRUE(snap.ok());
  // integrity_check answers with the single row "ok" when it finds nothing wrong. An empty
  // database would pass it too, so the row count afterwards shows that the catalog's data arrived.
  auto check = snap->query_row("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok() && check->has_value());
  EXPECT_EQ((**check).text_at(0), std::optional<std::string>("ok"));
  auto n = snap->query_row("SELECT count(*) FROM subjects");
  ASSERT_TRUE(n.ok() && n->has_value());
  EXPECT_EQ((**n).int_at(0), 3);
}

// The screen's database size before a backup is the size the backup then
// reports, even with a journal and free pages left by deleted rows.
TEST_F(BackupTest, TheScreensDatabaseSizeIsTheBackupsOwn) {
  exec("CREATE TABLE filler (t TEXT)");
  // Writes 4000 rows of 1000 characters, about 4 MB. The delete that follows keeps rowids 1 to
  // 200, about 200 KB, and the pages it empties stay in the file as free pages instead of
  // shrinking it.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO filler SELECT printf('%.1000c', 'x') FROM n");
  exec("DELETE FROM filler WHERE rowid > 200");
  const std::int64_t shown = ok("backup_info")["db_bytes"].get<std::int64_t>();
  const fs::path live = data_ / "tarnsvale-local.db";
  // What the live database takes up on disk is the main file plus its write-ahead log. The log may
  // be absent, and then counts as zero.
  const auto on_disk =
      static_cast<std::int64_t>(fs::file_size(live)) +
      (fs::exists(live.string() + "-wal") ? static_cast<std::int64_t>(fs::file_size(live.string() + "-wal")) : 0);
  // Guards the fixture: if the files were not more than twice the shown size, a screen that simply
  // reported the size on disk could also come close to the backup's size, and the comparison below
  // would prove nothing.
  ASSERT_GT(on_disk, 2 * shown) << "the fixture leaves no free pages";
  const std::int64_t backed_up = backup(out_.path() / "drive", false)["db_bytes"].get<std::int64_t>();
  // The shown size is an estimate, so a tenth either way is allowed: for a backup of 1,000,000
  // bytes, anything from 900,000 to 1,100,000 passes.
  EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(backed_up), 0.1 * static_cast<double>(backed_up))
      << "shown " << shown << ", backed up " << backed_up;
}

TEST_F(BackupTest, RefusedDestinationsCreateNothing) {
  const fs::path nested = out_.path() / "drive" / "store";
  // Moves the preview store under the drive folder by way of the setting, so that one case can
  // pick a folder inside the store and another a folder that contains it. Both directions must be
  // refused.
  exec(fmt::format("INSERT INTO settings (key, value) VALUES ('catalog_derivatives_dir', '{}')", nested.string()));
  fs::create_directories(nested);
  struct Case {
    std::string dest;
    std::string message;
  } cases[] = {
      {"relative/folder", "destination must be an absolute path"},
      {data_.string(), "pick a folder outside Tarnsvale's own data folder"},
      {(data_ / "inside").string(), "pick a folder outside Tarnsvale's own data folder"},
      {(nested / "backups").string(), "pick a folder outside the preview store"},
      {(out_.path() / "drive").string(), "the preview store (" + nested.string() + ") lies inside that folder"},
  };
  // Messages are compared as prefixes, so a case need not spell out the whole text. The existence
  // checks after the loop show that the refusal comes before any destination folder is made.
  for (const auto& c : cases) {
    const std::string e = fails("catalog_backup", {{"destDir", c.dest}, {"includePreviews", false}});
    EXPECT_TRUE(e.starts_with(c.message)) << c.dest << ": " << e;
  }
  EXPECT_FALSE(fs::exists(nested / "backups"));
  EXPECT_FALSE(fs::exists(data_ / "inside"));
  // A sibling whose name only begins with the data folder's is fine.
  const fs::path sibling = data_.string() + "-backups";
  backup(sibling, false);
}

TEST_F(BackupTest, RestoreBringsBackTheBackedUpCatalogAtTheNextStart) {
  const fs::path dest = out_.path() / "first";
  backup(dest, true);
  // Added after the backup, so the live catalog now has four subjects and the backup three. The
  // count of 3 after the restart can therefore come only from the restored database.
  exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (9, 'late', 'Late', 1)");
  // The whole destination moves to another folder before the restore.
  const fs::path moved = out_.path() / "moved";
  fs::rename(dest, moved);
  const fs::path folder = only_backup(moved);

  // Staging leaves the live catalog in place and puts the restored files beside it. Finding 2
  // previews shows that the mirror was looked up next to the moved backup folder, not at the place
  // where the backup was made.
  const Json r = ok("catalog_restore_stage", {{"backupPath", folder.string()}});
  EXPECT_EQ(r["headshot_files"], 4);
  EXPECT_EQ(r["preview_files"], 2);
  EXPECT_TRUE(r["had_manifest"].get<bool>());
  EXPECT_TRUE(ok("backup_info")["restore_staged"].get<bool>());

  // Stands in for the program's next start. The second argument becomes the number in the names of
  // the files set aside, so a fixed value makes those names predictable. The swap has to come
  // before the pool is opened, because it replaces the database file at that path.
  db::apply_staged_restore_at(data_, 1700000000);
  auto reopened = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(reopened.ok()) << reopened.error().full();
  pool_ = reopened.value();
  EXPECT_EQ(scalar("SELECT count(*) FROM subjects"), 3);
  EXPECT_EQ(text("SELECT thumbnail_path FROM subjects WHERE id = 2"), (data_ / "thumbnails" / "2.jpg").string());
  // The companion server stays off until the user says so on this machine.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'catalog_sync_enabled'"), "false");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'catalog_sync_restore_notice'"), "1");

  const Json info = ok("backup_info");
  EXPECT_FALSE(info["restore_staged"].get<bool>());
  std::vector<std::string> names;
  for (const auto& n : info["pre_restore_entries"]) names.push_back(n.get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "tarnsvale-local.db.pre-restore-1700000000"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "thumbnails.pre-restore-1700000000"), names.end());
  // Only the program's own set-aside names go; a user's file stays.
  write_bytes(data_ / "notes.pre-restore-1.txt", "mine");
  const auto freed = ok("backup_discard_pre_restore");
  EXPECT_EQ(freed, info["pre_restore_bytes"]);
  EXPECT_TRUE(ok("backup_info")["pre_restore_entries"].empty());
  EXPECT_TRUE(fs::exists(data_ / "notes.pre-restore-1.txt"));
}

TEST_F(BackupTest, RestoreOnAnotherMachineRewritesStoredPaths) {
  const fs::path dest = out_.path() / "drive";
  backup(dest, true);
  const fs::path folder = only_backup(dest);
  // Another machine: another data folder.
  const fs::path other = out_.path() / "other-home" / "share";
  // The commands find the data folder through this variable, so changing it after the backup makes
  // the same process act as a machine with another home. Were it not set, the restore would be
  // staged in the first data folder and the swap in data2 would find nothing.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", other.c_str(), 1), 0);
  const fs::path data2 = other / "com.tarnsvale.local";
  fs::create_directories(data2);
  ok("catalog_restore_stage", {{"backupPath", folder.string()}});
  // data2 was just created and is empty, so this also covers a swap with no earlier catalog to set
  // aside.
  db::apply_staged_restore_at(data2, 1);
  auto pool2 = db::open_pool(data2 / "tarnsvale-local.db");
  ASSERT_TRUE(pool2.ok()) << pool2.error().full();
  pool_ = pool2.value();
  EXPECT_EQ(text("SELECT thumbnail_path FROM subjects WHERE id = 1"), (data2 / "thumbnails" / "1.jpg").string());
  const std::string h = hash_of(1);
  // Preview paths are rebuilt from the new store folder, the two-character subfolder and the file
  // name. The checks after this one look for the files themselves, since a rewritten row is of no
  // use if its file did not come along.
  EXPECT_EQ(text("SELECT file_path FROM cat_derivatives WHERE asset_id = 1"),
            (data2 / "catalog-derivatives").string() + "/" + h.substr(0, 2) + "/" + h + "-p.jpg");
  EXPECT_TRUE(fs::is_regular_file(data2 / "catalog-derivatives" / h.substr(0, 2) / (h + "-p.jpg")));
  EXPECT_TRUE(fs::is_regular_file(data2 / "thumbnails" / "3.jpg"));
}

// A backup of this catalog whose manifest or database was changed by hand.
class CraftedBackup : public BackupTest {
 protected:
  // Starts from a real backup, so that each case differs from a good one in a single respect. The
  // manifest's text is kept in memory as the baseline to return to.
  void SetUp() override {
    BackupTest::SetUp();
    backup(out_.path() / "drive", true);
    folder_ = only_backup(out_.path() / "drive");
    manifest_ = tvl::test::read_file(folder_ / "manifest.json");
  }
  // Edits the kept original, not the file on disk, so changes never add up, and replaces the first
  // occurrence only. The assertion catches a manifest whose wording has changed, which would
  // otherwise be written back unaltered. It leaves just this helper; the calling test goes on.
  void set_manifest(const std::string& from, const std::string& to) {
    std::string m = manifest_;
    const auto at = m.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    m.replace(at, from.size(), to);
    write_bytes(folder_ / "manifest.json", m);
  }
  // Changes the backup's database and lists its new digest, as a crafted
  // backup whose manifest agrees with its files would.
  void change_db(const std::string& sql) { change_backup_db(folder_, sql); }
  // Path of a preview in the mirror beside the backup folder: a hash beginning with "ab" gives
  // Tarnsvale-Previews/ab/, then the full hash and "-p.jpg".
  fs::path mirror_file(int n) const {
    const std::string h = hash_of(n);
    return out_.path() / "drive" / "Tarnsvale-Previews" / h.substr(0, 2) / (h + "-p.jpg");
  }
  fs::path folder_;
  std::string manifest_;
};

TEST_F(CraftedBackup, IsRefusedWithAClearTextAndChangesNothing) {
  // An earlier staging must survive a refused one.
  const fs::path earlier = out_.path() / "earlier.db";
  fs::copy_file(folder_ / "tarnsvale-local.db", earlier);
  // A lone database file is accepted as a backup too, without a manifest. It leaves a staged
  // restore whose bytes can be compared after each early refusal.
  ok("catalog_restore_stage", {{"backupPath", earlier.string()}});
  const auto before = data_entries();
  const std::string staged_before = tvl::test::read_file(data_ / "restore-pending.db");

  // The good contents are held in memory because the cases overwrite or delete these files in
  // place.
  const std::string good_db = tvl::test::read_file(folder_ / "tarnsvale-local.db");
  const std::string good_preview = tvl::test::read_file(mirror_file(1));
  const std::string good_thumb = tvl::test::read_file(folder_ / "thumbnails" / "2.jpg");
  struct Case {
    std::string name;
    std::function<void()> craft;
    std::string message;
  } cases[] = {
      {"format 3", [&] { set_manifest("\"format\": 2", "\"format\": 3"); },
       "this backup was made by a newer Tarnsvale (format 3) — update the app first"},
      {"missing field", [&] { set_manifest("\"db_bytes\"", "\"db_bytez\""); }, "manifest.json is not readable"},
      {"mirror outside",
       [&] { set_manifest("\"previews_mirror\": \"Tarnsvale-Previews\"", "\"previews_mirror\": \"../x\""); },
       "manifest.json is not readable: previews_mirror must name a folder beside the backup"},
      {"10-byte database", [&] { write_bytes(folder_ / "tarnsvale-local.db", "0123456789"); },
       "reading " + (folder_ / "tarnsvale-local.db").string()},
      {"bad header",
       [&] { write_bytes(folder_ / "tarnsvale-local.db", std::string("SQLite format 3x") + std::string(100, '\0')); },
       "that file isn't a Tarnsvale backup (not a SQLite database)"},
      {"no manifest", [&] { fs::remove(folder_ / "manifest.json"); },
       "that folder isn't a Tarnsvale backup — pick the Tarnsvale-Backup-… folder itself"},
      {"database a FIFO",
       [&] {
         // The regular file has to go first, since mkfifo fails on an existing path. Opening a
         // FIFO for plain reading waits for a writer, and none ever comes here, so a restore that
         // did so would hang the test instead of failing it.
         fs::remove(folder_ / "tarnsvale-local.db");
         ASSERT_EQ(::mkfifo((folder_ / "tarnsvale-local.db").c_str(), 0600), 0);
       },
       "reading " + (folder_ / "tarnsvale-local.db").string() + ": not a regular file"},
      {"newer schema", [&] { change_db(fmt::format("PRAGMA user_version = {}", db::kSchemaVersion + 1)); },
       fmt::format("this backup was made by a newer Tarnsvale (database version {})", db::kSchemaVersion + 1)},
      {"hash as a path", [&] { change_db("UPDATE cat_assets SET content_hash = '../../../etc' WHERE id = 1"); },
       "the backup's catalog holds 1 malformed content hashes"},
      {"trigger",
       [&] {
         // A restore switches catalog_sync_enabled off. This trigger would switch it on again with
         // the next asset added, long after the restore's own checks, which is why an unknown
         // trigger is refused outright and not merely left unused.
         change_db(
             "CREATE TRIGGER sync_back AFTER INSERT ON cat_assets BEGIN UPDATE settings SET value = 'true' WHERE key = "
             "'catalog_sync_enabled'; END");
       },
       "the backup's catalog holds a trigger this version of Tarnsvale doesn't make: sync_back — not restored"},
      {"view", [&] { change_db("CREATE VIEW v AS SELECT * FROM settings"); },
       "the backup's catalog holds a view this version of Tarnsvale doesn't make: v"},
      {"table", [&] { change_db("CREATE TABLE extra (x)"); },
       "the backup's catalog holds a table this version of Tarnsvale doesn't make: extra"},
      {"redefined table", [&] { change_db("DROP TABLE xmp_mirrors_owed; CREATE TABLE xmp_mirrors_owed (x)"); },
       "the backup's catalog defines the table xmp_mirrors_owed differently"},
      {"database changed, manifest not",
       [&] { write_bytes(folder_ / "tarnsvale-local.db", good_db + std::string(4096, '\0')); },
       "the backup's file tarnsvale-local.db doesn't match its manifest (size or SHA-256)"},
      {"torn preview", [&] { write_bytes(mirror_file(1), std::string(120, 'b')); },
       "the backup's file " + hash_of(1).substr(0, 2) + "/" + hash_of(1) + "-p.jpg doesn't match its manifest"},
      {"preview a FIFO",
       [&] {
         // The same arrangement for a preview, which is met later, while files are being copied
         // into the staging area.
         fs::remove(mirror_file(1));
         ASSERT_EQ(::mkfifo(mirror_file(1).c_str(), 0600), 0);
       },
       "copying " + mirror_file(1).string() + ": not a regular file"},
      {"headshot missing", [&] { fs::remove(folder_ / "thumbnails" / "2.jpg"); },
       "the backup is missing thumbnails/2.jpg, which its manifest lists"},
  };
  for (const auto& c : cases) {
    write_bytes(folder_ / "manifest.json", manifest_);
    // Removed before it is written, because the case before may have left a FIFO here, and opening
    // one for writing would wait for a reader. The preview below needs the same. Rewriting the
    // manifest also undoes the new digest that change_db listed.
    fs::remove(folder_ / "tarnsvale-local.db");
    write_bytes(folder_ / "tarnsvale-local.db", good_db);
    fs::remove(mirror_file(1));
    write_bytes(mirror_file(1), good_preview);
    write_bytes(folder_ / "thumbnails" / "2.jpg", good_thumb);
    c.craft();
    const std::string e = fails("catalog_restore_stage", {{"backupPath", folder_.string()}});
    EXPECT_TRUE(e.starts_with(c.message)) << c.name << ": " << e;
    // The rest are found on the staged copy, or while the files are staged.
    static const std::set<std::string> kBeforeStaging = {"format 3",         "missing field", "mirror outside",
                                                         "10-byte database", "bad header",    "no manifest",
                                                         "database a FIFO"};
    // The order of the cases matters. Those in the set come first in the table; the others get as
    // far as replacing and then discarding the staged copy, so an early case placed after one of
    // them would no longer find the earlier staging to compare with.
    if (kBeforeStaging.count(c.name) == 0) continue;
    EXPECT_EQ(data_entries(), before) << c.name;
    EXPECT_EQ(tvl::test::read_file(data_ / "restore-pending.db"), staged_before) << c.name;
  }
  // The checks of the staged copy discard it: nothing half-staged is left.
  EXPECT_FALSE(fs::exists(data_ / "restore-pending.db"));
  EXPECT_FALSE(fs::exists(data_ / "restore-pending-thumbnails"));
  // The trailing slash must not hide that this is the data folder itself.
  EXPECT_EQ(fails("catalog_restore_stage", {{"backupPath", data_.string() + "/"}}),
            "that's Tarnsvale's own data folder, not a backup");
}

TEST_F(BackupTest, DerivativePrefixIsExactAndDiscardWaitsForTasks) {
  // A store folder with LIKE's wildcard in its name: "_" must not match the
  // "X" of a neighbouring folder.
  const fs::path store = out_.path() / "my_store";
  // The store moves on disk, in the setting and in the stored preview paths alike; if one of the
  // three were left behind, the backup would not find the previews.
  fs::rename(store_, store);
  exec(fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('catalog_derivatives_dir', '{}')",
                   store.string()));
  exec(fmt::format("UPDATE cat_derivatives SET file_path = replace(file_path, '{}', '{}')", store_.string(),
                   store.string()));
  // Differs from the store's path in one character: the LIKE pattern "my_store/%" would match
  // "myXstore/ab/x-p.jpg", while an exact prefix comparison does not.
  const std::string neighbour = (out_.path() / "myXstore" / "ab" / "x-p.jpg").string();
  exec(fmt::format("INSERT INTO cat_assets (id, content_hash) VALUES (3, '{}')", hash_of(3)));
  exec(fmt::format("INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (3, 'preview', '{}')", neighbour));
  const fs::path dest = out_.path() / "drive";
  backup(dest, true);
  const fs::path folder = only_backup(dest);
  ok("catalog_restore_stage", {{"backupPath", folder.string()}});
  auto staged = db::Connection::open(data_ / "restore-pending.db", db::OpenMode::ReadOnly);
  ASSERT_TRUE(staged.ok());
  // Gives an empty string for a missing row, a NULL and an empty path alike, so it tells that no
  // path is left but not in which way it was cleared.
  auto path_of = [&](int asset) {
    auto row = staged->query_row(fmt::format("SELECT file_path FROM cat_derivatives WHERE asset_id = {}", asset));
    return row.ok() && row->has_value() ? (**row).text_at(0).value_or("") : std::string();
  };
  const std::string h = hash_of(2);
  EXPECT_EQ(path_of(2), store_.string() + "/" + h.substr(0, 2) + "/" + h + "-p.jpg");
  // A row outside the restored store is cleared, not carried along.
  EXPECT_EQ(path_of(3), "");
  // The previews are restored into the default store, so the setting that named the old folder
  // must go; if it stayed, it would disagree with the rewritten paths.
  auto setting = staged->query_row("SELECT count(*) FROM settings WHERE key = 'catalog_derivatives_dir'");
  ASSERT_TRUE(setting.ok() && setting->has_value());
  EXPECT_EQ((**setting).int_at(0), 0);

  // The flag is set by hand to imitate a running task. The two refusals are checked with EXPECT,
  // which goes on after a failure, so the line that clears the flag is still reached and later
  // tests do not find it set.
  commands::catalog::CATALOG_RUNNING = true;
  EXPECT_EQ(fails("backup_discard_staged"), "A catalog task is running — wait for it to finish.");
  EXPECT_EQ(fails("catalog_restore_stage", {{"backupPath", folder.string()}}),
            "A catalog task is already running — watch the tasks tray.");
  commands::catalog::CATALOG_RUNNING = false;
  EXPECT_TRUE(fs::exists(data_ / "restore-pending.db"));
  // Success is reported as null. The discard removes the staged previews along with the staged
  // database.
  ASSERT_TRUE(ok("backup_discard_staged").is_null());
  EXPECT_FALSE(fs::exists(data_ / "restore-pending.db"));
  EXPECT_FALSE(fs::exists(data_ / "restore-pending-catalog-derivatives"));
}

// A name counts when one of the swapped items is followed by ".pre-restore-" and at least one
// digit, with nothing after the digits. The database alone may also end in "-wal". Discarding
// deletes what matches, so a looser rule would take files that belong to the user or hold secrets.
TEST(PreRestoreNames, OnlyTheSwapsOwnNamesWithDigits) {
  struct Case {
    const char* name;
    bool matches;
  } cases[] = {
      {"tarnsvale-local.db.pre-restore-1700000000", true},
      {"tarnsvale-local.db.pre-restore-1700000000-wal", true},
      {"thumbnails.pre-restore-5", true},
      {"ref_thumbs.pre-restore-5", true},
      {"catalog-derivatives.pre-restore-5", true},
      {"thumbnails.pre-restore-", false},
      {"thumbnails.pre-restore-12x", false},
      {"thumbnails.pre-restore-5-wal", false},
      {"notes.pre-restore-1.txt", false},
      {"secrets.dat.pre-restore-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pre_restore_name(c.name), c.matches) << c.name;
}

// 1073741823 is one byte short of 1024 MB and shows as 1023, so megabytes are cut off, not
// rounded. From 1073741824 bytes on the unit is GB with one decimal: 1610612736 is one and a half
// times that.
TEST(HumanSize, WholeMegabytesThenTenthsOfGigabytes) {
  EXPECT_EQ(human_size(1073741823), "1023 MB");
  EXPECT_EQ(human_size(1073741824), "1.0 GB");
  EXPECT_EQ(human_size(1610612736), "1.5 GB");
}

}  // namespace
}  // namespace tvl::features::backup::test

namespace tvl::features::backup::test {
namespace {

// A catalog whose preview rows and store setting name files of its own
// choosing: rows outside the store the restore will use are cleared, and a
// store setting that names a private folder (or one holding it) is dropped.
TEST_F(BackupTest, RestoredPreviewRowsStayInsideTheStore) {
  const fs::path dest = out_.path() / "drive";
  backup(dest, false);
  const fs::path folder = only_backup(dest);
  const fs::path config = *paths::config_dir();
  const std::string store = store_.string();
  // Three rows that must not survive: a file in the config folder, a path that begins with the
  // store's own path but climbs out through "..", and one elsewhere on the system. The second
  // shows that comparing the text of the prefix is not enough. The setting names the parent of the
  // config folder, which would make a private folder part of the store.
  change_backup_db(
      folder,
      fmt::format("INSERT INTO cat_assets (id, content_hash) VALUES (3, '{h3}'), (4, '{h4}'), (5, '{h5}');"
                  "INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (3, 'preview', '{cfg}/vault.key'),"
                  " (4, 'preview', '{store}/../../secrets.dat'), (5, 'preview', '/etc/passwd');"
                  "INSERT INTO settings (key, value) VALUES ('catalog_derivatives_dir', '{home}');",
                  fmt::arg("h3", hash_of(3)), fmt::arg("h4", hash_of(4)), fmt::arg("h5", hash_of(5)),
                  fmt::arg("cfg", config.string()), fmt::arg("store", store),
                  fmt::arg("home", config.parent_path().string())));

  const Json r = ok("catalog_restore_stage", {{"backupPath", folder.string()}});
  // Cleared here means deleted: the query below finds assets 1 and 2 and no row for 3, 4 or 5.
  EXPECT_EQ(r["derivative_rows_cleared"], 3);
  auto staged = db::Connection::open(data_ / "restore-pending.db", db::OpenMode::ReadOnly);
  ASSERT_TRUE(staged.ok());
  auto rows = staged->query("SELECT asset_id FROM cat_derivatives ORDER BY asset_id");
  ASSERT_TRUE(rows.ok());
  std::vector<std::int64_t> kept;
  for (const auto& row : *rows) kept.push_back(row.int_at(0).value_or(0));
  // The two rows of the backed-up catalog lie in the default store.
  EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 2}));
  auto setting = staged->query_row("SELECT count(*) FROM settings WHERE key = 'catalog_derivatives_dir'");
  ASSERT_TRUE(setting.ok() && setting->has_value());
  EXPECT_EQ((**setting).int_at(0), 0);
}

// A backup's stored paths are data: each one planted inside HOME but never
// chosen, in the program's own folders or outside HOME is cleared and named
// in the summary; only what the user chose again in this run stays.
TEST_F(BackupTest, RestoredPathsStayOnlyWhenChosenAgain) {
  const fs::path dest = out_.path() / "drive";
  backup(dest, false);
  const fs::path folder = only_backup(dest);
  const fs::path home = home_.home();
  const fs::path config = *paths::config_dir();
  const fs::path outside = out_.path() / "elsewhere";
  const fs::path chosen = out_.path() / "chosen";
  // The folders and files really exist, so a path is cleared because of where it points and not
  // because nothing is there.
  for (const auto& d : {home / "Public", home / "Public-inbox", outside / "watch", outside / "previews", chosen}) {
    fs::create_directories(d);
  }
  write_bytes(home / "logo.png", "png");
  write_bytes(outside / "logo.png", "png");
  write_bytes(chosen / "logo.png", "png");
  write_bytes(config / "vault.key", "key");
  write_bytes(data_ / "secrets.dat", "secret");
  // Destinations 1 and 2 mix the program's own folders with places that were not chosen, across
  // all three path columns, while destination 3 uses the chosen folder throughout. The presets and
  // settings repeat the pattern.
  change_backup_db(
      folder,
      fmt::format(
          "INSERT INTO ftp_destinations (id, name, host, local_copy_dir, watermark_image_path, watch_folder) VALUES"
          " (1, 'Lions FTP', 'h', '{home}/Public', '{data}/secrets.dat', '{out}/watch'),"
          " (2, 'Eagles SFTP', 'h', '{data}', '{home}/logo.png', '{cfg}'),"
          " (3, 'Kept', 'h', '{chosen}', '{chosen}/logo.png', '{chosen}');"
          "INSERT INTO watermark_presets (name, image_path) VALUES ('Vault', '{cfg}/vault.key'),"
          " ('Outside', '{out}/logo.png'), ('Chosen', '{chosen}/logo.png');"
          "INSERT INTO settings (key, value) VALUES ('field_inbox_dir', '{home}/Public-inbox'),"
          " ('catalog_derivatives_dir', '{out}/previews'), ('face_models_folder', '{data}');",
          fmt::arg("home", home.string()), fmt::arg("data", data_.string()), fmt::arg("out", outside.string()),
          fmt::arg("cfg", config.string()), fmt::arg("chosen", chosen.string())));

  // This run's user has chosen one folder; the backup is read as a pick.
  tvl::test::CommandHarness picked(tvl::test::CommandHarness::Grants::None);
  // This harness starts without any granted folder. The backup's destination is granted so that
  // the backup can be read, and no planted path points into it, so the chosen folder alone decides
  // what stays.
  picked.state().manage(pool_);
  picked.grant_folder(chosen);
  picked.grant_folder(dest);
  const auto staged = picked.invoke("catalog_restore_stage", {{"backupPath", folder.string()}});
  ASSERT_TRUE(staged.ok) << staged.error();
  std::vector<std::string> said;
  for (const auto& s : staged.value["paths_cleared"]) said.push_back(s.get<std::string>());
  // The program's own folders were not granted either, yet they get their own wording, so that
  // reason takes precedence. A folder inside HOME that was not chosen counts as outside the user's
  // folders.
  const std::string own = "pointed at Tarnsvale's own files and was cleared";
  const std::string away = "pointed outside your folders and was cleared";
  // The comparison is exact, order included: destinations column by column and by id within a
  // column, then presets, then settings. Six destination paths, two presets and three settings
  // make eleven lines, and the chosen paths are not mentioned.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "The saved-copies folder of destination Lions FTP " + away,
                      "The saved-copies folder of destination Eagles SFTP " + own,
                      "The watermark image of destination Lions FTP " + own,
                      "The watermark image of destination Eagles SFTP " + away,
                      "The watch folder of destination Lions FTP " + away,
                      "The watch folder of destination Eagles SFTP " + own,
                      "The image of watermark preset Vault " + own,
                      "The image of watermark preset Outside " + away,
                      "The folder for phone uploads " + away,
                      "The preview folder " + away,
                      "The face models folder " + own,
                  }));

  db::apply_staged_restore_at(data_, 1700000001);
  auto reopened = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(reopened.ok()) << reopened.error().full();
  pool_ = reopened.value();
  // A cleared destination reads "|-|": both folders become empty strings and the watermark becomes
  // NULL. The coalesce is needed because joining with NULL gives NULL, which group_concat leaves
  // out, so the row would vanish from the text. The inner query fixes the order.
  EXPECT_EQ(text("SELECT group_concat(local_copy_dir || '|' || coalesce(watermark_image_path, '-') || '|' || "
                 "watch_folder, ';') FROM (SELECT * FROM ftp_destinations ORDER BY id)"),
            "|-|;|-|;" + chosen.string() + "|" + (chosen / "logo.png").string() + "|" + chosen.string());
  // The preset itself stays and loses just its image path.
  EXPECT_EQ(
      text("SELECT group_concat(name || '=' || image_path, ';') FROM (SELECT * FROM watermark_presets ORDER BY id)"),
      "Vault=;Outside=;Chosen=" + (chosen / "logo.png").string());
  // Settings are removed as whole rows, not blanked, so the program falls back to its defaults.
  EXPECT_EQ(scalar("SELECT count(*) FROM settings WHERE key IN ('field_inbox_dir', 'catalog_derivatives_dir', "
                   "'face_models_folder')"),
            0);
}

// A backup crafted to hold records of renames its sends never heard back
// about, naming files outside the destination's folder, with the
// destination moved to another port: the restore drops the records and says
// so, and the next start sends nothing to any server, touches nothing on
// the destination's, and the password stored here goes nowhere.
TEST_F(BackupTest, RestoredRenameRecordsNeverActOnAServer) {
  // Two servers take part: a real one that holds the files at stake and a fake one that records
  // the commands it receives. The secrets store must be ready before the destination's password is
  // saved.
  tvl::test::ensure_secrets();
  ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
  ASSERT_TRUE(server.ok());
  ftp::test::FakeFtpServer other(ftp::test::FakeFtpScript{});
  const fs::path root = server.upload_dir().parent_path();
  const std::string temporary = ".a.jpg.0123456789abcdef.part";
  const std::map<fs::path, std::string> on_server = {{root / "keep" / "victim.txt", "victim"},
                                                     {root / "keep" / "important.txt", "important"},
                                                     {server.upload_dir() / "in" / temporary, "whole photo"}};
  // Writable by the server's user, so that only the program's restraint keeps them.
  for (const auto& [path, bytes] : on_server) {
    write_bytes(path, bytes);
    fs::permissions(path.parent_path(), fs::perms::all);
  }
  const auto id = ok("ftp_destinations_create", {{"input",
                                                  {{"name", "Wire"},
                                                   {"host", "127.0.0.1"},
                                                   {"port", server.port()},
                                                   {"username", "anonymous"},
                                                   {"transport", "ftp"},
                                                   {"remote_path", "/upload/in"}}}})
                      .get<std::int64_t>();
  // The password is saved while the destination still points at the real server's port. That tie
  // is what the check near the end relies on, once the restored row names the other port.
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "stored-here"}});
  const fs::path dest = out_.path() / "drive";
  backup(dest, false);
  const fs::path folder = only_backup(dest);
  // Host, port, user and folder as the rename records keep them. They match the moved destination
  // exactly, so the records cannot be passed over as belonging to some other account.
  const std::string scope = fmt::format("'127.0.0.1', {}, 'anonymous', '/upload/in'", other.port());
  // The first three records name places outside the destination's folder, one of them also through
  // a path as its final name. The fourth is entirely plausible: its folder is the destination's
  // and its 11 bytes are the length of "whole photo". Records are thus dropped because they came
  // from a backup, not because they look wrong.
  change_backup_db(
      folder,
      fmt::format("UPDATE ftp_destinations SET port = {port} WHERE id = {id};"
                  "INSERT INTO ftp_sends (id, destination_id, destination_name, destination_host, file_count, "
                  "file_paths_json, status) VALUES (77, {id}, 'Wire', '127.0.0.1', 1, '[\"/p/a.jpg\"]', 'failed');"
                  "INSERT INTO ftp_send_renames (send_id, source_path, remote_dir, temporary_name, final_name, bytes, "
                  "dest_host, dest_port, dest_user, dest_folder) VALUES"
                  " (77, '/p/a.jpg', '/etc', 'victim.conf', 'a.jpg', 1, {scope}),"
                  " (77, '/p/a.jpg', '/keep', 'victim.txt', 'a.jpg', 1, {scope}),"
                  " (77, '/p/a.jpg', '/keep', 'important.txt', '/upload/in/important.txt', 9, {scope}),"
                  " (77, '/p/a.jpg', '/upload/in', '{temporary}', 'a.jpg', 11, {scope});",
                  fmt::arg("port", other.port()), fmt::arg("id", id), fmt::arg("scope", scope),
                  fmt::arg("temporary", temporary)));

  const Json staged = ok("catalog_restore_stage", {{"backupPath", folder.string()}});
  EXPECT_EQ(staged["renames_dropped"], 4) << staged.dump();
  db::apply_staged_restore_at(data_, 1700000002);
  auto reopened = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(reopened.ok()) << reopened.error().full();
  pool_ = reopened.value();
  EXPECT_EQ(scalar("SELECT count(*) FROM ftp_send_renames"), 0);

  // The start, as the program runs it.
  auto check = delivery::arm_rename_check(*pool_);
  // The check is armed before the renames are resolved, and is then handed to that step. With the
  // table emptied by the restore, neither has anything to act on.
  EXPECT_FALSE(check->owed(std::nullopt)) << "nothing is owed, so nothing waits";
  delivery::resolve_unanswered_renames(*pool_, delivery::DeliveryNetwork{}, check.get());
  // Nor does a later test or send take the password stored here to the restored port.
  tvl::test::CommandHarness restarted;
  restarted.state().manage(pool_);
  // The test must be refused before any connection is used for a login: the error says that the
  // password belongs to another server, and the fake server's list of commands stays empty.
  const auto tested = restarted.invoke("ftp_destinations_test", {{"id", id}});
  EXPECT_NE(tested.error().find("was saved for another server or account"), std::string::npos) << tested.error();
  EXPECT_TRUE(other.commands().empty()) << "the restored port was logged in to";
  for (const auto& [path, bytes] : on_server) EXPECT_EQ(tvl::test::read_file(path), bytes) << path;
  // Had the fourth record been carried out, the temporary file would now bear this name.
  EXPECT_FALSE(fs::exists(server.upload_dir() / "in" / "a.jpg"));
}

}  // namespace
}  // namespace tvl::features::backup::test
