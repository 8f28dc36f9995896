// Putting files into a job through the real dispatcher on a real database:
// the fingerprint, the list and folder scans over a generated tree (dot
// files, links, nesting), rescans, the status counts and the photo list.
#include "features/processing/processing_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, so a test can name a nested path directly. An existing file is
// replaced, which the rescan test relies on, and the stream closes before the function returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(QuickHash, FingerprintsTheFirst64KiBAndTheSize) {
  tvl::test::TempDir dir;
  // 200 * 1024 is 204800 bytes, or 0x32000, which is where the "-32000" ending checked below comes
  // from.
  const std::string big(200 * 1024, 'x');
  std::string other = big;
  other[100 * 1024] = 'y';  // beyond the prefix: same fingerprint
  std::string near = big;
  // Counting from 0, byte 65535 is the last of the 64 * 1024 = 65536 that are hashed.
  near[65535] = 'y';  // the prefix's last byte: a different one
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {{"abc", "abc"}, {"empty", ""}, {"big", big}, {"big other tail", other}, {"big last prefix byte", near}};
  // The label serves as file name and as map key, so labels must be unique and valid as file
  // names.
  std::map<std::string, std::string> got;
  for (const auto& c : cases) {
    write(dir.path() / c.label, c.bytes);
    auto h = processing::quick_hash(dir.path() / c.label);
    ASSERT_TRUE(h.ok()) << c.label << ": " << h.error().message();
    got[c.label] = *h;
  }
  EXPECT_EQ(got["abc"], "fc17b883ee074f58-3");
  // With no bytes to hash, only the size step is left: the FNV start value, XOR 0, times the
  // prime.
  EXPECT_EQ(got["empty"], "af63bd4c8601b7df-0");
  EXPECT_TRUE(got["big"].ends_with("-32000"));
  // Equal prefix and equal size give an equal fingerprint, so a match does not prove that two
  // files have the same content.
  EXPECT_EQ(got["big"], got["big other tail"]);
  EXPECT_NE(got["big"], got["big last prefix byte"]);
  auto missing = processing::quick_hash(dir.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("stat: ")) << missing.error().message();
}

// A pipe hands the prefix over in small pieces: the fingerprint still covers
// all 64 KiB, not just what the first read() returned.
TEST(QuickHash, ReadsThePrefixAcrossShortReads) {
  tvl::test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, so neither side's open blocks and the
  // writes fit the pipe even when the reader gives up.
  const int fd = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // 64 writes of 1024 bytes give exactly the 65536 of the prefix. The test's own descriptor keeps
  // the write side open, so no end of file comes and a read beyond the prefix would block.
  const std::string chunk(1024, 'q');
  std::thread writer([&] {
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      // The pause lets the reader catch up and empty the pipe, so its reads return less than it
      // asked for.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto from_pipe = processing::quick_hash(fifo);
  // Joined before the descriptor is closed, as the writer still uses it, and before the next
  // ASSERT, which may return: destroying a thread that has not been joined ends the program.
  writer.join();
  ::close(fd);
  ASSERT_TRUE(from_pipe.ok()) << from_pipe.error().message();
  // FNV-1a 64 of 64 KiB of 'q', then the size 0 mixed in.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 64 * 1024; ++i) h = (h ^ 'q') * 0x100000001b3ULL;
  // A pipe reports size 0, and XOR with 0 changes nothing, so only the multiplication remains of
  // the size step.
  h *= 0x100000001b3ULL;
  EXPECT_EQ(*from_pipe, fmt::format("{:016x}-0", h));
}

// Gives each test an empty job and a file tree on disk; nothing is in the job until a test scans.
// The counts expected below follow from this tree, so a file added here changes them.
class ScanCommands : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    job_id_ = job(org("Club"), "J1");
    root_ = tree_.path() / "shoot";
    write(root_ / "a.jpg", "jpeg a");
    write(root_ / "B.JPG", "jpeg b");
    write(root_ / ".hidden.jpg", "dot file");
    write(root_ / "notes.txt", "text");
    write(root_ / "raw.cr2", "raw");
    write(root_ / "sub" / "c.jpg", "jpeg c");
    // The folder scan leaves out files whose name starts with a dot but does enter folders named
    // that way, so this photo counts in a recursive scan.
    write(root_ / ".cache" / "d.jpg", "jpeg d");
    write(root_ / "sub" / "deep" / "e.nef", "raw e");
    // Lies outside the scanned root and can be reached only through linked_dir, so a row for it
    // would mean that the walk followed the link.
    write(tree_.path() / "outside" / "o.jpg", "outside");
    fs::create_symlink(root_ / "a.jpg", root_ / "link.jpg");
    fs::create_directory_symlink(tree_.path() / "outside", root_ / "linked_dir");
  }
  Json scan_folder(const fs::path& folder, bool recursive) {
    return ok("processing_scan_folder", {{"jobId", job_id_}, {"folder", folder.string()}, {"recursive", recursive}});
  }
  // Puts the five numbers in one line, so a failed comparison shows them all at once. The errors
  // arrive as a list of paths and are counted by its length.
  std::string counts(const Json& r) {
    return fmt::format("seen {} new {} known {} unsupported {} errors {}", r["total_seen"].get<int>(),
                       r["inserted"].get<int>(), r["already_present"].get<int>(), r["skipped_unsupported"].get<int>(),
                       r["hash_errors"].size());
  }

  tvl::test::TempDir tree_;
  fs::path root_;
  std::int64_t job_id_ = 0;
};

TEST_F(ScanCommands, FolderWalkCountsExactlyAndSkipsDotFilesAndLinks) {
  const struct {
    const char* label;
    bool recursive;
    const char* want;
  } cases[] = {
      // a, B, notes.txt, raw.cr2 (dot file and both links not counted)
      {"top level", false, "seen 4 new 3 known 0 unsupported 1 errors 0"},
      // plus sub/c, .cache/d and sub/deep/e; the top level is already known
      {"recursive after top level", true, "seen 7 new 3 known 3 unsupported 1 errors 0"},
  };
  // The order matters: both scans go into the same job, so the second finds the first one's three
  // photos as known. Seen is the sum of the rest, 7 = 3 new + 3 known + 1 unsupported.
  for (const auto& c : cases) EXPECT_EQ(counts(scan_folder(root_, c.recursive)), c.want) << c.label;
  // The second pattern covers both link.jpg and linked_dir. The paths are absolute, so the
  // temporary folder's own name must contain none of these words.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE file_path LIKE '%outside%' OR file_path LIKE '%link%' "
                  "OR file_path LIKE '%.hidden%'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE file_hash IS NULL"), 0);
  // A folder argument that names one file takes that file; a missing folder gives all zeros.
  EXPECT_EQ(counts(scan_folder(root_ / "sub" / "c.jpg", false)), "seen 1 new 0 known 1 unsupported 0 errors 0");
  // A missing folder is a normal answer, not a failed command, and the path asked for comes back
  // as root.
  Json none = scan_folder(tree_.path() / "gone", true);
  EXPECT_EQ(counts(none), "seen 0 new 0 known 0 unsupported 0 errors 0");
  EXPECT_EQ(none["root"], (tree_.path() / "gone").string());
}

TEST_F(ScanCommands, RescanInsertsNothingAndKeepsTheFirstFingerprint) {
  Json first = scan_folder(root_, true);
  // a.jpg, B.JPG, raw.cr2, c.jpg, d.jpg and e.nef; notes.txt is seen but not supported.
  EXPECT_EQ(first["inserted"], 6);
  const std::string path = (root_ / "a.jpg").string();
  auto hash_of = [&] {
    return pool_->write([&](db::Connection& c) {
      return c.query_row("SELECT file_hash FROM job_photos WHERE file_path = ?1", {path}).value()->text_at(0).value();
    });
  };
  const std::string before = hash_of();
  // Both content and length change, so a newly taken fingerprint would differ from the stored one.
  write(root_ / "a.jpg", "changed content");
  Json second = scan_folder(root_, true);
  // The file is known by its path, so the changed a.jpg counts as already present and its row
  // stays as it was.
  EXPECT_EQ(counts(second), "seen 7 new 0 known 6 unsupported 1 errors 0");
  EXPECT_EQ(hash_of(), before);
}

TEST_F(ScanCommands, ListScanTakesDotFilesAndSkipsWhatIsNotAFile) {
  const struct {
    const char* label;
    std::vector<std::string> paths;
    const char* root;
    const char* want;
  } cases[] = {
      {"empty list", {}, "(selection of 0 files)", "seen 0 new 0 known 0 unsupported 0 errors 0"},
      {"one dot file",
       {(root_ / ".hidden.jpg").string()},
       "(selection of 1 files)",
       "seen 1 new 1 known 0 unsupported 0 errors 0"},
      {"folder, missing, empty text, text file, link, twice",
       {root_.string(), (root_ / "nope.jpg").string(), "", (root_ / "notes.txt").string(),
        (root_ / "link.jpg").string(), (root_ / "link.jpg").string()},
       "(selection of 6 files)",
       "seen 3 new 1 known 1 unsupported 1 errors 0"},
  };
  // All cases fill the same job. In the last one the folder, the missing file and the empty text
  // are not even seen; the link is new the first time and known the second, and root counts the 6
  // entries given, not the files found.
  for (const auto& c : cases) {
    Json r = ok("processing_scan_paths", {{"jobId", job_id_}, {"paths", c.paths}});
    EXPECT_EQ(r["root"], c.root) << c.label;
    EXPECT_EQ(counts(r), c.want) << c.label;
  }
  // An unreadable supported file is reported, not added.
  const fs::path locked = root_ / "locked.jpg";
  write(locked, "x");
  fs::permissions(locked, fs::perms::none);
  // A user such as root can read the file even without permission bits; the check is then left
  // out, because the scan would succeed.
  if (::access(locked.c_str(), R_OK) != 0) {
    Json r = ok("processing_scan_paths", {{"jobId", job_id_}, {"paths", {locked.string()}}});
    EXPECT_EQ(r["hash_errors"], Json::array({locked.string()}));
    EXPECT_EQ(r["inserted"], 0);
  }
  // The file itself is fine; the insert fails because there is no job 999, and the database's own
  // text reaches the caller.
  EXPECT_EQ(fails("processing_scan_paths", {{"jobId", 999}, {"paths", {(root_ / "a.jpg").string()}}}),
            "FOREIGN KEY constraint failed");
}

TEST_F(ScanCommands, StatusCountsAndPhotoListReadEveryRowOfTheJob) {
  Json empty = ok("processing_status_counts", {{"jobId", job_id_}});
  // Compared as text, so the order of the keys is fixed too, and a status without photos is listed
  // as 0.
  EXPECT_EQ(empty.dump(), R"({"total":0,"pending":0,"matched":0,"embedded":0,"unmatched":0,"error":0,"skipped":0})");
  scan_folder(root_, false);
  // A status outside the known ones still counts in the total but under no name, hence 3 in total
  // with only 1 pending and 1 matched below.
  exec("UPDATE job_photos SET status = 'odd' WHERE file_path LIKE '%raw.cr2'");
  // SQLite's LIKE ignores case for ASCII letters, but B.JPG ends in "b.jpg", so only a.jpg is
  // changed.
  exec(
      "UPDATE job_photos SET status = 'matched', ocr_miss_visible_jersey = 1, stamped_values = '{\"k\": 1}' "
      "WHERE file_path LIKE '%a.jpg'");
  // The link gives the matched photo a person, which keeps it shown as matched; the next test
  // covers photos where nobody was found.
  exec(
      fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) SELECT id, {} FROM job_photos WHERE file_path "
                  "LIKE '%a.jpg'",
                  subject(org("Other"), "P1", "Ada")));
  EXPECT_EQ(ok("processing_status_counts", {{"jobId", job_id_}}).dump(),
            R"({"total":3,"pending":1,"matched":1,"embedded":0,"unmatched":0,"error":0,"skipped":0})");
  Json list = ok("processing_list_photos", {{"jobId", job_id_}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["file_path"], (root_ / "B.JPG").string());  // upper case sorts first
  EXPECT_EQ(list[1]["file_path"], (root_ / "a.jpg").string());
  EXPECT_EQ(list[1]["ocr_miss_visible_jersey"], true);
  EXPECT_EQ(list[1]["excluded_from_calibration"], false);
  // The stored text comes back unparsed, with its space after the colon.
  EXPECT_EQ(list[1]["stamped_values"], "{\"k\": 1}");
  EXPECT_EQ(list[1]["detected_subject_id"], nullptr);
  // Fixes the number of fields in a row, so adding one to the answer means changing this line.
  EXPECT_EQ(list[1].size(), 12u);
}

// Find faces stores "matched" for every photo with a face in it; the counters
// and the listed rows both show one in which nobody was found as "unmatched".
TEST_F(ScanCommands, APhotoWhoseFacesMatchedNoOneCountsAndListsAsUnmatched) {
  const std::int64_t ada = subject(org("People"), "P1", "Ada");
  struct Case {
    const char* label;
    const char* rows;  // {0} the photo, {1} a subject
    const char* shown;
  };
  const Case cases[] = {
      {"faces matched no one",
       "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
       "match_source) VALUES ({0}, 0, 0, 1, 1, x'', 'unmatched'), ({0}, 0, 0, 1, 1, x'', "
       "'unmatched')",
       "unmatched"},
      {"the only suggestion refused",
       "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
       "embedding, matched_subject_id, match_source) VALUES ({0}, 0, 0, 1, 1, x'', {1}, "
       "'rejected')",
       "unmatched"},
      {"a face waits for review",
       "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
       "matched_subject_id, match_source) VALUES ({0}, 0, 0, 1, 1, x'', {1}, 'auto'), ({0}, "
       "0, 0, 1, 1, x'', NULL, 'unmatched')",
       "matched"},
      {"a jersey-only suggestion",
       "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
       "matched_subject_id, match_source) VALUES ({0}, 0, 0, 1, 1, x'', {1}, 'ocr_only')",
       "matched"},
      {"a person linked by hand", "INSERT INTO photo_subjects (photo_id, subject_id) VALUES ({0}, {1})", "matched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new organisation and job for each case, so the counts start from zero and the same two
    // paths can be used again.
    const std::int64_t job_id = job(org(c.label), "J");
    const std::int64_t photo = job_photo(job_id, (root_ / "a.jpg").string());
    // Stays pending throughout, to show that the change touches only the photo with the faces.
    job_photo(job_id, (root_ / "B.JPG").string());
    exec(fmt::format("UPDATE job_photos SET status = 'matched' WHERE id = {}", photo));
    // The text is chosen at run time, so fmt cannot check it while compiling. The first case has
    // no {1}; the extra argument is then ignored.
    exec(fmt::format(fmt::runtime(c.rows), photo, ada));
    // The stored status is "matched" in every case, so a different answer can only be worked out
    // from the faces and links when reading.
    const Json counts = ok("processing_status_counts", {{"jobId", job_id}});
    EXPECT_EQ(counts["total"], 2);
    EXPECT_EQ(counts["pending"], 1);
    EXPECT_EQ(counts[c.shown], 1);
    // The photo counts under exactly one of the two names, never under both.
    EXPECT_EQ(counts["matched"].get<int>() + counts["unmatched"].get<int>(), 1);
    const Json list = ok("processing_list_photos", {{"jobId", job_id}});
    std::map<std::string, int> listed;
    // Tallies the listed rows by status, so the list can be held against the counters, which come
    // from a separate command.
    for (const Json& p : list) ++listed[p["status"].get<std::string>()];
    EXPECT_EQ(listed[c.shown], 1);
    EXPECT_EQ(listed["pending"], 1);
  }
}

}  // namespace
}  // namespace tvl::commands::test
