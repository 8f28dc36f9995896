/*
 * Checks how capture times, EXIF fields and XMP marks are read from generated bytes, and how a
 * folder listing is built on top of them. The first tests hand text and byte strings to the
 * parsers; the later ones go through read_file_meta with its shared cache, and then through
 * scan_folder over a temporary folder. The container builders in between hold just enough
 * structure for the EXIF reader and no real picture. Expected times are seconds since 1970, with
 * the camera's text read as if it were UTC.
 */
#include "processing/scan/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <mutex>

#include "contract/processing/scan/records.h"
#include "exif/write_journal.h"
#include "processing/scan_fixtures.h"
#include "support/harness.h"

namespace tvl::processing::scan {
namespace {

using test::ascii;
using test::build_tiff;
using test::TempDir;
using test::write_file;

// No time zone is applied, so the epoch text gives 0 and one second earlier gives -1. Both are
// real results, which is why bad text has to give nullopt and not a number. The whole text must
// fit the pattern: one trailing Z is enough to refuse it.
TEST(CaptureTimeTest, DateTexts) {
  struct Case {
    const char* label;
    std::string_view text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"epoch", "1970:01:01 00:00:00", 0},
      {"before epoch", "1969:12:31 23:59:59", -1},
      {"leap day", "2024:02:29 12:00:00", 1709208000},
      {"impossible date", "2023:02:30 10:00:00", std::nullopt},
      {"blank camera date", "    :  :     :  :  ", std::nullopt},
      {"trailing characters", "2023:05:06 07:08:09Z", std::nullopt},
      {"not a leap year", "2023:02:29 00:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_exif_datetime(c.text), c.seconds) << c.label;
}

// The digits are a decimal fraction of a second, not a count of milliseconds: "5" is 0.5 s and
// gives 500, "12" gives 120. Digits past the third are cut off, and a leading space is skipped.
TEST(CaptureTimeTest, SubSeconds) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> ms;
  } cases[] = {{"12", 120},        {"123456", 123},      {"00", 0}, {" 7", 700},
               {"", std::nullopt}, {"ab", std::nullopt}, {"5", 500}};
  for (const auto& c : cases) EXPECT_EQ(subsec_to_ms(c.text), c.ms) << "'" << c.text << "'";
}

// When the original date is blank, the digitized one is used with its own sub-seconds, so "25"
// gives 250 ms beside the second date. Of two entries with the same tag the first wins, here the
// one from 2023.
TEST(CaptureTimeTest, TiffProbeBothByteOrdersAndFallbacks) {
  TempDir dir;
  const auto date = std::string("2023:05:06 07:08:09");
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<CaptureTime> expected;
    std::optional<CaptureTime> full_read;  // a text past the old probe's limit
  } cases[] = {
      {"little-endian", test::date_exif(date, "5", true), CaptureTime{1683356889, 500}, {}},
      {"big-endian", test::date_exif(date, "5", false), CaptureTime{1683356889, 500}, {}},
      {"blank original falls back to digitized",
       build_tiff(true, {},
                  {{36867, 2, 20, ascii("    :  :     :  :  ")},
                   {36868, 2, 20, ascii("2024:02:29 12:00:00")},
                   {37522, 2, 3, ascii("25")}}),
       CaptureTime{1709208000, 250},
       {}},
      {"over-long text is left to the full read",
       build_tiff(true, {}, {{36867, 2, 300, ascii(date) + std::string(280, ' ')}}), std::nullopt,
       CaptureTime{1683356889, std::nullopt}},
      {"no dates", build_tiff(true, {}, {{33434, 5, 1, std::string(8, '\1')}}), std::nullopt, {}},
      {"two DateTimeOriginal entries: the first counts",
       build_tiff(true, {}, {{36867, 2, 20, ascii(date)}, {36867, 2, 20, ascii("2024:02:29 12:00:00")}}),
       CaptureTime{1683356889, std::nullopt},
       {}},
  };
  for (const auto& c : cases) {
    auto path = dir.path() / "probe.tif";
    write_file(path, c.bytes);
    // A case without an expected value is compared with full_read, so the over-long text must
    // still give its date, and "no dates", where both are empty, must give nullopt.
    EXPECT_EQ(capture_time(path), c.expected ? c.expected : c.full_read) << c.label;
  }
}

TEST(CaptureTimeTest, WholeFileReads) {
  TempDir dir;
  auto empty_ifd = dir.path() / "empty.tif";
  write_file(empty_ifd, build_tiff(true, {}, {}));
  EXPECT_EQ(capture_time(empty_ifd), std::nullopt);

  auto jpeg = dir.path() / "a.jpg";
  write_file(jpeg, test::minimal_jpeg(test::exif_segment(test::date_exif("2020:01:02 03:04:05", "9"))));
  EXPECT_EQ(capture_time(jpeg), (CaptureTime{1577934245, 900}));

  auto junk = dir.path() / "junk.bin";
  write_file(junk, "not an image at all");
  EXPECT_EQ(capture_time(junk), std::nullopt);
}

// Writers store the orientation in different integer types, and a short value sits at the start of
// the 4-byte field in the file's own byte order. A SHORT 6 is 06 00 in one order and 00 06 in the
// other, so the reader has to decode by type and not take the field as one number.
TEST(ExifReaderTest, OrientationInEveryStorageTypeAndByteOrder) {
  struct Case {
    const char* label;
    std::uint16_t type;
    std::string le_value, be_value;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"BYTE", 1, std::string("\6", 1), std::string("\6", 1), 6},
      {"SHORT", 3, test::le16(6), test::be16(6), 6},
      {"LONG", 4, std::string("\6\0\0\0", 4), std::string("\0\0\0\6", 4), 6},
      {"ASCII", 2, std::string("6\0", 2), std::string("6\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool le : {true, false}) {
      // The count of an ASCII entry includes the terminating zero, hence 2 for "6"; the numeric
      // types hold one value.
      auto tiff = build_tiff(le, {{274, c.type, c.type == 2 ? 2u : 1u, le ? c.le_value : c.be_value}},
                             {{36867, 2, 20, ascii("2021:03:04 05:06:07")}});
      auto jpeg = test::minimal_jpeg(test::exif_segment(tiff));
      auto read = imaging::read_exif_bytes(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
      ASSERT_TRUE(read.ok()) << c.label;
      const imaging::ExifField* f = read->find(274);
      ASSERT_NE(f, nullptr) << c.label;
      EXPECT_EQ(f->unsigned_value(), c.value) << c.label << (le ? " II" : " MM");
      if (c.type == 2) {
        EXPECT_EQ(f->strings().front(), "6");
      }
      EXPECT_EQ(exif_text(*read, 274).has_value(), c.type == 2) << c.label;
      // The date lives in the Exif IFD, so this also shows that the pointer is still followed
      // whatever type the entry before it has.
      EXPECT_EQ(capture_time_from_exif(*read, kOriginal, kDigitized), (CaptureTime{1614834367, std::nullopt}))
          << c.label;
    }
  }
}

// Callers can tell a sound file without EXIF from one that could not be read: a JPEG that is
// walked through without finding any gives NoExif, while cut or unknown data gives Failed.
TEST(ExifReaderTest, NoExifIsToldApartFromTruncatedData) {
  auto plain = test::minimal_jpeg();
  auto as_span = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const auto failure = [&](const std::string& bytes) {
    auto read = imaging::read_exif_bytes(as_span(bytes));
    return read.ok() ? std::optional<imaging::ExifFailure>() : read.error();
  };
  EXPECT_EQ(failure(plain), imaging::ExifFailure::NoExif);
  auto with = test::minimal_jpeg(test::exif_segment(test::date_exif("2021:03:04 05:06:07")));
  // The 30 bytes are SOI (2), the segment's marker and length (4), the Exif header (6) and 18
  // bytes of TIFF. Those end just before the value of the single IFD0 entry, so the pointer to the
  // Exif IFD is lost.
  EXPECT_EQ(failure(with.substr(0, 30)), imaging::ExifFailure::Failed);
  EXPECT_EQ(failure("GIF89a......"), imaging::ExifFailure::Failed);
  // PNG with an eXIf chunk.
  auto tiff = test::date_exif("2021:03:04 05:06:07");
  std::string png = "\x89PNG\r\n\x1a\n";
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // A PNG chunk is length, type, data and checksum, and the length counts the data alone. The
  // checksums are filler, so this passes just as long as the reader does not verify them.
  png += be32(tiff.size()) + "eXIf" + tiff + "CRC!" + be32(0) + "IEND" + "CRC!";
  auto read = imaging::read_exif_bytes(as_span(png));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(exif_text(*read, 36867), "2021:03:04 05:06:07");
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string box(std::string_view type, const std::string& body) {
  // The size field counts its own 8 bytes of size and type as well as the body.
  return be32(body.size() + 8) + std::string(type) + body;
}

// ftyp, meta (iinf with one Exif item, iloc pointing into mdat), mdat.
std::string heif_with_exif(const std::string& tiff) {
  // An Exif item starts with the distance from the end of this 4-byte field to the TIFF header; 6
  // skips the "Exif" prefix and its two zeros.
  const std::string item = be32(6) + std::string("Exif\0\0", 6) + tiff;
  const std::string ftyp = box("ftyp", "heic" + be32(0) + "mif1heic");
  const std::string infe = box("infe", std::string("\2\0\0\0", 4) + test::be16(1) + test::be16(0) + "Exif");
  const std::string iinf = box("iinf", std::string(4, '\0') + test::be16(1) + infe);
  // Built as a function of the offset because iloc lies inside meta, in front of the data it
  // points to. The 0x44 byte declares 4-byte offsets and lengths, which the two be32 values at the
  // end must match.
  const auto meta_with = [&](std::uint32_t offset) {
    const std::string iloc =
        box("iloc", std::string(4, '\0') + std::string("\x44\x00", 2) + test::be16(1) + test::be16(1) + test::be16(0) +
                        test::be16(1) + be32(offset) + be32(item.size()));
    return box("meta", std::string(4, '\0') + iinf + iloc);
  };
  // The offset field has a fixed width, so meta is the same size for 0 as for the real value and
  // can be measured first. With these boxes it is 24 (ftyp) + 76 (meta) + 8 (the mdat header) =
  // 108, counted from the start of the file.
  const std::size_t data_at = ftyp.size() + meta_with(0).size() + 8;
  return ftyp + meta_with(static_cast<std::uint32_t>(data_at)) + box("mdat", item);
}

std::string webp_with_exif(const std::string& tiff) {
  std::string chunks = "VP8 " + le32(4) + "abcd" + "EXIF" + le32(tiff.size()) + tiff;
  // RIFF chunks start on even offsets, so an odd payload gets a pad byte that its own length
  // leaves out but the outer size includes.
  if (tiff.size() % 2) chunks += '\0';
  // The outer size covers the "WEBP" tag, hence the 4, but not the first 8 bytes of the file.
  return "RIFF" + le32(chunks.size() + 4) + "WEBP" + chunks;
}

TEST(ExifReaderTest, ContainersAndEveryTruncation) {
  const auto tiff = test::date_exif("2021:03:04 05:06:07", "4");
  std::string png = "\x89PNG\r\n\x1a\n" + be32(tiff.size()) + "eXIf" + tiff + "CRC!" + be32(0) + "IEND" + "CRC!";
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"JPEG", test::minimal_jpeg(test::exif_segment(tiff))},
      {"TIFF", tiff},
      {"PNG", png},
      {"WebP", webp_with_exif(tiff)},
      {"HEIF", heif_with_exif(tiff)},
  };
  for (const auto& c : cases) {
    auto span = [](const std::string& s) {
      return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    auto whole = imaging::read_exif_bytes(span(c.bytes));
    ASSERT_TRUE(whole.ok()) << c.label;
    EXPECT_TRUE(whole->complete) << c.label;
    EXPECT_EQ(capture_time_from_exif(*whole, kOriginal, kDigitized), (CaptureTime{1614834367, 400})) << c.label;
    // Every shorter prefix is refused cleanly, never read past its end.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      // The copy is exactly n bytes long, so a memory checker can catch a read past the end, which
      // a span into the longer string would hide.
      std::vector<std::uint8_t> prefix(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      auto read = imaging::read_exif_bytes(prefix);
      // A prefix may fail, or give a partial result marked as not complete. What it may not do is
      // claim to be complete with a missing or wrong date; a missing one becomes the default
      // CaptureTime and fails the comparison.
      if (read.ok() && read->complete) {
        EXPECT_EQ(capture_time_from_exif(*read, kOriginal, kDigitized).value_or(CaptureTime{}).seconds, 1614834367)
            << c.label << " at " << n;
      }
    }
  }
}

// The Description tag is left open, so the body has to close it: attributes end with ">", and
// elements begin with one. The prefixes used in the bodies are not declared, so the reader has to
// find names by their prefix.
std::string packet(const std::string& body) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description " + body +
         "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(XmpMarksTest, Values) {
  struct Case {
    const char* label;
    std::string text;
    XmpMarks expected;
  } cases[] = {
      {"element form", packet("><xmp:Rating>3</xmp:Rating>"), {3, {}, false}},
      {"double-quoted attribute", packet("xmp:Rating=\"3\">"), {3, {}, false}},
      {"single-quoted attribute", packet("xmp:Rating='3'>"), {3, {}, false}},
      {"element with attributes", packet("><xmp:Rating rdf:parseType='x'>3</xmp:Rating>"), {3, {}, false}},
      {"4.6 rounds to 5", packet("xmp:Rating='4.6'>"), {5, {}, false}},
      {"7 is capped", packet("xmp:Rating='7'>"), {5, {}, false}},
      {"2.5 rounds away from zero", packet("xmp:Rating='2.5'>"), {3, {}, false}},
      {"negative", packet("xmp:Rating='-1'>"), {0, {}, false}},
      {"not a number", packet("xmp:Rating='lots'>"), {0, {}, false}},
      {"empty falls back to xap", packet("xmp:Rating='' xap:Rating='4'>"), {4, {}, false}},
      {"longer name is not a match", packet("xmp:RatingX='1' xmp:Rating='2'>"), {2, {}, false}},
      {"ColorClass 2 is red", packet("photomechanic:ColorClass='2'>"), {0, 2, false}},
      {"ColorClass 0 falls to the label", packet("photomechanic:ColorClass='0' xmp:Label='Blue'>"), {0, 7, false}},
      {"ColorClass overflow", packet("photomechanic:ColorClass='258' xmp:Label='trash'>"), {0, 8, false}},
      {"unknown label", packet("xmp:Label='Magenta'>"), {0, {}, false}},
      {"tagged True", packet("photomechanic:Tagged='True'>"), {0, {}, true}},
      {"tagged False", packet("photomechanic:Tagged='False'>"), {0, {}, false}},
      {"tagged 1", packet("photomechanic:Tagged='1'>"), {0, {}, false}},
      {"nothing", packet(">"), {0, {}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_xmp_marks(c.text), c.expected) << c.label;
  EXPECT_EQ(color_label_word(6), "cyan");
}

struct MetaFixture : ::testing::Test {
  // The cache outlives a single test, so without this the entry counts and hits below would depend
  // on which tests ran earlier.
  void SetUp() override { clear_file_meta_cache(); }
  TempDir dir;

  // Uses stat because the cache key needs Unix seconds with nanoseconds, whereas the epoch of
  // std::filesystem's file clock is left to the library.
  static std::optional<FileTime> mtime_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
};

// The padding comes in runs of 65000 because a JPEG segment has a 16-bit length that includes its
// own two bytes. Dates and marks must come out the same however much lies before them.
TEST_F(MetaFixture, JpegPrefixReadsDatesAndMarks) {
  struct Case {
    const char* label;
    std::string padding;  // an APP2 run before the EXIF segment
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"within 64 KiB", "", 1577934245},
      {"EXIF ends beyond 64 KiB", test::jpeg_segment(0xE2, std::string(65000, 'p')), 1577934245},
      {"EXIF ends beyond 192 KiB",
       test::jpeg_segment(0xE2, std::string(65000, 'p')) + test::jpeg_segment(0xE2, std::string(65000, 'p')) +
           test::jpeg_segment(0xE2, std::string(65000, 'p')),
       1577934245},
  };
  for (const auto& c : cases) {
    auto p = dir.path() / "x.jpg";
    write_file(p, test::minimal_jpeg(c.padding + test::exif_segment(test::date_exif("2020:01:02 03:04:05")) +
                                     test::xmp_segment(packet("xmp:Rating='4' photomechanic:Tagged='true'>"))));
    clear_file_meta_cache();
    auto meta = read_file_meta(p.string(), "direct", "jpg", std::filesystem::file_size(p), mtime_of(p));
    ASSERT_TRUE(meta.capture) << c.label;
    EXPECT_EQ(meta.capture->seconds, *c.seconds) << c.label;
    EXPECT_EQ(meta.marks, (XmpMarks{4, {}, true})) << c.label;
  }
}

// The size and time are passed in by the caller, and the cache goes by them without looking at the
// file. One-digit ratings keep the length equal, so just the stamp or an invalidation can bring
// out new content.
TEST_F(MetaFixture, CacheKeysOnSizeAndNanosecondTime) {
  auto p = dir.path() / "c.jpg";
  write_file(p, test::minimal_jpeg(test::xmp_segment(packet("xmp:Rating='1'>"))));
  const auto size = std::filesystem::file_size(p);
  const FileTime t{1700000000, 100};
  EXPECT_EQ(read_file_meta(p.string(), "direct", "jpg", size, t).marks->rating, 1);
  // Same length, new content: the cached answer stands for the same stamp...
  write_file(p, test::minimal_jpeg(test::xmp_segment(packet("xmp:Rating='5'>"))));
  EXPECT_EQ(read_file_meta(p.string(), "direct", "jpg", size, t).marks->rating, 1);
  // ...and goes when only the nanoseconds differ or the path is invalidated.
  EXPECT_EQ(read_file_meta(p.string(), "direct", "jpg", size, FileTime{1700000000, 200}).marks->rating, 5);
  write_file(p, test::minimal_jpeg(test::xmp_segment(packet("xmp:Rating='3'>"))));
  // The next call repeats the stamp that was cached with rating 5, so without this line it would
  // still answer 5.
  invalidate_file_meta(p.string());
  EXPECT_EQ(read_file_meta(p.string(), "direct", "jpg", size, FileTime{1700000000, 200}).marks->rating, 3);

  // Files without marks make no entry.
  const auto before = file_meta_cache_size();
  EXPECT_EQ(read_file_meta((dir.path() / "v.mp4").string(), "video", "mp4", 1, t), PhotoMeta{});
  EXPECT_EQ(file_meta_cache_size(), before);
}

// The raw file's size and time stay the same across both reads, yet the new sidecar must show at
// once: an edit to the sidecar does not touch the raw file's stamp, so cached marks would go
// stale.
TEST_F(MetaFixture, RawMarksComeFreshFromTheSidecar) {
  auto raw = dir.path() / "IMG_1.CR2";
  write_file(raw, test::date_exif("2022:07:08 09:10:11"));
  auto full_name_sidecar = dir.path() / "IMG_1.CR2.xmp";
  write_file(full_name_sidecar, packet("xmp:Rating='2'>"));
  const auto size = std::filesystem::file_size(raw);
  auto first = read_file_meta(raw.string(), "raw", "cr2", size, mtime_of(raw));
  EXPECT_EQ(first.capture->seconds, 1657271411);
  EXPECT_EQ(first.marks->rating, 2);
  write_file(dir.path() / "IMG_1.xmp", packet("xmp:Rating='5'>"));  // the stem sidecar wins
  EXPECT_EQ(read_file_meta(raw.string(), "raw", "cr2", size, mtime_of(raw)).marks->rating, 5);
}

// The sidecar beside the TIFF is tagged and still has no effect. Marks are present with default
// values in both cases here, so callers need not treat these files as a special case.
TEST_F(MetaFixture, OnlyJpegAndRawCarryMarks) {
  auto tif = dir.path() / "t.tif";
  write_file(tif, build_tiff(true, {}, {}));
  write_file(dir.path() / "t.xmp", packet("photomechanic:Tagged='true'>"));
  EXPECT_EQ(read_file_meta(tif.string(), "direct", "tif", 10, std::nullopt).marks, XmpMarks{});
  // PNG bytes under a JPEG name: the general path, no FF D8, defaults.
  auto fake = dir.path() / "png.jpg";
  write_file(fake, "\x89PNG\r\n\x1a\nrest");
  auto meta = read_file_meta(fake.string(), "direct", "jpg", 12, std::nullopt);
  EXPECT_EQ(meta.marks, XmpMarks{});
  EXPECT_FALSE(meta.capture);
}

// The paths do not exist, but each still takes an entry. The entry past the limit empties the
// whole cache before it is stored, which leaves 1 and not kCacheLimit; the exact counts rely on
// the cache being empty at the start.
TEST_F(MetaFixture, CacheEmptiesAtItsLimit) {
  for (std::size_t i = 0; i < kCacheLimit; ++i)
    read_file_meta("/nonexistent/" + std::to_string(i), "direct", "tif", 0, std::nullopt);
  EXPECT_EQ(file_meta_cache_size(), kCacheLimit);
  read_file_meta("/nonexistent/one-more", "direct", "tif", 0, std::nullopt);
  EXPECT_EQ(file_meta_cache_size(), 1u);
}

// ---- Folder listing ----

struct ListingFixture : ::testing::Test {
  TempDir dir;
  void touch(const std::filesystem::path& rel, const std::string& bytes = "x") {
    std::filesystem::create_directories((dir.path() / rel).parent_path());
    write_file(dir.path() / rel, bytes);
  }
  std::map<std::string, ScannedFile> by_name(const std::vector<ScannedFile>& files) {
    std::map<std::string, ScannedFile> m;
    // Files of the same name in different folders would overwrite each other, so this suits flat
    // listings.
    for (const auto& f : files) m[f.file_name] = f;
    return m;
  }
};

// A WAV that shares its stem with a photo, whatever the case, becomes the memo of every such photo
// and loses its own row. One without a partner is listed as audio, after the other files.
// Protection comes from the XMP flag or from a read-only mode, as with 0444 here.
TEST_F(ListingFixture, KindsMemosAndProtection) {
  touch("IMG_0001.JPG", test::minimal_jpeg(test::exif_segment(test::date_exif("2020:01:02 03:04:05", "12"))));
  touch("IMG_0001.CR3");
  touch("img_0001.wav");
  touch("lonely.WAV");
  touch("notes.txt");
  touch("scan.PDF");
  touch("clip.MOV");
  touch("song.flac");
  touch(".hidden.jpg");
  touch("tagged.jpg", test::minimal_jpeg(test::xmp_segment(packet("photomechanic:Tagged='true'>"))));
  touch("locked.jpg", test::minimal_jpeg());
  ::chmod((dir.path() / "locked.jpg").c_str(), 0444);

  auto files = scan_folder(dir.path().string(), Recursive::No);
  ASSERT_EQ(files.back().file_name, "lonely.WAV");
  EXPECT_EQ(files.back().kind, "audio");
  EXPECT_FALSE(files.back().capture_at);
  auto m = by_name(files);
  // Eleven files less the memo, the text file and the hidden one. The count comes before the
  // lookups because operator[] adds an entry for a name that is not there.
  EXPECT_EQ(m.size(), 8u);
  const std::string memo = (dir.path() / "img_0001.wav").string();
  EXPECT_EQ(m["IMG_0001.JPG"].voice_memo, memo);
  EXPECT_EQ(m["IMG_0001.CR3"].voice_memo, memo);
  EXPECT_EQ(m["IMG_0001.JPG"].capture_at, 1577934245);
  EXPECT_EQ(m["IMG_0001.JPG"].capture_subsec_ms, 120);
  EXPECT_EQ(m["IMG_0001.JPG"].kind, "direct");
  EXPECT_EQ(m["IMG_0001.JPG"].extension, "jpg");
  EXPECT_EQ(m["IMG_0001.CR3"].kind, "raw");
  EXPECT_EQ(m["scan.PDF"].kind, "view");
  EXPECT_EQ(m["scan.PDF"].extension, "pdf");
  EXPECT_EQ(m["clip.MOV"].kind, "video");
  EXPECT_EQ(m["song.flac"].kind, "audio");
  EXPECT_TRUE(m["tagged.jpg"].is_protected);
  EXPECT_TRUE(m["locked.jpg"].is_protected);
  EXPECT_FALSE(m["clip.MOV"].is_protected);
  EXPECT_FALSE(m.contains("notes.txt"));
  EXPECT_FALSE(m.contains(".hidden.jpg"));

  auto j = to_json(m["IMG_0001.JPG"]);
  std::vector<std::string> keys;
  for (auto& [k, _] : j.items()) keys.push_back(k);
  // Compares the order as well as the names, so moving or renaming a key breaks this on purpose.
  EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "file_name", "file_size", "modified_at", "capture_at",
                                            "capture_subsec_ms", "kind", "extension", "protected", "voice_memo"}));
}

// Folder names are matched without regard to case, and some by their ending. AppData is skipped
// directly under the home folder but kept elsewhere, which is why the test sets up a home of its
// own and also scans from there.
TEST_F(ListingFixture, SkipRulesAndRecursion) {
  test::ScopedHome home;
  struct Case {
    std::string rel;
    bool listed;
  } cases[] = {
      {"top.jpg", true},
      {"sub/inner.jpg", true},
      {".cache/a.jpg", false},
      {"System Volume Information/a.jpg", false},
      {"$Recycle.Bin/a.jpg", false},
      {"NODE_MODULES/a.jpg", false},
      {"Photos Library.photoslibrary/a.jpg", false},
      {"Catalog.lrdata/a.jpg", false},
      {"deep/AppData/kept.jpg", true},
  };
  for (const auto& c : cases) touch(c.rel);
  std::filesystem::create_directories(home.home() / "AppData");
  write_file(home.home() / "AppData" / "skipped.jpg", "x");
  write_file(home.home() / "visible.jpg", "x");
  std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link");

  auto recursive = scan_folder(dir.path().string(), Recursive::Yes);
  std::set<std::string> got;
  for (const auto& f : recursive) got.insert(std::filesystem::relative(f.file_path, dir.path()).string());
  for (const auto& c : cases) EXPECT_EQ(got.contains(c.rel), c.listed) << c.rel;
  EXPECT_EQ(got.size(), 3u);

  auto flat = scan_folder(dir.path().string(), Recursive::No);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].file_path, (dir.path() / "top.jpg").string());

  auto from_home = scan_folder(home.home().string(), Recursive::Yes);
  std::set<std::string> home_names;
  for (const auto& f : from_home) home_names.insert(f.file_name);
  EXPECT_TRUE(home_names.contains("visible.jpg"));
  EXPECT_FALSE(home_names.contains("skipped.jpg"));

  EXPECT_TRUE(scan_folder((dir.path() / "missing").string(), Recursive::Yes).empty());
  // A path to a file gives a listing of that one file, while a missing path gives an empty list
  // and no error.
  auto single = scan_folder((dir.path() / "top.jpg").string(), Recursive::Yes);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].file_name, "top.jpg");
}

// Reports of the read phase come every 32 files, so 31 files give none and 32 give one with done
// at 32. Other phases still report for the smaller folder, so the callback is called either way.
TEST_F(ListingFixture, ReadProgressStartsAtThirtyTwoFiles) {
  for (std::size_t count : {31u, 32u}) {
    TempDir folder;
    for (std::size_t i = 0; i < count; ++i) write_file(folder.path() / ("f" + std::to_string(i) + ".jpg"), "x");
    std::mutex m;
    std::vector<ScanProgress> seen;
    auto files = scan_folder(folder.path().string(), Recursive::No, [&](const ScanProgress& p) {
      // The callback may run on the reading threads, so the list needs a lock.
      std::lock_guard lock(m);
      seen.push_back(p);
    });
    EXPECT_EQ(files.size(), count);
    std::vector<std::size_t> reads;
    for (const auto& p : seen)
      if (p.phase == "read") reads.push_back(p.done);
    if (count == 31) {
      EXPECT_TRUE(reads.empty());
    } else {
      EXPECT_EQ(reads, std::vector<std::size_t>{32});
    }
    ASSERT_FALSE(seen.empty());
  }
}

// Both journals describe a valid pending edit of the same kind, so the place where they lie is the
// one thing that decides. The private one is applied before the files are read and then removed;
// the one in the listed folder is left alone, and its leading dot keeps it out of the listing.
TEST_F(ListingFixture, OnlyTheProgramsOwnJournalsAreReplayedBeforeTheRead) {
  TempDir data;
  exif::journal::set_journal_folder(data.path());
  touch("a.jpg", "head OLD tail");
  touch("b.jpg", "head OLD tail");
  // The temporary folder may be reached through a symlink, so the journal gets the resolved path.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  auto entry = [&](const char* name) {
    struct stat st {};
    ::stat((dir.path() / name).c_str(), &st);
    exif::journal::Entry e;
    e.name = name;
    // Device and inode tie the entry to this very file and not just to its name.
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.old_size = e.new_size = 13;
    e.mode = 0644;
    // The offset 5 is where OLD starts in the 13 bytes of "head OLD tail"; the replacement is as
    // long, so the old and new sizes are equal.
    e.ranges.push_back({5, {'O', 'L', 'D'}, {'N', 'E', 'W'}});
    return e;
  };
  // One owed in the private folder, one planted in the listed folder.
  const auto own = exif::journal::encode({real, {entry("a.jpg")}});
  write_file(data.path() / "owed.tvlj", std::string(own.begin(), own.end()));
  const auto planted = exif::journal::encode({real, {entry("b.jpg")}});
  touch(".tvl-journal.7.7", std::string(planted.begin(), planted.end()));

  auto files = scan_folder(dir.path().string(), Recursive::No);
  // The setting is global, so it is reset before the first fatal check, which could otherwise
  // leave it pointing at a folder that is deleted with this test.
  exif::journal::set_journal_folder({});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(tvl::test::read_file(dir.path() / "a.jpg"), "head NEW tail");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "owed.tvlj"));
  EXPECT_EQ(tvl::test::read_file(dir.path() / "b.jpg"), "head OLD tail") << "a planted journal is never replayed";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".tvl-journal.7.7"));
}

TEST_F(ListingFixture, OldFilesAndWorkersAndMissingPaths) {
  touch("old.jpg");
  // Sets the file a day before 1970: it must still be listed, but with no modified time and not a
  // negative one.
  struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ::utimensat(AT_FDCWD, (dir.path() / "old.jpg").c_str(), times, 0);
  auto files = scan_folder(dir.path().string(), Recursive::No);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(files[0].modified_at);

  // One worker a processor, each with a window of reads in flight; never
  // more workers than windows.
  EXPECT_EQ(read_workers_for("/", 1000, 8), 8u);
  EXPECT_EQ(read_workers_for("/", 1000, 1), 1u);
  // A processor count of 0 still gives one worker. The number of files caps the rest: 3 files fill
  // one window and need one worker, while two full windows plus one file need three.
  EXPECT_EQ(read_workers_for("/", 1000, 0), 1u);
  EXPECT_EQ(read_workers_for("/", 3, 8), 1u);
  EXPECT_EQ(read_workers_for("/", 2 * kMetaWindow + 1, 8), 3u);

  auto [kept, missing] = split_missing({(dir.path() / "old.jpg").string(), (dir.path() / "gone.jpg").string()});
  EXPECT_EQ(kept, std::vector<std::string>{(dir.path() / "old.jpg").string()});
  EXPECT_EQ(missing, std::vector<std::string>{(dir.path() / "gone.jpg").string()});
}

}  // namespace
}  // namespace tvl::processing::scan
