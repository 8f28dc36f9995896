// Renames on real files with a real database: the name rules and collision
// check, free names and stem families, case-only renames, protected files,
// companions (sidecar, memo) and the records that follow a renamed file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "features/fileops/fileops_fixture.h"
#include "features/fileops/follow_records.h"
#include "features/fileops/names.h"
#include "features/fileops/rename_batch.h"
#include "features/fileops/rename_check.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

using test::write;

// Each test gets its own "shoot" folder inside the fixture's temporary directory and works on real
// files there. It renames through the rename helper or rename_batch, then checks the disk, the
// returned outcome and the database rows behind pool_. Paths are stored in the database as full
// strings, so p() builds the same text for the call, the inserted rows and the expected values.
class Rename : public test::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    shoot_ = dir_.path() / "shoot";
    fs::create_directories(shoot_);
  }
  std::string p(const std::string& name) const { return (shoot_ / name).string(); }
  // Sources and names pair up by position. A refused batch is recorded as a test failure and an
  // empty outcome comes back, so the caller goes on without reading the value of an error result.
  // Tests that expect the whole batch to be refused must call rename_batch directly.
  processing::transfer::TransferOutcome rename(const std::vector<std::string>& sources,
                                               const std::vector<std::string>& names) {
    auto out = rename_batch(*pool_, sources, names);
    EXPECT_TRUE(out.ok()) << out.error().full();
    return out.ok() ? *out : processing::transfer::TransferOutcome{};
  }

  fs::path shoot_;
};

TEST(RenameNames, NameRulesAnswerTheirMessages) {
  // A nullopt means the name is accepted. Several rows fix which rule wins: "a|b?.jpg" names the
  // first bad character, and ".jpg" asks for a name instead of complaining about the period. "stem
  // .jpg" passes because the space is not at the end of the whole name. Device names match without
  // regard to case on the part before the first dot, as "Lpt1.final.jpg" shows, but not as a
  // prefix, so "auxiliary" and "COM10" pass.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Final.jpg", std::nullopt},
      {"Game 1: Final.jpg", "Can't use : in a name"},
      {"a|b?.jpg", "Can't use | in a name"},
      {"a/b.jpg", "Can't use / in a name"},
      {"tab\there.jpg", "Can't use that character"},
      {"bad\xC2\x85.jpg", "Can't use that character"},
      {".hidden.jpg", "Can't start with a period"},
      {".jpg", "Type a name"},
      {"   .jpg", "Type a name"},
      {"name.", "Can't end with a period or space"},
      {"name ", "Can't end with a period or space"},
      {"stem .jpg", std::nullopt},
      {"aux.jpg", "That name is reserved for a device"},
      {"AUX", "That name is reserved for a device"},
      {"Lpt1.final.jpg", "That name is reserved for a device"},
      {"auxiliary.jpg", std::nullopt},
      {"COM10.jpg", std::nullopt},
      {std::string(255, 'a'), std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(check_name_rules(name), want) << name;
  // The limit counts bytes, not characters: 255 letters pass in the table above, while this name
  // fails with far fewer characters because each of them takes three bytes.
  std::string long_name;
  for (int i = 0; i < 86; ++i) long_name += "\xE2\x82\xAC";  // 258 bytes in 86 characters
  EXPECT_EQ(check_name_rules(long_name), "That name is too long");
}

TEST_F(Rename, CheckCountsCompanionsAndOtherFramesOfTheNewStem) {
  for (auto n : {"IMG_1.JPG", "IMG_1.CR3", "IMG_1.xmp", "IMG_1.WAV"}) write(shoot_ / n);
  const std::vector<std::string> paths = {p("IMG_1.JPG"), p("IMG_1.CR3")};
  const std::vector<std::string> names = {"Final.JPG", "Final.CR3"};
  // Two paths with one name do not pair up, and the check answers as if there were nothing to do.
  EXPECT_EQ(check_names(paths, {"Final.JPG"}), "Nothing to rename");
  EXPECT_EQ(check_names(paths, names), std::nullopt);
  // Each of these blocks the rename by itself, since the previous one is removed first.
  // "final.tif" shows that stems compare without regard to letter case and across extensions.
  // "Final.jpg.xmp" blocks although the source JPEG has no sidecar of that form to bring along.
  for (auto other : {"final.tif", "Final.xmp", "Final.jpg.xmp"}) {
    write(shoot_ / other);
    EXPECT_EQ(check_names(paths, names), "Name already in use") << other;
    fs::remove(shoot_ / other);
  }
  // A folder that holds the wanted name blocks it just as a file does.
  fs::create_directories(shoot_ / "Final.JPG");
  EXPECT_EQ(check_names(paths, names), "Name already in use");
  fs::remove(shoot_ / "Final.JPG");
  const auto gone = (dir_.path() / "gone" / "IMG_9.JPG").string();
  // rfind with position 0 is a prefix test, so the system's reason after the colon stays open. If
  // the check returned nothing, value_or gives an empty string and the comparison fails instead of
  // throwing.
  EXPECT_EQ(check_names({gone}, {"x.JPG"}).value_or("").rfind("Couldn't read the folder: ", 0), 0u);
}

TEST(RenameNames, FreeNamesTakeLetterSuffixes) {
  tvl::test::TempDir dir;
  write(dir.path() / "Final.jpg");
  write(dir.path() / "FinalA.jpg");
  // Final.jpg and FinalA.jpg are taken, so the search goes on to B and reports that the name
  // differs from the one asked for.
  auto free = free_name_in(dir.path(), "Final.jpg");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->path.filename(), "FinalB.jpg");
  EXPECT_TRUE(free->changed);
  write(dir.path() / ".hidden");
  // For a name that is nothing but a dot and a word, the letter goes in front of the dot.
  EXPECT_EQ(free_name_in(dir.path(), ".hidden")->path.filename(), "A.hidden");
  // The split is at the last dot, and a leading dot does not begin an extension.
  EXPECT_EQ(split_name("a.b.jpg").stem, "a.b");
  EXPECT_EQ(split_name(".hidden").ext, "");
}

TEST_F(Rename, StemFamilyAndSingleFileTakeFreeNames) {
  // Each file holds its own original name as content, so a later read tells which source ended up
  // under a given name.
  for (auto n : {"IMG_1.CR3", "IMG_1.JPG", "IMG_2.jpg", "Final.JPG", "FinalB.jpg"}) write(shoot_ / n, n);
  write(shoot_ / "FinalA.jpg", "other");
  // Final.JPG is taken, so the frame moves to FinalA.* as one (FinalA.jpg
  // of another frame differs in letter case from FinalA.JPG).
  auto out = rename({p("IMG_1.CR3"), p("IMG_1.JPG")}, {"Final.CR3", "Final.JPG"});
  EXPECT_EQ(out.succeeded, 2u);
  // The frame's joint move to FinalA is not counted in renamed, unlike the single file further
  // down that gets a letter suffix by itself.
  EXPECT_EQ(out.renamed, 0u);
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{p("FinalA.CR3"), p("FinalA.JPG")}));
  EXPECT_EQ(tvl::test::read_file(shoot_ / "FinalA.CR3"), "IMG_1.CR3");
  // FinalA.JPG has just landed beside FinalA.jpg. This content proves the neighbour was not
  // overwritten.
  EXPECT_EQ(tvl::test::read_file(shoot_ / "FinalA.jpg"), "other");

  // A single file meets Final.jpg's neighbours alone: FinalB is taken too.
  write(shoot_ / "Final.jpg");
  // Final.jpg, FinalA.jpg and FinalB.jpg exist by now, so the first free letter is C.
  auto single = rename({p("IMG_2.jpg")}, {"Final.jpg"});
  EXPECT_EQ(single.renamed, 1u);
  EXPECT_EQ(single.final_paths, std::vector<std::string>{p("FinalC.jpg")});
}

TEST_F(Rename, CaseOnlyRenamesProtectedFilesAndUnchangedNames) {
  write(shoot_ / "img_1.jpg", "one");
  write(shoot_ / "keep.jpg", "keep");
  ::chmod(p("img_1.jpg").c_str(), 0444);
  // The first target differs from its source in letter case alone and must not be taken for a
  // collision that needs a suffix. The second asks for the name the file already has, which counts
  // as a success and leaves it in place.
  auto out = rename({p("img_1.jpg"), p("keep.jpg")}, {"IMG_1.jpg", "keep.jpg"});
  EXPECT_EQ(out.succeeded, 2u);
  EXPECT_EQ(out.final_paths, (std::vector<std::string>{p("IMG_1.jpg"), p("keep.jpg")}));
  // This needs a case-sensitive file system. On one that ignores case, the old spelling would
  // still find the renamed file.
  EXPECT_FALSE(fs::exists(shoot_ / "img_1.jpg"));
  EXPECT_EQ(tvl::test::read_file(shoot_ / "IMG_1.jpg"), "one");
  struct stat st {};
  ASSERT_EQ(::stat(p("IMG_1.jpg").c_str(), &st), 0);
  // The mask drops the file type bits. The file was made read-only before the rename, and that
  // mode must survive it.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // No temporary name may be left beside the result.
  EXPECT_FALSE(fs::exists(shoot_ / "IMG_1.jpg.tvltmp"));
}

TEST_F(Rename, UnsafeTargetsAndLengthMismatchFailPerFile) {
  write(shoot_ / "a.jpg");
  // Lists of different length refuse the whole batch as an error, so this bypasses the helper,
  // which expects success.
  auto mismatch = rename_batch(*pool_, {p("a.jpg")}, {});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "rename_batch: sources (1) and target_names (0) length mismatch");
  // One source is paired with four bad targets. Each pair fails for itself while the batch
  // succeeds, the failures keep the input order, and "." is treated like an empty name.
  auto out = rename({p("a.jpg"), p("a.jpg"), p("a.jpg"), p("a.jpg")}, {"../x.jpg", "/x.jpg", "", "."});
  ASSERT_EQ(out.failed.size(), 4u);
  EXPECT_EQ(out.failed[0].error, "unsafe path in target name: ../x.jpg");
  EXPECT_EQ(out.failed[1].error, "unsafe path in target name: /x.jpg");
  EXPECT_EQ(out.failed[2].error, "empty target name: ");
  EXPECT_EQ(out.failed[3].error, "empty target name: .");
  EXPECT_TRUE(fs::exists(shoot_ / "a.jpg"));
  // An empty batch is a success with nothing in it, and there is no target from which a
  // destination folder could be told.
  auto empty = rename({}, {});
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.destination_folder, "");
}

TEST_F(Rename, CompanionsAndRecordsFollowTheFile) {
  // IMG_1 is a frame of two photos sharing IMG_1.xmp and IMG_1.WAV, while IMG_1.JPG.xmp belongs to
  // the JPEG alone. IMG_2 is a lone JPEG, so its stem sidecar is free to follow it.
  for (auto n : {"IMG_1.JPG", "IMG_1.CR3", "IMG_1.xmp", "IMG_1.JPG.xmp", "IMG_1.WAV", "IMG_2.JPG", "IMG_2.xmp"}) {
    write(shoot_ / n, n);
  }
  exec("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 4)", {p("IMG_2.JPG")});
  exec("INSERT INTO photo_crops (file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg) VALUES (?1, 0, 0, 1, 1, 0)",
       {p("IMG_2.JPG")});
  exec("INSERT INTO photo_iptc_tags (file_path, tag_kind) VALUES (?1, 'person')", {p("IMG_2.JPG")});
  exec("INSERT INTO photo_index (file_path, mtime, file_size) VALUES (?1, 0, 0)", {p("IMG_2.JPG")});
  // This marks IMG_2.JPG as delivered, which is what makes its rename leave a path_renames row
  // below.
  exec(
      "INSERT INTO ftp_sends (destination_name, destination_host, outcomes_json, success_count) VALUES ('d', 'h', ?1, "
      "1)",
      {Json::array({{{"source_path", p("IMG_2.JPG")}, {"ok", true}}}).dump()});
  // Transcripts are keyed by the memo's path, so the row has to change when the WAV is renamed.
  exec("INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, model_id, status) VALUES (?1, 0, 'm', 'done')",
       {p("IMG_1.WAV")});

  // The JPEG alone: its RAW twin keeps IMG_1.xmp and the memo stays shared.
  auto jpeg = rename({p("IMG_1.JPG")}, {"Solo.JPG"});
  EXPECT_EQ(jpeg.succeeded, 1u);
  EXPECT_TRUE(fs::exists(shoot_ / "IMG_1.xmp"));
  // The sidecar named after the full file name moves with the JPEG, even though the shared one
  // stays.
  EXPECT_TRUE(fs::exists(shoot_ / "Solo.JPG.xmp"));
  EXPECT_TRUE(fs::exists(shoot_ / "IMG_1.WAV"));

  // Both photos of a frame: the memo follows the first with its stem.
  auto frame = rename({p("IMG_1.CR3"), p("Solo.JPG")}, {"Pair.CR3", "Pair.JPG"});
  EXPECT_EQ(frame.succeeded, 2u);
  // After this batch no photo with the stem IMG_1 is left, so the memo and the stem sidecar no
  // longer have to stay behind.
  EXPECT_TRUE(fs::exists(shoot_ / "Pair.WAV"));
  EXPECT_TRUE(fs::exists(shoot_ / "Pair.xmp"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_memo_transcripts WHERE memo_path = ?1", {p("Pair.WAV")}), 1);

  auto sent = rename({p("IMG_2.JPG")}, {"Two.JPG"});
  EXPECT_EQ(sent.succeeded, 1u);
  EXPECT_TRUE(fs::exists(shoot_ / "Two.xmp"));
  // A table name cannot be bound as an SQL parameter, so it is formatted into the text. The path
  // is still bound.
  for (auto table : {"photo_ratings", "photo_crops", "photo_iptc_tags", "photo_index"}) {
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE file_path = ?1", table), {p("Two.JPG")}), 1) << table;
  }
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1 AND new_path = ?2", {p("IMG_2.JPG"), p("Two.JPG")}),
      1);
  // A file reached through a breadcrumb leaves the next one; a memo never.
  rename({p("Two.JPG")}, {"Three.JPG"});
  // The two rows are IMG_2 to Two and Two to Three. No send names Two.JPG, so the second row
  // depends on the first. The renames of the IMG_1 files added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames"), 2);
}

TEST_F(Rename, FollowRecordsRekeysCatalogInstancesAndLedgerRows) {
  write(shoot_ / "a.jpg");
  // The volume is mounted at "/", and rel_path is relative to it, hence the substr(1) that drops
  // the leading slash. The instance row refers to this volume and the asset by the literal id 1,
  // so both tables must be empty beforehand.
  exec("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('path:/', 'Internal Disk', '/')");
  exec("INSERT INTO cat_assets (content_hash) VALUES (?1)", {std::string(64, 'a')});
  exec("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (1, 1, ?1, 'a.jpg')",
       {p("a.jpg").substr(1)});
  exec("INSERT INTO ingest_ledger (frame_key, dest_path) VALUES ('a.jpg|1|1', ?1)", {p("a.jpg")});
  // Jobs 1 and 2 refer to the old path and job 3 already to the new one, so three rows must carry
  // the new path afterwards.
  exec("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1), (2, ?1), (3, ?2)", {p("a.jpg"), p("b.jpg")});
  // The records are moved by themselves here: a.jpg stays on disk and b.jpg is not created.
  follow_records(*pool_, p("a.jpg"), p("b.jpg"), false, false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE rel_path = ?1 AND filename = 'b.jpg'",
                  {p("b.jpg").substr(1)}),
            1);
  // The inserted ledger row named no volume, so the call has to fill it in along with the new
  // path.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM ingest_ledger WHERE dest_path = ?1 AND dest_volume_uuid IS NOT NULL", {p("b.jpg")}),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE file_path = ?1", {p("b.jpg")}), 3);
}

TEST_F(Rename, SentLookupChunksManyPaths) {
  std::vector<std::string> paths;
  // The list is long enough to need several chunks. One expected hit is the very last path, so a
  // lookup that skipped the final chunk would miss it.
  for (int i = 0; i < 1201; ++i) paths.push_back(p("f" + std::to_string(i) + ".jpg"));
  // No send mentions this path. It counts as sent because it is the new name in a rename record.
  exec("INSERT INTO path_renames (old_path, new_path) VALUES ('x', ?1)", {paths.back()});
  // Stored outcomes that are an object instead of a list must be passed over without failing the
  // lookup.
  exec(
      "INSERT INTO ftp_sends (destination_name, destination_host, outcomes_json, success_count) VALUES ('d', 'h', "
      "'{\"not\": 1}', 1)");
  exec(
      "INSERT INTO ftp_sends (destination_name, destination_host, outcomes_json, success_count) VALUES ('d', 'h', ?1, "
      "1)",
      {Json::array({{{"source_path", paths[0]}, {"ok", true}}, {{"source_path", paths[1]}, {"ok", false}}}).dump()});
  auto sent = sent_paths_among(*pool_, paths);
  ASSERT_TRUE(sent.ok()) << sent.error().full();
  // paths[1] is absent because its outcome says the delivery failed.
  EXPECT_EQ(*sent, (std::set<std::string>{paths[0], paths.back()}));
}

// A running send's outcomes are rows of their own until it settles: a
// photo it has delivered is as sent as one of a settled send.
TEST_F(Rename, APhotoARunningSendDeliveredLeavesABreadcrumb) {
  write(shoot_ / "run1.jpg");
  write(shoot_ / "run2.jpg");
  // The id is given explicitly so that the outcome rows below can refer to it.
  exec("INSERT INTO ftp_sends (id, destination_name, destination_host, status) VALUES (5, 'd', 'h', 'running')");
  for (const auto& [name, ok] : {std::pair{"run1.jpg", true}, std::pair{"run2.jpg", false}}) {
    exec("INSERT INTO ftp_send_outcomes (send_id, outcome_json) VALUES (5, ?1)",
         {Json({{"source_path", p(name)}, {"ok", ok}}).dump()});
  }
  auto sent = sent_paths_among(*pool_, {p("run1.jpg"), p("run2.jpg")});
  ASSERT_TRUE(sent.ok()) << sent.error().full();
  EXPECT_EQ(*sent, std::set<std::string>{p("run1.jpg")});
  // Both files are renamed, whether delivered or not. The difference shows up in path_renames
  // alone.
  EXPECT_EQ(rename({p("run1.jpg"), p("run2.jpg")}, {"Ran1.jpg", "Ran2.jpg"}).succeeded, 2u);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1 AND new_path = ?2", {p("run1.jpg"), p("Ran1.jpg")}),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_renames WHERE old_path = ?1", {p("run2.jpg")}), 0) << "never delivered";
}

}  // namespace
}  // namespace tvl::features::fileops
