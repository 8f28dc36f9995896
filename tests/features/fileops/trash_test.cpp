// The Trash commands on a freedesktop Trash under a private XDG_DATA_HOME
// and HOME (set before GLib first reads them): photos land in Trash/files with their
// .trashinfo, RAW sidecars go along only when no other RAW file of the
// frame stays, a JPEG's own sidecar never goes, a gone photo counts as ok.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "features/fileops/fileops_fixture.h"
#include "support/org_fixture.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

// The Trash lives beside the photos, on the same file system; GLib takes
// the home Trash only for files on the home folder's file system.
const fs::path& data_home() {
  static const fs::path home = [] {
    // Kept for the whole run, past the statics' end, and removed at exit.
    static tvl::test::TempDir* dir = new tvl::test::TempDir();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir->path(), ec);
    });
    const fs::path p = dir->path() / "data";
    fs::create_directories(p);
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    ::setenv("HOME", dir->path().c_str(), 1);
    return p;
  }();
  return home;
}
[[maybe_unused]] const fs::path& g_home = data_home();

using test::write;

class TrashCommands : public commands::test::OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    shoot_ = data_home().parent_path() / ("shoot-" + std::to_string(++n_));
    fs::create_directories(shoot_);
    harness_.grant_folder(shoot_);
  }
  std::string s(const std::string& name) const { return (shoot_ / name).string(); }
  static bool in_trash(const std::string& name) {
    const fs::path trash = data_home() / "Trash";
    return fs::exists(trash / "files" / name) && fs::exists(trash / "info" / (name + ".trashinfo"));
  }

  fs::path shoot_;
  static inline int n_ = 0;
};

TEST_F(TrashCommands, PhotosAndRawSidecarsLandInTheTrash) {
  for (auto n : {"IMG_0001.CR3", "IMG_0001.NEF", "IMG_0001.xmp", "IMG_0001.CR3.xmp", "IMG_0002.JPG", "IMG_0002.xmp"}) {
    write(shoot_ / n);
  }
  // The NEF stays: the shared stem sidecar is its too.
  EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {s("IMG_0001.CR3"), s("IMG_0002.JPG")}}}),
            Json::array({s("IMG_0001.CR3.xmp")}));
  EXPECT_EQ(ok("files_trash_sidecars", {{"paths", {s("IMG_0001.CR3"), s("IMG_0001.NEF")}}}),
            Json::array({s("IMG_0001.CR3.xmp"), s("IMG_0001.xmp")}));

  auto report = ok("files_move_to_trash", {{"paths", {s("IMG_0001.CR3"), s("IMG_0002.JPG"), s("gone.jpg")}}});
  EXPECT_EQ(report["total"], 3);
  EXPECT_EQ(report["succeeded"], 3);
  EXPECT_EQ(report["failed"], 0);
  EXPECT_EQ(report["outcomes"][2], Json({{"source_path", s("gone.jpg")}, {"ok", true}, {"error", nullptr}}));
  EXPECT_TRUE(in_trash("IMG_0001.CR3"));
  EXPECT_TRUE(in_trash("IMG_0001.CR3.xmp"));
  EXPECT_TRUE(in_trash("IMG_0002.JPG"));
  EXPECT_TRUE(fs::exists(shoot_ / "IMG_0001.xmp"));  // the NEF's
  EXPECT_TRUE(fs::exists(shoot_ / "IMG_0002.xmp"));  // a JPEG's own sidecar stays
  EXPECT_TRUE(fs::exists(shoot_ / "IMG_0001.NEF"));
  const auto info = tvl::test::read_file(data_home() / "Trash" / "info" / "IMG_0001.CR3.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path="), std::string::npos);
}

TEST_F(TrashCommands, AFolderGoesToTheTrashAndAFileIsRefused) {
  write(shoot_ / "Game" / "a.jpg");
  EXPECT_EQ(fails("folder_trash", {{"path", s("Game/a.jpg")}}), "not a directory: " + s("Game/a.jpg"));
  EXPECT_EQ(ok("folder_trash", {{"path", s("Game")}}), nullptr);
  EXPECT_FALSE(fs::exists(shoot_ / "Game"));
  EXPECT_TRUE(in_trash("Game"));
}

}  // namespace
}  // namespace tvl::features::fileops
