// The carried creation date and the IFD reader.
#include "tvl_core/carry.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tvl_core::carry {
namespace {

using testing::ExifTag;
using testing::tiff_block;

// Each row builds a TIFF block and expects the first ten characters of the chosen date, or no
// date. Tag 0x9003 is preferred over 0x9004, and a value that is all zeros or not of ASCII type 2
// counts as absent, so the second tag gets its turn. Month and day are range-checked separately:
// 13 and 32 fail, but 31 February passes because the length of the month is not considered.
TEST(ExifCaptureDate, TagChoiceAndValidation) {
  struct Case {
    const char* label;
    bool big_endian;
    std::vector<ExifTag> tags;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"original little-endian", false, {{0x9003, 2, "2023:07:15 18:42:07"}}, "2023:07:15"},
      {"original big-endian", true, {{0x9003, 2, "2023:07:15 18:42:07"}}, "2023:07:15"},
      {"zero original falls back to digitized",
       false,
       {{0x9003, 2, "0000:00:00 00:00:00"}, {0x9004, 2, "2022:01:02 03:04:05"}},
       "2022:01:02"},
      {"undefined type rejected", false, {{0x9003, 7, "2023:07:15 18:42:07"}}, std::nullopt},
      {"undefined type falls back",
       true,
       {{0x9003, 7, "2023:07:15 18:42:07"}, {0x9004, 2, "2021:12:31 00:00:00"}},
       "2021:12:31"},
      {"month 13", false, {{0x9003, 2, "2023:13:15 18:42:07"}}, std::nullopt},
      {"day 32", false, {{0x9003, 2, "2023:12:32 18:42:07"}}, std::nullopt},
      {"day 31 of February passes", false, {{0x9003, 2, "2023:02:31 18:42:07"}}, "2023:02:31"},
      {"dashes", false, {{0x9003, 2, "2023-07-15 18:42:07"}}, std::nullopt},
      {"count below 10", false, {{0x9003, 2, "2023:07:1"}}, std::nullopt},
      {"no date tags", false, {{0x9201, 2, "whatever value"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_capture_date(tiff_block(c.big_endian, c.tags)), c.date) << c.label;
}

// Starts from one valid little-endian block and damages a single offset or count per row, so a
// missing date can only come from that field.
TEST(ExifCaptureDate, HostileOffsets) {
  Bytes good = tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}});
  struct Case {
    const char* label;
    // Byte position in the block where the replacement starts. For example, 32 is the count of the
    // date entry at 28, after its two-byte tag and two-byte type.
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  // Layout: header 8, IFD0 at 8 (count 2 bytes, one entry at 10, value at 18,
  // next pointer at 22), Exif IFD at 26 (count, entry at 28, value at 36).
  const Case cases[] = {
      {"IFD0 offset below 8", 4, {4, 0, 0, 0}},
      {"IFD0 offset far past the end", 4, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"IFD0 entry count past the end", 8, {0xFF, 0xFF}},
      {"Exif pointer past the end", 18, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"Exif IFD count past the end", 26, {0xFF, 0xFF}},
      {"date count huge", 32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"date offset past the end", 36, {0xFA, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // Overwrites without inserting, so the positions in the layout above stay true. The date
    // offset 0xFFFFFFFA also probes the bounds arithmetic: adding 20 to it in 32 bits gives 14,
    // which would look in range.
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(exif_capture_date(b), std::nullopt) << c.label;
  }
  // Every proper prefix must give no date, from the empty input to the block that lacks only its
  // last byte.
  for (std::size_t len = 0; len < good.size(); ++len) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_EQ(exif_capture_date(cut), std::nullopt) << len;
  }
}

TEST(ReadIfd, Codes) {
  Bytes good = tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}});
  // The qualified name selects the function under test; the unqualified one is the builder that
  // the using declaration brings in.
  auto block = *carry::tiff_block(good);
  EXPECT_EQ(read_ifd(block, 7).refusal(), RefusalCode::IfdOffset);
  // One byte is left here, too few for the two-byte entry count.
  EXPECT_EQ(read_ifd(block, good.size() - 1).refusal(), RefusalCode::IfdBounds);
  EXPECT_EQ(read_ifd(block, 0xFFFFFFFFull).refusal(), RefusalCode::IfdBounds);
  // A count would still fit in the last three bytes, but no 12-byte entry would. A sub-IFD reports
  // this with its own code instead of IfdBounds.
  EXPECT_EQ(read_sub_ifd(block, good.size() - 3).refusal(), RefusalCode::SubifdPointer);
  auto ifd0 = read_ifd(block, 8);
  ASSERT_TRUE(ifd0);
  ASSERT_EQ(ifd0->entries.size(), 1u);
  EXPECT_EQ(ifd0->entries[0].tag, 0x8769);
  // The position of the value field, not the pointer stored in it: 8 for the IFD start, 2 for the
  // count and 8 for tag, type and count. The next pointer follows four bytes later, at 22.
  EXPECT_EQ(ifd0->entries[0].value_pos, 18u);
  EXPECT_EQ(ifd0->next_pos, 22u);
}

Bytes jpeg_with_exif(std::vector<Bytes> extra_after = {}) {
  std::vector<Bytes> segs{testing::exif_segment(tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}}))};
  for (auto& s : extra_after) segs.push_back(s);
  return testing::jpeg_with(segs);
}

// The date is carried only if some field has both an IIM home and a value that is not blank, and
// the caller has not named DateCreated. Naming it with an empty value is enough to stop the carry.
TEST(CarriedDate, WhenItIsCarried) {
  Bytes jpeg = jpeg_with_exif();
  struct Case {
    const char* label;
    std::vector<WriteField> fields;
    bool carried;
  };
  const Case cases[] = {
      {"IPTC field with a value", {{"XMP-dc:Title", "t", false}}, true},
      {"blank date set by caller", {{"XMP-dc:Title", "t", false}, {"XMP-photoshop:DateCreated", "", false}}, false},
      {"fields without an IIM home", {{"XMP-xmp:CreateDate", "x", false}, {"XMP-iptcCore:Scene", "s", false}}, false},
      {"those plus a title", {{"XMP-xmp:CreateDate", "x", false}, {"XMP-dc:Title", "t", false}}, true},
      {"only blank IPTC values", {{"XMP-dc:Title", " \t", false}}, false},
  };
  for (const Case& c : cases) {
    auto d = carried_date(jpeg, c.fields);
    EXPECT_EQ(d.has_value(), c.carried) << c.label;
    if (d) {
      EXPECT_EQ(d->tag, "XMP-photoshop:DateCreated");
      EXPECT_EQ(d->value, "2023:07:15");
      EXPECT_FALSE(d->list);
    }
  }
  // The carried date is appended after the caller's own fields, so one title plus the date gives
  // two entries with the date last.
  auto all = with_carried(cases[0].fields, carried_date(jpeg, cases[0].fields));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].value, "2023:07:15");
}

TEST(CarriedDate, SegmentWalk) {
  std::vector<WriteField> f{{"XMP-dc:Title", "t", false}};
  Bytes dated = testing::exif_segment(tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}}));
  Bytes undated = testing::exif_segment(tiff_block(false, {{0x9201, 2, "nothing here"}}));
  Bytes com = testing::segment(0xFE, "comment");
  struct Case {
    const char* label;
    Bytes jpeg;
    bool carried;
  };
  Bytes tables_first = testing::bare_jpeg();
  Bytes after_tables = tables_first;
  // Two bytes before the end is just ahead of the EOI marker, which puts the EXIF segment behind
  // the tables, where the walk has already stopped.
  after_tables.insert(after_tables.end() - 2, dated.begin(), dated.end());
  const Case cases[] = {
      {"after a comment", testing::jpeg_with({com, dated}), true},
      {"only the first EXIF segment counts", testing::jpeg_with({undated, dated}), false},
      {"EXIF after the tables is not reached", after_tables, false},
      {"no EXIF", testing::plain_jpeg(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(carried_date(c.jpeg, f).has_value(), c.carried) << c.label;
}

}  // namespace
}  // namespace tvl_core::carry
