// Drives, listing and search through the real dispatcher, on generated
// folders and a real database.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "browse_fixture.h"
#include "exif/journal_replay.h"
#include "write_fixtures.h"

namespace tvl::commands {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class BrowseListing : public test_support::BrowseFixture {
 protected:
  test::TempDir dir_;
};

TEST_F(BrowseListing, ChildFoldersSkipDotsAndLinks) {
  const fs::path root = dir_.path();
  fs::create_directories(root / "b" / "inner");
  fs::create_directories(root / "A" / ".hidden");
  fs::create_directories(root / ".cache" / "x");
  fs::create_directory_symlink(root / "b", root / "c");
  write_text(root / "file.jpg", "x");
  auto answer = call("browse_list_directory", {{"path", root.string()}});
  ASSERT_TRUE(answer.ok) << answer.error();
  const Json expect = Json::array({
      {{"path", (root / "A").string()}, {"name", "A"}, {"has_children", false}},
      {{"path", (root / "b").string()}, {"name", "b"}, {"has_children", true}},
  });
  EXPECT_EQ(answer.value, expect);
  EXPECT_EQ(call("browse_list_directory", {{"path", (root / "missing").string()}}).value, Json::array());
}

TEST_F(BrowseListing, PhotoListingReportsProgressForAScanId) {
  const fs::path root = dir_.path() / "card";
  for (int i = 0; i < 450; ++i) write_text(root / fmt::format("IMG_{:04}.JPG", i), "not really a photo");
  write_text(root / "sub" / "deep.jpg", "x");
  auto missing = call("browse_list_photos", {{"folder", root.string()}});
  EXPECT_NE(missing.error().find("command browse_list_photos missing required key recursive"), std::string::npos);

  auto listed = call("browse_list_photos", {{"folder", root.string()}, {"recursive", false}, {"scanId", "tvl-walk-1"}});
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(listed.value.size(), 450u);
  std::vector<std::string> walk;
  std::vector<std::size_t> read;
  for (const auto& [name, payload] : harness_.app().events()) {
    if (name != "browse-scan-progress") continue;
    EXPECT_EQ(payload["scan_id"], "tvl-walk-1");
    if (payload["phase"] == "walk") {
      walk.push_back(fmt::format("{}/{}", payload["done"].get<int>(), payload["total"].get<int>()));
    } else {
      EXPECT_EQ(payload["total"], 450);
      read.push_back(payload["done"].get<std::size_t>());
    }
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"200/0", "400/0", "450/450"}));
  std::sort(read.begin(), read.end());  // worker threads may report out of order
  std::vector<std::size_t> expect_read;
  for (std::size_t n = 32; n <= 448; n += 32) expect_read.push_back(n);
  expect_read.push_back(450);
  EXPECT_EQ(read, expect_read);

  const std::size_t events_before = harness_.app().events().size();
  auto quiet = call("browse_list_photos", {{"folder", root.string()}, {"recursive", true}});
  ASSERT_TRUE(quiet.ok);
  EXPECT_EQ(quiet.value.size(), 451u);
  EXPECT_EQ(harness_.app().events().size(), events_before);
}

TEST_F(BrowseListing, SearchKeepsTheNewestTwoThousand) {
  const fs::path root = dir_.path() / "season";
  for (int i = 0; i < 2500; ++i) {
    const fs::path file = root / fmt::format("IMG_{:04}.jpg", i);
    write_text(file, "x");
    set_mtime(file, 1'600'000'000 + i * 60);
  }
  write_text(root / "other.png", "x");
  const Json query = {{"text", "  img_ "}, {"colors", Json::array()}, {"include_unrated_only", false}};
  auto found = call("search_photos", {{"roots", {root.string(), root.string(), "  "}}, {"query", query}});
  ASSERT_TRUE(found.ok) << found.error();
  ASSERT_EQ(found.value.size(), 2000u);
  EXPECT_EQ(found.value[0]["file_name"], "IMG_2499.jpg");
  EXPECT_EQ(found.value[1999]["file_name"], "IMG_0500.jpg");

  auto no_colors = call("search_photos", {{"roots", {root.string()}}, {"query", {{"include_unrated_only", false}}}});
  EXPECT_FALSE(no_colors.ok);
  auto nothing = call("search_photos", {{"roots", Json::array()}, {"query", query}});
  EXPECT_EQ(nothing.value, Json::array());
}

TEST_F(BrowseListing, SearchByRatingLabelAndDay) {
  const fs::path root = dir_.path() / "day";
  struct File {
    const char* name;
    std::int64_t mtime;
  };
  // 2024-05-01 00:00:00 UTC is 1714521600.
  const File files[] = {{"a.jpg", 1714521600}, {"b.jpg", 1714607999}, {"c.jpg", 1714608000}, {"d.jpg", 1714500000}};
  for (const auto& f : files) {
    write_text(root / f.name, "x");
    set_mtime(root / f.name, f.mtime);
  }
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return c.execute(
                        "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 3, 'red'), "
                        "(?2, 0, 'Red')",
                        {(root / "a.jpg").string(), (root / "b.jpg").string()});
                  })
                  .ok());
  auto names = [&](Json query) {
    query["colors"] = query.value("colors", Json::array());
    query["include_unrated_only"] = query.value("include_unrated_only", false);
    std::vector<std::string> out;
    auto found = call("search_photos", {{"roots", {root.string()}}, {"query", query}});
    EXPECT_TRUE(found.ok) << found.error();
    for (const auto& f : found.value) out.push_back(f["file_name"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names({{"date_from", "2024-05-01"}, {"date_to", "2024-05-01"}}), (Names{"a.jpg", "b.jpg"}));
  // A day in another form is refused by name, not dropped to search every day.
  for (const char* day : {"May 1", "2024/05/01"}) {
    auto refused = call("search_photos",
                        {{"roots", {root.string()}},
                         {"query", {{"date_to", day}, {"colors", Json::array()}, {"include_unrated_only", false}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error().find(std::string("date_to: \"") + day + "\" is not a day (YYYY-MM-DD)"),
              std::string::npos)
        << refused.error();
  }
  EXPECT_EQ(names({{"colors", {"red"}}}), (Names{"a.jpg"}));
  EXPECT_EQ(names({{"include_unrated_only", true}}), (Names{"c.jpg", "d.jpg"}));
  EXPECT_EQ(names({{"min_rating", 1}}), (Names{"a.jpg"}));
  EXPECT_EQ(names({{"min_rating", 0}}), (Names{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

TEST_F(BrowseListing, EjectRefusesWhatIsNoRemovableMountPoint) {
  struct Case {
    const char* label;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"the root", "/", "Refusing to eject the system drive: /"},
      {"a folder that is no mount point", dir_.path().string(),
       "Refusing to eject non-volume path: " + dir_.path().string()},
      {"a relative path", "media/card", "Refusing to eject non-volume path: media/card"},
      {"a mount point of a fixed kind", "/proc", "Refusing to eject non-removable drive: /proc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(call("volumes_eject", {{"path", c.path}}).error(), c.error);
  }
}

TEST_F(BrowseListing, DrivesHomeAndTextFiles) {
  auto mounts = call("browse_list_mounts");
  ASSERT_TRUE(mounts.ok);
  for (const auto& m : mounts.value) {
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "total_bytes", "is_camera"}));
    EXPECT_NE(m["path"], "/");
    EXPECT_FALSE(m["path"].get<std::string>().starts_with("/proc"));
  }
  EXPECT_TRUE(call("browse_list_volumes").value.is_array());
  EXPECT_TRUE(call("browse_mount_points").value.is_array());
  EXPECT_EQ(call("browse_home_dir").value, Json(std::getenv("HOME")));

  const fs::path text = dir_.path() / "roster.csv";
  write_text(text, "\xEF\xBB\xBFname,number\n");
  EXPECT_EQ(call("fs_read_text_file", {{"path", text.string()}}).value, Json("\xEF\xBB\xBFname,number\n"));
  const fs::path latin = dir_.path() / "latin.csv";
  write_text(latin, "caf\xe9");
  EXPECT_EQ(call("fs_read_text_file", {{"path", latin.string()}}).error(),
            "read failed: stream did not contain valid UTF-8");
  const fs::path big = dir_.path() / "big.txt";
  write_text(big, std::string(16777217, 'a'));
  EXPECT_EQ(call("fs_read_text_file", {{"path", big.string()}}).error(),
            "file too large (16777217 bytes, max 16777216)");
  fs::resize_file(big, 16777216);
  EXPECT_TRUE(call("fs_read_text_file", {{"path", big.string()}}).ok);
  EXPECT_EQ(call("fs_read_text_file", {{"path", (dir_.path() / "none").string()}}).error(),
            "stat failed: No such file or directory (os error 2)");
}

TEST_F(BrowseListing, FormatsAndToolVersion) {
  auto formats = call("formats_supported");
  ASSERT_TRUE(formats.ok);
  EXPECT_EQ(formats.value["decodable"].size(), 12u);
  EXPECT_EQ(formats.value["metadata_only"], Json::array());
  EXPECT_EQ(formats.value["raw"].size(), 28u);
  EXPECT_EQ(formats.value["decodable"][10], "psd");
  EXPECT_EQ(formats.value["raw"][0], "cr2");
  EXPECT_EQ(formats.value["raw"][9], "dng");
  auto version = call("processing_exiftool_version");
  ASSERT_TRUE(version.ok) << version.error();
  const std::string text = version.value.get<std::string>();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text.front()))) << text;
}

TEST_F(BrowseListing, AfPointsAnswerOneRecordPerPathInOrder) {
  EXPECT_EQ(call("photo_af_points_batch", {{"paths", Json::array()}}).value, Json::array());
  EXPECT_FALSE(call("photo_af_points_batch", {{"paths", "a.jpg"}}).ok);
  const fs::path missing = dir_.path() / "missing.jpg";
  // A path the rules refuse fails the call by name, before anything is read.
  const auto refused = call("photo_af_points_batch", {{"paths", {missing.string(), "relative.jpg"}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("relative.jpg"), std::string::npos) << refused.error();
  auto answer = call("photo_af_points_batch", {{"paths", {missing.string()}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(dump_json(answer.value),
            fmt::format(R"([{{"file_path":"{}","status":"none","points":[]}}])", missing.string()));
}

// Someone who can write only into a folder the user opens leaves journals
// there, old style and new, that name a link to a private file elsewhere.
TEST_F(BrowseListing, AJournalPlantedInAListedFolderIsNeverReplayed) {
  const fs::path root = dir_.path() / "shared", elsewhere = dir_.path() / "private";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  const fs::path key = elsewhere / "key.pem";
  const std::string key_bytes = "-----BEGIN PRIVATE KEY----- secret material";
  write_text(key, key_bytes);
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  write_text(root / "IMG_1.jpg", "not really a photo");
  fs::create_symlink(key, root / "key.jpg");

  auto hostile = exif::test::patch_entry(key, 0, key_bytes.substr(0, 16), std::string(16, 'X'), 0666);
  hostile.name = "key.jpg";
  const std::string legacy = exif::test::legacy_journal_bytes({hostile});
  write_text(root / ".tvl-journal.1.1", legacy);
  const auto current = exif::journal::encode({fs::canonical(root).string(), {hostile}});
  write_text(root / ".tvl-journal.2.2", std::string(current.begin(), current.end()));
  struct stat folder_before {};
  ASSERT_EQ(::stat(root.c_str(), &folder_before), 0);

  for (int listing = 0; listing < 2; ++listing) {
    auto listed = call("browse_list_photos", {{"folder", root.string()}, {"recursive", false}});
    ASSERT_TRUE(listed.ok) << listed.error();
  }
  // Nor at the next start.
  test::TempDir data;
  exif::journal::set_journal_folder(data.path());
  exif::journal::replay_owed();
  exif::journal::set_journal_folder({});

  EXPECT_EQ(test::read_file(key), key_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, folder_before.st_mode & 07777);
  EXPECT_EQ(test::read_file(root / ".tvl-journal.1.1"), legacy) << "left alone, never replayed";
  EXPECT_TRUE(fs::exists(root / ".tvl-journal.2.2"));
}

}  // namespace
}  // namespace tvl::commands
