// The ZIP export through the real dispatcher, checked with Info-ZIP's
// unzip: archives that test clean, numbered duplicate names, copies byte
// for byte, rendered entries, sidecars, entry names without folder or drive
// characters, an earlier archive kept when an export fails, and the ZIP64 records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "db/pool.h"
#include "features/delivery/zip_export.h"
#include "features/delivery/zip_writer.h"
#include "ftp/fixtures.h"
#include "imaging/jpeg_encode.h"
#include "platform/atomic_file.h"
#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

using tvl::test::read_file;
using tvl::test::write_file;

// Runs a shell-free command line and answers its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  // popen hands this line to a shell, so every argument is wrapped in single quotes to keep
  // spaces, backslashes and dollar signs literal. An argument must therefore not contain a single
  // quote itself. Because of 2>&1, warnings land in the same output that callers compare with the
  // expected bytes.
  std::string line;
  for (const auto& a : argv) line += "'" + a + "' ";
  FILE* p = ::popen((line + "2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  // Output is appended by the count fread returns, not as a C string, so zero bytes survive; whole
  // binary entries are compared through this function.
  std::size_t n = 0;
  while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status rather than a bare exit code: an exit with 1 arrives as 256.
  // Comparing with 0 is the meaningful check, and -1 stands for a popen that failed.
  const int rc = p != nullptr ? ::pclose(p) : -1;
  return {rc, out};
}

// Lists the entry names in the order zipinfo prints them, one per line. Empty lines are skipped,
// and a last line without a line feed still counts.
std::vector<std::string> entry_names(const fs::path& zip) {
  auto [rc, out] = run({"/usr/bin/zipinfo", "-1", zip.string()});
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < out.size()) {
    auto end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) names.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

class ZipExport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    harness_.state().manage(pool.value());
  }
  // Runs the export command with metadata embedding on. The keys of extra are merged last, so a
  // test can add an option such as maxLongEdge or replace one of the three set here.
  test::Answer zip(const std::vector<std::string>& files, const fs::path& out, Json extra = Json::object()) {
    Json args = {{"filePaths", files}, {"outputPath", out.string()}, {"embedMetadata", true}};
    args.update(extra);
    return harness_.invoke("zip_export_run", args);
  }
  // Writes a source file below src/ and returns its path. The folder part of rel lets several
  // files share a base name, as a/IMG_1.jpg and b/IMG_1.jpg do, which is what forces entries to be
  // numbered.
  fs::path src(const std::string& rel, const std::string& content) {
    const fs::path p = dir_.path() / "src" / rel;
    write_file(p, content);
    return p;
  }

  // Declared before harness_ and so destroyed after it: the harness state was given a pool on a
  // database inside this folder.
  test::TempDir dir_;
  test::CommandHarness harness_;
};

TEST_F(ZipExport, CopiesTestCleanWithNumberedDuplicatesAndSidecars) {
  const std::string big = [] {
    std::string s(300000, '\0');
    // The low byte of i * 131 alone would repeat every 256 bytes; mixing in i >> 7 changes the
    // pattern along the file, so a lost or shifted block shows up in the comparison.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return s;
  }();
  // The name in w/ holds a backslash followed by the letter n, not a line feed. The last path is
  // never written, so exactly one input fails to open.
  const std::vector<std::string> files = {src("a/IMG_1.jpg", big),
                                          src("b/IMG_1.jpg", "second"),
                                          src("c/IMG_1.jpg", "third"),
                                          src("r/IMG_2.CR2", "raw bytes"),
                                          src("r/IMG_2.xmp", "<xmp/>").string(),
                                          src("w/odd\\na:me.png", "png"),
                                          (dir_.path() / "missing.jpg").string()};
  const fs::path out = dir_.path() / "out" / "set.zip";
  // files[4], the .xmp, is left out on purpose: the export has to find the sidecar beside
  // IMG_2.CR2 by itself. With it skipped, the missing file becomes outcome 5.
  const auto answer = zip({files[0], files[1], files[2], files[3], files[5], files[6]}, out);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["status"], "partial");
  // Five of the six inputs succeed. The sidecar makes a sixth entry in the archive but is not
  // counted as a success.
  EXPECT_EQ(answer.value["success_count"], 5);
  EXPECT_EQ(answer.value["outcomes"][0]["bytes"], big.size());
  // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(answer.value["outcomes"][5]["error"].get<std::string>().rfind("opening ", 0), 0U);
  EXPECT_EQ(answer.value["output_path"], out.string());

  EXPECT_EQ(run({"/usr/bin/unzip", "-t", out.string()}).first, 0);
  // Entries follow the order of the inputs, with the sidecar right after its photo. The first
  // IMG_1.jpg keeps its name and the later two get _1 and _2; backslash and colon each become an
  // underscore.
  EXPECT_EQ(entry_names(out), (std::vector<std::string>{"IMG_1.jpg", "IMG_1_1.jpg", "IMG_1_2.jpg", "IMG_2.CR2",
                                                        "IMG_2.xmp", "odd_na_me.png"}));
  EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), "IMG_1.jpg"}).second, big);
  EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), "IMG_1_2.jpg"}).second, "third");
  EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), "IMG_2.xmp"}).second, "<xmp/>");
  // Nothing else is left beside it: the temporary took the archive's name.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

// The temporary written beside an archive carries extra characters around the archive's name, so a
// name that only just fits leaves no room for them. Linux limits names in bytes, hence the
// multibyte round, where a character takes more than one.
TEST_F(ZipExport, ArchivesAndEntriesWithNamesUpToTheLimit) {
  for (const std::size_t bytes : test::kLongNameLengths) {
    for (const bool multibyte : {false, true}) {
      SCOPED_TRACE(std::to_string(bytes) + (multibyte ? " multibyte" : ""));
      const std::string name = test::name_of_bytes(bytes, ".jpg", multibyte);
      // The content repeats the entry's own name, so extracting by name proves both that the full
      // name was stored and that it leads to the right bytes.
      const auto photo = src(std::to_string(bytes) + "/" + name, "bytes of " + name);
      const fs::path out = dir_.path() / "long" / test::name_of_bytes(bytes, ".zip", multibyte);
      const auto answer = zip({photo.string()}, out);
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_EQ(answer.value["success_count"], 1);
      EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), name}).second, "bytes of " + name);
    }
  }
}

// With maxLongEdge set, photos are rendered instead of copied: 400 x 300 shrinks to 200 x 150,
// keeping its proportions. A file that cannot be rendered fails in its own outcome and stays out
// of the archive, while the export as a whole still succeeds.
TEST_F(ZipExport, RenderedEntriesAreJpegsWithinTheLongEdge) {
  std::vector<std::uint8_t> px(400 * 300 * 3, 90);
  auto jpeg = imaging::encode_jpeg(imaging::DecodedImage::rgb8_copy(400, 300, px), 90);
  ASSERT_TRUE(jpeg.ok());
  const fs::path photo = src("p/shot.JPEG", std::string(jpeg->begin(), jpeg->end()));
  const fs::path clip = src("p/clip.mov", "video");
  const fs::path out = dir_.path() / "r.zip";
  const auto answer = zip({photo.string(), clip.string()}, out, {{"maxLongEdge", 200}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["outcomes"][1]["error"],
            "cannot render this file type for a resized archive — MOV can only be archived at its original size");
  EXPECT_EQ(entry_names(out), std::vector<std::string>{"shot.JPEG"});
  const fs::path back = dir_.path() / "back.jpg";
  write_file(back, run({"/usr/bin/unzip", "-p", out.string(), "shot.JPEG"}).second);
  // The size is read from the extracted entry, not from the answer, so the check covers what
  // really went into the archive.
  const auto frame = imaging::jpeg_frame_size(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(read_file(back).data()), read_file(back).size()));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, (std::pair<std::uint32_t, std::uint32_t>{200, 150}));
}

TEST_F(ZipExport, AnExportIntoAFullFolderKeepsTheEarlierArchiveAndSaysWhy) {
  const fs::path folder = dir_.path() / "full";
  ftp::test::SmallDisk disk(folder, "0");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  // The earlier archive is written after the mount, since mounting over the folder would hide
  // anything put there before. The photos go below src/, outside the small disk, so reading them
  // works and only writing the archive runs out of space.
  const fs::path out = folder / "delivery.zip";
  write_file(out, "earlier archive");
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(src("p" + std::to_string(i) + ".jpg", ftp::test::pattern_bytes(150000, i + 1)).string());
  }
  const auto answer = zip(files, out);
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("No space left on device"), std::string::npos) << answer.error();
  // The old content must be intact: a failed export may not open, truncate or replace the archive
  // under its final name.
  EXPECT_EQ(read_file(out), "earlier archive");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary is left";
}

// Both large files hold the same 200,000 letters, which deflate very well, so a difference in
// method can only come from the file name.
TEST_F(ZipExport, PhotosAreStoredAndOtherFilesDeflated) {
  const std::string text(200000, 'a');
  const fs::path out = dir_.path() / "m.zip";
  const auto answer = zip(
      {src("IMG_1.jpg", text).string(), src("notes.txt", text).string(), src("line\nbreak.txt", "x").string()}, out);
  ASSERT_TRUE(answer.ok) << answer.error();
  auto [rc, listing] = run({"/usr/bin/unzip", "-v", out.string()});
  ASSERT_EQ(rc, 0) << listing;
  // Returns the listing's line up to the name, which is where unzip -v prints the method. A name
  // that is not listed gives an empty string, so the checks below fail instead of matching another
  // line.
  const auto line_of = [&](const std::string& name) {
    const auto at = listing.find(name);
    return at == std::string::npos ? std::string()
                                   : listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at));
  };
  EXPECT_NE(line_of("IMG_1.jpg").find("Stored"), std::string::npos) << listing;
  EXPECT_NE(line_of("notes.txt").find("Defl"), std::string::npos) << listing;
  EXPECT_EQ(entry_names(out), (std::vector<std::string>{"IMG_1.jpg", "notes.txt", "line_break.txt"}));
  EXPECT_EQ(run({"/usr/bin/unzip", "-t", out.string()}).first, 0);
}

TEST_F(ZipExport, ArgumentsAreChecked) {
  const fs::path out = dir_.path() / "keep.zip";
  EXPECT_EQ(zip({}, out).error(), "no files selected");
  // The photo exists and is valid input, which leaves the sharpen value as the one reason to
  // refuse.
  EXPECT_EQ(zip({src("y.jpg", "y").string()}, out, {{"sharpen", "extreme"}}).error(), "invalid sharpen: extreme");
}

// The ZIP64 records, reached here through a lowered 32-bit limit: the real
// 4 GiB archive (sparse input) is checked by the benchmark, since deflating
// 4 GiB takes half a minute.
TEST(ZipWriter64, RecordsPastTheLimitTestClean) {
  test::TempDir dir;
  const fs::path out = dir.path() / "z64.zip";
  // The last argument is the lowered limit: each entry of 5,000 bytes is past 100, so it is
  // handled like one past 4 GiB.
  auto zip = ZipWriter::create(out, 6, 100);
  ASSERT_TRUE(zip.ok());
  std::string payload(5000, 'a');
  // 7919 leaves 15 when divided by 26, so the letters run a, p, e and so on through the alphabet
  // before repeating: text that deflates but is not a single run.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7919) % 26);
  for (const char* name : {"first.bin", "second.bin", "third.txt"}) {
    // The size is announced before any data, because the local header, which comes first in the
    // archive, has to be made with or without room for 64-bit sizes.
    ASSERT_TRUE(zip->begin_entry(name, dos_time_of(1700000000), payload.size()).ok());
    ASSERT_TRUE(zip->write(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())).ok());
    ASSERT_TRUE(zip->end_entry().ok());
  }
  // The refusal must leave the writer usable: finish still has to succeed and unzip has to accept
  // the three entries already written.
  EXPECT_FALSE(zip->begin_entry("first.bin", {}, 1).ok()) << "a repeated name is refused";
  ASSERT_TRUE(zip->finish().ok());
  auto [rc, text] = run({"/usr/bin/unzip", "-t", out.string()});
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), "third.txt"}).second, payload);
  // Local headers name version 4.5 (ZIP64) and the end record points past
  // the limit: the ZIP64 end record is there.
  const std::string bytes = read_file(out);
  // These are the signatures of the ZIP64 end of central directory record and of its locator. A
  // reader needs the locator to find the record, so both must be present.
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
}

// Past 65,535 entries the counts of the end record overflow: the ZIP64 end
// record carries them, at the real limit (tiny stored entries keep it fast).
TEST(ZipWriter64, MoreThan65535EntriesTestClean) {
  test::TempDir dir;
  const fs::path out = dir.path() / "many.zip";
  auto zip = ZipWriter::create(out);
  ASSERT_TRUE(zip.ok());
  // A 16-bit count would wrap to 70000 - 65536 = 4464, far from the number of names expected from
  // zipinfo below.
  constexpr int kEntries = 70000;
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(zip->begin_entry(std::to_string(i), {}, 1, ZipMethod::Store).ok());
    const std::uint8_t byte = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(zip->write(std::span(&byte, 1)).ok());
    ASSERT_TRUE(zip->end_entry().ok());
  }
  ASSERT_TRUE(zip->finish().ok());
  auto [rc, text] = run({"/usr/bin/unzip", "-tq", out.string()});
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(entry_names(out).size(), static_cast<std::size_t>(kEntries));
  // Each entry holds the low byte of its number. For 69999 that is 69999 - 273 * 256 = 111, so an
  // entry reached through a wrong offset would most likely show another byte.
  EXPECT_EQ(run({"/usr/bin/unzip", "-p", out.string(), "69999"}).second,
            std::string(1, static_cast<char>(69999 & 0xFF)));
}

TEST(ZipWriter64, SmallArchivesHaveNoZip64Records) {
  test::TempDir dir;
  const fs::path out = dir.path() / "plain.zip";
  auto zip = ZipWriter::create(out);
  ASSERT_TRUE(zip.ok());
  ASSERT_TRUE(zip->begin_entry("ä.txt", {}, 3).ok());
  ASSERT_TRUE(zip->write(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3)).ok());
  // There is no end_entry before this call: finish is expected to close the entry that is still
  // open, and unzip then has to accept the archive.
  ASSERT_TRUE(zip->finish().ok());
  const std::string bytes = read_file(out);
  EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_EQ(run({"/usr/bin/unzip", "-t", out.string()}).first, 0);
  EXPECT_EQ(entry_names(out), std::vector<std::string>{"ä.txt"});
}

// The number goes before the last dot, and taken numbers are skipped: with IMG_1_1.jpg in use the
// answer is IMG_1_2.jpg. For .hidden that dot is the first character, so the stem is empty and the
// result is _1.hidden.
TEST(ZipNames, DuplicatesAndDosTimes) {
  std::set<std::string> used = {"IMG_1.jpg", "IMG_1_1.jpg", "noext", ".hidden"};
  EXPECT_EQ(unique_entry_name(used, "IMG_1.jpg"), "IMG_1_2.jpg");
  EXPECT_EQ(unique_entry_name(used, "noext"), "noext_1");
  EXPECT_EQ(unique_entry_name(used, ".hidden"), "_1.hidden");
  EXPECT_EQ(unique_entry_name(used, "fresh.jpg"), "fresh.jpg");
  EXPECT_EQ(zip_entry_name("a\\b:c.jpg"), "a_b_c.jpg");
  EXPECT_EQ(zip_entry_name("a\nb\r.jpg"), "a_b_.jpg");
  const DosTime early = dos_time_of(0);  // 1970: before the format's epoch
  // A DOS date keeps the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
  // above them. The value 33 is thus 1 January 1980, the earliest date the format can hold.
  EXPECT_EQ(early.date, (1 << 5) | 1);
  EXPECT_EQ(early.time, 0);
}

// Matches by suffix alone, so the user's own .hidden-notes.tvl-tmp is listed too. A folder that
// cannot be opened gives an empty list instead of an exception.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tvl-tmp")) out.push_back(name);
  }
  return out;
}

// A ZIP export killed (SIGKILL, in a child process) while its archive is
// being written leaves a temporary in the user's folder. The next start
// sweeps the folders of the last exports, and an export into that folder
// sweeps it too; neither touches the user's own hidden files.
TEST(ZipExportKilled, LeavesNoTemporaryAfterARestartOrTheNextExport) {
  test::TempDir dir;
  const fs::path list = dir.path() / "data" / "export-folders";
  fs::create_directories(list.parent_path());
  // 200 photos of 1 MiB each make the export long enough for the parent to catch it at work.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    const fs::path p = dir.path() / "src" / ("IMG_" + std::to_string(i) + ".jpg");
    write_file(p, bytes);
    files.push_back(p.string());
  }
  // Before anything here starts a thread: the child forks alone.
  const auto killed_export = [&](const fs::path& out) {
    fs::create_directories(out);
    // This file shares the temporaries' suffix but not the archive's name, so a sweep that looked
    // at the suffix alone would delete it and fail the test.
    test::write_file(out / ".hidden-notes.tvl-tmp", "the user's own");
    const pid_t pid = ::fork();
    // The alarm ends the child after 30 seconds if the parent never does. _exit skips the exit
    // handlers and buffered output copied from the parent. The folder list set here exists only in
    // the child's memory; what survives the kill is what reached the disk.
    if (pid == 0) {
      ::alarm(30);
      platform::set_temp_folder_list(list);
      ZipExportOptions o;
      o.output = out / "delivery.zip";
      (void)write_zip_export(o, files, {}, {});
      ::_exit(0);
    }
    // Polls for at least 10 seconds (20,000 waits of 500 microseconds), less than the child's
    // alarm. The prefix .delivery.zip. tells the export's temporary from the user's file.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const auto& name : temporaries_in(out)) seen = seen || name.starts_with(".delivery.zip.");
      if (!seen) ::usleep(500);
    }
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure nothing still writes into the folder when it is checked. A
    // child that finished normally would leave WIFSIGNALED false, which shows the kill came too
    // late.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(seen) << "the export never made its temporary";
    EXPECT_TRUE(WIFSIGNALED(status)) << "the export ended before it was killed";
    EXPECT_FALSE(fs::exists(out / "delivery.zip"));
  };
  const fs::path at_start = dir.path() / "out-start";
  const fs::path next_export = dir.path() / "out-next";
  killed_export(at_start);
  killed_export(next_export);
  // Two files: the user's own and the temporary left by the kill.
  EXPECT_EQ(temporaries_in(at_start).size(), 2u);

  // The restart: it reads the folders the killed process remembered.
  platform::set_temp_folder_list(list);
  EXPECT_GE(platform::sweep_remembered_temp_folders(), 1u);
  EXPECT_EQ(temporaries_in(at_start), std::vector<std::string>{".hidden-notes.tvl-tmp"});

  // A whole new export into the other folder sweeps it as well.
  write_file(list, "");
  platform::set_temp_folder_list(list);
  ZipExportOptions o;
  o.output = next_export / "delivery.zip";
  auto done = write_zip_export(o, {files.front()}, {}, {});
  ASSERT_TRUE(done.ok()) << done.error().full();
  EXPECT_TRUE(fs::exists(next_export / "delivery.zip"));
  EXPECT_EQ(temporaries_in(next_export), std::vector<std::string>{".hidden-notes.tvl-tmp"});
  // The list was emptied just before, so finding the folder in it proves that this export recorded
  // it.
  EXPECT_NE(read_file(list).find(next_export.string()), std::string::npos);
}

}  // namespace
}  // namespace tvl::features::delivery
