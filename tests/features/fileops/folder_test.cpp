// Folder moves and renames on real folders with a real database: every
// path-keyed column and folder-keyed setting follows, siblings with the same
// leading letters do not, delivered files leave breadcrumbs, an injected
// failure rolls the whole re-key back and sends the folder back.
#include <gtest/gtest.h>

#include <fstream>

#include "db/settings.h"
#include "features/fileops/fileops_fixture.h"
#include "features/fileops/folder_ops.h"
#include "features/fileops/folder_rekey.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

// Runs folder operations on a real folder, Game1, and compares the database before and after.
// seed() puts rows for that folder and for its neighbour Game10 into the tables that store paths,
// and keyed_under() counts how many lie at or under a given folder. A correct move brings the old
// folder's count to zero, gives the new one the former total and leaves the neighbour's unchanged.
// The paths are kept as strings because they are compared with stored text.
class Folders : public test::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    game_ = (dir_.path() / "Shoots" / "Game1").string();
    archive_ = (dir_.path() / "Archive").string();
    fs::create_directories(game_);
    fs::create_directories(archive_);
    test::write(fs::path(game_) / "a.jpg");
  }
  // The hook is not tied to a pool or a fixture, and the lambdas set in tests capture local
  // variables by reference. Left in place, it would outlive those variables and disturb the next
  // test.
  void TearDown() override { set_rekey_fault_hook(nullptr); }

  // A setting that does not exist and a read that failed both come back as an empty string.
  std::string setting(const std::string& key) {
    auto r = pool_->write([&](db::Connection& c) { return db::read_setting(c, key); });
    return r.ok() && *r ? **r : "";
  }

  // One row under the folder, one keyed by the folder itself where the
  // column holds folders, and one in the sibling Game10, in every column.
  void seed(const std::string& folder) {
    const std::string file = folder + "/a.jpg";
    // Appending "0" turns Game1 into Game10, which begins with the same text. A re-key that
    // matched on the bare prefix would wrongly take these rows along.
    const std::string sibling = folder + "0/a.jpg";
    for (const auto& path : {file, sibling}) {
      exec("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)", {path});
      exec("INSERT INTO photo_focus (file_path) VALUES (?1)", {path});
      exec("INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 0, 0)", {path});
      exec("INSERT INTO photo_crops (file_path) VALUES (?1)", {path});
      exec("INSERT INTO photo_adjustments (file_path) VALUES (?1)", {path});
      exec("INSERT INTO photo_iptc_tags (file_path, tag_kind) VALUES (?1, 'person')", {path});
      exec("INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('k', ?1)", {path});
      exec("INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) VALUES (?1, 0, 'm', 's')",
           {path});
      exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", {path});
      // The path also serves as the name, which keeps the two presets apart. The jobs below use
      // their folder as external_id in the same way.
      exec("INSERT INTO watermark_presets (name, image_path) VALUES (?1, ?1)", {path});
    }
    for (const auto& dir : {folder, folder + "0"}) {
      exec("INSERT INTO jobs (external_id, name, organization_id, source_folder) VALUES (?1, 'j', 1, ?1)", {dir});
      exec("INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES (?1, 1)", {dir});
      exec("INSERT INTO folder_template_defaults (folder_path, template_id) VALUES (?1, 1)", {dir});
      exec("INSERT INTO photo_index_roots (root_path) VALUES (?1)", {dir});
      // One row fills three keyed columns: the folder itself in two of them and an image inside it
      // in the third.
      exec(
          "INSERT INTO ftp_destinations (name, host, local_copy_dir, watch_folder, watermark_image_path) "
          "VALUES ('d', 'h', ?1, ?1, ?2)",
          {dir, dir + "/mark.png"});
      exec("INSERT INTO ftp_sends (destination_name, destination_host, local_copy_dir) VALUES ('d', 'h', ?1)", {dir});
    }
    // Holds one delivered and one failed photo, so a move should leave a breadcrumb for a.jpg and
    // none for b.jpg.
    exec(
        "INSERT INTO ftp_sends (destination_name, destination_host, success_count, outcomes_json) VALUES "
        "('d', 'h', 1, ?1)",
        {Json::array({{{"source_path", file}, {"ok", true}}, {{"source_path", folder + "/b.jpg"}, {"ok", false}}})
             .dump()});
    exec("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('path:/', 'Internal Disk', '/')");
    // The volume is mounted at "/", so the relative path is the absolute one without its leading
    // slash. A plain comparison with the folder's path would not find this row.
    exec("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (1, 1, ?1, 'a.jpg')",
         {file.substr(1)});
    // The values 1, 2 and 3 mark the folder, a subfolder and the neighbour, so a test can tell
    // which entry ended up under which key.
    const Json map = {{folder, 1}, {folder + "/sub", 2}, {folder + "0", 3}};
    for (auto key : kFolderKeyedSettings)
      exec("INSERT INTO settings (key, value) VALUES (?1, ?2)", {key.key, map.dump()});
  }

  // Rows keyed at or under `folder` in each column, summed.
  std::int64_t keyed_under(const std::string& folder) {
    std::int64_t n = 0;
    // Finds everything below the folder by a text range, using that "0" directly follows "/" in
    // ASCII. For /x/Game1 the range runs from "/x/Game1/" up to but not including "/x/Game10":
    // /x/Game1/a.jpg is inside, /x/Game10/a.jpg is not. The folder's own row needs the separate
    // equality test. Table and column names are formatted in because SQL parameters can only stand
    // for values.
    for (const auto& col : kFolderKeyedColumns) {
      n += count(
          fmt::format("SELECT COUNT(*) FROM {0} WHERE {1} = ?1 OR ({1} >= ?2 AND {1} < ?3)", col.table, col.column),
          {folder, folder + "/", folder + "0"});
    }
    return n;
  }

  std::string game_, archive_;
};

TEST_F(Folders, EveryKeyedColumnFollowsAMovedFolderAndSiblingsStay) {
  seed(game_);
  // Counts ten rows from the file loop of seed() and eight columns from its folder loop, where the
  // upload destination alone accounts for three. A newly keyed column needs a row in seed() and a
  // change to this total.
  const auto before = keyed_under(game_);
  // Ten file columns and eight folder columns (plus the two images).
  EXPECT_EQ(before, 18);
  // Game1 and Game1-1 are both taken in the archive, so the moved folder must count on to Game1-2
  // and must not merge into either.
  fs::create_directories(fs::path(archive_) / "Game1");
  fs::create_directories(fs::path(archive_) / "Game1-1");
  auto moved = folder_move(*pool_, game_, archive_);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  const std::string dest = archive_ + "/Game1-2";
  EXPECT_EQ(*moved, dest);
  EXPECT_TRUE(fs::exists(fs::path(dest) / "a.jpg"));
  // Both halves matter: zero under the old folder shows nothing stayed, and the same total under
  // the new one shows nothing was lost.
  EXPECT_EQ(keyed_under(game_), 0);
  EXPECT_EQ(keyed_under(dest), before);
  EXPECT_EQ(keyed_under(game_ + "0"), before);  // Game10 is another folder
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE source_folder = ?1", {dest}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE rel_path = ?1", {(dest + "/a.jpg").substr(1)}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1 AND new_path = ?2",
                  {game_ + "/a.jpg", dest + "/a.jpg"}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames"), 1);  // b.jpg was not delivered
  for (auto key : kFolderKeyedSettings) {
    const Json map = Json::parse(setting(std::string(key.key)));
    EXPECT_EQ(map, Json({{dest, 1}, {dest + "/sub", 2}, {game_ + "0", 3}})) << key.key;
  }
}

// A photo a running send delivered (its outcome still a row of its own)
// leaves its breadcrumb when its folder moves, as a settled send's does.
TEST_F(Folders, APhotoARunningSendDeliveredFollowsAMovedFolder) {
  test::write(fs::path(game_) / "c.jpg");
  exec("INSERT INTO ftp_sends (id, destination_name, destination_host, status) VALUES (4, 'd', 'h', 'running')");
  // The outcome sits in its own table, while the send's row carries no outcome list, so a re-key
  // that read only that list would leave no breadcrumb.
  exec("INSERT INTO ftp_send_outcomes (send_id, outcome_json) VALUES (4, ?1)",
       {Json({{"source_path", game_ + "/c.jpg"}, {"ok", true}}).dump()});
  auto moved = folder_move(*pool_, game_, archive_);
  ASSERT_TRUE(moved.ok()) << moved.error().full();
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1 AND new_path = ?2",
                  {game_ + "/c.jpg", *moved + "/c.jpg"}),
            1);
}

TEST_F(Folders, AFailingStatementRollsEverythingBackAndTheFolderReturns) {
  seed(game_);
  const auto before = keyed_under(game_);
  int calls = 0;
  // Returning true makes the statement fail, returning false lets it run. Only the job_photos
  // update is hit, so the other updates run normally and must be undone if they came first.
  set_rekey_fault_hook([&](std::string_view sql) {
    if (sql.find("UPDATE job_photos") == std::string_view::npos) return false;
    ++calls;
    return true;
  });
  auto moved = folder_rename(*pool_, game_, "Game 1");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(calls, 2);  // tried, then retried once
  EXPECT_NE(moved.error().message().find("could not follow"), std::string::npos) << moved.error().message();
  EXPECT_TRUE(fs::exists(fs::path(game_) / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Shoots" / "Game 1"));
  // The full count under the old path shows that no column was left pointing to the new name.
  EXPECT_EQ(keyed_under(game_), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames"), 0);
  EXPECT_EQ(Json::parse(setting("iptc_folder_templates")).count(game_), 1u);

  // A failure on the first try only: the retry carries everything.
  calls = 0;
  // The counter is raised only for statements that match, since && stops at the first false. The
  // first jobs update makes it 1 and fails; on the retry it is 2 and passes. "UPDATE jobs" does
  // not match the job_photos update.
  set_rekey_fault_hook(
      [&](std::string_view sql) { return sql.find("UPDATE jobs") != std::string_view::npos && ++calls == 1; });
  // The same target name works now, which also shows that the failed attempt left nothing behind
  // under it. The outer spaces are trimmed, the inner one stays.
  auto renamed = folder_rename(*pool_, game_, "  Game 1  ");
  ASSERT_TRUE(renamed.ok()) << renamed.error().full();
  EXPECT_EQ(*renamed, (dir_.path() / "Shoots" / "Game 1").string());
  EXPECT_EQ(keyed_under(*renamed), before);
}

TEST_F(Folders, ChecksAndKeysRefuseWhatTheyMust) {
  // The refusals run on one folder in sequence, and each must leave it in place for the next.
  // Moving into the present parent is refused instead of producing a numbered copy of the name.
  EXPECT_EQ(folder_move(*pool_, game_, (dir_.path() / "Shoots").string()).error().message(), "already in that folder");
  fs::create_directories(fs::path(game_) / "Sub");
  EXPECT_EQ(folder_move(*pool_, game_, game_ + "/Sub").error().message(),
            "can't move a folder into itself or a subfolder of itself");
  EXPECT_EQ(folder_move(*pool_, game_ + "/a.jpg", archive_).error().message(), "not a directory: " + game_ + "/a.jpg");
  EXPECT_EQ(folder_rename(*pool_, game_, "a/b").error().message(), "folder name cannot contain slashes");
  EXPECT_EQ(folder_rename(*pool_, game_, "..").error().message(), "folder name cannot be '.' or '..'");
  EXPECT_EQ(folder_rename(*pool_, game_, "  ").error().message(), "new name is required");
  // The folder's own current name counts as taken, so renaming to the same name is an error and
  // not a silent success.
  EXPECT_EQ(folder_rename(*pool_, game_, "Game1").error().message(),
            "a file or folder named Game1 already exists here");
  EXPECT_EQ(folder_create(game_, "a.jpg").error().message(), "a file or folder named a.jpg already exists here");
  EXPECT_EQ(folder_create(game_ + "/none", "x").error().message(), "parent is not a directory: " + game_ + "/none");
  EXPECT_EQ(folder_create(game_, " New ").value_or(""), game_ + "/New");
  // A root has no key: everything on the disk or drive lies below it, so re-keying one would touch
  // every path there.
  for (auto root : {"/", "", "//", "D:\\", "D:"}) EXPECT_FALSE(folder_key(root).ok()) << root;
  EXPECT_EQ(folder_key("D:\\Shoots\\Game1\\").value_or(""), "D:\\Shoots\\Game1");
  EXPECT_FALSE(rekey_folder(*pool_, "/a/b", "/a/b/c").ok());
  // A folder with no rows is a normal success with its own report text.
  auto report = rekey_folder(*pool_, "/nothing/here", "/nothing/there");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->text(), "nothing was keyed under it");
}

TEST_F(Folders, BackslashPathsAndNonAsciiNamesFollowByCharacters) {
  // The accented letter is one character but two bytes, so this key has 8 characters and 9 bytes.
  // Cutting the old prefix by its byte count in text measured in characters would also swallow the
  // separator after it.
  const std::string old_key = "D:\\Sk\xC3\xB6ne";
  // The rows differ in one thing each: a backslash after the key, a slash after it, and the key in
  // lower case.
  exec("INSERT INTO photo_ratings (file_path) VALUES (?1), (?2), (?3)",
       {old_key + "\\a.jpg", old_key + "/b.jpg", "d:\\sk\xC3\xB6ne\\c.jpg"});
  // The trailing backslash on the old key must be dropped before matching, or the row that
  // continues with a slash would not be found.
  auto report = rekey_folder(*pool_, old_key + "\\", "E:\\\xC3\x85r");
  ASSERT_TRUE(report.ok()) << report.error().full();
  // Each row keeps the separator it had; only the folder part is replaced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path IN (?1, ?2)",
                  {"E:\\\xC3\x85r\\a.jpg", "E:\\\xC3\x85r/b.jpg"}),
            2);
  // Matching respects case, so the lower-case path is a different folder and stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = ?1", {"d:\\sk\xC3\xB6ne\\c.jpg"}), 1);
  // The report names only the column that changed, with its 2 rows, but gives the breadcrumb count
  // even when it is 0.
  EXPECT_EQ(report->text(), "photo_ratings.file_path 2; sent-history breadcrumbs 0");
}

}  // namespace
}  // namespace tvl::features::fileops
