// The ingest run on real folders, a real database for the rating and focus
// carries, and the real ExifTool to read stamped copies back.
#include "processing/transfer/ingest_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "contract/processing/transfer/records.h"
#include "db/pool.h"
#include "platform/child_spawn.h"
#include "processing/transfer/place_file.h"
#include "support/harness.h"
#include "support/small_disk.h"
#include "write_fixtures.h"

namespace tvl::processing::transfer {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because ofstream does not create them. An existing file is
// truncated, so a test may write the same card file again in a loop.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The flag as stored in the file's XMP packet: ExifTool prints a true flag
// as "Yes", which says nothing about the text written.
bool stores_tagged_true(const fs::path& file) {
  // With -b the packet comes out as raw text instead of converted values, and "--" ends the
  // options, so a path is not read as one.
  auto run = platform::run_child({exif::test::kExifTool, {"-b", "-XMP", "--", file.string()}});
  // A child that could not be run counts as false, so the calling check fails instead of passing
  // unnoticed.
  return run && run->out.find("<photomechanic:Tagged>True</photomechanic:Tagged>") != std::string::npos;
}

class IngestRun : public ::testing::Test {
 protected:
  // The card folder is created here but the destination is only named, so a run has to create it
  // unless the test did so before.
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "db" / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    card_ = dir_.path() / "card" / "DCIM" / "100CANON";
    dest_ = dir_.path() / "dest";
    fs::create_directories(card_);
  }
  // The hook outlives a single test, and a failed ASSERT leaves the test body early. Clearing it
  // here keeps an injected error from reaching the next test.
  void TearDown() override { set_fault_hook(nullptr); }

  // The default text is 12 bytes long, and the ledger test relies on that size in its expected
  // frame key.
  std::string card_file(const std::string& name, const std::string& bytes = "raw stand-in") {
    write(card_ / name, bytes);
    return (card_ / name).string();
  }
  std::string card_jpeg(const std::string& name) {
    exif::test::make_jpeg(card_ / name, 16, 12);
    return (card_ / name).string();
  }

  // Sources and target names are paired by index. The counter gives each request its own run id
  // (run-1, run-2, ...), so a cancel mark set for one run does not touch another.
  IngestRequest request(std::vector<std::string> sources, std::vector<std::string> names) {
    IngestRequest r;
    r.sources = std::move(sources);
    r.target_names = std::move(names);
    r.dest = dest_.string();
    r.run_id = "run-" + std::to_string(++runs_);
    r.exiftool = exif::test::kExifTool;
    return r;
  }

  // A rejected call is reported as a test failure and answered with an empty outcome, so the
  // caller's checks can go on without reading a value that is not there.
  TransferOutcome run(const IngestRequest& r) {
    IngestServices services{pool_.get(), &app_,
                            [this](const std::vector<LedgerEntry>& rows) {
                              // Copies are made by several workers, so the rows are gathered under
                              // the mutex.
                              std::lock_guard lock(mutex_);
                              ledger_.insert(ledger_.end(), rows.begin(), rows.end());
                              return Status{};
                            },
                            nullptr};
    auto out = ingest_copy_run(r, services);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().full());
    return out.ok() ? std::move(out).value() : TransferOutcome{};
  }

  // Keeps the order in which the app recorded the events and returns their payloads. Events of
  // earlier runs in the same test are included, since nothing is cleared.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [e, p] : app_.events())
      if (e == name) out.push_back(p);
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::RecordingApp app_;
  fs::path card_, dest_;
  std::mutex mutex_;
  std::vector<LedgerEntry> ledger_;  // guarded by mutex_
  int runs_ = 0;
};

TEST(IngestWorkers, CountFollowsItemsAndProcessors) {
  // Each row is items, processors, expected workers. Few items bound the count (3 items give 3),
  // many items on 16 processors stop at 6, and one processor still gets 2. A processor count of 0,
  // which the standard library may report for unknown, gives 4, and an empty list still gives 1.
  const std::vector<std::tuple<std::size_t, unsigned, std::size_t>> cases = {
      {3, 16, 3}, {200, 16, 6}, {200, 1, 2}, {200, 0, 4}, {0, 8, 1}, {1, 8, 1}, {5, 4, 4}};
  for (const auto& [items, cpus, workers] : cases) {
    EXPECT_EQ(copy_worker_count(items, cpus), workers) << items << " items, " << cpus << " processors";
  }
}

// A key joins the lower-cased name, the capture second and the size with bars. A missing time
// leaves its field empty but keeps both bars, so fields cannot shift. Lower-casing reaches beyond
// ASCII, as Ä shows. The short key ends in a bar, which makes it a prefix of the full key with the
// same name and time.
TEST(IngestWorkers, FrameKeys) {
  EXPECT_EQ(frame_key("IMG_0001.JPG", 1700000000, 2048), "img_0001.jpg|1700000000|2048");
  EXPECT_EQ(frame_key("IMG_0001.JPG", std::nullopt, 2048), "img_0001.jpg||2048");
  EXPECT_EQ(frame_key("ÄBC.JPG", -5, 1), "äbc.jpg|-5|1");
  EXPECT_EQ(short_frame_key("IMG_0001.JPG", 1700000000), "img_0001.jpg|1700000000|");
}

TEST(IngestWorkers, AnEmptyCallAnswersEveryMember) {
  // Comparing the dumped text pins the member names, their order and their empty values together,
  // so adding, renaming or reordering a member shows up here.
  EXPECT_EQ(to_json(TransferOutcome{}).dump(),
            R"({"total":0,"succeeded":0,"failed":[],"renamed":0,"skipped":0,"destination_folder":"",)"
            R"("final_paths":[],"stamped_paths":[],"stamp_refused":0,"disk_full":null,"cancelled":false,)"
            R"("cancelled_sources":[],"companions_landed":0,"moves_finished":0,"carry_failed":0,"index_ticket":null})");
}

TEST_F(IngestRun, TargetNamesAreCheckedAndPlanned) {
  // Each case sets exactly one of the two optionals: the error for a refused name or the landing
  // place for an accepted one.
  struct Case {
    std::string name;
    std::optional<std::string> error;   // the failure's text
    std::optional<std::string> landed;  // relative to dest
  };
  // Backslashes and drive letters are ordinary characters in a Linux file name, yet the run treats
  // them as path syntax: "C:\\x.jpg" is refused, and "Game 2\\sub\\IMG.JPG" lands in nested
  // folders. "a/../../x.jpg" shows that a climb is caught in the middle of a name too.
  const std::vector<Case> cases = {
      {"../x.jpg", "unsafe path in target name: ../x.jpg", std::nullopt},
      {"a/../../x.jpg", "unsafe path in target name: a/../../x.jpg", std::nullopt},
      {"C:\\x.jpg", "unsafe path in target name: C:\\x.jpg", std::nullopt},
      {"\\x.jpg", "unsafe path in target name: \\x.jpg", std::nullopt},
      {"/etc/x.jpg", "unsafe path in target name: /etc/x.jpg", std::nullopt},
      {"", "empty target name: ", std::nullopt},
      {".", "empty target name: .", std::nullopt},
      {"./x.jpg", std::nullopt, "x.jpg"},
      {"Game 1/IMG.JPG", std::nullopt, "Game 1/IMG.JPG"},
      {"Game 2\\sub\\IMG.JPG", std::nullopt, "Game 2/sub/IMG.JPG"},
  };
  for (const auto& c : cases) {
    // The card file is written again for each case under one name, so the target name is the part
    // that varies.
    const auto source = card_file("IMG_0001.CR3");
    auto out = run(request({source}, {c.name}));
    if (c.error) {
      // A bad name fails its own item and not the call: run() still gets an outcome, with the
      // source listed in failed.
      ASSERT_EQ(out.failed.size(), 1u) << c.name;
      EXPECT_EQ(out.failed[0].error, *c.error);
      EXPECT_EQ(out.failed[0].source, source);
    } else {
      ASSERT_EQ(out.final_paths.size(), 1u) << c.name;
      EXPECT_EQ(out.final_paths[0], (dest_ / *c.landed).string());
      EXPECT_EQ(test::read_file(dest_ / *c.landed), "raw stand-in");
    }
    // Refused items count in the total as well.
    EXPECT_EQ(out.total, 1u);
  }
  // Both "../x.jpg" and "a/../../x.jpg" would resolve to this path, one level above the
  // destination, had they been followed.
  EXPECT_FALSE(fs::exists(dir_.path() / "x.jpg"));
}

TEST_F(IngestRun, ALinkedSubfolderAtTheDestinationIsNotFollowed) {
  fs::create_directories(dest_);
  fs::create_directories(dir_.path() / "outside");
  // The link leads to a real, writable folder, so following it would succeed and put the copy
  // outside the destination.
  fs::create_directory_symlink(dir_.path() / "outside", dest_ / "Game 1");
  auto out = run(request({card_file("A.CR3")}, {"Game 1/A.CR3"}));
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_TRUE(out.failed[0].error.starts_with("create dir failed: ")) << out.failed[0].error;
  // The error alone would not prove that nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "outside"));
}

TEST_F(IngestRun, TakenNamesGetLetterSuffixesAndNothingIsReplaced) {
  // Names planned in one call are compared in lower case.
  auto first = run(request({card_file("1.CR3", "one"), card_file("2.CR3", "two")}, {"X.JPG", "x.jpg"}));
  // X.JPG and x.jpg could stand side by side on a case-sensitive disk, but the plan treats them as
  // one name. The second becomes xA.jpg and keeps the letter case it was given.
  EXPECT_EQ(first.renamed, 1u);
  EXPECT_EQ(first.final_paths, (std::vector<std::string>{(dest_ / "X.JPG").string(), (dest_ / "xA.jpg").string()}));

  write(dest_ / "IMG.JPG", "older frame");
  write(dest_ / "IMGA.JPG", "older A");
  // IMG.JPG and IMGA.JPG are taken on disk, so the first item moves on to IMGB.JPG. The second
  // asks for the same name and must also avoid that one, which gives IMGC.JPG. The third name is
  // free, so two renames are counted for three copies.
  auto out = run(request({card_file("3.CR3", "three"), card_file("4.CR3", "four"), card_file("5.CR3", "five")},
                         {"IMG.JPG", "IMG.JPG", "other.jpg"}));
  EXPECT_EQ(out.succeeded, 3u);
  EXPECT_EQ(out.renamed, 2u);
  // The paths come back in the order of the sources, whichever worker finishes first.
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{(dest_ / "IMGB.JPG").string(), (dest_ / "IMGC.JPG").string(),
                                                       (dest_ / "other.jpg").string()}));
  EXPECT_EQ(test::read_file(dest_ / "IMG.JPG"), "older frame");
  EXPECT_EQ(test::read_file(dest_ / "IMGA.JPG"), "older A");
  EXPECT_EQ(test::read_file(dest_ / "IMGB.JPG"), "three");
}

TEST_F(IngestRun, JpegCopiesAreStampedInFlight) {
  const auto jpeg = card_jpeg("IMG_0002.JPG");
  const auto raw = card_file("IMG_0003.CR3");
  auto r = request({jpeg, raw}, {"A.JPG", "B.CR3"});
  // The plan holds the fields shared by the run, then the original names and the protect flags,
  // both parallel to the sources. The RAW has entries too, so its missing stamp is due to its type
  // and not to missing data.
  r.stamp = StampPlan{{{"XMP-dc:Title", "Final", false}}, {"IMG_0002.JPG", "IMG_0003.CR3"}, {true, true}};
  auto out = run(r);
  ASSERT_EQ(out.succeeded, 2u);
  // Both files succeed, but just the JPEG is listed as stamped.
  EXPECT_EQ(out.stamped_paths, (std::vector<std::string>{(dest_ / "A.JPG").string()}));
  const Json tags = exif::test::exiftool_tags(dest_ / "A.JPG", {"XMP-dc:Title", "XMP-xmpMM:PreservedFileName",
                                                                "XMP-photomech:Tagged", "XMP-Tarnsvale:CardFolder"});
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-dc:Title"), "Final");
  // The preserved name is the one from the plan, IMG_0002.JPG, and not the new name A.JPG.
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-xmpMM:PreservedFileName"), "IMG_0002.JPG");
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-photomech:Tagged"), "Yes");  // ExifTool prints True as Yes
  EXPECT_TRUE(stores_tagged_true(dest_ / "A.JPG"));
  // The RAW must arrive byte for byte, although the plan held data for it.
  EXPECT_EQ(test::read_file(dest_ / "B.CR3"), "raw stand-in");
  const auto landed = events("ingest-landed");
  // One event for two landed files: the stamped JPEG is announced here and the plain RAW copy is
  // not.
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0]["path"], (dest_ / "A.JPG").string());
  EXPECT_EQ(landed[0]["run_id"], r.run_id);
}

// Every JPEG extension in any letter case gets the stamp; JPEG bytes under
// another extension do not.
TEST_F(IngestRun, EveryJpegExtensionIsStamped) {
  // The same list serves as card names and target names, so the stamp decision cannot depend on a
  // change of extension between the two.
  const std::vector<std::string> names = {"IMG_1.jfif", "IMG_2.JPE", "IMG_3.Jpeg", "IMG_4.png"};
  std::vector<std::string> sources;
  for (const auto& n : names) sources.push_back(card_jpeg(n));
  auto r = request(sources, names);
  // The two per-file lists may be left empty when a plan holds just shared fields.
  r.stamp = StampPlan{{{"XMP-dc:Title", "Every", false}}, {}, {}};
  auto out = run(r);
  ASSERT_EQ(out.succeeded, 4u);
  // The .png copy counts among the four successes but is missing from the stamped paths, which
  // follow input order.
  EXPECT_EQ(out.stamped_paths, (std::vector<std::string>{(dest_ / names[0]).string(), (dest_ / names[1]).string(),
                                                         (dest_ / names[2]).string()}));
  const Json tags = exif::test::exiftool_tags(dest_ / names[0], {"XMP-dc:Title"});
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-dc:Title"), "Every");
}
TEST_F(IngestRun, ARefusedStampStillCopiesTheBytes) {
  // A JPEG that is not one: the stamp refuses, the bytes land unchanged.
  const auto fake = card_file("IMG_0004.JPG", "not a jpeg at all");
  auto r = request({fake}, {"C.JPG"});
  r.stamp = StampPlan{{{"XMP-dc:Title", "T", false}}, {}, {}};
  auto out = run(r);
  EXPECT_EQ(out.succeeded, 1u);
  // A refused stamp has its own counter. The item still counts as succeeded, and its path does not
  // appear among the stamped ones.
  EXPECT_EQ(out.stamp_refused, 1u);
  EXPECT_TRUE(out.stamped_paths.empty());
  EXPECT_EQ(test::read_file(dest_ / "C.JPG"), "not a jpeg at all");
  EXPECT_TRUE(events("ingest-landed").empty());
}

TEST_F(IngestRun, OnlyTheProtectFlagGivesOneFieldWithoutCardFolder) {
  const auto jpeg = card_jpeg("IMG_0005.JPG");
  auto r = request({jpeg}, {"D.JPG"});
  // No shared fields and no original names, just one protect flag. That alone is enough for the
  // copy to be stamped.
  r.stamp = StampPlan{{}, {}, {true}};
  auto out = run(r);
  ASSERT_EQ(out.stamped_paths.size(), 1u);
  const Json tags = exif::test::exiftool_tags(dest_ / "D.JPG", {"XMP-photomech:Tagged", "XMP-Tarnsvale:CardFolder"});
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-photomech:Tagged"), "Yes");  // ExifTool prints True as Yes
  EXPECT_TRUE(stores_tagged_true(dest_ / "D.JPG"));
  // An absent tag reads as empty text here, so this says that no card folder was written along
  // with the flag.
  EXPECT_EQ(exif::test::tag_text(tags, "XMP-Tarnsvale:CardFolder"), "");
}

TEST_F(IngestRun, CompanionsFollowWithoutReplacingAnotherFramesFiles) {
  // The RAW and the JPEG share the stem IMG_1, and there is one sidecar, IMG_1.xmp. It belongs to
  // the RAW, so the JPEG must get neither a sidecar file nor the sidecar's title.
  const auto raw = card_file("IMG_1.CR3");
  card_file("IMG_1.xmp", exif::test::xmp_sidecar("Raw title"));
  const auto jpeg = card_jpeg("IMG_1.JPG");
  const auto three = card_file("IMG_3.CR3", "three");
  card_file("IMG_3.wav", "memo three");
  // The destination already holds another frame's memo under the name the
  // memo of IMG_5 would take.
  const auto five = card_file("IMG_5.CR3", "five");
  card_file("IMG_5.WAV", "memo five");
  write(dest_ / "F.WAV", "someone else's memo");
  // This takes the name wanted for the RAW of IMG_3, which therefore gets the suffix A. Its memo
  // has to take the same stem to stay paired.
  write(dest_ / "IMG_3.CR3", "taken");

  auto r = request({raw, jpeg, three, five}, {"R.CR3", "R.JPG", "IMG_3.CR3", "F.CR3"});
  r.apply_xmp = true;
  auto out = run(r);
  // The photo of IMG_5 succeeds although its memo finds the name F.WAV taken.
  ASSERT_EQ(out.succeeded, 4u);
  EXPECT_TRUE(fs::exists(dest_ / "R.xmp"));
  EXPECT_FALSE(fs::exists(dest_ / "R.JPG.xmp"));
  EXPECT_EQ(exif::test::tag_text(exif::test::exiftool_tags(dest_ / "R.JPG", {"XMP-dc:Title"}), "XMP-dc:Title"), "");
  // The memo follows the suffixed stem, not the requested one, and its extension arrives in upper
  // case although the card had .wav.
  EXPECT_EQ(test::read_file(dest_ / "IMG_3A.WAV"), "memo three");
  EXPECT_EQ(test::read_file(dest_ / "F.WAV"), "someone else's memo");
  EXPECT_TRUE(fs::exists(card_ / "IMG_5.WAV"));
}

// A photo takes its name only after its memo and sidecar stand beside it,
// so a run cut at any moment never leaves a landed photo without its group
// (a stamped copy, whose bytes are no longer the card's, included); a photo
// that fails takes the companion copies made for it along.
TEST_F(IngestRun, TheGroupLandsBeforeItsPhotoAndGoesWithAPhotoThatFails) {
  for (const auto mode : {CarryMode::Copy, CarryMode::Move}) {
    SCOPED_TRACE(mode == CarryMode::Copy ? "copy, stamped" : "move");
    // Both folders are emptied for the second mode. Otherwise IMG_7.JPG would still be taken at
    // the destination, the photo would land under a suffixed name, and the hook would not
    // recognise it.
    fs::remove_all(card_);
    fs::remove_all(dest_);
    fs::create_directories(card_);
    const auto jpeg = card_jpeg("IMG_7.JPG");
    card_file("IMG_7.WAV", "memo seven");
    const auto raw = card_file("DSC_8.NEF", "raw eight");
    card_file("DSC_8.xmp", exif::test::xmp_sidecar("Eight"));
    // The hook stores a copy of its captures, so the map is shared through a pointer for the test
    // to read what the hook saw.
    auto seen = std::make_shared<std::map<std::string, bool>>();
    const auto dest = dest_;
    // The "link" stage is the moment a file is about to take its final name. Looking at the disk
    // there shows what already stands beside it. Returning 0 lets the step go on, and an errno
    // value makes it fail with that error.
    set_fault_hook([seen, dest](std::string_view stage, const fs::path& target) {
      if (stage != "link") return 0;
      const auto name = target.filename().string();
      if (name == "IMG_7.JPG") (*seen)[name] = fs::exists(dest / "IMG_7.WAV");
      if (name == "DSC_8.NEF") (*seen)[name] = fs::exists(dest / "DSC_8.xmp");
      // Just the RAW fails, and it fails after its sidecar has landed, so the run has a finished
      // companion copy to take back.
      return name == "DSC_8.NEF" ? EIO : 0;
    });
    auto r = request({jpeg, raw}, {"IMG_7.JPG", "DSC_8.NEF"});
    r.mode = mode;
    r.apply_xmp = true;
    // Stamping is tried in copy mode, where the landed bytes differ from those on the card.
    if (mode == CarryMode::Copy) r.stamp = StampPlan{{{"XMP-dc:Title", "Game", false}}, {}, {}};
    auto out = run(r);
    set_fault_hook(nullptr);
    EXPECT_EQ(out.succeeded, 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].source, raw);
    EXPECT_TRUE((*seen)["IMG_7.JPG"]) << "the memo stood before the photo took its name";
    EXPECT_TRUE((*seen)["DSC_8.NEF"]) << "the sidecar stood before the RAW took its name";
    EXPECT_EQ(test::read_file(dest_ / "IMG_7.WAV"), "memo seven");
    EXPECT_FALSE(fs::exists(dest_ / "DSC_8.xmp")) << "the failed RAW's sidecar copy went with it";
    // In move mode too, a RAW that did not land leaves both itself and its sidecar on the card.
    EXPECT_TRUE(fs::exists(card_ / "DSC_8.xmp"));
    EXPECT_TRUE(fs::exists(card_ / "DSC_8.NEF"));
    // The successful photo's memo leaves the card in move mode and stays there in copy mode.
    EXPECT_EQ(fs::exists(card_ / "IMG_7.WAV"), mode == CarryMode::Copy);
    if (mode == CarryMode::Copy) {
      EXPECT_EQ(out.stamped_paths, std::vector<std::string>{(dest_ / "IMG_7.JPG").string()});
    }
  }
}

TEST_F(IngestRun, AJpegSidecarIsMergedAndNotStampedOver) {
  const auto jpeg = card_jpeg("IMG_2.JPG");
  // The sidecar uses the full-name form, IMG_2.JPG.xmp, and its title competes with the one in the
  // stamp plan.
  card_file("IMG_2.JPG.xmp", exif::test::xmp_sidecar("From sidecar"));
  auto r = request({jpeg}, {"IMG_2.JPG"});
  r.apply_xmp = true;
  r.xmp_overwrite = true;
  r.stamp = StampPlan{{{"XMP-dc:Title", "Stamped", false}}, {}, {}};
  auto out = run(r);
  ASSERT_EQ(out.succeeded, 1u);
  // When a sidecar is merged, the copy is not reported as stamped, and the sidecar's title is the
  // one that remains.
  EXPECT_TRUE(out.stamped_paths.empty());
  EXPECT_EQ(exif::test::tag_text(exif::test::exiftool_tags(dest_ / "IMG_2.JPG", {"XMP-dc:Title"}), "XMP-dc:Title"),
            "From sidecar");
}

TEST_F(IngestRun, MoveModeTakesCompanionsAndRowsAlong) {
  const auto raw = card_file("IMG_7.CR3", "seven");
  card_file("IMG_7.xmp", exif::test::xmp_sidecar("Seven"));
  card_file("IMG_7.WAV", "memo");
  // The rating is stored under the card path, so a move has to change that key for the rating to
  // follow the photo.
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return c.execute("INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 4, 'red')",
                                     {raw});
                  })
                  .ok());
  auto r = request({raw}, {"S.CR3"});
  r.mode = CarryMode::Move;
  r.exiftool.reset();  // the plain sidecar carry needs no ExifTool
  auto out = run(r);
  ASSERT_EQ(out.succeeded, 1u);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_FALSE(fs::exists(card_ / "IMG_7.xmp"));
  EXPECT_FALSE(fs::exists(card_ / "IMG_7.WAV"));
  // The companions take the new stem S, not their card name IMG_7, so they stay paired with S.CR3.
  EXPECT_TRUE(fs::exists(dest_ / "S.xmp"));
  EXPECT_EQ(test::read_file(dest_ / "S.WAV"), "memo");
  auto rows = pool_->write([&](db::Connection& c) { return c.query("SELECT file_path, rating FROM photo_ratings"); });
  ASSERT_TRUE(rows.ok());
  // One row before and one after: the move re-keys the rating and leaves no second row under the
  // card path.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].text_at(0), (dest_ / "S.CR3").string());
}

TEST_F(IngestRun, CopyModeGivesTheCopyItsOwnRatingAndFocusRows) {
  const auto raw = card_file("IMG_8.CR3");
  ASSERT_TRUE(
      pool_
          ->write([&](db::Connection& c) -> Status {
            // TRY leaves the lambda on the first failed statement, so the surrounding ASSERT sees
            // a failure of either insert.
            TRY(c.execute("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 3)", {raw}));
            TRY(c.execute("INSERT INTO photo_focus (file_path, frame_score, face_count) VALUES (?1, 0.5, 2)", {raw}));
            return {};
          })
          .ok());
  auto r = request({raw}, {"T.CR3"});
  // The capture hints are parallel to the sources, and they supply the time and subsecond values
  // expected in the ledger row.
  r.hints.capture_ats = {1700000000};
  r.hints.capture_subsecs = {250};
  auto out = run(r);
  ASSERT_EQ(out.succeeded, 1u);
  const std::string copy = (dest_ / "T.CR3").string();
  // A failed query, a missing row and a null value all become -1, which cannot be mistaken for the
  // expected 3 or 2.
  auto count = [&](const std::string& sql, const std::string& path) {
    auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql, {path}); });
    return row.ok() && *row ? (**row).int_at(0).value_or(-1) : -1;
  };
  // In copy mode the card path keeps its rows and the new path gets equal ones, so both are
  // checked.
  EXPECT_EQ(count("SELECT rating FROM photo_ratings WHERE file_path = ?1", raw), 3);
  EXPECT_EQ(count("SELECT rating FROM photo_ratings WHERE file_path = ?1", copy), 3);
  EXPECT_EQ(count("SELECT face_count FROM photo_focus WHERE file_path = ?1", raw), 2);
  EXPECT_EQ(count("SELECT face_count FROM photo_focus WHERE file_path = ?1", copy), 2);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(ledger_.size(), 1u);
  // The key is built from the card name in lower case, not from T.CR3, then the hinted capture
  // second and the 12 bytes of the default content.
  EXPECT_EQ(ledger_[0].frame_key, "img_8.cr3|1700000000|12");
  EXPECT_EQ(ledger_[0].dest_path, copy);
  EXPECT_EQ(ledger_[0].run_id, r.run_id);
  EXPECT_EQ(ledger_[0].capture_subsec_ms, 250);
  EXPECT_TRUE(ledger_[0].dest_volume_uuid.has_value());
}

// A ratings store that fails for one copy: the failure is counted, and a
// move leaves that card file in place with the rating still keyed to it.
TEST_F(IngestRun, ARatingThatCannotFollowIsCountedAndAMoveKeepsItsCardFile) {
  for (const auto mode : {CarryMode::Move, CarryMode::Copy}) {
    SCOPED_TRACE(mode == CarryMode::Move ? "move" : "copy");
    fs::remove_all(dest_);
    // Written again in each round, because the move round takes IMG_2.CR3 off the card.
    const auto kept = card_file("IMG_1.CR3", "one");
    const auto other = card_file("IMG_2.CR3", "two");
    ASSERT_TRUE(pool_
                    ->write([&](db::Connection& c) -> Status {
                      // Rows and triggers of the first round are still in the database, and
                      // creating a trigger under an existing name would fail.
                      TRY(
                          c.exec_batch("DELETE FROM photo_ratings; DROP TRIGGER IF EXISTS broken_update; "
                                       "DROP TRIGGER IF EXISTS broken_insert"));
                      for (const auto& path : {kept, other}) {
                        TRY(c.execute("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 5)", {path}));
                      }
                      // Triggers on both update and insert make the failure independent of the
                      // statement the carry uses. The LIKE pattern matches the destination
                      // Broken.CR3 alone, so the rating of Fine.CR3 can still follow.
                      for (const char* event : {"update", "insert"}) {
                        TRY(c.exec_batch(std::string("CREATE TRIGGER broken_") + event + " BEFORE " + event +
                                         " ON photo_ratings WHEN NEW.file_path LIKE '%/Broken.CR3' BEGIN SELECT "
                                         "RAISE(ABORT, 'ratings store broken'); END"));
                      }
                      return {};
                    })
                    .ok());
    auto r = request({kept, other}, {"Broken.CR3", "Fine.CR3"});
    r.mode = mode;
    r.exiftool.reset();
    auto out = run(r);
    // A photo whose rating stayed behind still counts as succeeded, and the loss appears in
    // carry_failed alone.
    EXPECT_EQ(out.succeeded, 2u);
    EXPECT_EQ(out.carry_failed, 1u);
    EXPECT_TRUE(fs::exists(dest_ / "Broken.CR3"));
    EXPECT_TRUE(fs::exists(kept)) << "the card file whose rating stayed behind is kept";
    // The other file shows that the exception is made per photo: its rating followed, so a move
    // does remove it from the card.
    EXPECT_EQ(fs::exists(other), mode == CarryMode::Copy);
    auto rows = pool_->write([&](db::Connection& c) {
      return c.query("SELECT file_path FROM photo_ratings WHERE rating = 5 ORDER BY file_path");
    });
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> paths;
    for (const auto& row : *rows) paths.push_back(row.text_at(0).value_or(""));
    // After a move, the ratings belong to the kept card file and Fine.CR3. After a copy, the card
    // row of the second file remains too, which makes three. Broken.CR3 has none in either mode.
    std::vector<std::string> expected{kept, (dest_ / "Fine.CR3").string()};
    if (mode == CarryMode::Copy) expected.push_back(other);
    // The query returns its rows ordered by path, so the expected list is sorted before the
    // comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(to_json(out).at("carry_failed"), 1);
  }
}

TEST_F(IngestRun, TargetNamesUpToTheLimitLand) {
  for (const bool multibyte : {false, true}) {
    for (const auto mode : {CarryMode::Copy, CarryMode::Move}) {
      std::vector<std::string> sources, names;
      // Lengths are counted in bytes, because file systems limit names that way. The multibyte
      // round reaches the same lengths with fewer characters, where cutting a name by bytes could
      // split one.
      for (const std::size_t bytes : test::kLongNameLengths) {
        // The length is part of the content, so a file that lands under another file's name is
        // noticed.
        sources.push_back(card_file("IMG_" + std::to_string(bytes) + ".JPG", "frame " + std::to_string(bytes)));
        names.push_back(test::name_of_bytes(bytes, ".JPG", multibyte));
      }
      auto r = request(sources, names);
      r.mode = mode;
      auto out = run(r);
      // On a mismatch the first failure's text is printed, if there is one.
      EXPECT_EQ(out.succeeded, names.size()) << (out.failed.empty() ? "" : out.failed[0].error);
      for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(test::read_file(dest_ / names[k]), "frame " + std::to_string(test::kLongNameLengths[k]));
      }
      // The next mode uses the same names and would get suffixes if these copies stayed.
      fs::remove_all(dest_);
    }
  }
}

TEST_F(IngestRun, AProtectedCardFileLandsWritable) {
  const auto raw = card_file("IMG_9.CR3");
  ::chmod(raw.c_str(), 0444);
  auto out = run(request({raw}, {"P.CR3"}));
  ASSERT_EQ(out.succeeded, 1u);
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "P.CR3").c_str(), &st), 0);
  // The card file is read-only (0444), but the landed copy must have the owner's write bit. This
  // differs from copy_new_file, which keeps the source's mode.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(IngestRun, AFullDiskAtTheFifthFileStopsInInputOrder) {
  std::vector<std::string> sources, names;
  for (int i = 1; i <= 12; ++i) {
    // The files all have 2000 bytes, so a partly written copy can be told by its size later on.
    sources.push_back(card_file("F" + std::to_string(i) + ".CR3", std::string(2000, 'a' + i)));
    names.push_back("F" + std::to_string(i) + ".CR3");
  }
  // The error is injected by name at the write stage, so it hits F5 whatever the order in which
  // the workers reach the files.
  set_fault_hook([](std::string_view stage, const fs::path& target) {
    return stage == "write" && target.filename() == "F5.CR3" ? ENOSPC : 0;
  });
  auto out = run(request(sources, names));
  ASSERT_TRUE(out.disk_full);
  // Numbering starts at 1, so index 4 is F5.
  EXPECT_EQ(out.disk_full->first_source, sources[4]);
  EXPECT_EQ(out.disk_full->copied, out.succeeded);
  // How many files land depends on the workers' timing, so the test checks the sum and not a fixed
  // number: copied and not copied together make 12.
  EXPECT_EQ(out.disk_full->not_copied + out.succeeded, 12u);
  // Files stopped by the full disk are reported in disk_full and in neither the failed nor the
  // cancelled list.
  EXPECT_TRUE(out.failed.empty());
  EXPECT_TRUE(out.cancelled_sources.empty());
  EXPECT_TRUE(out.disk_full->free_bytes.has_value());
  // Files begun before the stop may finish; the one that did not fit and
  // every later one are not copied, in input order.
  const auto& not_copied = out.disk_full->not_copied_sources;
  ASSERT_FALSE(not_copied.empty());
  // The order is judged by position in sources, not by text, since as text F10 would come before
  // F2.
  EXPECT_TRUE(std::is_sorted(not_copied.begin(), not_copied.end(), [&](const auto& a, const auto& b) {
    return std::find(sources.begin(), sources.end(), a) < std::find(sources.begin(), sources.end(), b);
  }));
  EXPECT_NE(std::find(not_copied.begin(), not_copied.end(), sources[4]), not_copied.end());
  for (const auto& e : fs::directory_iterator(dest_)) {
    // Whatever did land is complete.
    EXPECT_EQ(fs::file_size(e.path()), 2000u) << e.path();
    EXPECT_NE(e.path().filename(), "F5.CR3");
  }
}

TEST_F(IngestRun, ARealFullDiskLeavesOnlyWholeCopies) {
  // Ten files of 100 KiB need about 1000 KiB, so a disk of 512 KiB can hold five of them at most
  // and must run full.
  test::SmallDisk disk(512 << 10);
  // Mounting a small disk is not possible in every environment, so the test is skipped with the
  // reason instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  std::vector<std::string> sources, names;
  for (int i = 0; i < 10; ++i) {
    sources.push_back(card_file("G" + std::to_string(i) + ".CR3", std::string(100 << 10, static_cast<char>('a' + i))));
    names.push_back("G" + std::to_string(i) + ".CR3");
  }
  auto r = request(sources, names);
  r.dest = disk.path().string();
  auto out = run(r);
  ASSERT_TRUE(out.disk_full);
  // The disk starts with room for several files, so the full disk must not undo the copies already
  // finished.
  EXPECT_GT(out.succeeded, 0u);
  EXPECT_EQ(out.succeeded + out.disk_full->not_copied, 10u);
  EXPECT_TRUE(out.failed.empty());
  std::size_t whole = 0;
  for (const auto& e : fs::directory_iterator(disk.path())) {
    // A name beginning with a dot would be a temporary, and a leftover one would also take up
    // space on the full disk.
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "temporary left: " << e.path();
    EXPECT_EQ(fs::file_size(e.path()), 100u << 10) << e.path();
    ++whole;
  }
  // The reported count has to agree with what is really on the disk.
  EXPECT_EQ(whole, out.succeeded);
}

TEST_F(IngestRun, ACancelledRunAttemptsNothingAndListsEverySource) {
  auto r = request({card_file("X1.CR3"), card_file("X2.CR3")}, {"X1.CR3", "X2.CR3"});
  // The mark is set before the run starts, so the run finds itself cancelled before its first
  // file.
  mark_run_cancelled(r.run_id);
  auto out = run(r);
  EXPECT_TRUE(out.cancelled);
  // The cancelled sources are the full input in its original order, and none of them counts as a
  // failure or a success.
  EXPECT_EQ(out.cancelled_sources, r.sources);
  EXPECT_EQ(out.succeeded, 0u);
  EXPECT_TRUE(events("ingest-progress").empty());
  // The mark is tied to the run id and stays until it is cleared. After that, the same request
  // runs normally.
  clear_run_cancelled(r.run_id);
  auto again = run(r);
  EXPECT_FALSE(again.cancelled);
  EXPECT_EQ(again.succeeded, 2u);
  // Events pile up across runs, but the cancelled one sent none, so these two belong to the second
  // run, one per file.
  EXPECT_EQ(events("ingest-progress").size(), 2u);
}

TEST_F(IngestRun, MismatchedListsAndBadDestinationsRejectTheCall) {
  // The services are left at their defaults, since both calls are to be rejected before a file is
  // copied.
  IngestServices services;
  auto r = request({card_file("A.CR3")}, {});
  auto out = ingest_copy_run(r, services);
  ASSERT_FALSE(out.ok());
  // One source without a name cannot be paired, so the call itself fails and there is no outcome
  // with a failed item.
  EXPECT_EQ(out.error().message(), "ingest: sources (1) and target_names (0) length mismatch");
  write(dir_.path() / "plain", "x");
  r = request({card_file("A.CR3")}, {"A.CR3"});
  // A regular file stands where a parent folder is needed, so "plain/sub" cannot be created.
  r.dest = (dir_.path() / "plain" / "sub").string();
  out = ingest_copy_run(r, services);
  ASSERT_FALSE(out.ok());
  // Just the beginning is compared, because the text after the colon depends on the system's
  // reason.
  EXPECT_TRUE(out.error().message().starts_with("Can't create the destination folder " + r.dest + ": "))
      << out.error().message();
}

}  // namespace
}  // namespace tvl::processing::transfer
