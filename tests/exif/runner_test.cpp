/*
 * Checks the helpers around an exiftool run against literal strings and small files in a TempDir.
 * They cover both directions: arguments and tag names on the way in, error text and JSON on the
 * way out, plus the choice of file, worker count and fast mode. Most tests loop over a table whose
 * rows are independent, and stream the label or input so that a failing row can be told from its
 * neighbours. Several expected values are whole messages, so rewording an error in the code breaks
 * these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "exif/write_runs.h"
#include "processing/scan_fixtures.h"
#include "support/harness.h"

namespace tvl::exif::write {
namespace {

using test::TempDir;
using test::write_file;

// Lines are trimmed and joined with " | ", and those after the third are only counted, so four
// lines end in "(+1 more)". The length limit is inclusive: 400 characters pass untouched, while
// 401 lose the last one and gain an ellipsis.
TEST(JoinErrorLinesTest, SuffixAndCut) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"three lines, no suffix", {" one ", "two", "three"}, "one | two | three"},
      {"four lines", {"one", "two", "three", "four"}, "one | two | three (+1 more)"},
      {"exactly 400 characters", {std::string(400, 'x')}, std::string(400, 'x')},
      {"401 characters", {std::string(401, 'x')}, std::string(400, 'x') + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_error_lines(c.lines), c.expected) << c.label;
  }
  // The cut counts characters, not bytes.
  std::string text, expected;
  // Each of these characters takes two bytes, so the input is 802 bytes long and 800 must survive.
  // A cut at 400 bytes would keep only 200 characters.
  for (int i = 0; i < 401; ++i) text += "\xC3\xA9";
  for (int i = 0; i < 400; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(join_error_lines({text}), expected + "\xE2\x80\xA6");
}

// The result has one slot per request in the batch, and nullopt means that no error is laid on
// that request. A request is blamed alone only when the error lines name its files; silence, an
// unattributed error or exit code 2 puts the whole text on both.
TEST(SummarizeStderrTest, Attribution) {
  using Out = std::vector<std::optional<std::string>>;
  // The first path has backslashes while the error text has forward slashes, so matching must
  // ignore that difference. The second request lists a photo and its sidecar, and a line naming
  // either one counts against it.
  const std::vector<std::vector<std::string>> two = {{"C:\\photos\\a.jpg"}, {"/p/b.jpg", "/p/b.xmp"}};
  struct Case {
    const char* label;
    std::string err;
    int code;
    Out expected;
  } cases[] = {
      {"nothing printed",
       "",
       1,
       {"ExifTool exited with an error and printed nothing", "ExifTool exited with an error and printed nothing"}},
      {"forward slashes name the first file",
       "Error: File not found - C:/photos/a.jpg\r\n",
       1,
       {"Error: File not found - C:/photos/a.jpg", std::nullopt}},
      {"a sidecar needle names the second",
       "Warning: minor\nError: bad - /p/b.xmp\n",
       1,
       {std::nullopt, "Error: bad - /p/b.xmp"}},
      {"a line naming no file blames all",
       "Error: one - /p/b.jpg\nError: general failure\n",
       1,
       {"Error: one - /p/b.jpg | Error: general failure", "Error: one - /p/b.jpg | Error: general failure"}},
      {"exit 2 blames all", "Error: x - /p/b.jpg\n", 2, {"Error: x - /p/b.jpg", "Error: x - /p/b.jpg"}},
      {"warnings only", "Warning: w1\nWarning: w2\n", 1, {"Warning: w1 | Warning: w2", "Warning: w1 | Warning: w2"}},
  };
  // The sidecar row also shows that warnings are dropped once there is an error: "Warning: minor"
  // is missing from its result. Warnings are reported only when nothing worse was printed.
  for (const auto& c : cases) EXPECT_EQ(summarize_stderr(c.err, two, c.code), c.expected) << c.label;
}

// The answer is true only if there is at least one error and all of them are the rdf:about one.
// Both raw stderr and the " | " summary form are accepted, but a "(+1 more)" tail gives false,
// because the hidden line could be a different error.
TEST(OnlyRdfAboutErrorsTest, Cases) {
  const std::string rdf = "Error: [minor] Different 'rdf:about' attributes not handled - a.jpg";
  struct Case {
    const char* label;
    std::string text;
    bool expected;
  } cases[] = {
      {"one rdf error", rdf + "\n", true},
      {"rdf error and another", rdf + "\nError: Not a valid JPEG - a.jpg\n", false},
      {"warnings only", "Warning: Different 'rdf:about' attributes not handled - a.jpg\n", false},
      {"summary hiding lines", rdf + " | " + rdf + " | " + rdf + " (+1 more)", false},
      {"summary of rdf errors", rdf + " | " + rdf, true},
      {"rdf error with warnings", "Warning: x\n" + rdf, true},
  };
  for (const auto& c : cases) EXPECT_EQ(exiftool::only_rdf_about_errors(c.text), c.expected) << c.label;
}

// An argfile holds one argument per line, so a raw line break would split a value in two. The
// #[CSTR] prefix makes exiftool read C escapes, which is why the backslash is doubled too. It is
// also needed for a leading "#", which would start a comment, and for leading spaces, which would
// be lost.
TEST(ArgfileLineTest, Forms) {
  struct Case {
    std::string arg, line;
  } cases[] = {
      {"-XMP-dc:Title=plain", "-XMP-dc:Title=plain\n"},
      {"-XMP-dc:Description=a\nb\\c\r", "#[CSTR]-XMP-dc:Description=a\\nb\\\\c\\r\n"},
      {"#1.jpg", "#[CSTR]#1.jpg\n"},
      {"  lead", "#[CSTR]  lead\n"},
      {"-XMP-dc:Title=", "-XMP-dc:Title=\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(argfile_line(c.arg), c.line) << c.arg;
  // Two calls in one process must give different names, and the process id in the prefix keeps
  // concurrent processes apart.
  EXPECT_NE(next_argfile_name(), next_argfile_name());
  EXPECT_TRUE(next_argfile_name().starts_with("tvl-args-" + std::to_string(::getpid()) + "-"));
}

TEST(TagNamesTest, SafeNamesAndTwins) {
  for (const char* ok : {"XMP-dc:Title", "IPTC:By-line", "XMP-iptcExt:PersonInImage", "Composite:DateTimeOriginal"})
    EXPECT_TRUE(is_safe_tag_name(ok)) << ok;
  // These fail on shape: no group, an empty group or name, a space, or a leading dash that would
  // read as an option. "<=" matters most, since exiftool would take the value from the named file.
  for (const char* bad : {"execute", "Title", "-config:x", "XMP-dc:Title<=/etc/passwd", "XMP dc:Title", ":x", "a:"})
    EXPECT_FALSE(is_safe_tag_name(bad)) << bad;
  EXPECT_EQ(iptc_twin_tag("XMP-dc:Title"), "IPTC:ObjectName");
  EXPECT_EQ(iptc_twin_tag("XMP-photoshop:TransmissionReference"), "IPTC:OriginalTransmissionReference");
  // The twin lookup is case-sensitive, so a lower-case spelling finds no twin.
  EXPECT_EQ(iptc_twin_tag("xmp-dc:title"), std::nullopt);
}

// A tag is refused for its group or for its name, whichever group the name is given with:
// XMP-dc:FileName is refused like System:FileName. Case, a leading digit, stacked groups and a
// trailing "#" do not get a tag through, and wildcards are refused when they could match a file
// property. Names are compared whole, so PreservedFileName stays writable.
TEST(TagNamesTest, FilePropertiesAreNeverWritten) {
  struct Case {
    const char* tag;
    bool refused;
  };
  const Case cases[] = {
      {"System:Directory", true},
      {"System:FileName", true},
      {"File:FileName", true},
      {"file:filename", true},
      {"Composite:DateTimeOriginal", true},
      {"ExifTool:ExifToolVersion", true},
      {"MacOS:XAttrQuarantine", true},
      {"1System:FileName", true},
      {"XMP:System:FileName", true},
      {"XMP-dc:FileName", true},
      {"IFD0:HardLink", true},
      {"ExifIFD:SymLink", true},
      {"XMP-dc:TestName", true},
      {"All:FilePermissions", true},
      {"XMP-dc:FileModifyDate#", true},
      {"All:File*Date", true},
      {"All:*Name", true},
      {"All:XAttr*", true},
      {"XMP-dc:Title", false},
      {"XMP-xmpMM:PreservedFileName", false},
      {"IPTC:By-line", false},
      {"XMP-dc:Subject", false},
      {"XMP-photoshop:DateCreated", false},
  };
  for (const auto& c : cases) {
    const auto refusal = file_tag_refusal(c.tag);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.tag;
    if (refusal) {
      EXPECT_EQ(*refusal, std::string("invalid tag name: ") + c.tag + " (it belongs to the file, not to its metadata)");
    }
  }
  // A malformed name gets the short message without the reason in brackets; nullopt means the tag
  // may be written.
  EXPECT_EQ(write_tag_refusal("-o"), "invalid tag name: -o");
  EXPECT_EQ(write_tag_refusal("XMP-dc:Title"), std::nullopt);
}

TEST(FileHelpersTest, MetadataTargetAndHeadTail) {
  TempDir dir;
  write_file(dir.path() / "a.CR2", "raw");
  write_file(dir.path() / "b.NEF", "raw");
  write_file(dir.path() / "b.xmp", "<x/>");
  write_file(dir.path() / "c.jpg", "jpg");
  write_file(dir.path() / "c.xmp", "<x/>");
  // A raw file without a sidecar is its own target, and one with an .xmp beside it hands over to
  // that. A JPEG stays the target even when a sidecar exists.
  EXPECT_EQ(metadata_target(dir.path() / "a.CR2"), (dir.path() / "a.CR2").string());
  EXPECT_EQ(metadata_target(dir.path() / "b.NEF"), (dir.path() / "b.xmp").string());
  EXPECT_EQ(metadata_target(dir.path() / "c.jpg"), (dir.path() / "c.jpg").string());

  write_file(dir.path() / "63", std::string(63, 'x'));
  // The bytes are all different, so a slice taken from the wrong offset cannot compare equal.
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += static_cast<char>(i);
  write_file(dir.path() / "64", sixty_four);
  // A file one byte short of 64 and a missing file give the same empty result.
  EXPECT_FALSE(read_head_tail(dir.path() / "63", 2));
  EXPECT_FALSE(read_head_tail(dir.path() / "missing", 2));
  auto ht = read_head_tail(dir.path() / "64", 2);
  ASSERT_TRUE(ht);
  EXPECT_EQ(ht->head, sixty_four.substr(0, 2));
  // The tail is 64 bytes, so at this smallest size it is the whole file and overlaps the head.
  EXPECT_EQ(ht->tail, sixty_four);
}

TEST(ReadOutputTest, ValuesAndMatching) {
  const std::string json = R"([
    {"SourceFile": "/p/b/x.jpg", "XMP-dc:Title": "from b"},
    {"SourceFile": "/p/a/x.jpg", "XMP-dc:Title": "from a", "List": ["one", "two", 3], "Numbers": [1, 2],
     "Int": 5, "Float": 2.5, "Bool": true, "Null": null, "Obj": {"k": 1}},
    {"SourceFile": "/elsewhere/unique.jpg", "XMP-dc:Title": "unique"},
    "not an object"
  ])";
  // The first two paths are in the opposite order to the JSON and need normalising before they
  // match. The third matches by file name alone, which is allowed because only one entry is called
  // unique.jpg; the fourth matches nothing.
  const std::vector<std::string> paths = {"/p/a/./x.jpg", "/p//b/x.jpg", "/q/unique.jpg", "/r/none.jpg"};
  auto out = match_read_output(json, paths, paths, ", ");
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 4u);
  // The result keeps the path as it was asked for, not the normalised form.
  EXPECT_EQ((*out)[0].file_path, "/p/a/./x.jpg");
  EXPECT_EQ((*out)[0].tags.at("XMP-dc:Title"), "from a");
  // Only the strings of a list are joined, so the 3 is dropped, and a list of numbers alone leaves
  // the tag present but empty.
  EXPECT_EQ((*out)[0].tags.at("List"), "one, two");
  EXPECT_EQ((*out)[0].tags.at("Numbers"), "");
  EXPECT_EQ((*out)[0].tags.at("Int"), "5");
  EXPECT_EQ((*out)[0].tags.at("Float"), "2.5");
  EXPECT_EQ((*out)[0].tags.at("Bool"), "true");
  EXPECT_FALSE((*out)[0].tags.contains("Null"));
  EXPECT_FALSE((*out)[0].tags.contains("Obj"));
  EXPECT_FALSE((*out)[0].tags.contains("SourceFile"));
  EXPECT_EQ((*out)[1].tags.at("XMP-dc:Title"), "from b");
  EXPECT_EQ((*out)[2].tags.at("XMP-dc:Title"), "unique");
  EXPECT_TRUE((*out)[3].tags.empty());

  // Same-named files whose full paths do not match are left empty rather
  // than given another folder's tags.
  auto ambiguous = match_read_output(R"([{"SourceFile":"/z/x.jpg","T":"1"},{"SourceFile":"/y/x.jpg","T":"2"}])",
                                     {"/m/x.jpg", "/n/x.jpg"}, {"/m/x.jpg", "/n/x.jpg"}, ", ");
  ASSERT_TRUE(ambiguous.ok());
  EXPECT_TRUE((*ambiguous)[0].tags.empty());
  EXPECT_TRUE((*ambiguous)[1].tags.empty());

  // Truncated JSON and valid JSON of the wrong type are told apart by their messages.
  EXPECT_EQ(match_read_output("[{\"a\":", {}, {}, ", ").error().message(), "parsing exiftool JSON");
  EXPECT_EQ(match_read_output("{\"a\":1}", {}, {}, ", ").error().message(), "exiftool returned non-array JSON");
}

TEST(ReadSchedulingTest, WorkersAndFastMode) {
  // Zero falls back to two workers, and large values are capped at eight.
  EXPECT_EQ(read_workers(0), 2u);
  EXPECT_EQ(read_workers(1), 1u);
  EXPECT_EQ(read_workers(4), 4u);
  EXPECT_EQ(read_workers(64), 8u);

  TempDir dir;
  auto plain = dir.path() / "p.jpg";
  const std::string padded = test::minimal_jpeg(test::jpeg_segment(0xE2, std::string(64, 'p')));
  write_file(plain, padded);
  auto canon = dir.path() / "c.jpg";
  // The trailer also ends in FF D9, like a plain JPEG, so the end marker alone does not reveal it.
  // The signature starts 41 bytes before the end.
  write_file(canon, padded + std::string("CANON OPTIONAL DATA") + std::string(20, '\0') + "\xFF\xD9");
  const std::vector<std::string> ps = {plain.string()};
  struct Case {
    const char* label;
    std::vector<std::string> paths, tags;
    bool fast;
  } cases[] = {
      {"plain tags", ps, {"XMP-dc:Title", "IPTC:Keywords", "GPS:GPSLatitude"}, true},
      {"composite alone", ps, {"Composite:DateTimeOriginal"}, false},
      {"composite with its source", ps, {"Composite:DateTimeOriginal", "ExifIFD:DateTimeOriginal"}, true},
      {"maker-note group", ps, {"Canon:SerialNumber"}, false},
      {"file-system group", ps, {"System:FileSize"}, false},
      {"trailer with metadata", {plain.string(), canon.string()}, {"XMP-dc:Title"}, false},
      {"not a JPEG", {(dir.path() / "x.tif").string()}, {"XMP-dc:Title"}, false},
  };
  // One unsuitable file rules out fast mode for the whole batch, as the row with both JPEGs shows.
  // A composite tag qualifies only when its source tag is requested with it.
  for (const auto& c : cases) EXPECT_EQ(fast_mode_qualifies(c.paths, c.tags, ViaSidecar::No), c.fast) << c.label;
}

}  // namespace
}  // namespace tvl::exif::write
