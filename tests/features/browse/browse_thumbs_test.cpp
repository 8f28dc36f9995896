// The browse cache commands through the real dispatcher on a real database,
// with generated photos in a private home folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/process_end.h"
#include "browse_fixture.h"
#include "db/browse_cache_store.h"
#include "features/browse/browse_cache.h"
#include "features/browse/browse_ride_along.h"
#include "features/browse/frame_focus_store.h"
#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "platform/paths.h"
#include "processing/thumbnails/thumb_cache_key.h"
#include "support/harness.h"

namespace tvl::commands::browse_thumbs {
namespace {

namespace fs = std::filesystem;
using tvl::processing::thumbnails::thumb_cache_key;

void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  imaging::test::write_bytes(path, *imaging::encode_jpeg(imaging::test::pattern_rgb(w, h), 85));
}

void touch_ms(const fs::path& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class BrowseThumbs : public test_support::BrowseFixture {
 protected:
  void SetUp() override {
    BrowseFixture::SetUp();
    photos_ = home_.home() / "Photos";
    fs::create_directories(photos_);
  }
  test::Answer thumb(const fs::path& file) { return call("browse_thumbnail", {{"filePath", file.string()}}); }
  fs::path thumbs_dir() const { return *paths::local_data_dir() / "browse-thumbs"; }
  std::vector<db::BrowseCacheRow> rows() { return *db::load_browse_cache_rows(*pool_); }
  std::vector<Json> invalidated() {
    std::vector<Json> out;
    for (const auto& [name, payload] : harness_.app().events()) {
      if (name == "browse-thumbs-invalidated") out.push_back(payload["paths"]);
    }
    return out;
  }

  test::ScopedHome home_;
  fs::path photos_;
};

TEST_F(BrowseThumbs, AnswersByKind) {
  write_jpeg(photos_ / "a.jpg", 800, 600);
  imaging::test::write_bytes(photos_ / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'});
  imaging::test::write_bytes(photos_ / "broken.tga", {1, 2, 3, 4});
  imaging::test::write_bytes(photos_ / "broken.gif", {'G', 'I', 'F', '8'});
  imaging::test::write_bytes(photos_ / "clip.mov", {0, 0, 0, 20});
  struct Case {
    const char* label;
    fs::path file;
    bool ok;
    std::string answer;  // the path answered or the error text; empty: a thumbnail path
  };
  const Case cases[] = {
      {"audio never touches the disk", photos_ / "missing.mp3", false, "no-thumbnail:audio"},
      {"svg is drawn by the page even when missing", photos_ / "missing.svg", true, (photos_ / "missing.svg").string()},
      {"no extension", photos_ / "README", true, (photos_ / "README").string()},
      {"a missing jpg fails at the key", photos_ / "gone.jpg", false,
       "stat " + (photos_ / "gone.jpg").string() + ": No such file or directory (os error 2)"},
      {"a video without a poster", photos_ / "clip.mov", false, "no-thumbnail:video"},
      {"an undecodable tga gets a tile", photos_ / "broken.tga", false, "no-thumbnail:view"},
      {"a damaged gif is drawn by the page", photos_ / "broken.gif", true, (photos_ / "broken.gif").string()},
      {"a photo", photos_ / "a.jpg", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = thumb(c.file);
    ASSERT_EQ(answer.ok, c.ok) << answer.error();
    if (c.answer.empty()) {
      const fs::path made = answer.value.get<std::string>();
      EXPECT_EQ(made.parent_path(), thumbs_dir());
      EXPECT_EQ(made.filename().string(), thumb_cache_key((photos_ / "a.jpg").string(), 512)->text);
    } else {
      EXPECT_EQ(c.ok ? answer.value.get<std::string>() : answer.error(), c.answer);
    }
  }
  // A damaged photo fails with the render's own text, not a token.
  auto broken = thumb(photos_ / "broken.jpg");
  ASSERT_FALSE(broken.ok);
  EXPECT_NE(broken.error().find("decode"), std::string::npos) << broken.error();

  auto recorded = rows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].file_path, (photos_ / "a.jpg").string());
  EXPECT_EQ(recorded[0].sub_dir, "browse-thumbs");
  EXPECT_EQ(recorded[0].max_dim, 512);
}

TEST_F(BrowseThumbs, ADamagedCameraJpegGetsAThumbnail) {
  // A restart marker out of sequence mid-scan, the file whole to its end
  // marker: libjpeg decodes it with a warning, so it is shown.
  imaging::test::TempDir scratch;
  const auto damaged = imaging::test::restart_damaged_jpeg(scratch, 640, 480);
  ASSERT_FALSE(damaged.empty());
  imaging::test::write_bytes(photos_ / "damaged.jpg", damaged);
  auto cut = damaged;
  cut.resize(cut.size() / 2);
  imaging::test::write_bytes(photos_ / "cut.jpg", cut);

  auto shown = thumb(photos_ / "damaged.jpg");
  ASSERT_TRUE(shown.ok) << shown.error();
  const fs::path made = shown.value.get<std::string>();
  EXPECT_EQ(made.parent_path(), thumbs_dir());
  auto decoded = imaging::decode_any(made);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->width, 512u);

  auto refused = thumb(photos_ / "cut.jpg");
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("jpeg: the file ends before the picture does"), std::string::npos) << refused.error();
}

TEST_F(BrowseThumbs, SecondCallReusesAndATouchRendersAgain) {
  const fs::path photo = photos_ / "a.jpg";
  write_jpeg(photo, 1200, 900);
  auto first = thumb(photo);
  ASSERT_TRUE(first.ok) << first.error();
  const fs::path made = first.value.get<std::string>();
  const auto written = fs::last_write_time(made);
  auto second = thumb(photo);
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(fs::last_write_time(made), written);
  touch_ms(photo, 1600000000000);
  auto third = thumb(photo);
  ASSERT_TRUE(third.ok);
  EXPECT_NE(third.value, first.value);
  EXPECT_EQ(rows().size(), 2u);
}

std::vector<std::uint8_t> poster_bytes(std::uint8_t level) {
  imaging::DecodedImage image = imaging::DecodedImage::zeroed(64, 64, imaging::PixelLayout::Rgb8);
  std::fill(image.u8().begin(), image.u8().end(), level);
  return *imaging::encode_jpeg(image, 90);
}

struct FocusRow {
  std::optional<double> score;
  std::optional<std::int64_t> w, mtime;
  std::optional<std::string> status;
};

std::optional<FocusRow> focus_row(db::DbPool& pool, const fs::path& photo) {
  auto row = pool.write([&](db::Connection& c) {
    return c.query_row(
        "SELECT frame_score, scored_w, scored_mtime_ms, blur_status FROM photo_focus WHERE file_path = ?1",
        {photo.string()});
  });
  if (!row.ok() || !row->has_value()) return std::nullopt;
  const auto& r = **row;
  return FocusRow{r.real_at(0), r.int_at(1), r.int_at(2), r.text_at(3)};
}

void set_focus(db::DbPool& pool, const fs::path& photo, double score, std::int64_t mtime) {
  ASSERT_TRUE(pool.write([&](db::Connection& c) {
                    return c.execute(
                        "INSERT INTO photo_focus (file_path, frame_score, scored_mtime_ms) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(file_path) DO UPDATE SET frame_score = ?2, scored_mtime_ms = ?3",
                        {photo.string(), score, mtime});
                  })
                  .ok());
}

TEST_F(BrowseThumbs, FocusScoreRidesAlongWithThumbnails) {
  const fs::path photo = photos_ / "a.jpg";
  write_jpeg(photo, 1200, 900);
  auto first = thumb(photo);
  ASSERT_TRUE(first.ok) << first.error();
  const std::int64_t mtime = thumb_cache_key(photo.string(), 512)->mtime_ms;
  auto rendered = focus_row(*pool_, photo);
  ASSERT_TRUE(rendered.has_value());
  EXPECT_GT(rendered->score.value_or(0), 0.0);
  EXPECT_EQ(rendered->w, 512);
  EXPECT_EQ(rendered->mtime, mtime);

  // A current score is left alone on a cache hit.
  set_focus(*pool_, photo, 12345.0, mtime);
  ASSERT_TRUE(thumb(photo).ok);
  wait_for_ride_alongs();
  EXPECT_EQ(focus_row(*pool_, photo)->score, 12345.0);

  // A stale score on our own (marked) thumbnail is measured from the source.
  set_focus(*pool_, photo, 1.0, mtime - 1);
  ASSERT_TRUE(thumb(photo).ok);
  wait_for_ride_alongs();
  EXPECT_EQ(focus_row(*pool_, photo)->score, rendered->score);
  EXPECT_EQ(focus_row(*pool_, photo)->mtime, mtime);

  // A thumbnail without the marker (a poster the page stored) is measured
  // as it is: its own size is what was scored.
  const fs::path other = photos_ / "b.jpg";
  write_jpeg(other, 1200, 900);
  const auto key = thumb_cache_key(other.string(), 512);
  fs::create_directories(thumbs_dir());
  write_jpeg(thumbs_dir() / key->text, 300, 200);
  ASSERT_TRUE(thumb(other).ok);
  wait_for_ride_alongs();
  auto measured = focus_row(*pool_, other);
  ASSERT_TRUE(measured.has_value());
  EXPECT_EQ(measured->w, 300);
  EXPECT_EQ(measured->mtime, key->mtime_ms);
}

TEST_F(BrowseThumbs, FrameScoreStoreFlagsByTheSensitivity) {
  using db::frame_focus::StoredFrameScore;
  const fs::path photo = photos_ / "a.jpg";
  auto store = [&](float score, bool low) {
    return pool_->write([&](db::Connection& c) {
      return db::frame_focus::store_frame_score(c, photo.string(), StoredFrameScore{score, 400, 300, low}, 7,
                                                db::sensitivity_thresholds(c));
    });
  };
  auto needed = [&](std::int64_t mtime) {
    return *pool_->write(
        [&](db::Connection& c) { return db::scored_mtime(c, photo.string(), mtime, db::ScoredStamp::Frame); });
  };
  EXPECT_TRUE(needed(7)) << "no row";
  struct Case {
    const char* label;
    float score;
    bool low_confidence;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"exactly the lenient threshold stays unflagged", 75.0f, false, std::nullopt},
      {"under it is flagged", 74.99f, false, "flagged"},
      {"low confidence never flags", 0.0f, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store(c.score, c.low_confidence).ok());
    EXPECT_EQ(focus_row(*pool_, photo)->status, c.status);
  }
  EXPECT_FALSE(needed(7));
  EXPECT_TRUE(needed(8));
  // The user's choice survives a new score.
  ASSERT_TRUE(
      pool_->write([&](db::Connection& c) { return c.execute("UPDATE photo_focus SET blur_status = 'kept'"); }).ok());
  ASSERT_TRUE(store(1.0f, false).ok());
  EXPECT_EQ(focus_row(*pool_, photo)->status, "kept");
  // "off" clears automatic flags; another letter case acts as lenient.
  ASSERT_TRUE(
      pool_->write([&](db::Connection& c) { return c.execute("UPDATE photo_focus SET blur_status = NULL"); }).ok());
  for (const auto& [tier, expect] :
       {std::pair<const char*, std::optional<std::string>>{"off", std::nullopt}, {"STRICT", "flagged"}}) {
    SCOPED_TRACE(tier);
    ASSERT_TRUE(pool_
                    ->write([&](db::Connection& c) {
                      return c.execute(
                          "INSERT INTO settings (key, value) VALUES ('blur_sensitivity', ?1) "
                          "ON CONFLICT(key) DO UPDATE SET value = ?1",
                          {tier});
                    })
                    .ok());
    ASSERT_TRUE(store(50.0f, false).ok());
    EXPECT_EQ(focus_row(*pool_, photo)->status, expect);
  }
}

TEST_F(BrowseThumbs, PosterStoreAndBlackPosters) {
  const fs::path video = photos_ / "clip.mp4";
  imaging::test::write_bytes(video, std::vector<std::uint8_t>(100, 1));
  auto store = [&](const std::vector<std::uint8_t>& bytes) {
    return call("browse_thumb_store", {{"filePath", video.string()}, {"bytes", bytes}});
  };
  std::vector<std::uint8_t> short_jpeg(63, 0);
  short_jpeg[0] = 0xFF;
  short_jpeg[1] = 0xD8;
  EXPECT_EQ(store(short_jpeg).error(), "poster is not a JPEG");
  std::vector<std::uint8_t> png(200, 0);
  png[0] = 0x89;
  EXPECT_EQ(store(png).error(), "poster is not a JPEG");

  // A black poster is dropped and asked for again.
  auto black = store(poster_bytes(0));
  ASSERT_TRUE(black.ok) << black.error();
  EXPECT_EQ(thumb(video).error(), "no-thumbnail:video");
  EXPECT_FALSE(fs::exists(black.value.get<std::string>()));

  auto grey = store(poster_bytes(128));
  ASSERT_TRUE(grey.ok) << grey.error();
  auto answered = thumb(video);
  ASSERT_TRUE(answered.ok) << answered.error();
  EXPECT_EQ(answered.value, grey.value);
  // A second store leaves the first poster as it is.
  const auto before = imaging::test::read_bytes(grey.value.get<std::string>());
  EXPECT_EQ(store(poster_bytes(200)).value, grey.value);
  EXPECT_EQ(imaging::test::read_bytes(grey.value.get<std::string>()), before);

  std::vector<std::uint8_t> least(64, 0);
  least[0] = 0xFF;
  least[1] = 0xD8;
  const fs::path other = photos_ / "other.mp4";
  imaging::test::write_bytes(other, {1, 2, 3});
  EXPECT_TRUE(call("browse_thumb_store", {{"filePath", other.string()}, {"bytes", least}}).ok);
}

TEST_F(BrowseThumbs, PreviewsOnlyForWhatThePageCannotShow) {
  write_jpeg(photos_ / "a.jpg", 100, 100);
  const fs::path tif = photos_ / "scan.tif";
  ASSERT_EQ(imaging::test::run_tool({"convert", "-size", "3000x2000", "gradient:", tif.string()}).status, 0);
  for (const char* name : {"a.jpg", "x.png", "x.webp", "x.gif", "x.svg", "x.avif"}) {
    SCOPED_TRACE(name);
    auto answer = call("browse_preview", {{"filePath", (photos_ / name).string()}});
    EXPECT_EQ(answer.value, Json((photos_ / name).string()));
  }
  auto preview = call("browse_preview", {{"filePath", tif.string()}});
  ASSERT_TRUE(preview.ok) << preview.error();
  auto decoded = imaging::decode_any(preview.value.get<std::string>());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 2560u);
  EXPECT_EQ(call("browse_preview", {{"filePath", tif.string()}}).value, preview.value);
  auto recorded = rows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].max_dim, 2560);
  EXPECT_EQ(recorded[0].sub_dir, "browse-previews");
  EXPECT_EQ(call("browse_fit_preview", {{"filePath", tif.string()}}).value, Json(nullptr));
  EXPECT_EQ(call("browse_managed_preview", {{"filePath", "/nowhere.cr2"}}).value, Json(nullptr));
}

TEST_F(BrowseThumbs, StatsAndClearCountUntrackedFiles) {
  auto empty = call("browse_cache_stats", Json::object());
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value["files"], 0);
  EXPECT_EQ(empty.value["dir"], paths::local_data_dir()->string());

  write_jpeg(photos_ / "a.jpg", 300, 200);
  ASSERT_TRUE(thumb(photos_ / "a.jpg").ok);
  imaging::test::write_bytes(thumbs_dir() / ".x.jpg.123.4.tvl-tmp", std::vector<std::uint8_t>(10, 0));
  fs::create_directories(thumbs_dir() / "sub");
  imaging::test::write_bytes(thumbs_dir() / "sub" / "deep.jpg", std::vector<std::uint8_t>(7, 0));
  // A file named for a row of the other folder counts as tracked.
  const auto key = thumb_cache_key((photos_ / "a.jpg").string(), 512)->text;
  fs::create_directories(*paths::local_data_dir() / "browse-previews");
  imaging::test::write_bytes(*paths::local_data_dir() / "browse-previews" / key, std::vector<std::uint8_t>(5, 0));

  auto stats = call("browse_cache_stats", Json::object());
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.value["files"], 3);
  EXPECT_EQ(stats.value["tracked"], 1);
  EXPECT_EQ(stats.value["untracked_files"], 1);
  EXPECT_EQ(stats.value["untracked_bytes"], 10);
  std::vector<std::string> keys;
  for (auto it = stats.value.begin(); it != stats.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "files", "bytes", "tracked", "untracked_files", "untracked_bytes"}));

  EXPECT_EQ(call("browse_cache_clear_untracked", Json::object()).value, 10);
  EXPECT_TRUE(fs::exists(thumbs_dir() / "sub" / "deep.jpg"));
  EXPECT_EQ(call("browse_cache_stats", Json::object()).value["untracked_files"], 0);
}

TEST_F(BrowseThumbs, ReclaimSortsRowsByWhatBecameOfTheirPhotos) {
  const fs::path edited = photos_ / "edited.jpg";
  const fs::path deleted = photos_ / "deleted.jpg";
  const fs::path kept = photos_ / "kept.jpg";
  const fs::path shoot = photos_ / "Shoot";
  fs::create_directories(shoot);
  for (const auto& p : {edited, deleted, kept, shoot / "x.jpg"}) {
    write_jpeg(p, 600, 400);
    ASSERT_TRUE(thumb(p).ok);
  }
  // A photo on a card that is not plugged in.
  const std::string card_photo = "/media/tvl-absent-user/CARD/DCIM/100/IMG_1.JPG";
  record_cache_entry(*pool_, {"00000000000000aa.jpg", 5, 5}, "browse-thumbs", card_photo, 512);
  imaging::test::write_bytes(thumbs_dir() / "00000000000000aa.jpg", std::vector<std::uint8_t>(5, 0));

  touch_ms(edited, 1500000000000);
  fs::remove(deleted);
  fs::remove_all(shoot);

  auto report = call("browse_cache_reclaim", Json::object());
  ASSERT_TRUE(report.ok) << report.error();
  EXPECT_EQ(report.value["superseded"], 1);
  EXPECT_EQ(report.value["gone"], 2);
  EXPECT_EQ(report.value["skipped_offline"], 1);
  EXPECT_GT(report.value["bytes_freed"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(fs::exists(thumbs_dir() / "00000000000000aa.jpg"));
  auto events = invalidated();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json::array({edited.string(), deleted.string()}));
  std::vector<std::string> left;
  for (const auto& r : rows()) left.push_back(r.file_path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{card_photo, kept.string()}));
}

TEST_F(BrowseThumbs, VerdictsOfMissingFiles) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "empty-mount-point");
  fs::create_directories(dir.path() / "folder");
  imaging::test::write_bytes(dir.path() / "folder" / "other.jpg", {1});
  struct Case {
    const char* label;
    std::string path;
    Verdict verdict;
  };
  const Case cases[] = {
      {"deleted from a folder that is there", (dir.path() / "folder" / "a.jpg").string(), Verdict::Gone},
      {"the folder deleted too", (dir.path() / "folder" / "sub" / "a.jpg").string(), Verdict::Gone},
      {"under an empty folder, as an unmounted mount point",
       (dir.path() / "empty-mount-point" / "DCIM" / "a.jpg").string(), Verdict::Offline},
      {"a card under /media", "/media/tvl-absent-user/CARD/a.jpg", Verdict::Offline},
      {"a card under /run/media", "/run/media/tvl-absent-user/CARD/a.jpg", Verdict::Offline},
      {"a card under /mnt", "/mnt/tvl-absent-card/a.jpg", Verdict::Offline},
      {"a relative path", "photos/a.jpg", Verdict::Offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(row_verdict({"k", "browse-thumbs", c.path, 1, 1, 512}), c.verdict);
  }
}

TEST_F(BrowseThumbs, RekeyLinksRendersToTheirNewKeys) {
  const fs::path photo = photos_ / "tagged.jpg";
  write_jpeg(photo, 900, 600);
  auto made = thumb(photo);
  ASSERT_TRUE(made.ok);
  const fs::path old_file = made.value.get<std::string>();
  const auto before = *thumb_cache_key(photo.string(), 512);
  // The metadata write: new time and size.
  { std::ofstream(photo, std::ios::app) << "caption"; }
  touch_ms(photo, before.mtime_ms + 5000);
  rekey_after_write(harness_.app(), *pool_, {{photo.string(), before.mtime_ms, before.file_size}});
  const auto after = *thumb_cache_key(photo.string(), 512);
  auto recorded = rows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].cache_key, after.text);
  EXPECT_EQ(recorded[0].mtime_ms, after.mtime_ms);
  const fs::path new_file = thumbs_dir() / after.text;
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_TRUE(fs::equivalent(old_file, new_file));
  EXPECT_EQ(thumb(photo).value, Json(new_file.string()));
  EXPECT_EQ(invalidated(), std::vector<Json>{Json::array({photo.string()})});

  // A row older than the stamp (another program changed the file first) is
  // reclaimed, not re-keyed.
  const auto stamp = after;
  { std::ofstream(photo, std::ios::app) << "more"; }
  touch_ms(photo, stamp.mtime_ms + 5000);
  rekey_after_write(harness_.app(), *pool_, {{photo.string(), stamp.mtime_ms + 1, stamp.file_size}});
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(fs::exists(new_file));
}

// A quit within the minute after a metadata write: the old names of the
// re-keyed renders go with the program's end, not a minute later (when
// nothing is left to delete them), and one file is left for each row.
TEST_F(BrowseThumbs, TheEndOfTheProgramDeletesTheOldNamesOfReKeyedRenders) {
  std::vector<FileStamp> stamps;
  for (int i = 0; i < 3; ++i) {
    const fs::path photo = photos_ / fmt::format("p{}.jpg", i);
    write_jpeg(photo, 640, 480);
    ASSERT_TRUE(thumb(photo).ok);
    const auto before = *thumb_cache_key(photo.string(), 512);
    stamps.push_back({photo.string(), before.mtime_ms, before.file_size});
    { std::ofstream(photo, std::ios::app) << "caption"; }
    touch_ms(photo, before.mtime_ms + 5000);
  }
  rekey_after_write(harness_.app(), *pool_, stamps);
  const auto names_on_disk = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(thumbs_dir())) names.insert(e.path().filename().string());
    return names;
  };
  ASSERT_EQ(names_on_disk().size(), 6u) << "old and new names both served during the minute";
  run_process_end();
  std::set<std::string> named;
  for (const auto& row : rows()) named.insert(row.cache_key);
  EXPECT_EQ(named.size(), 3u);
  EXPECT_EQ(names_on_disk(), named);
}

// Files no row names are what a program that ended before its retire
// delay left behind: the reclaim removes them, but never a file of this
// run that a render may be about to record, nor an old name still served.
TEST_F(BrowseThumbs, TheReclaimRemovesCacheFilesNoRowNames) {
  const fs::path previews = *paths::local_data_dir() / "browse-previews";
  const fs::path adjust = *paths::local_data_dir() / "adjust-previews";
  for (const auto& dir : {thumbs_dir(), previews, adjust}) fs::create_directories(dir);
  const std::vector<db::BrowseCacheRow> recorded = {{"named.jpg", "browse-thumbs", "/p/a.jpg", 1, 1, 512},
                                                    {"named-preview.jpg", "browse-previews", "/p/b.cr3", 1, 1, 2048}};
  struct Case {
    const char* label;
    fs::path file;
    bool stays;
  };
  const Case old_files[] = {
      {"a file a row names", thumbs_dir() / "named.jpg", true},
      {"a preview a row names", previews / "named-preview.jpg", true},
      {"an old name nobody removed", thumbs_dir() / "left-behind.jpg", false},
      {"an old preview name", previews / "left-behind.jpg", false},
      {"an old name still in its retire delay", thumbs_dir() / "retiring.jpg", true},
      {"another cache's folder", adjust / "left-behind.jpg", true},
  };
  for (const auto& c : old_files) imaging::test::write_bytes(c.file, {1, 2, 3});
  spawn_retire({thumbs_dir() / "retiring.jpg"}, std::chrono::seconds(3600));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto cutoff = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const fs::path fresh = thumbs_dir() / "just-rendered.jpg";
  imaging::test::write_bytes(fresh, {1, 2, 3, 4});

  ReclaimReport report;
  remove_unnamed_files(report, *paths::local_data_dir(), recorded, cutoff);
  for (const auto& c : old_files) EXPECT_EQ(fs::exists(c.file), c.stays) << c.label;
  EXPECT_TRUE(fs::exists(fresh)) << "a file written after the cut-off";
  EXPECT_EQ(report.superseded, 2);
  EXPECT_EQ(report.bytes_freed, 6);
  finish_retires();
  EXPECT_FALSE(fs::exists(thumbs_dir() / "retiring.jpg"));
}

TEST_F(BrowseThumbs, DeletesRowsInChunks) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1001; ++i) {
    const std::string key = fmt::format("{:016x}.jpg", i);
    keys.push_back(key);
    ASSERT_TRUE(db::record_browse_cache_row(*pool_, {key, "browse-thumbs", "/p", 1, 1, 512}).ok());
  }
  auto deleted = db::delete_browse_cache_rows(*pool_, keys);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1001);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(*db::delete_browse_cache_rows(*pool_, {}), 0);
}

}  // namespace
}  // namespace tvl::commands::browse_thumbs
