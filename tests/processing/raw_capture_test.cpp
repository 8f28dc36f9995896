// Capture times of camera RAW files in every container, against what the
// installed ExifTool reads from the same public samples, and the same readers
// on damaged copies of them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "exif/exiftool.h"
#include "platform/child_spawn.h"
#include "processing/scan/scan.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::processing::scan {
namespace {

using test::TempDir;

std::filesystem::path sample(std::string_view name) { return test::source_path("tests/fixtures/raw") / name; }

// An Olympus magic on a TIFF-based file: "IIRO" or "IIRS" in place of "II*\0".
std::filesystem::path as_orf(const TempDir& dir, char last) {
  // The fixture is loaded whole and only bytes 2 and 3 are overwritten. A TIFF header keeps its
  // byte order in bytes 0 and 1 and the offset of its first directory in bytes 4 to 7, so
  // everything but the magic still reads as before.
  std::string bytes = test::read_file(sample("exiftool_Nikon.nef"));
  bytes[2] = 'R';
  bytes[3] = last;
  auto out = dir.path() / fmt::format("olympus_{}.orf", last);
  test::write_file(out, bytes);
  return out;
}

struct RawSamples : ::testing::Test {
  TempDir dir;
  std::string exiftool;
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so the tests of this fixture can use
    // the exiftool path without checking it again.
    auto found = tvl::exif::exiftool::resolve_exiftool_path("/nonexistent-program-dir");
    if (!found.ok()) GTEST_SKIP() << "ExifTool is not installed: " << found.error().message();
    exiftool = *found;
  }
};

TEST_F(RawSamples, CaptureTimesEqualExifToolsDateTimeOriginal) {
  std::vector<std::string> paths;
  for (const char* name : {"exiftool_FujiFilm.raf", "exiftool_CanonRaw.cr3", "Exiv2_Canon-R6-pruned.CR3",
                           "exiftool_CanonRaw.crw", "Exiv2_exiv2-canon-powershot-s40.crw", "exiftool_Panasonic.rw2",
                           "exiftool_Minolta.mrw", "exiftool_Sigma.x3f", "exiftool_SigmaDP2.x3f"})
    paths.push_back(sample(name).string());
  paths.push_back(as_orf(dir, 'O').string());
  paths.push_back(as_orf(dir, 'S').string());
  platform::ChildCommand c = exif::write::bare_command(exiftool);
  for (const char* a : {"-j", "-DateTimeOriginal", "-SubSecTimeOriginal", "--"}) c.arg(a);
  for (const auto& p : paths) c.arg(p);
  auto run = platform::run_child(c);
  ASSERT_TRUE(run.ok()) << run.error().full();
  auto listed = parse_json(run->out);
  ASSERT_TRUE(listed.ok() && listed->is_array()) << run->out;
  // One record per path is required: a file left out of the list would otherwise just drop out of
  // the loop below and go unchecked.
  ASSERT_EQ(listed->size(), paths.size());
  for (const auto& file : *listed) {
    // The path comes from the record itself, so the comparison does not depend on the order in
    // which ExifTool lists the files.
    const std::string path = file["SourceFile"].get<std::string>();
    SCOPED_TRACE(path);
    ASSERT_TRUE(file.contains("DateTimeOriginal")) << "ExifTool read no DateTimeOriginal";
    const std::string text = file["DateTimeOriginal"].get<std::string>();
    // A text such as "2026:05:17 14:03:22" is exactly 19 characters long; a fraction or time zone
    // after it is cut off before parsing.
    auto expected = parse_exif_datetime(text.substr(0, 19));
    ASSERT_TRUE(expected) << text;
    auto got = capture_time(path);
    ASSERT_TRUE(got) << "no capture time read";
    EXPECT_EQ(got->seconds, *expected);
    // ExifTool's JSON gives a number for digits-only text.
    const std::optional<std::uint16_t> sub =
        file.contains("SubSecTimeOriginal") ? subsec_to_ms(file["SubSecTimeOriginal"].dump()) : std::nullopt;
    // Both sides are optional, so a file without the sub-second tag must give no value: a reader
    // that reports 0 ms there fails.
    EXPECT_EQ(got->subsec_ms, sub);
  }
}

// Every prefix and a run of corrupted copies of each container: no crash, no
// hang, and no date made up from bytes that are not there.
TEST(RawContainers, DamagedCopiesAreReadSafely) {
  for (const char* name : {"exiftool_FujiFilm.raf", "exiftool_CanonRaw.cr3", "exiftool_CanonRaw.crw",
                           "exiftool_Minolta.mrw", "exiftool_Sigma.x3f", "exiftool_Panasonic.rw2"}) {
    SCOPED_TRACE(name);
    const std::string whole = test::read_file(sample(name));
    ASSERT_FALSE(whole.empty());
    // The span only borrows the string's storage. For a temporary such as the prefix below, that
    // storage lasts until the end of the full expression that makes the call.
    const auto bytes = [](const std::string& s) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // The reference is what the same reader finds in the undamaged bytes; agreement with ExifTool
    // is checked by the test above.
    const auto expected =
        capture_time_from_exif(*imaging::read_exif_bytes(bytes(whole), kDateTags), kOriginal, kDigitized);
    ASSERT_TRUE(expected);
    // The cuts are spread over the file: 9700 bytes give a step of 101 and 97 prefixes, starting
    // with the empty one. The added 1 keeps the step above zero for files under 97 bytes.
    for (std::size_t cut = 0; cut < whole.size(); cut += 1 + whole.size() / 97) {
      auto read = imaging::read_exif_bytes(bytes(whole.substr(0, cut)), kDateTags);
      if (!read.ok()) continue;
      auto t = capture_time_from_exif(*read, kOriginal, kDigitized);
      // A read error or a missing date is a fair answer for a shortened file; only a date that
      // differs from the whole file's fails.
      if (t) {
        EXPECT_EQ(t->seconds, expected->seconds) << "cut at " << cut;
      }
    }
    // The fixed seed makes the damage the same on every run. It carries on from trial to trial, so
    // the 300 copies of a file are damaged differently.
    std::uint32_t seed = 12345;
    for (int trial = 0; trial < 300; ++trial) {
      std::string copy = whole;
      for (int k = 0; k < 8; ++k) {
        seed = seed * 1103515245u + 12345u;
        // Even k hits the first 4096 bytes, or the whole file if it is shorter, and odd k hits any
        // place, so four of the eight writes land near the start. The low 8 bits of the generator
        // are shifted out because they repeat after short periods.
        const std::size_t at = (seed >> 8) % (k % 2 == 0 ? std::min<std::size_t>(copy.size(), 4096) : copy.size());
        copy[at] = static_cast<char>(seed >> 24);
      }
      (void)imaging::read_exif_bytes(bytes(copy), kDateTags);
    }
  }
}

}  // namespace
}  // namespace tvl::processing::scan
