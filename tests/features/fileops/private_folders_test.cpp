// Moving, renaming or trashing a folder takes everything inside it along, so
// the folders above the program's own ($HOME, ~/.local, ~/.config,
// ~/.local/state) are refused like the private folders themselves, through
// every command that moves, renames or trashes, and under another name (a
// link). Each refusal leaves every file of the home folder byte- and
// mode-identical; a folder beside the private ones still moves.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/pool.h"
#include "features/fileops/fileops_fixture.h"
#include "platform/private_paths.h"
#include "support/private_home.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

class PrivateFolderMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(db_dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    harness_.state().manage(pool.value());
    picked_ = outside_.path() / "picked";
    fs::create_directories(picked_);
    fs::create_directory_symlink(home_.home(), picked_ / "home-link");
    test::write(home_.home() / ".local" / "share" / "OtherApp" / "notes.txt", "notes");
  }

  tvl::test::PrivateHome home_;
  tvl::test::TempDir outside_;
  tvl::test::TempDir db_dir_;
  fs::path picked_;
  tvl::test::CommandHarness harness_;
};

TEST_F(PrivateFolderMoves, FoldersThatHoldTheProgramsOwnAreRefused) {
  const fs::path home = home_.home();
  const auto before = tvl::test::snapshot_tree(home);
  const std::string picked = picked_.string();
  struct Case {
    const char* label;
    const char* cmd;
    Json args;
  } cases[] = {
      {"move ~/.config", "folder_move", {{"path", (home / ".config").string()}, {"destParent", picked}}},
      {"move ~/.local", "folder_move", {{"path", (home / ".local").string()}, {"destParent", picked}}},
      {"move the home folder", "folder_move", {{"path", home.string()}, {"destParent", picked}}},
      {"rename ~/.local", "folder_rename", {{"path", (home / ".local").string()}, {"newName", "old-local"}}},
      {"rename ~/.config", "folder_rename", {{"path", (home / ".config").string()}, {"newName", "cfg"}}},
      {"trash ~/.local/state", "folder_trash", {{"path", (home / ".local" / "state").string()}}},
      {"trash the home folder through a link", "folder_trash", {{"path", picked + "/home-link"}}},
      {"trash ~/.local as a file", "files_move_to_trash", {{"paths", {(home / ".local").string()}}}},
      {"rename ~/.config in a batch",
       "files_rename_batch",
       {{"paths", {(home / ".config").string()}}, {"targetNames", {"cfg"}}}},
      {"move ~/.local/share in a transfer",
       "files_transfer",
       {{"paths", {(home / ".local" / "share").string()}}, {"dest", picked}, {"mode", "move"}}},
  };
  for (const auto& c : cases) {
    auto a = harness_.invoke(c.cmd, c.args);
    ASSERT_FALSE(a.ok) << c.label << " answered " << a.value.dump();
    EXPECT_NE(a.error().find("holds this program's own files and cannot be moved, renamed or trashed"),
              std::string::npos)
        << c.label << ": " << a.error();
  }
  EXPECT_EQ(tvl::test::snapshot_tree(home), before) << "a refused move changed the home folder";

  // A folder beside the private ones is the user's own.
  auto renamed = harness_.invoke(
      "folder_rename", {{"path", (home / ".local" / "share" / "OtherApp").string()}, {"newName", "OtherApp2"}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_EQ(tvl::test::read_file(home / ".local" / "share" / "OtherApp2" / "notes.txt"), "notes");
  // Copying out of ~/.local is reading, not moving.
  auto copied = harness_.invoke(
      "files_transfer",
      {{"paths", {(home / ".local" / "share" / "OtherApp2").string()}}, {"dest", picked}, {"mode", "copy"}});
  ASSERT_TRUE(copied.ok) << copied.error();
}

TEST_F(PrivateFolderMoves, TheSharedRuleNamesEveryFolderAboveAPrivateOne) {
  const fs::path home = home_.home();
  struct Case {
    fs::path path;
    bool refused;
  } cases[] = {
      {home, true},
      {home / ".local", true},
      {home / ".local" / "state", true},
      {home / ".config", true},
      {home_.data(), true},
      {home_.data() / "secrets.dat", true},
      {"/", true},
      {picked_ / "home-link", true},
      {home / ".local" / "share" / "OtherApp", false},
      {picked_, false},
      {home / "Pictures", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_or_contains_private_path(c.path), c.refused) << c.path;
  }
}

// A private folder checked once, then moved away and linked back under its
// old name, is still the private folder: a path into its new place is
// refused, though the folder's own name now leads there through a link.
TEST_F(PrivateFolderMoves, APrivateFolderMovedAndLinkedBackAfterACheckIsStillPrivate) {
  const fs::path data = home_.data();
  const fs::path photo = outside_.path() / "photo.jpg";
  test::write(photo, "jpeg");
  EXPECT_FALSE(platform::is_private_path(photo));
  EXPECT_TRUE(platform::is_private_path(data / "tarnsvale-local.db"));
  const fs::path moved = outside_.path() / "moved-data";
  fs::rename(data, moved);
  fs::create_directory_symlink(moved, data);
  EXPECT_TRUE(platform::is_private_path(moved / "tarnsvale-local.db"));
  EXPECT_TRUE(platform::is_private_path(data / "secrets.dat"));
  EXPECT_FALSE(platform::is_private_path(photo));
  fs::remove(data);
  fs::rename(moved, data);
}

}  // namespace
}  // namespace tvl::features::fileops
