// The catalog ingest on a generated tree: what is counted and grouped, the
// answer, what a re-ingest skips, identical files, RAW and JPEG pairs,
// metadata, derivatives, the task guard and a cancel during the walk.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>

#include "db/settings.h"
#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::commands::catalog::test {
namespace {

// a.jpg, b.jpg, dup/a_copy.jpg (a.jpg's bytes), pair/IMG_1.CR2 + IMG_1.JPG,
// .thumbs/h.jpg (a hidden folder is entered); not counted: ._a.jpg,
// .hidden.jpg, notes.txt, a link to a file and a link to a folder.
void make_tree(const fs::path& root) {
  write_jpeg(root / "a.jpg", 40, 30, 1);
  write_jpeg(root / "b.jpg", 40, 30, 2);
  fs::create_directories(root / "dup");
  fs::copy_file(root / "a.jpg", root / "dup" / "a_copy.jpg");
  write_fake_raw(root / "pair" / "IMG_1.CR2", 3);
  write_jpeg(root / "pair" / "IMG_1.JPG", 48, 32, 4);
  write_jpeg(root / ".thumbs" / "h.jpg", 20, 20, 5);
  write_jpeg(root / "._a.jpg", 8, 8, 6);
  write_jpeg(root / ".hidden.jpg", 8, 8, 7);
  std::ofstream(root / "notes.txt") << "notes";
  fs::create_symlink(root / "a.jpg", root / "link.jpg");
  fs::create_symlink(root / "dup", root / "linkdir");
}

TEST_F(CatalogCommands, IngestCountsGroupsAndAnswersTheSummaryInOrder) {
  make_tree(photos_);
  exiftool_set(photos_ / "b.jpg", {"-XMP-dc:Subject=team", "-XMP-dc:Subject=finals", "-IPTC:Caption-Abstract=Final"});
  const Json s = ingest(photos_);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "volume_label", "files_seen", "groups", "new_assets",
                                            "existing_assets", "instances_written", "skipped_unchanged", "cancelled",
                                            "orphans_removed", "pruned_missing", "derivative_errors", "hash_errors"}));
  EXPECT_EQ(s["root"], photos_.string());
  EXPECT_EQ(s["files_seen"], 6);
  EXPECT_EQ(s["groups"], 5);
  EXPECT_EQ(s["new_assets"], 4);
  EXPECT_EQ(s["existing_assets"], 1);  // the copy joins a.jpg's asset
  EXPECT_EQ(s["instances_written"], 6);
  EXPECT_EQ(s["skipped_unchanged"], 0);
  EXPECT_EQ(s["cancelled"], false);
  EXPECT_EQ(s["derivative_errors"], Json::array());
  EXPECT_EQ(s["hash_errors"], Json::array());

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances"), 6);
  // The pair: hashed from the RAW file, two roles.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances WHERE role = 'raw' AND filename = 'IMG_1.CR2'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances WHERE role = 'jpeg' AND filename = 'IMG_1.JPG'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_file_instances WHERE role = 'original'"), 4);
  // One thumb and one preview per asset, named by content in its shard.
  EXPECT_EQ(store_files().size(), 8u);
  for (const auto& f : store_files()) {
    const std::string name = f.filename().string();
    EXPECT_EQ(f.parent_path().filename().string(), name.substr(0, 2));
    EXPECT_TRUE(name.ends_with("-p.jpg") || name.ends_with("-t.jpg")) << name;
  }
  // Metadata read through ExifTool lands in the asset's columns.
  EXPECT_EQ(ok("catalog_count", {{"filter", {{"keyword", "finals"}, {"limit", 0}, {"offset", 0}}}}), 1);
  EXPECT_EQ(ok("catalog_count", {{"filter", {{"caption", "final"}, {"limit", 0}, {"offset", 0}}}}), 1);
  // Every progress payload carries all four members.
  for (const auto& p : progress()) {
    ASSERT_EQ(p.size(), 4u) << p.dump();
    EXPECT_TRUE(p["current"].is_string());
  }
  EXPECT_EQ(progress().back()["phase"], "done");

  // Identical bytes: one asset, two instances.
  const auto a_id = scalar("SELECT asset_id FROM cat_file_instances WHERE filename = 'a_copy.jpg'");
  const Json detail = ok("catalog_asset_detail", {{"assetId", a_id}});
  EXPECT_EQ(detail["instances"].size(), 2u);
  EXPECT_EQ(detail["asset"]["width"], 40);
  EXPECT_EQ(detail["asset"]["height"], 30);
}

TEST_F(CatalogCommands, ReingestSkipsUnchangedGroupsAndRedoesOneWhosePreviewIsGone) {
  make_tree(photos_);
  ingest(photos_);
  Json again = ingest(photos_);
  EXPECT_EQ(again["skipped_unchanged"], 5);
  EXPECT_EQ(again["new_assets"], 0);
  EXPECT_EQ(again["existing_assets"], 0);
  EXPECT_EQ(again["pruned_missing"], 0);

  const auto previews = store_files();
  auto gone = std::find_if(previews.begin(), previews.end(),
                           [](const fs::path& p) { return p.filename().string().ends_with("-p.jpg"); });
  ASSERT_NE(gone, previews.end());
  fs::remove(*gone);
  Json third = ingest(photos_);
  // The asset whose preview is gone is re-ingested through each of its
  // groups (the copy of a.jpg shares its asset).
  EXPECT_GE(third["existing_assets"].get<int>(), 1);
  EXPECT_EQ(third["skipped_unchanged"].get<int>() + third["existing_assets"].get<int>(), 5);
  EXPECT_TRUE(fs::exists(*gone));
}

TEST_F(CatalogCommands, ChangedFilesGetNewAssetsAndDeletedOnesArePrunedAfterIngest) {
  make_tree(photos_);
  ingest(photos_);
  write_jpeg(photos_ / "b.jpg", 44, 30, 9);  // new content and size
  fs::remove(photos_ / "pair" / "IMG_1.JPG");
  fs::remove(photos_ / "pair" / "IMG_1.CR2");
  const Json s = ingest(photos_);
  EXPECT_EQ(s["new_assets"], 1) << dump_json(s);
  EXPECT_EQ(s["orphans_removed"], 1);  // b.jpg's old content
  EXPECT_EQ(s["pruned_missing"], 2);   // the pair
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets"), 3);
  EXPECT_EQ(store_files().size(), 6u);
}

TEST_F(CatalogCommands, TheGuardRefusesASecondTaskWithEachCommandsText) {
  write_jpeg(photos_ / "a.jpg", 16, 16, 1);
  {
    TaskGuard running;
    ASSERT_TRUE(running.taken());
    EXPECT_EQ(fails("catalog_ingest", {{"root", photos_.string()}}),
              "A catalog ingest is already running — watch the tasks tray.");
    EXPECT_EQ(fails("catalog_prune_missing"), "A catalog task is already running — watch the tasks tray.");
    EXPECT_EQ(fails("catalog_refresh_metadata", {{"force", false}}),
              "A catalog task is already running — watch the tasks tray.");
  }
  // A failed run releases the guard; a cancel asked for before a run is forgotten.
  EXPECT_EQ(fails("catalog_ingest", {{"root", (photos_ / "none").string()}}),
            "not a folder: " + (photos_ / "none").string());
  EXPECT_TRUE(ok("catalog_ingest_cancel").is_null());
  EXPECT_EQ(ingest(photos_)["cancelled"], false);
}

// Asks for a cancel at the first progress event of `phase`: "scan" as soon
// as the walk starts, "ingest" once the lanes have rendered ten groups.
class CancellingApp : public tvl::test::RecordingApp {
 public:
  explicit CancellingApp(std::string phase) : phase_(std::move(phase)) {}
  void emit(tvl::EventName event, const Json& payload) override {
    if (payload["phase"] == phase_) CATALOG_CANCEL.store(true);
    RecordingApp::emit(event, payload);
  }

 private:
  std::string phase_;
};

TEST_F(CatalogCommands, ACancelDuringTheWalkAnswersNoGroupsButRecordsTheVolumeAndRoot) {
  for (int i = 0; i < 1000; ++i) std::ofstream(photos_ / ("f" + std::to_string(i) + ".jpg")) << i;
  CancellingApp app("scan");
  CATALOG_CANCEL.store(false);
  auto s = ingest_root(app, *pool_, photos_.string());
  CATALOG_CANCEL.store(false);
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(s->cancelled, true);
  EXPECT_EQ(s->groups, 0);
  EXPECT_EQ(s->files_seen, 1000);
  EXPECT_EQ(s->new_assets, 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_volumes"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_roots"), 1);
}

TEST_F(CatalogCommands, UnreadableAndUndecodableFilesAreReportedWithoutStoppingTheRun) {
  write_jpeg(photos_ / "good.jpg", 16, 16, 1);
  std::ofstream(photos_ / "broken.jpg") << "not a jpeg";
  write_fake_raw(photos_ / "lone.NEF", 2);
  const Json s = ingest(photos_);
  EXPECT_EQ(s["new_assets"], 3);
  ASSERT_EQ(s["derivative_errors"].size(), 2u);
  for (const auto& m : s["derivative_errors"]) {
    const std::string text = m.get<std::string>();
    EXPECT_TRUE(text.starts_with((photos_ / "broken.jpg").string() + ": ") ||
                text.starts_with((photos_ / "lone.NEF").string() + ": "))
        << text;
  }
}

// A cancel among the groups stops the run; what it rendered is written with
// its metadata (batches cut short in the middle of a chunk too), so the
// next ingest, which skips those groups as unchanged,
// finds every file's keywords.
TEST_F(CatalogCommands, ACancelAmongTheGroupsWritesWhatWasRenderedWithItsMetadata) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) write_jpeg(photos_ / ("c" + std::to_string(100 + i) + ".jpg"), 20, 20, 300 + i);
  for (int i : {0, 7, 39}) exiftool_set(photos_ / ("c" + std::to_string(100 + i) + ".jpg"), {"-XMP-dc:Subject=tagged"});
  CancellingApp app("ingest");
  CATALOG_CANCEL.store(false);
  auto s = ingest_root(app, *pool_, photos_.string(), IngestPlan{5, 1, 400, 2});
  CATALOG_CANCEL.store(false);
  ASSERT_TRUE(s.ok()) << s.error().full();
  EXPECT_EQ(s->cancelled, true);
  EXPECT_GE(s->new_assets, 10);
  EXPECT_LT(s->new_assets, kFiles);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets a WHERE NOT EXISTS (SELECT 1 FROM cat_derivatives d WHERE "
                   "d.asset_id = a.id AND d.kind = 'thumb')"),
            0);

  const Json again = ingest(photos_);
  EXPECT_EQ(again["cancelled"], false);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets"), kFiles);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets WHERE keywords = '[\"tagged\"]'"), 3);
}

// The rows of overlapping batches, each written in one transaction or in
// chunks of a few groups, are the rows of batches run one after another
// with a commit per group.
TEST_F(CatalogCommands, BatchedRowsEqualRowsWrittenAGroupAtATime) {
  make_tree(photos_);
  for (int i = 0; i < 20; ++i) write_jpeg(photos_ / "more" / ("m" + std::to_string(i) + ".jpg"), 32 + i, 24, 100 + i);
  fs::copy_file(photos_ / "more" / "m3.jpg", photos_ / "more" / "m3_again.jpg");
  exiftool_set(photos_ / "more" / "m7.jpg", {"-XMP-dc:Subject=keeper", "-IPTC:City=Oslo"});
  exiftool_set(photos_ / "b.jpg", {"-IPTC:Caption-Abstract=Final"});

  auto run = [&](const std::string& name, const IngestPlan& plan) {
    auto pool = db::open_pool(dir_.path() / (name + ".db")).value();
    const fs::path store = dir_.path() / (name + "-store");
    EXPECT_TRUE(
        pool->write([&](db::Connection& c) { return db::upsert_setting(c, "catalog_derivatives_dir", store.string()); })
            .ok());
    auto summary = ingest_root(harness_.app(), *pool, photos_.string(), plan);
    EXPECT_TRUE(summary.ok()) << summary.error().full();
    std::vector<std::string> rows;
    for (const char* sql : {
             "SELECT content_hash, capture_at, width, height, keywords, people, caption, city FROM cat_assets",
             "SELECT a.content_hash, i.rel_path, i.filename, i.bytes, i.role FROM cat_file_instances i "
             "JOIN cat_assets a ON a.id = i.asset_id",
             "SELECT a.content_hash, d.kind, substr(d.file_path, length(?1) + 1), d.bytes FROM cat_derivatives d "
             "JOIN cat_assets a ON a.id = d.asset_id",
         }) {
      const bool takes_store = std::string_view(sql).find("?1") != std::string_view::npos;
      auto got = pool->write(
          [&](db::Connection& c) { return takes_store ? c.query(sql, {store.string() + "/"}) : c.query(sql); });
      EXPECT_TRUE(got.ok()) << sql;
      if (!got) continue;
      for (const auto& r : *got) {
        std::string line;
        for (std::size_t k = 0; k < r.size(); ++k) {
          line += r.is_null(k) ? "NULL" : r.text_at(k).value_or(std::to_string(r.int_at(k).value_or(0)));
          line += '|';
        }
        rows.push_back(std::move(line));
      }
    }
    std::sort(rows.begin(), rows.end());
    Json counts = summary.ok() ? to_json(*summary) : Json();
    counts.erase("root");
    return std::make_pair(rows, counts);
  };
  const auto batched = run("batched", IngestPlan{8, 3, 400});
  const auto one_by_one = run("single", IngestPlan{8, 1, 1});
  const auto chunked = run("chunked", IngestPlan{8, 3, 400, 3});
  EXPECT_EQ(batched.first, one_by_one.first);
  EXPECT_EQ(batched.second, one_by_one.second);
  EXPECT_EQ(chunked.first, one_by_one.first);
  EXPECT_EQ(chunked.second, one_by_one.second);
  EXPECT_EQ(batched.second["new_assets"], 24);
  EXPECT_EQ(batched.second["existing_assets"], 2);
  EXPECT_GT(batched.first.size(), 70u);
}

// Groups split over small batches whose ExifTool reads and renders overlap
// keep their own rows: each asset its own keyword, ids in walk order, one
// unreadable file in a middle batch reported alone. The same with the
// process held to one processor, where a single lane does all the work.
TEST_F(CatalogCommands, GroupsSplitAcrossOverlappingBatchesKeepTheirOwnRows) {
  constexpr int kFiles = 10;
  constexpr int kBroken = 4;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path f = photos_ / "set" / ("k" + std::to_string(i) + ".jpg");
    if (i == kBroken) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "not a jpeg";
      continue;
    }
    write_jpeg(f, 24 + i, 16, 200 + i);
    exiftool_set(f, {"-XMP-dc:Subject=kw" + std::to_string(i), "-IPTC:City=c" + std::to_string(i)});
  }
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  struct Case {
    const char* name;
    const cpu_set_t* cpus;
    IngestPlan plan;
  };
  const Case cases[] = {{"overlapping", &all, IngestPlan{3, 3, 2}}, {"one-processor", &one, IngestPlan{3, 0, 400}}};
  std::vector<std::string> first_rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = db::open_pool(dir_.path() / (std::string(c.name) + ".db")).value();
    const fs::path store = dir_.path() / (std::string(c.name) + "-store");
    ASSERT_TRUE(pool->write([&](db::Connection& conn) {
                      return db::upsert_setting(conn, "catalog_derivatives_dir", store.string());
                    })
                    .ok());
    ASSERT_EQ(::sched_setaffinity(0, sizeof *c.cpus, c.cpus), 0);
    auto summary = ingest_root(harness_.app(), *pool, photos_.string(), c.plan);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(summary.ok()) << summary.error().full();
    EXPECT_EQ(summary->new_assets, kFiles);
    EXPECT_TRUE(summary->hash_errors.empty());
    ASSERT_EQ(summary->derivative_errors.size(), 1u);
    EXPECT_TRUE(summary->derivative_errors[0].starts_with(
        (photos_ / "set" / ("k" + std::to_string(kBroken) + ".jpg")).string() + ": "));
    auto rows = pool->write([](db::Connection& conn) {
      return conn.query(
          "SELECT a.id, i.filename, a.keywords, a.city, a.width FROM cat_assets a JOIN cat_file_instances i ON "
          "i.asset_id = a.id ORDER BY a.id");
    });
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(kFiles));
    std::vector<std::string> lines;
    for (int i = 0; i < kFiles; ++i) {
      const auto& r = (*rows)[static_cast<std::size_t>(i)];
      const std::string n = std::to_string(i);
      EXPECT_EQ(r.text_at(1).value_or(""), "k" + n + ".jpg");  // ids follow the walk
      if (i == kBroken) {
        EXPECT_TRUE(r.is_null(2));
        EXPECT_TRUE(r.is_null(4));
      } else {
        EXPECT_EQ(r.text_at(2).value_or(""), "[\"kw" + n + "\"]");
        EXPECT_EQ(r.text_at(3).value_or(""), "c" + n);
        EXPECT_EQ(r.int_at(4).value_or(0), 24 + i);
      }
      lines.push_back(std::to_string(r.int_at(0).value_or(0)) + "|" + r.text_at(1).value_or(""));
    }
    if (first_rows.empty()) {
      first_rows = lines;
    } else {
      EXPECT_EQ(lines, first_rows);
    }
  }
}

}  // namespace
}  // namespace tvl::commands::catalog::test
