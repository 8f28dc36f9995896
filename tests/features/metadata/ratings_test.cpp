// Ratings and colour labels: the table rules, the XMP mirror through the real
// ExifTool on generated files, and the import back from the files' XMP.
#include "features/metadata/ratings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "db/db_test_util.h"
#include "db/rating_store.h"
#include "features/metadata/metadata_fixture.h"
#include "support/small_disk.h"

namespace tvl::commands::test {
namespace {

class Ratings : public MetadataCommands {
 protected:
  Json rows(const std::vector<std::string>& paths) { return ok("ratings_get_batch", {{"paths", paths}}); }
  Json imported(const std::vector<std::string>& paths) { return ok("ratings_import_from_xmp", {{"paths", paths}}); }
};

TEST_F(Ratings, TheTableKeepsARowOnlyWhileItHoldsSomething) {
  const std::vector<std::string> p = {"/x/a.jpg"};
  ok("ratings_set_color_batch", {{"paths", p}, {"colorLabel", "green"}});
  ok("ratings_set_rating_batch", {{"paths", p}, {"rating", 3}});
  ok("ratings_set_rating_batch", {{"paths", p}, {"rating", 0}});
  EXPECT_EQ(rows(p), Json::parse(R"([{"file_path":"/x/a.jpg","rating":0,"color_label":"green"}])"));
  ok("ratings_set_color_batch", {{"paths", p}, {"colorLabel", nullptr}});
  EXPECT_EQ(rows(p), Json::array());
  ok("ratings_set_rating_batch", {{"paths", p}, {"rating", -2}});
  ok("ratings_set_color_batch", {{"paths", p}, {"colorLabel", nullptr}});
  EXPECT_EQ(rows(p)[0]["rating"], -2);
  EXPECT_FALSE(call("ratings_set_rating_batch", {{"paths", p}, {"rating", 2.5}}).ok);
  EXPECT_EQ(rows({}), Json::array());
  ratings::drain_xmp_queue();
}

TEST_F(Ratings, LoadsRunInSlicesOfFiveHundred) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1200; ++i) paths.push_back("/x/" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(pool_->write([&](db::Connection& c) { return db::store_ratings(c, paths, 2); }).ok());
  auto loaded = pool_->write([&](db::Connection& c) { return db::load_ratings(c, paths); });
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1200u);
  // Each slice's rows come before the next slice's, whatever order the
  // database gives within a slice.
  for (std::size_t slice = 0; slice < 3; ++slice) {
    std::set<std::string> want(paths.begin() + slice * 500,
                               paths.begin() + std::min<std::size_t>(1200, slice * 500 + 500));
    std::set<std::string> got;
    for (std::size_t i = slice * 500; i < std::min<std::size_t>(1200, slice * 500 + 500); ++i)
      got.insert((*loaded)[i].file_path);
    EXPECT_EQ(got, want) << "slice " << slice;
  }
}

TEST_F(Ratings, TheMirrorWritesRatingAndBothLabelTags) {
  const auto a = jpeg("a.jpg"), b = jpeg("b.jpg");
  ok("ratings_set_rating_batch", {{"paths", {a}}, {"rating", 7}});
  ok("ratings_set_color_batch", {{"paths", {a, b}}, {"colorLabel", "red"}});
  ok("ratings_set_color_batch", {{"paths", {b}}, {"colorLabel", "Red"}});
  ratings::drain_xmp_queue();
  EXPECT_EQ(tag(a, "XMP-xmp:Rating"), "7");
  EXPECT_TRUE(tag(a, "XMP-photomech:ColorClass").starts_with("2 ")) << "printed as its class number and name";
  EXPECT_EQ(tag(a, "XMP-xmp:Label"), "Red");
  EXPECT_EQ(tag(b, "XMP-photomech:ColorClass"), "") << "a capitalised name is stored but removes both tags";
  EXPECT_EQ(tag(b, "XMP-xmp:Label"), "");
  auto written = events("ratings-xmp-written");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].dump(), Json({{"kind", "rating"}, {"paths", {a}}, {"failed", Json::array()}}).dump());
  EXPECT_EQ(written[1]["kind"], "color");
  EXPECT_EQ(rows({b})[0]["color_label"], "Red");

  // Without ExifTool every path of the job is reported.
  auto failed = ratings::sync_ratings_to_xmp(Error("exiftool binary not found."), {a, b}, 3);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1], (exif::write::FailurePair{b, "ExifTool unavailable: exiftool binary not found."}));
}

// Marks stored faster than ExifTool writes wait for the writer and are
// written together: each file ends with the last rating and the last label
// stored for it, whatever came between, each store is reported with its own
// failures only, and nothing written stays owed.
TEST_F(Ratings, MarksStoredWhileTheWriterIsBusyEndWithTheLastOfEach) {
  const auto a = jpeg("a.jpg"), b = jpeg("b.jpg"), c = jpeg("c.jpg"), r = raw("r.nef");
  const auto gone = (photos() / "gone.jpg").string();
  exiftool_write(c, {"-XMP-xmp:Rating=1", "-XMP-xmp:Label=Blue", "-XMP-photomech:ColorClass=7"});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(ratings::enqueue_xmp_write([gate] { gate.wait(); }));
  const std::vector<std::pair<std::string, Json>> stores = {
      {"ratings_set_rating_batch", {{"paths", {a, b}}, {"rating", 3}}},
      {"ratings_set_color_batch", {{"paths", {a}}, {"colorLabel", "red"}}},
      {"ratings_set_rating_batch", {{"paths", {a}}, {"rating", 5}}},
      {"ratings_set_color_batch", {{"paths", {b, c, r}}, {"colorLabel", "green"}}},
      {"ratings_set_color_batch", {{"paths", {a}}, {"colorLabel", nullptr}}},
      {"ratings_set_rating_batch", {{"paths", {c, gone}}, {"rating", 0}}},
      {"ratings_set_rating_batch", {{"paths", {r}}, {"rating", 4}}},
      {"ratings_set_color_batch", {{"paths", {a}}, {"colorLabel", "yellow"}}},
      {"ratings_set_rating_batch", {{"paths", {b}}, {"rating", 2}}},
  };
  for (const auto& [command, args] : stores) ok(command, args);
  release.set_value();
  ratings::drain_xmp_queue();

  struct Want {
    std::string path, rating, label;
  };
  const auto sidecar = (photos() / "r.xmp").string();
  for (const Want& w :
       {Want{a, "5", "Yellow"}, Want{b, "2", "Green"}, Want{c, "", "Green"}, Want{sidecar, "4", "Green"}}) {
    SCOPED_TRACE(w.path);
    EXPECT_EQ(tag(w.path, "XMP-xmp:Rating"), w.rating);
    EXPECT_EQ(tag(w.path, "XMP-xmp:Label"), w.label);
  }
  auto written = events("ratings-xmp-written");
  ASSERT_EQ(written.size(), stores.size());
  for (std::size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(written[i]["paths"], stores[i].second["paths"]);
    const std::size_t failures = i == 5 ? 1 : 0;
    ASSERT_EQ(written[i]["failed"].size(), failures) << written[i].dump();
    if (failures) {
      EXPECT_EQ(written[i]["failed"][0]["file_path"], gone);
    }
  }
  EXPECT_EQ(pool_->write(
                [](db::Connection& conn) { return db::test::int_of(conn, "SELECT COUNT(*) FROM xmp_mirrors_owed"); }),
            1)
      << "only the missing file's rating stays owed";
}

// A folder relisted while marks wait for the writer imports its files: the
// marks still queued are left to the writer, not checked and written again
// (each would cost two more ExifTool runs, at every relist), and the import
// answers the stored values.
TEST_F(Ratings, AnImportWhileMarksWaitForTheWriterLeavesThemToIt) {
  const auto a = jpeg("a.jpg"), b = jpeg("b.jpg");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(ratings::enqueue_xmp_write([gate] { gate.wait(); }));
  ok("ratings_set_rating_batch", {{"paths", {a, b}}, {"rating", 3}});
  ok("ratings_set_color_batch", {{"paths", {a}}, {"colorLabel", "red"}});
  // The import waits for the writer before it reads the files.
  auto import = std::async(std::launch::async, [&] { return imported({a, b}); });
  ASSERT_EQ(import.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  release.set_value();
  const Json rows = import.get();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["rating"], 3);
  EXPECT_EQ(rows[0]["color_label"], "red");
  EXPECT_EQ(tag(a, "XMP-xmp:Rating"), "3");
  EXPECT_EQ(tag(a, "XMP-xmp:Label"), "Red");
  EXPECT_EQ(tag(b, "XMP-xmp:Rating"), "3");
  auto written = events("ratings-xmp-written");
  EXPECT_EQ(written.size(), 2u) << "one report per store, none for a second write of the same marks";
  EXPECT_EQ(
      pool_->write([](db::Connection& c) { return db::test::int_of(c, "SELECT COUNT(*) FROM xmp_mirrors_owed"); }), 0);
}

// Phone cameras write their XMP in shapes of their own; each of these is
// valid XMP that ExifTool reads, and the mirror must land in all of them.
std::string packet(const std::string& descriptions) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.1.2\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
         descriptions +
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

TEST_F(Ratings, TheMirrorLandsInEveryShapeOfPhoneXmpAndIsReadBack) {
  const std::string exif_attrs =
      "  <rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:PixelXDimension=\"4000\" "
      "exif:PixelYDimension=\"3000\"/>\n";
  struct Case {
    const char* label;
    std::string xmp;
  };
  const Case cases[] = {
      {"exif: attributes in a description without rdf:about", packet(exif_attrs)},
      {"several descriptions, one with rdf:about",
       packet("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
              "xmp:CreateDate=\"2026-05-01T10:00:00\"/>\n" +
              exif_attrs)},
      {"an xmp:Rating element already there",
       packet("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
              "   <xmp:Rating>1</xmp:Rating>\n  </rdf:Description>\n" +
              exif_attrs)},
      // The shape of the phone files that lost their marks: the same
      // property in two descriptions, as attribute and as element.
      {"the same exif: property in two descriptions",
       packet(exif_attrs + "  <rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
                           "   <exif:PixelXDimension>4000</exif:PixelXDimension>\n  </rdf:Description>\n")},
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto path = jpeg("phone" + std::to_string(i) + ".jpg");
    const auto xmp = (photos() / ("phone" + std::to_string(i) + ".xmp")).string();
    exif::test::write_bytes(xmp, cases[i].xmp);
    exiftool_write(path, {"-xmp<=" + xmp});
    ASSERT_EQ(tag(path, "XMP-exif:ExifImageWidth"), "4000") << cases[i].label;
    paths.push_back(path);
  }
  ok("ratings_set_rating_batch", {{"paths", paths}, {"rating", 4}});
  ok("ratings_set_color_batch", {{"paths", paths}, {"colorLabel", "red"}});
  ratings::drain_xmp_queue();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(tag(paths[i], "XMP-xmp:Rating"), "4");
    EXPECT_EQ(tag(paths[i], "XMP-xmp:Label"), "Red");
    EXPECT_TRUE(tag(paths[i], "XMP-photomech:ColorClass").starts_with("2 "));
  }
  for (const auto& written : events("ratings-xmp-written")) EXPECT_EQ(written["failed"], Json::array());
  // What the files say is what a reload reads.
  ok("ratings_set_rating_batch", {{"paths", paths}, {"rating", 0}});
  ratings::drain_xmp_queue();
  exiftool_write(paths[3], {"-XMP-xmp:Rating=4"});
  for (const auto& row : imported({paths[3]})) {
    EXPECT_EQ(row["rating"], 4);
    EXPECT_EQ(row["color_label"], "red");
  }
}

TEST_F(Ratings, AColourLabelOnAPlainJpegLandsInBothFields) {
  const auto plain = jpeg("plain.jpg");
  ok("ratings_set_color_batch", {{"paths", {plain}}, {"colorLabel", "red"}});
  ratings::drain_xmp_queue();
  EXPECT_EQ(tag(plain, "XMP-xmp:Label"), "Red");
  EXPECT_TRUE(tag(plain, "XMP-photomech:ColorClass").starts_with("2 ")) << tag(plain, "XMP-photomech:ColorClass");
  auto written = events("ratings-xmp-written");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["failed"], Json::array());
}

TEST_F(Ratings, AWriteThatDoesNotLandIsReportedFailed) {
  const auto a = jpeg("a.jpg"), missing = (photos() / "gone.jpg").string();
  // ExifTool as it behaves on a file it leaves as it was: the write answers
  // success and changes nothing; reads are the real ExifTool's.
  const auto tool = dir_.path() / "exiftool-drops-writes";
  exif::test::write_bytes(tool, std::string("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -j ] && exec ") +
                                    exif::test::kExifTool + " \"$@\"; done\necho '    1 image files updated'\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  struct Case {
    const char* label;
    std::string exiftool;
    std::vector<std::string> paths;
    std::vector<std::string> failed;
  };
  for (const Case& c : {Case{"a write answered as done that did not land", tool.string(), {a}, {a}},
                        Case{"a file that is not there", exif::test::kExifTool, {missing}, {missing}},
                        Case{"a write that landed", exif::test::kExifTool, {a}, {}}}) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> failed;
    for (const auto& [path, error] : ratings::sync_color_labels_to_xmp(c.exiftool, c.paths, std::string("red"))) {
      failed.push_back(path);
      EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(failed, c.failed);
  }
  auto dropped = ratings::sync_ratings_to_xmp(tool.string(), {a}, 3);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].second, "XMP-xmp:Rating is not in the file after the write");
}

// A killed ExifTool write left its temporary beside the photo; ExifTool
// refuses every later write while it is there, so the file's rating would
// stay behind the catalog's for good.
TEST_F(Ratings, ALeftoverOfAKilledExifToolWriteDoesNotBlockTheMirror) {
  const auto photo = jpeg("s00.jpg");
  const auto leftover = photo + "_exiftool_tmp";
  exif::test::write_bytes(leftover, "half a file");
  std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  ok("ratings_set_rating_batch", {{"paths", {photo}}, {"rating", 4}});
  ok("ratings_set_rating_batch", {{"paths", {photo}}, {"rating", 2}});
  ratings::drain_xmp_queue();
  EXPECT_EQ(tag(photo, "XMP-xmp:Rating"), "2");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  for (const auto& e : events("ratings-xmp-written")) EXPECT_EQ(e["failed"], Json::array()) << e.dump();
}

TEST_F(Ratings, ImportTakesWhatFilesSayAndKeepsRowsOfFilesThatSayNothing) {
  const auto half = jpeg("half.jpg"), seven = jpeg("seven.jpg"), bare = jpeg("bare.jpg");
  const auto png = (photos() / "p.png").string();
  const auto unread = (photos() / "gone.jpg").string();
  const auto cr2 = raw("IMG_1.CR2");
  const auto nef = raw("IMG_2.NEF");
  exiftool_write(half, {"-XMP-xmp:Rating=2.5", "-XMP-photomech:ColorClass=3"});
  exiftool_write(seven, {"-XMP-xmp:Rating=7", "-XMP-xmp:Label=Blue"});
  exif::test::write_bytes(photos() / "IMG_2.xmp", exif::test::xmp_sidecar("t"));
  exiftool_write((photos() / "IMG_2.xmp").string(), {"-XMP-xmp:Rating=4"});
  // A 1 × 1 PNG without any metadata.
  exif::test::write_bytes(
      png, std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
                       "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                       "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       67));
  // Rows whose mirror never reached the files.
  for (const auto& p : {bare, png, unread, cr2, seven}) {
    ok("ratings_set_rating_batch", {{"paths", {p}}, {"rating", 4}});
  }
  ratings::drain_xmp_queue();
  // The mirror did reach seven.jpg; put the foreign value back.
  exiftool_write(seven, {"-XMP-xmp:Rating=7", "-XMP-xmp:Label=Blue"});
  ok("ratings_set_color_batch", {{"paths", {half}}, {"colorLabel", "purple"}});
  ratings::drain_xmp_queue();
  exiftool_write(half, {"-XMP-xmp:Rating=2.5", "-XMP-photomech:ColorClass=3", "-XMP-xmp:Label="});

  Json answer = imported({half, seven, bare, png, unread, cr2, nef});
  std::map<std::string, Json> by_path;
  for (const auto& r : answer) by_path[r["file_path"]] = r;
  struct Case {
    const char* label;
    std::string path;
    Json rating;
    Json color;
  };
  for (const Case& c : {Case{"2.5 rounds to 3, class 3 is orange", half, 3, "orange"},
                        Case{"7 saturates at 5, Label Blue", seven, 5, "blue"},
                        Case{"a JPEG without XMP keeps its row", bare, 4, nullptr},
                        Case{"a PNG without XMP keeps its row", png, 4, nullptr},
                        Case{"an unreadable file keeps its row", unread, 4, nullptr},
                        Case{"a RAW file without sidecar keeps its row", cr2, 4, nullptr},
                        Case{"a RAW sidecar is read natively", nef, 4, nullptr}}) {
    ASSERT_TRUE(by_path.contains(c.path)) << c.label;
    EXPECT_EQ(by_path[c.path]["rating"], c.rating) << c.label;
    EXPECT_EQ(by_path[c.path]["color_label"], c.color) << c.label;
  }
  EXPECT_EQ(imported({}), Json::array());
}

// The photo disk fills up: the mirror fails and says so, the stored values
// stay and outrank the files' older ones, and the next import, with space
// again, writes them.
TEST_F(Ratings, AFailedMirrorKeepsTheStoredValuesOwedUntilAnImportWritesThem) {
  tvl::test::SmallDisk disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  std::vector<std::string> paths;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    paths.push_back((disk.path() / name).string());
    exif::test::make_jpeg(paths.back(), 16, 12);
    exiftool_write(paths.back(), {"-XMP-xmp:Rating=2", "-XMP-xmp:Label=Blue"});
  }
  disk.fill();
  ok("ratings_set_rating_batch", {{"paths", paths}, {"rating", 5}});
  ok("ratings_set_color_batch", {{"paths", paths}, {"colorLabel", "red"}});
  ratings::drain_xmp_queue();
  auto written = events("ratings-xmp-written");
  ASSERT_EQ(written.size(), 2u);
  for (const auto& e : written) {
    ASSERT_EQ(e["failed"].size(), 2u) << e.dump();
    // The text names the full disk and its real figure, not ExifTool's words.
    for (const auto& f : e["failed"]) {
      const std::string error = f["error"];
      EXPECT_TRUE(error.starts_with("the disk holding " + disk.path().string() + " is full (")) << error;
      EXPECT_TRUE(error.ends_with(" free)")) << error;
    }
  }

  const Json stored = Json::parse(R"([{"rating":5,"color_label":"red"},{"rating":5,"color_label":"red"}])");
  auto values = [](const Json& rows) {
    Json out = Json::array();
    for (const auto& r : rows) out.push_back({{"rating", r["rating"]}, {"color_label", r["color_label"]}});
    return out;
  };
  EXPECT_EQ(values(imported(paths)), stored) << "the files' older values do not win while the disk is full";
  EXPECT_EQ(tag(paths[0], "XMP-xmp:Rating"), "2");

  disk.free_space();
  EXPECT_EQ(values(imported(paths)), stored);
  for (const auto& p : paths) {
    EXPECT_EQ(tag(p, "XMP-xmp:Rating"), "5");
    EXPECT_EQ(tag(p, "XMP-xmp:Label"), "Red");
  }
  EXPECT_EQ(
      pool_->write([](db::Connection& c) { return db::test::int_of(c, "SELECT COUNT(*) FROM xmp_mirrors_owed"); }), 0);
}

// After a kill the owed mirrors are finished at start; a file the earlier
// run had already written keeps its bytes, the others get the stored values.
TEST_F(Ratings, OwedMirrorsAreCheckedAgainstTheFilesBeforeTheyAreWritten) {
  const auto landed = jpeg("landed.jpg"), older = jpeg("older.jpg");
  exiftool_write(landed, {"-XMP-xmp:Rating=4"});
  exiftool_write(older, {"-XMP-xmp:Rating=2"});
  // Stored and owed, as a run killed before its mirror was cleared left it.
  ASSERT_TRUE(pool_->write([&](db::Connection& c) { return db::store_ratings(c, {landed, older}, 4); }).ok());
  struct stat before {};
  ASSERT_EQ(::stat(landed.c_str(), &before), 0);

  ASSERT_TRUE(ratings::retry_owed_mirrors(harness_.app(), *pool_, std::nullopt).ok());
  ratings::drain_xmp_queue();
  struct stat after {};
  ASSERT_EQ(::stat(landed.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a file already holding the stored rating is not written again";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(tag(older, "XMP-xmp:Rating"), "4");
  auto written = events("ratings-xmp-written");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["failed"], Json::array());
  EXPECT_EQ(
      pool_->write([](db::Connection& c) { return db::test::int_of(c, "SELECT COUNT(*) FROM xmp_mirrors_owed"); }), 0);
}

// Two writers of one photo's mark, the first held once its value is stored
// (or, for an import's retry, its owed value read) and before its mirror is
// queued, as a loaded machine may hold it. The second is stored after the
// first, so its value is the one the table keeps; it must not overtake the
// first into the file either: the file ends as the table does.
TEST_F(Ratings, AMarkStoredWhileAnotherWaitsToBeQueuedEndsInTheFileAsInTheTable) {
  struct Case {
    const char* name;
    bool owed_first;  // the first writer is the retry of a mirror still owed
    bool rating;      // else the colour label
  };
  for (const Case& c : {Case{"rate_rate", false, true}, Case{"color_color", false, false},
                        Case{"owed_rate", true, true}, Case{"owed_color", true, false}}) {
    SCOPED_TRACE(c.name);
    const auto photo = jpeg(std::string(c.name) + ".jpg");
    const std::vector<std::string> paths = {photo};
    const std::string cmd = c.rating ? "ratings_set_rating_batch" : "ratings_set_color_batch";
    auto args = [&](bool first) {
      return c.rating ? Json{{"paths", paths}, {"rating", first ? 2 : 4}}
                      : Json{{"paths", paths}, {"colorLabel", first ? "red" : "blue"}};
    };
    if (c.owed_first) {
      // Stored and owed, its mirror not yet queued: what an import retries.
      ASSERT_TRUE(pool_
                      ->write([&](db::Connection& conn) {
                        return c.rating ? db::store_ratings(conn, paths, 2)
                                        : db::store_color_labels(conn, paths, std::string("red"));
                      })
                      .ok());
    }

    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    ratings::set_before_mirror_queued_hook([&] {
      if (calls++ != 0) return;
      held.set_value();
      EXPECT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    });
    struct Unhook {
      ~Unhook() { ratings::set_before_mirror_queued_hook(nullptr); }
    } unhook;
    std::thread first([&] {
      if (c.owed_first) {
        EXPECT_TRUE(ratings::retry_owed_mirrors(harness_.app(), *pool_, paths).ok());
      } else {
        ok(cmd, args(true));
      }
    });
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The second writer gets its chance to overtake; one that waits for the
    // first is let go with it.
    auto second = std::async(std::launch::async, [&] { return call(cmd, args(false)); });
    const bool overtook = second.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    SCOPED_TRACE(overtook ? "the second writer was answered while the first was held"
                          : "the second writer waited for the first");
    release.set_value();
    first.join();
    EXPECT_TRUE(second.get().ok);
    ratings::drain_xmp_queue();

    const Json row = rows(paths);
    ASSERT_EQ(row.size(), 1u);
    if (c.rating) {
      EXPECT_EQ(row[0]["rating"], 4);
      EXPECT_EQ(tag(photo, "XMP-xmp:Rating"), "4");
    } else {
      EXPECT_EQ(row[0]["color_label"], "blue");
      EXPECT_EQ(tag(photo, "XMP-xmp:Label"), "Blue");
    }
  }
}

TEST(RatingImport, NumbersAndLabelsFromXmpTexts) {
  struct Case {
    const char* text;
    std::int32_t rating;
  };
  for (const Case& c : {Case{"2.5", 3}, Case{"-1", 0}, Case{"7", 5}, Case{"abc", 0}, Case{"", 0}, Case{"0.5", 1},
                        Case{"nan", 0}, Case{"1e9", 5}}) {
    EXPECT_EQ(ratings::imported_rating(c.text), c.rating) << c.text;
  }
  EXPECT_EQ(ratings::imported_label("3", ""), "orange");
  EXPECT_EQ(ratings::imported_label("0", "Blue"), "blue");
  EXPECT_EQ(ratings::imported_label("9", ""), std::nullopt);
  EXPECT_EQ(ratings::imported_label("2x", ""), "red");
}

}  // namespace
}  // namespace tvl::commands::test
