// The write-back with the real ExifTool: an offline asset waits, a connected
// one is written and leaves the queue, a file changed meanwhile is held as a
// conflict until approved, a failed write keeps its edits, and an edit saved
// again during a write-back stays queued.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>

#include "features/catalog/catalog_internal.h"
#include "features/catalog_derivatives/derivatives_fixture.h"
#include "features/catalog_derivatives/pending_store.h"

namespace tvl::features::catalog_derivatives::test {
namespace {

Json caption(const std::string& text) {
  return Json{{"field_id", "description"},
              {"label", "Description / Caption"},
              {"tag", "XMP-dc:Description"},
              {"value", text},
              {"is_list", false}};
}

void set_mtime(const fs::path& file, std::int64_t secs) {
  const timeval times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

Json flushed(const Json& counts) {
  Json j = Json{{"assets_flushed", 0},  {"fields_written", 0}, {"held_conflicts", 0},
                {"skipped_offline", 0}, {"failed", 0},         {"cancelled", false}};
  for (const auto& [k, v] : counts.items()) j[k] = v;
  return j;
}

TEST_F(DerivativesTest, AnOfflineEditIsWrittenWhenTheDriveIsBack) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto id = add_asset("a.jpg");
  unplug();
  ok("catalog_save_edits",
     {{"assetId", id},
      {"edits",
       {caption("Goal in the 89th minute"),
        {{"field_id", "rating"}, {"label", "Rating"}, {"tag", ""}, {"value", 9}, {"is_list", false}}}}});
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"skipped_offline", 1}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_pending_edits WHERE status = 'waiting'"), 2);

  plug();
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"assets_flushed", 1}, {"fields_written", 2}}));
  EXPECT_EQ(read_tag(card_ / "a.jpg", "XMP-dc:Description"), "Goal in the 89th minute");
  // A rating above 5 is written as 5.
  EXPECT_EQ(read_tag(card_ / "a.jpg", "XMP-xmp:Rating"), "5");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_pending_edits"), 0);
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Json{{"phase", "write-back"}, {"done", 1}, {"total", 1}, {"current", ""}}));
}

TEST_F(DerivativesTest, AFileChangedAfterTheEditIsHeldUntilApproved) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  set_mtime(card_ / "a.jpg", 1'700'000'000);
  const auto id = add_asset("a.jpg");
  ok("catalog_save_edits", {{"assetId", id}, {"edits", {caption("Mine")}}});
  // Another program writes the file after the edit.
  exiftool_set(card_ / "a.jpg", {"-XMP-photoshop:City=Elsewhere"});
  set_mtime(card_ / "a.jpg", 1'700'000'100);

  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"held_conflicts", 1}}));
  EXPECT_EQ(text("SELECT status FROM cat_pending_edits"), "conflict");
  // A conflict is not read by the next write-back.
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({}));
  EXPECT_NE(read_tag(card_ / "a.jpg", "XMP-dc:Description"), "Mine");

  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {id}}, {"apply", true}}), 1);
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"assets_flushed", 1}, {"fields_written", 1}}));
  EXPECT_EQ(read_tag(card_ / "a.jpg", "XMP-dc:Description"), "Mine");
  // Only the queued field was touched.
  EXPECT_EQ(read_tag(card_ / "a.jpg", "XMP-photoshop:City"), "Elsewhere");
}

TEST_F(DerivativesTest, AFailedWriteKeepsTheEditsAsFailed) {
  // Named a JPEG, but no picture: neither writer can take it.
  std::ofstream(card_ / "broken.jpg") << "not a picture at all";
  const auto id = add_asset("broken.jpg");
  ok("catalog_save_edits", {{"assetId", id}, {"edits", {caption("Lost?")}}});
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"failed", 1}}));
  EXPECT_EQ(text("SELECT status FROM cat_pending_edits"), "failed");
  EXPECT_NE(text("SELECT COALESCE(error, '') FROM cat_pending_edits"), "");
  // Failed edits are tried again.
  EXPECT_EQ(ok("catalog_flush_pending"), flushed({{"failed", 1}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_pending_edits"), 1);
}

TEST_F(DerivativesTest, AnEditSavedAgainDuringAWriteBackStaysQueued) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto id = add_asset("a.jpg");
  ok("catalog_save_edits", {{"assetId", id}, {"edits", {caption("First")}}});
  auto read = pool_->read([](db::Connection& c) { return load_flushable_edits(c); });
  ASSERT_TRUE(read.ok());
  // The user saves a new value while "First" is being written.
  ok("catalog_save_edits", {{"assetId", id}, {"edits", {caption("Second")}}});
  auto marked = pool_->write([&](db::Connection& c) { return mark_failed(c, *read, "x"); });
  auto deleted = pool_->write([&](db::Connection& c) { return delete_written(c, *read); });
  ASSERT_TRUE(marked.ok() && deleted.ok());
  EXPECT_EQ(*marked, 0);
  EXPECT_EQ(*deleted, 0);
  EXPECT_EQ(text("SELECT status || ' ' || value FROM cat_pending_edits"), "waiting \"Second\"");
  // The version read is deleted once written.
  auto again = pool_->read([](db::Connection& c) { return load_flushable_edits(c); });
  auto gone = pool_->write([&](db::Connection& c) { return delete_written(c, *again); });
  EXPECT_EQ(*gone, 1);
}

TEST_F(DerivativesTest, ASecondCatalogTaskIsRefused) {
  commands::catalog::TaskGuard held;
  ASSERT_TRUE(held.taken());
  for (const char* cmd : {"catalog_flush_pending", "catalog_regenerate_previews", "catalog_move_derivatives"}) {
    SCOPED_TRACE(cmd);
    Json args = Json::object();
    if (std::string(cmd) == "catalog_regenerate_previews") args["force"] = false;
    if (std::string(cmd) == "catalog_move_derivatives") args["dest"] = (dir_.path() / "new-store").string();
    EXPECT_EQ(fails(cmd, args), "A catalog task is already running — watch the tasks tray.");
  }
}

}  // namespace
}  // namespace tvl::features::catalog_derivatives::test
