// A scripted stand-in for ExifTool placed in binaries/ beside a fake program
// folder: start failures, exit codes, broken output, hangs and the exact
// argument files and run sizes the runner produces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "exif/capture_date_pass.h"
#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "exif/write_runs.h"
#include "processing/scan_fixtures.h"
#include "support/harness.h"

namespace tvl::exif::write {
namespace {

using test::TempDir;

// Each test installs a shell script as the ExifTool of a fresh program folder and runs the real
// runner against it. Scripts that record something append to `log`, which doubles as evidence: if
// it does not exist, no such script was started.
struct FakeExifTool : ::testing::Test {
  TempDir dir;
  std::filesystem::path log = dir.path() / "log.txt";

  // Puts LOG in front of the body, so that scripts can write to "$LOG", and finds the script
  // through the real resolver. The second path given there does not exist, so an installed
  // ExifTool cannot take its place. A further call in the same test replaces the script.
  std::string install(const std::string& body, mode_t mode = 0755) {
    std::filesystem::create_directories(dir.path() / "binaries");
    auto script = dir.path() / "binaries" / "exiftool";
    test::write_file(script, "#!/bin/sh\nLOG='" + log.string() + "'\n" + body);
    ::chmod(script.c_str(), mode);
    auto path = exiftool::resolve_exiftool_path(dir.path(), dir.path() / "no-system-copy");
    EXPECT_TRUE(path.ok());
    return path.ok() ? *path : std::string();
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(log));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The time limit outlives the fixture, so it is reset here; otherwise the 300 ms of the hang
  // test would apply to later tests in the same process.
  void TearDown() override { set_time_limit({}); }
};

// Prints the number of file arguments (after "--") of each run.
constexpr const char* kCountFiles =
    "n=0; files=0; for a in \"$@\"; do if [ $files = 1 ]; then n=$((n+1)); fi; [ \"$a\" = -- ] && files=1; done\n"
    "echo $n >> \"$LOG\"\n";

TEST_F(FakeExifTool, ResolutionPrefersTheProgramFolder) {
  auto beside = install("exit 0\n");
  EXPECT_EQ(beside, (dir.path() / "binaries" / "exiftool").string());
  TempDir empty;
  // The empty folder has no binaries/exiftool, so the second path is used.
  auto fallback = exiftool::resolve_exiftool_path(empty.path(), beside);
  EXPECT_EQ(*fallback, beside);
  auto none = exiftool::resolve_exiftool_path(empty.path(), empty.path() / "nothing");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().message().starts_with("exiftool binary not found."));
}

TEST_F(FakeExifTool, StartFailureIsReportedByEveryKindOfRun) {
  // Without execute permission the script still resolves, and the failure only shows when it is
  // started. Reads and tag copies then return an error, while a write puts the failure into the
  // outcome of its file.
  auto path = install("exit 0\n", 0644);
  auto read = read_tags_parallel(path, {"/x/a.jpg"}, {"XMP-dc:Title"}, ViaSidecar::No, AllowFast::No);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "spawning exiftool read");

  std::vector<WriteOutcome> out;
  write_chunk(path, {{"/x/a.jpg", {{"XMP-dc:Title", "t", false}}}}, ", ", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].ok);
  EXPECT_TRUE(out[0].error->starts_with("spawn: ")) << *out[0].error;

  auto copy = exiftool::copy_tags_from_file(path, "/x/a.jpg", "/x/b.jpg", exiftool::StripFirst::No, {});
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().message(), "spawning exiftool for tagsFromFile /x/a.jpg -> /x/b.jpg");
}

TEST_F(FakeExifTool, BrokenReadOutput) {
  struct Case {
    const char* label;
    std::string body;
    std::string error;
  } cases[] = {
      {"exit 2, no output", "echo 'Error: boom' >&2; exit 2\n", "exiftool read failed: Error: boom"},
      {"partial JSON", "printf '[{\"SourceFile\": \"a\"'; exit 0\n", "parsing exiftool JSON"},
      {"object instead of an array", "printf '{\"SourceFile\": \"a\"}'; exit 0\n", "exiftool returned non-array JSON"},
  };
  for (const auto& c : cases) {
    // Overwrites the script of the case before, so each case runs its own output and exit code.
    auto path = install(c.body);
    auto read = read_tags_parallel(path, {"/x/a.jpg"}, {"XMP-dc:Title"}, ViaSidecar::No, AllowFast::No);
    ASSERT_FALSE(read.ok()) << c.label;
    EXPECT_EQ(read.error().message(), c.error) << c.label;
  }
}

// The script prints a file only when it sees the next one, so f0 to f98 reach the JSON and f99 is
// left for the error message. Exit code 1 must not discard the 99 good entries, and f99 still gets
// an entry, with its path and no tags.
TEST_F(FakeExifTool, PartialFailureKeepsTheRest) {
  // JSON for every file but the last, then exit 1.
  auto path = install(
      "files=0; out='['; sep=''; last=''; for a in \"$@\"; do if [ $files = 1 ]; then "
      "[ -n \"$last\" ] && out=\"$out$sep{\\\"SourceFile\\\":\\\"$last\\\",\\\"XMP-dc:Title\\\":\\\"t\\\"}\" && "
      "sep=','; "
      "last=$a; fi; [ \"$a\" = -- ] && files=1; done\n"
      "printf '%s]' \"$out\"; echo \"Error: File not found - $last\" >&2; exit 1\n");
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) paths.push_back("/x/f" + std::to_string(i) + ".jpg");
  auto read = read_tags_parallel(path, paths, {"XMP-dc:Title"}, ViaSidecar::No, AllowFast::No);
  ASSERT_TRUE(read.ok()) << read.error().full();
  ASSERT_EQ(read->size(), 100u);
  for (int i = 0; i < 99; ++i) EXPECT_EQ((*read)[i].tags.at("XMP-dc:Title"), "t");
  EXPECT_TRUE((*read)[99].tags.empty());
  EXPECT_EQ((*read)[99].file_path, "/x/f99.jpg");
}

TEST_F(FakeExifTool, HangIsKilledAtTheTimeLimit) {
  // exec turns the shell into the sleep itself, so the kill hits the process that hangs. A sleep
  // started as the shell's child could live on and keep the output open.
  auto path = install("exec sleep 30\n");
  set_time_limit({std::chrono::milliseconds(300), std::chrono::milliseconds(0)});
  auto read = read_tags_parallel(path, {"/x/a.jpg"}, {"XMP-dc:Title"}, ViaSidecar::No, AllowFast::No);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().message().find("timed out") != std::string::npos) << read.error().message();

  std::vector<WriteOutcome> out;
  write_chunk(path, {{"/x/a.jpg", {{"XMP-dc:Title", "t", false}}}, {"/x/b.png", {{"XMP-dc:Title", "t", false}}}}, ", ",
              out);
  ASSERT_EQ(out.size(), 2u);
  // The run is the unit that timed out, so both of its files are reported as failed.
  for (const auto& o : out) {
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.error->find("did not finish") != std::string::npos) << *o.error;
  }
}

TEST_F(FakeExifTool, ReadsRunInChunksOfOneHundred) {
  // The empty array matches none of the files, yet each path must come back in its place in the
  // result.
  auto path = install(std::string(kCountFiles) + "printf '[]'\n");
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i) paths.push_back("/x/" + std::to_string(i) + ".jpg");
  auto read = read_tags_parallel(path, paths, {"XMP-dc:Title"}, ViaSidecar::No, AllowFast::No);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ((*read)[i].file_path, paths[i]);
  auto counts = log_lines();
  // The runs may end in any order, so their counts are sorted before the comparison.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));

  // With the old log gone, its absence after the next call proves that an empty tag list starts no
  // process.
  std::filesystem::remove(log);
  auto none = read_tags_parallel(path, paths, {}, ViaSidecar::No, AllowFast::No);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->size(), 250u);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(FakeExifTool, CaptureDatePassRunsOfTwoHundred) {
  auto path = install(kCountFiles);
  std::vector<std::string> paths;
  // Files that cannot be read always go to ExifTool.
  for (int i = 0; i < 450; ++i) paths.push_back((dir.path() / ("missing" + std::to_string(i) + ".jpg")).string());
  capture_date_pass(path, paths);
  // Compared unsorted, unlike the reads above: the runs have to come one after another, with the
  // remaining 50 files last.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"200", "200", "50"}));
}

TEST_F(FakeExifTool, ArgumentFileSections) {
  // Keeps a copy of the argument file and reports the path of the copy.
  auto path = install(
      "prev=''; for a in \"$@\"; do [ \"$prev\" = -@ ] && cat \"$a\" >> \"$LOG\" && ls -l \"$a\" | cut -c1-10 >> "
      "\"$LOG\"; prev=$a; done\nexit 0\n");
  // The two raw files take different routes: r.NEF has no sidecar yet, while s.CR2 already has
  // s.xmp beside it.
  test::write_file(dir.path() / "r.NEF", "raw");
  test::write_file(dir.path() / "s.CR2", "raw");
  test::write_file(dir.path() / "s.xmp", "<x/>");
  // Here the dash is only in the file name, and the full path starts with a slash. The bare
  // relative name below would read as an option, which is why it is expected as "./-b.jpg".
  const std::string jpg = (dir.path() / "-a.jpg").string();
  const std::string rel = "-b.jpg";
  std::vector<WriteOutcome> out;
  write_with_argfile(path,
                     {{jpg, {{"XMP-dc:Title", "x", false}, {"XMP-dc:Rights", "", false}}},
                      {(dir.path() / "r.NEF").string(), {{"XMP-dc:Title", "x", false}}},
                      {(dir.path() / "s.CR2").string(), {{"XMP-dc:Title", "x", false}}},
                      {"/x/clip.mov", {{"XMP-dc:Title", "x", false}}},
                      {rel, {{"XMP-dc:Title", "x", false}}}},
                     ", ", Retry::Yes, out);
  ASSERT_EQ(out.size(), 5u);
  // The unsupported file keeps its place among the outcomes but gets no section in the argument
  // file.
  EXPECT_EQ(out[3], (WriteOutcome{"/x/clip.mov", false, "unsupported extension: /x/clip.mov"}));
  for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_TRUE(out[i].ok) << i;

  auto lines = log_lines();
  // Drop the per-section markers (-echo2 and its text) before comparing. The
  // separator ends in a space, which only the C-string form keeps.
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "-echo2") {
      ++i;
      continue;
    }
    plain.push_back(lines[i]);
  }
  const std::vector<std::string> common = {
      "-m", "-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8", "-sep", "#[CSTR], "};
  std::vector<std::string> expected;
  // Each section repeats the common options and ends in -execute, because ExifTool starts afresh
  // after each -execute.
  const auto section = [&](std::vector<std::string> body) {
    expected.insert(expected.end(), common.begin(), common.end());
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back("-execute");
  };
  // An empty value clears the field and its IPTC twin. The digest line comes only where IPTC is
  // written, so the two sidecar sections below lack it.
  section({"-XMP-dc:Title=x", "-IPTC:ObjectName=x",
           "-XMP-dc:Rights=", "-IPTC:CopyrightNotice=", "-Photoshop:IPTCDigest=new", jpg});
  // ExifTool replaces %d with the folder and %f with the name without its extension, so the output
  // is r.xmp beside the raw file.
  section({"-XMP-dc:Title=x", "-o", "%d%f.xmp", (dir.path() / "r.NEF").string()});
  section({"-XMP-dc:Title=x", (dir.path() / "s.xmp").string()});
  section({"-XMP-dc:Title=x", "-IPTC:ObjectName=x", "-Photoshop:IPTCDigest=new", "./-b.jpg"});
  // The script adds this mode line after each argument file it copies. One such line at the very
  // end shows that a single run carried all four sections, from a file only its owner can read or
  // write.
  expected.push_back("-rw-------");
  EXPECT_EQ(plain, expected);
}

TEST_F(FakeExifTool, AllOtherKindsStartNothing) {
  auto path = install(std::string(kCountFiles));
  std::vector<WriteOutcome> out;
  write_chunk(path, {{"/x/a.mov", {}}, {"/x/b.txt", {}}}, ", ", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[1].error, "unsupported extension: /x/b.txt");
  // The script logs even a run with no files, so a missing log means that it was not started at
  // all.
  EXPECT_FALSE(std::filesystem::exists(log));
}

// The message names only a.jpg, but with exit code 2 nothing in the run counts as written, so
// b.jpg gets the same message.
TEST_F(FakeExifTool, ExitTwoBlamesEveryFile) {
  auto path = install("echo 'Error: Bad format - /x/a.jpg' >&2; exit 2\n");
  std::vector<WriteOutcome> out;
  write_chunk(path, {{"/x/a.jpg", {{"XMP-dc:Title", "t", false}}}, {"/x/b.jpg", {{"XMP-dc:Title", "t", false}}}}, ", ",
              out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (WriteOutcome{"/x/a.jpg", false, "Error: Bad format - /x/a.jpg"}));
  EXPECT_EQ(out[1], (WriteOutcome{"/x/b.jpg", false, "Error: Bad format - /x/a.jpg"}));
}

}  // namespace
}  // namespace tvl::exif::write
