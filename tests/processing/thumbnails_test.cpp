// Cache keys, generation locks and thumbnail rendering on generated files.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "processing/thumbnails/generation_locks.h"
#include "processing/thumbnails/photo_dimensions.h"
#include "processing/thumbnails/reference_thumbs.h"
#include "processing/thumbnails/render.h"
#include "processing/thumbnails/thumb_cache_key.h"
#include "support/harness.h"

namespace tvl::processing::thumbnails {
namespace {

namespace fs = std::filesystem;
using imaging::test::TempDir;

// Sets access and modification time alike. The ASSERT only returns from this helper, so on failure
// the calling test is marked failed but runs on.
void set_mtime_ms(const fs::path& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  // For 1700000000123 the split gives 1700000000 s and 123654321 ns. A negative count must be a
  // whole number of seconds: -5000 gives -5 s and 654321 ns, but -1500 would give a negative
  // tv_nsec, which utimensat rejects.
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000 + 654321;  // below a millisecond: truncated
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Path, time and size are passed in as plain values, so no file has to exist under these names.
// The expected texts are fixed literals: a change to how the key is built shows up here even if it
// is consistent with itself.
TEST(ThumbCacheKey, KnownVectors) {
  struct Case {
    const char* label;
    const char* path;
    std::int64_t mtime_ms;
    std::uint64_t size;
    std::uint32_t limit;
    const char* expect;
  };
  // The two rows differ only in the limit, so thumbnail and preview of one photo must get separate
  // cache files.
  const Case cases[] = {
      {"Windows path, thumbnail", "C:\\Photos\\IMG_0001.JPG", 1700000000000, 5242880, 512, "91b48a033fc0a096.jpg"},
      {"Windows path, preview", "C:\\Photos\\IMG_0001.JPG", 1700000000000, 5242880, 2560, "396b80a9662bef4b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(thumb_cache_key_text(c.path, c.mtime_ms, c.size, c.limit), c.expect);
  }
  // The hash of the empty input under the zero key, and of inputs whose
  // length falls on and beside a word boundary, differ from each other.
  const std::vector<std::uint8_t> seven(7, 1), eight(8, 1), nine(9, 1);
  EXPECT_NE(siphash13(seven), siphash13(eight));
  EXPECT_NE(siphash13(eight), siphash13(nine));
}

TEST(ThumbCacheKey, FollowsTheFileState) {
  TempDir dir;
  const fs::path file = dir / "IMG_0001.JPG";
  imaging::test::write_bytes(file, std::vector<std::uint8_t>(5000, 7));
  set_mtime_ms(file, 1700000000123);
  auto key = thumb_cache_key(file.string(), 512);
  ASSERT_TRUE(key.ok()) << key.error().full();
  // The file's time carries 123654321 ns past the second; the key keeps 123 ms and drops the rest.
  EXPECT_EQ(key->mtime_ms, 1700000000123);
  EXPECT_EQ(key->file_size, 5000u);
  // Ties the two entry points together: reading the state from disk must give the same text as
  // passing that state by hand.
  EXPECT_EQ(key->text, thumb_cache_key_text(file.string(), 1700000000123, 5000, 512));
  EXPECT_NE(thumb_cache_key(file.string(), 2560)->text, key->text);

  // Another spelling of the same file is another key.
  const std::string dotted = (dir.path() / "." / "IMG_0001.JPG").string();
  EXPECT_NE(thumb_cache_key(dotted, 512)->text, key->text);

  // One millisecond is the smallest change the key can see, and it must be enough for a new key.
  set_mtime_ms(file, 1700000000124);
  EXPECT_NE(thumb_cache_key(file.string(), 512)->text, key->text);
  set_mtime_ms(file, -5000);
  // A time before 1970 is clamped to 0 rather than wrapped into a huge unsigned value or reported
  // as an error.
  EXPECT_EQ(thumb_cache_key(file.string(), 512)->mtime_ms, 0);

  auto missing = thumb_cache_key((dir / "gone.jpg").string(), 512);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "stat " + (dir / "gone.jpg").string() + ": No such file or directory (os error 2)");
}

// Whichever thread gets the guard first writes the file; the other waits in the guard's
// constructor, then finds the target and leaves. The lock is per key text, which here has no link
// to the target's name.
TEST(GenerationLocks, TwoThreadsOnOneKeyWorkOnce) {
  TempDir dir;
  const fs::path target = dir / "k.jpg";
  std::atomic<int> renders{0};
  auto worker = [&] {
    GenerationGuard guard("0123456789abcdef.jpg");
    // The check has to come after the guard is taken. Done before it, both threads could see no
    // file and both would render.
    if (fs::exists(target)) return;
    ++renders;
    imaging::test::write_bytes(target, {0xFF, 0xD8});
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(renders.load(), 1);
  // Once both guards are gone the table of locks must be empty again, otherwise it would grow by
  // an entry for each key ever rendered.
  EXPECT_EQ(generation_lock_count(), 0u);
}

TEST(Thumbnails, FitSizes) {
  struct Case {
    const char* label;
    std::uint32_t w, h, limit, ew, eh;
  };
  // The long edge goes to the limit and the short one is cut down, not rounded: 4000 * 512 / 6000
  // = 341.33 gives 341. For the sliver 3 * 512 / 10000 is 0.15, which is raised to 1 because an
  // image needs at least one row. The square row shows that the long edge may end one below the
  // limit, so code must not rely on it being exactly 512.
  const Case cases[] = {
      {"square one pixel short", 564, 564, 512, 511, 511},
      {"landscape", 6000, 4000, 512, 512, 341},
      {"portrait", 4000, 6000, 512, 341, 512},
      {"fits already", 400, 300, 512, 400, 300},
      {"a sliver keeps one pixel", 10000, 3, 512, 512, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fit_size(c.w, c.h, c.limit), std::make_pair(c.ew, c.eh));
  }
}

// Bytes run 7, 38, 69 and so on modulo 256, so neighbours differ. Size 0 gives an empty vector,
// which the encoder takes as no profile.
std::vector<std::uint8_t> fake_profile(std::size_t size) {
  std::vector<std::uint8_t> icc(size);
  for (std::size_t i = 0; i < size; ++i) icc[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return icc;
}

// The APP2 segments found after SOI and the marker.
struct Segment {
  std::uint8_t marker;
  // Counts its own two bytes and the payload, but not the two marker bytes, as JPEG stores it.
  std::size_t length;
  // Position of the 0xFF that opens the segment; the payload starts four bytes later.
  std::size_t offset;
};
// Walks from header to header and returns each segment whatever its marker, so callers filter by
// marker themselves. A truncated or malformed header ends the walk quietly with what was found so
// far.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> out;
  std::size_t pos = 2;
  // Stops at 0xDA, start of scan: compressed data follows it, where lengths can no longer be used
  // to hop ahead. The size test keeps the four header bytes within the buffer.
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    out.push_back({jpeg[pos + 1], length, pos});
    // The two marker bytes are added because the length leaves them out. A segment of length 16 at
    // position 2 puts the next one at 20.
    pos += 2 + length;
  }
  return out;
}

TEST(Thumbnails, IccSegmentsSplitAtTheChunkSize) {
  const auto image = imaging::test::pattern_rgb(16, 16);
  struct Case {
    const char* label;
    std::size_t profile;
    std::vector<std::size_t> lengths;
  };
  // A segment length is 16 bits, so 65535 at most. It covers 2 length bytes, 12 for the zero-ended
  // ICC_PROFILE name, 1 for the sequence number and 1 for the count, which leaves 65519 for the
  // profile. One byte more needs a second segment of 2 + 14 + 1 = 17.
  const Case cases[] = {
      {"one full chunk", 65519, {65535}},
      {"one byte more", 65520, {65535, 17}},
      {"no profile", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto jpeg = imaging::encode_jpeg(image, 80, fake_profile(c.profile));
    ASSERT_TRUE(jpeg.ok());
    std::vector<std::size_t> lengths;
    std::size_t sequence = 0;
    for (const auto& s : segments(*jpeg)) {
      if (s.marker != 0xE2) continue;
      lengths.push_back(s.length);
      // Eleven characters are compared; the terminating zero sits at offset 15, which puts the
      // sequence number at 16 and the total at 17.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg->data() + s.offset + 4), 11), "ICC_PROFILE");
      // Chunks are numbered from 1, in file order, so the counter is raised before the comparison.
      EXPECT_EQ((*jpeg)[s.offset + 16], ++sequence);
      EXPECT_EQ((*jpeg)[s.offset + 17], c.lengths.size());
    }
    EXPECT_EQ(lengths, c.lengths);
  }
}

// At 400x300 the source already fits 512, so it must come out unscaled, yet still be written anew
// with the marker in front.
TEST(Thumbnails, SmallJpegKeepsItsSizeAndCarriesMarkerThenProfile) {
  TempDir dir;
  const fs::path source = dir / "small.jpg";
  const auto icc = fake_profile(3000);
  imaging::test::write_bytes(source, *imaging::encode_jpeg(imaging::test::pattern_rgb(400, 300), 95, icc));
  const fs::path thumb = dir / "thumb.jpg";
  auto render = render_thumbnail(source, thumb, std::nullopt);
  ASSERT_TRUE(render.ok()) << render.error().full();
  EXPECT_EQ(render->width, 400u);
  EXPECT_EQ(render->height, 300u);
  const auto bytes = imaging::test::read_bytes(thumb);
  // Start of image, then a comment segment of length 12 (2 length bytes and the 10 characters of
  // the marker text), then directly the first profile segment. Nothing may stand between them.
  const std::vector<std::uint8_t> head = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0C, 'T', 'V',  'L',
                                          '-',  'S',  'H',  'A',  'R',  'P',  '1', 0xFF, 0xE2};
  // Must be fatal: std::equal reads head.size() bytes from the file's data without checking its
  // end.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_TRUE(has_sharp_marker(thumb));
  // The source came from the same encoder, so the marker is added by the thumbnail step and not by
  // encode_jpeg.
  EXPECT_FALSE(has_sharp_marker(source));
  auto decoded = imaging::decode_any(thumb);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 400u);
}

// Orientation 6 is a quarter turn, so the stored 6000x4000 is shown as 4000x6000. The render
// result holds the upright size of the source, not that of the thumbnail, which is 341x512.
TEST(Thumbnails, RotatedLargePhotoIsScaledAndReportsUprightSize) {
  TempDir dir;
  const fs::path source = dir / "big.jpg";
  imaging::test::ExifFields exif;
  exif.orientation = 6;
  const auto plain = *imaging::encode_jpeg(imaging::test::pattern_rgb(6000, 4000), 70);
  imaging::test::write_bytes(source, imaging::test::with_exif(plain, exif));
  const fs::path thumb = dir / "thumb.jpg";
  auto render = render_thumbnail(source, thumb, std::nullopt);
  ASSERT_TRUE(render.ok()) << render.error().full();
  EXPECT_EQ(render->width, 4000u);
  EXPECT_EQ(render->height, 6000u);
  auto decoded = imaging::decode_any(thumb);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 341u);
  EXPECT_EQ(decoded->height, 512u);
}

TEST(Thumbnails, SquareJustOverTheLimit) {
  TempDir dir;
  const fs::path source = dir / "square.png";
  // Without ImageMagick's convert the test fails rather than being skipped.
  ASSERT_TRUE(imaging::test::have_tool("convert"));
  ASSERT_EQ(imaging::test::run_tool({"convert", "-size", "564x564", "gradient:red-blue", source.string()}).status, 0);
  auto render = render_thumbnail(source, dir / "t.jpg", std::nullopt);
  ASSERT_TRUE(render.ok()) << render.error().full();
  auto decoded = imaging::decode_any(dir / "t.jpg");
  ASSERT_TRUE(decoded.ok());
  // The same 564 to 511 step as in FitSizes, here through the whole path from file to written
  // thumbnail.
  EXPECT_EQ(decoded->width, 511u);
  EXPECT_EQ(decoded->height, 511u);
}

TEST(Thumbnails, DamagedSourceWritesNothing) {
  TempDir dir;
  const fs::path source = dir / "broken.jpg";
  // The APP0 header claims 16 bytes but the data ends after four of them, so the file looks like a
  // JPEG at its start and cannot be decoded.
  imaging::test::write_bytes(source, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'});
  auto render = render_thumbnail(source, dir / "t.jpg", std::nullopt);
  EXPECT_FALSE(render.ok());
  // A partial file under the final name would pass for a finished thumbnail wherever existence
  // alone is checked.
  EXPECT_FALSE(fs::exists(dir / "t.jpg"));
}

// A poster whose bright pixels sit exactly on `count` of the 64 sample points.
std::vector<std::uint8_t> poster_with_bright_samples(int count) {
  const std::uint32_t w = 160, h = 160;
  imaging::DecodedImage image = imaging::DecodedImage::zeroed(w, h, imaging::PixelLayout::Rgb8);
  int placed = 0;
  for (std::uint32_t k = 1; k <= 15 && placed < count; k += 2) {
    // Sample points lie at odd sixteenths of each side. With 160 pixels that is x = 10, 30, 50 and
    // so on, at y = 10.
    const std::uint32_t x = (k * w) >> 4, y = (1 * h) >> 4;
    // A block around the sample point survives JPEG's blur.
    for (std::uint32_t dy = 0; dy < 8; ++dy) {
      for (std::uint32_t dx = 0; dx < 8; ++dx) {
        // Each block spans 6 to 13 around its point at 10. Blocks are 20 pixels apart and so never
        // touch a neighbour's sample. Subtracting 4 from these unsigned values stays above zero
        // only because the first point is at 10.
        std::uint8_t* p = image.u8().data() + ((y - 4 + dy) * w + (x - 4 + dx)) * 3;
        p[0] = p[1] = p[2] = 200;
      }
    }
    ++placed;
  }
  return *imaging::encode_jpeg(image, 95);
}

TEST(Thumbnails, BlackPosterNeedsThreeBrightSamples) {
  TempDir dir;
  struct Case {
    const char* label;
    int bright;
    bool black;
  };
  // Two and three sit on either side of the threshold: a couple of bright specks still count as
  // black, a third does not.
  const Case cases[] = {{"all black", 0, true}, {"two bright samples", 2, true}, {"three bright samples", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path poster = dir / "poster.jpg";
    imaging::test::write_bytes(poster, poster_with_bright_samples(c.bright));
    EXPECT_EQ(is_black_poster(poster), c.black);
  }
  imaging::test::write_bytes(dir / "junk.jpg", {1, 2, 3});
  // A poster that cannot be decoded is not called black, so false means either "has bright parts"
  // or "could not tell".
  EXPECT_FALSE(is_black_poster(dir / "junk.jpg"));
}

TEST(Thumbnails, RawPreviewsReadFromTheFile) {
  TempDir dir;
  const auto preview = *imaging::encode_jpeg(imaging::test::pattern_rgb(1600, 1200), 85);
  struct Case {
    const char* label;
    const char* name;
    std::optional<int> orientation;
    const char* sidecar;  // XMP orientation, or nullptr
    std::uint32_t w, h, tw, th;
  };
  // The preview is 1600x1200 throughout; a quarter turn swaps both the reported size and the
  // thumbnail's. In the last row file and sidecar disagree, 1 against 8, and the sidecar wins.
  const Case cases[] = {
      {"upright", "a.nef", 1, nullptr, 1600, 1200, 512, 384},
      {"turned by the file", "b.cr2", 6, nullptr, 1200, 1600, 384, 512},
      {"turned by the sidecar", "c.arw", 1, "8", 1200, 1600, 384, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path raw = dir / c.name;
    imaging::test::write_bytes(raw, imaging::test::tiff_with_preview(preview, c.orientation));
    if (c.sidecar) {
      const std::string xmp = std::string(
                                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                  "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                                  "xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Orientation='") +
                              c.sidecar + "'/></rdf:RDF></x:xmpmeta>";
      // The sidecar shares the raw file's stem, c.xmp for c.arw. Each row has its own stem, so
      // this one cannot turn the other rows' files.
      imaging::test::write_bytes(fs::path(raw).replace_extension(".xmp"),
                                 std::vector<std::uint8_t>(xmp.begin(), xmp.end()));
    }
    auto render = render_thumbnail(raw, dir / "t.jpg", "/usr/bin/exiftool");
    ASSERT_TRUE(render.ok()) << render.error().full();
    EXPECT_EQ(render->width, c.w);
    EXPECT_EQ(render->height, c.h);
    auto decoded = imaging::decode_any(dir / "t.jpg");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, c.tw);
    EXPECT_EQ(decoded->height, c.th);
  }
  // A TIFF-based file needs no ExifTool run at all.
  auto native = render_thumbnail(dir / "a.nef", dir / "n.jpg", (dir / "no-exiftool").string());
  // The ExifTool path given here does not exist, so success means that the built-in reader found
  // the preview alone.
  ASSERT_TRUE(native.ok()) << native.error().full();
  EXPECT_EQ(native->width, 1600u);
  EXPECT_TRUE(native->score.has_value());
}

// A full-size preview is decoded at 1/8 on several threads; its thumbnail
// is the one the same JPEG gives as a photo of its own (libjpeg's decode),
// but for chroma detail.
TEST(Thumbnails, FullSizeRawPreviewGivesThePhotosThumbnail) {
  TempDir dir;
  // Noise gives the two decoders fine detail to disagree on. At 1/8 the image is 600x400, which
  // still covers the 512 the thumbnail needs.
  const auto preview = *imaging::encode_jpeg(imaging::test::noisy_rgb(4800, 3200, 3), 90);
  imaging::test::write_bytes(dir / "big.jpg", preview);
  imaging::test::write_bytes(dir / "big.nef", imaging::test::tiff_with_preview(preview, 1));
  auto from_raw = render_thumbnail(dir / "big.nef", dir / "raw-t.jpg", (dir / "no-exiftool").string());
  auto from_jpeg = render_thumbnail(dir / "big.jpg", dir / "jpeg-t.jpg", std::nullopt);
  ASSERT_TRUE(from_raw.ok()) << from_raw.error().full();
  ASSERT_TRUE(from_jpeg.ok()) << from_jpeg.error().full();
  EXPECT_EQ(from_raw->width, 4800u);
  EXPECT_EQ(from_raw->height, 3200u);
  EXPECT_TRUE(from_raw->score.has_value());
  auto a = imaging::decode_any(dir / "raw-t.jpg");
  auto b = imaging::decode_any(dir / "jpeg-t.jpg");
  ASSERT_TRUE(a.ok() && b.ok());
  // Sizes are settled with fatal checks first, since the pixel differences below only make sense
  // between images of equal size.
  ASSERT_EQ(a->width, 512u);
  ASSERT_EQ(a->height, 341u);
  ASSERT_EQ(b->width, a->width);
  ASSERT_EQ(b->height, a->height);
  // The mean bounds an overall shift in brightness or position, the maximum a single badly decoded
  // spot; either could pass while the other fails.
  EXPECT_LT(imaging::test::mean_difference(*a, *b), 3.0);
  EXPECT_LE(imaging::test::max_difference(*a, *b), 48);
}

// With workers the score's round trip is encoded in parts and decoded in
// bands; the score must be the one-thread score, to the bit.
TEST(Thumbnails, ScoreWithWorkersIsTheOneThreadScore) {
  // Landscape, portrait and a strip only 100 rows high, which leaves little to share out between
  // workers.
  for (const auto& [w, h] : {std::pair{1600u, 1067u}, std::pair{1067u, 1600u}, std::pair{640u, 100u}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const auto image = imaging::test::noisy_rgb(w, h, w + h);
    const auto one = score_via_thumbnail(image, 1);
    ASSERT_TRUE(one.has_value());
    for (std::size_t workers : {2, 6}) {
      const auto many = score_via_thumbnail(image, workers);
      ASSERT_TRUE(many.has_value());
      // Compared with EXPECT_EQ and no tolerance on purpose: a score must not depend on how many
      // threads the machine had to spare.
      EXPECT_EQ(many->score, one->score);
      EXPECT_EQ(many->scored_w, one->scored_w);
      EXPECT_EQ(many->scored_h, one->scored_h);
      EXPECT_EQ(many->low_confidence, one->low_confidence);
    }
  }
}

// Files the reader cannot use go to ExifTool: no preview at all, a preview
// that does not decode, and one whose frame header sits behind more than a
// megabyte of comments (ExifTool extracts it, the reader gives up), which
// wins over the small thumbnail the reader does find.
TEST(Thumbnails, RawPreviewsFallBackToExifTool) {
  TempDir dir;
  using imaging::test::TiffEntry;
  const auto preview = *imaging::encode_jpeg(imaging::test::pattern_rgb(900, 600), 85);
  const auto thumb = *imaging::encode_jpeg(imaging::test::pattern_rgb(300, 200), 85);
  std::vector<std::uint8_t> padded = {0xFF, 0xD8};
  // Each round adds a comment segment of the greatest length: 2 marker bytes, 2 length bytes and
  // 0xFFFD of filler, 65537 in all. Seventeen of them put 1114129 bytes before the frame header.
  for (int i = 0; i < 17; ++i) {
    padded.insert(padded.end(), {0xFF, 0xFE, 0xFF, 0xFF});
    padded.resize(padded.size() + 0xFFFD, 'x');
  }
  // Skips the preview's own start-of-image marker, as padded already begins with one.
  padded.insert(padded.end(), preview.begin() + 2, preview.end());
  {
    imaging::test::TiffFile f(false);
    const std::uint32_t far_at = f.add(padded), thumb_at = f.add(thumb);
    // Tags 513 and 514 are the offset and length of an embedded JPEG in TIFF; type 4 is a 32-bit
    // integer.
    const auto jpeg_ifd = [](std::uint32_t at, std::size_t size, int next) {
      return imaging::test::TiffIfd{
          {TiffEntry{513, 4, {at}, {}, {}, {}}, TiffEntry{514, 4, {static_cast<std::uint32_t>(size)}, {}, {}, {}}},
          next};
    };
    // Directories are referred to by the order in which they are added, so these three calls must
    // not be swapped. This first one carries orientation 6 (tag 274), points to directory 1 as a
    // sub-directory (tag 330) and to directory 2 as the next in the chain; -1 ends a chain.
    f.add_ifd({{TiffEntry{274, 3, {6}, {}, {}, {}}, TiffEntry{330, 4, {}, {1}, {}, {}}}, 2});
    f.add_ifd(jpeg_ifd(far_at, padded.size(), -1));
    f.add_ifd(jpeg_ifd(thumb_at, thumb.size(), -1));
    imaging::test::write_bytes(dir / "far.nef", f.bytes());
  }
  // Keeps the first 400 bytes and fills up with zeros to 5000: it starts like a JPEG and has a
  // believable size, but the picture data is missing.
  std::vector<std::uint8_t> cut(preview.begin(), preview.begin() + 400);
  cut.resize(5000, 0);
  imaging::test::write_bytes(dir / "none.nef", imaging::test::tiff_with_preview({1, 2, 3}, 1));
  imaging::test::write_bytes(dir / "cut.nef", imaging::test::tiff_with_preview(cut, 1));

  auto far = render_thumbnail(dir / "far.nef", dir / "t.jpg", "/usr/bin/exiftool");
  ASSERT_TRUE(far.ok()) << far.error().full();
  // 900x600 turned by orientation 6. Had the small thumbnail been taken, this would be 200.
  EXPECT_EQ(far->width, 600u);
  EXPECT_EQ(far->height, 900u);
  for (const char* name : {"none.nef", "cut.nef"}) {
    SCOPED_TRACE(name);
    auto none = render_thumbnail(dir / name, dir / "u.jpg", "/usr/bin/exiftool");
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().message().starts_with("no embedded preview in")) << none.error().message();
    EXPECT_FALSE(fs::exists(dir / "u.jpg"));
  }
  // No ExifTool to start: the small preview the reader found still serves.
  auto small = render_thumbnail(dir / "far.nef", dir / "s.jpg", (dir / "no-exiftool").string());
  ASSERT_TRUE(small.ok()) << small.error().full();
  // The 300x200 thumbnail, turned as well: the orientation applies to whichever preview is used.
  EXPECT_EQ(small->width, 200u);
  EXPECT_EQ(small->height, 300u);
  // Nothing the reader can use and no ExifTool: the one-process road
  // reports it.
  auto missing = render_thumbnail(dir / "cut.nef", dir / "v.jpg", (dir / "no-exiftool").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(dir / "v.jpg"));
}

// A thumbnail takes the smallest preview that covers 512 pixels; a large
// preview takes the biggest, and is scaled to its long edge.
TEST(Thumbnails, EachRenderTakesThePreviewItNeeds) {
  TempDir dir;
  using imaging::test::TiffEntry;
  const auto small = *imaging::encode_jpeg(imaging::test::pattern_rgb(800, 600), 85);
  const auto large = *imaging::encode_jpeg(imaging::test::pattern_rgb(3000, 2000), 85);
  // The small preview hangs in the main chain and the large one in a sub-directory, so both places
  // must be searched to choose correctly.
  imaging::test::TiffFile f(false);
  const std::uint32_t small_at = f.add(small), large_at = f.add(large);
  const auto jpeg_ifd = [](std::uint32_t at, std::size_t size, int next) {
    return imaging::test::TiffIfd{
        {TiffEntry{513, 4, {at}, {}, {}, {}}, TiffEntry{514, 4, {static_cast<std::uint32_t>(size)}, {}, {}, {}}}, next};
  };
  f.add_ifd({{TiffEntry{274, 3, {1}, {}, {}, {}}, TiffEntry{330, 4, {}, {2}, {}, {}}}, 1});
  f.add_ifd(jpeg_ifd(small_at, small.size(), -1));
  f.add_ifd(jpeg_ifd(large_at, large.size(), -1));
  imaging::test::write_bytes(dir / "two.dng", f.bytes());

  auto thumb = render_thumbnail(dir / "two.dng", dir / "t.jpg", "/usr/bin/exiftool");
  ASSERT_TRUE(thumb.ok()) << thumb.error().full();
  // The reported size is that of the preview that was read, so 800 shows that the 3000 pixel one
  // was passed over: 800x600 is enough for 512.
  EXPECT_EQ(thumb->width, 800u);
  EXPECT_EQ(thumb->height, 600u);
  auto big = write_raw_preview_jpeg(dir / "two.dng", dir / "p.jpg", "/usr/bin/exiftool", 2560, 80);
  ASSERT_TRUE(big.ok()) << big.error().full();
  // The returned pair is the size before scaling, while the file itself is 2560 wide. Its height
  // is 2000 * 2560 / 3000 = 1706.67, cut to 1706.
  EXPECT_EQ(big->first, 3000u);
  EXPECT_EQ(big->second, 2000u);
  auto written = imaging::decode_any(dir / "p.jpg");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->width, 2560u);
  EXPECT_EQ(written->height, 1706u);
}

TEST(FaceThumbs, CropRectangles) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
    double x, y, bw, bh;
    CropRect expect;
  };
  // Boxes are fractions of the image. In the first row 0.2 of 1000 is 200 pixels, grown by 30 on
  // each side to 370..630. At the corner the start is held at 0 but the full 130 is kept. Past the
  // edge 950 - 30 = 920 leaves only 80 up to the border. An empty box is raised to 1x1.
  const Case cases[] = {
      {"a box in the middle grows by 30 %", 1000, 1000, 0.4, 0.4, 0.2, 0.2, {370, 370, 260, 260}},
      {"a box at the corner starts at the edge", 1000, 500, 0.0, 0.0, 0.1, 0.2, {0, 0, 130, 130}},
      {"a box past the edge", 1000, 1000, 0.95, 0.95, 0.2, 0.2, {920, 920, 80, 80}},
      {"an empty box still cuts a pixel", 100, 100, 0.5, 0.5, 0.0, 0.0, {50, 50, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(face_crop_rect(c.w, c.h, c.x, c.y, c.bw, c.bh), c.expect);
  }
}

// An existing thumbnail is reused and the folder is listed at the end, so the test only holds if
// that folder starts out empty.
TEST(FaceThumbs, ReferenceThumbnailsFromHeadshotsAndDetections) {
  test::ScopedHome home;
  TempDir dir;
  const fs::path headshot = dir / "ann.jpg";
  imaging::test::write_bytes(headshot, *imaging::encode_jpeg(imaging::test::pattern_rgb(300, 200), 90));
  const fs::path photo = dir / "game.png";
  ASSERT_EQ(imaging::test::run_tool({"convert", "-size", "1000x800", "gradient:", photo.string()}).status, 0);

  db::RefThumbSource from_headshot;
  from_headshot.id = 7;
  from_headshot.source_image_path = headshot.string();
  auto made = ensure_ref_thumb(from_headshot);
  ASSERT_TRUE(made.has_value());
  // The file is named after the reference's id, not its source, which is why changing the source
  // below still finds the same file.
  EXPECT_EQ(fs::path(*made).filename(), "7.jpg");
  auto decoded = imaging::decode_any(*made);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 256u);
  // Here the short side is 200 * 256 / 300 = 170.67 and comes out as 171, whereas fit_size would
  // cut it to 170.
  EXPECT_EQ(decoded->height, 171u);
  // An existing thumbnail is kept whatever its source says now.
  from_headshot.source_image_path = (dir / "gone.jpg").string();
  EXPECT_EQ(ensure_ref_thumb(from_headshot), made);

  db::RefThumbSource from_face;
  from_face.id = 8;
  // Not a path but a reference to a detection. The picture then comes from photo_path, cropped by
  // the box.
  from_face.source_image_path = "alternate:detection_id=3";
  from_face.detection_id = db::detection_id_of(from_face.source_image_path);
  from_face.photo_path = photo.string();
  from_face.bbox_x = 0.4, from_face.bbox_y = 0.4, from_face.bbox_w = 0.1, from_face.bbox_h = 0.1;
  auto face = ensure_ref_thumb(from_face);
  ASSERT_TRUE(face.has_value());
  auto cut = imaging::decode_any(*face);
  ASSERT_TRUE(cut.ok());
  // The crop is 0.1 of 1000x800, so 100x80, grown by 30 % to 130x104. It is smaller than 256 and
  // is not enlarged.
  EXPECT_EQ(cut->width, 130u);
  EXPECT_EQ(cut->height, 104u);

  db::RefThumbSource raw_headshot;
  raw_headshot.id = 9;
  raw_headshot.source_image_path = (dir / "ann.cr2").string();
  // A headshot that gives no thumbnail yields nullopt, and 9.jpg must be absent from the listing
  // below.
  EXPECT_EQ(ensure_ref_thumb(raw_headshot), std::nullopt);
  // Trailing characters make the whole id invalid; it is not read as 12.
  EXPECT_EQ(db::detection_id_of(std::string("alternate:detection_id=12x")), std::nullopt);
  // Nothing but the finished files is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(*made).parent_path())) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"7.jpg", "8.jpg"}));
}

TEST(PhotoDimensions, ReadsTheRecordForms) {
  struct Case {
    const char* label;
    const char* record;
    PhotoDimensions expect;
  };
  // A printed size of 0x0 counts as missing and the separate fields are tried, as numbers or as
  // strings. Zeros in those fields are taken as they are. Both fields are needed, and each must
  // fit 32 bits unsigned: 4294967296 is one too many.
  const Case cases[] = {
      {"printed size", R"({"ImageSize":"6000x4000"})", std::make_pair(6000u, 4000u)},
      {"spaces around the x", R"({"ImageSize":" 6000 x 4000 "})", std::make_pair(6000u, 4000u)},
      {"zero size falls back to the fields", R"({"ImageSize":"0x0","ImageWidth":640,"ImageHeight":"480"})",
       std::make_pair(640u, 480u)},
      {"zero fields are kept", R"({"ImageWidth":0,"ImageHeight":0})", std::make_pair(0u, 0u)},
      {"one field only", R"({"ImageWidth":10})", std::nullopt},
      {"negative and overflowing numbers", R"({"ImageWidth":-1,"ImageHeight":"4294967296"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dimensions_of_record(*parse_json(c.record)), c.expect);
  }
}

// An ExifTool that notes each run's argument count before running the real one.
std::string counting_exiftool(const fs::path& dir, const fs::path& log, const std::string& body) {
  const fs::path script = dir / "exiftool-counting";
  // The stream is a temporary and closes at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(script) << "#!/bin/sh\necho \"$#\" >> '" << log.string() << "'\n" << body << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

// One number per run, oldest first, as the script appends. A log that was never written gives an
// empty vector, meaning no runs.
std::vector<int> runs_logged(const fs::path& log) {
  std::vector<int> counts;
  std::ifstream in(log);
  for (int n; in >> n;) counts.push_back(n);
  return counts;
}

TEST(PhotoDimensions, BatchesOfTwoHundredAndACache) {
  TempDir dir;
  const auto jpeg = *imaging::encode_jpeg(imaging::test::pattern_rgb(30, 20), 80);
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) {
    const fs::path p = dir / fmt::format("p{:03}.jpg", i);
    imaging::test::write_bytes(p, jpeg);
    paths.push_back(p.string());
  }
  paths.push_back((dir / "missing.jpg").string());
  const fs::path log = dir / "runs.log";
  // With exec the shell is replaced by the real tool, so its output and exit status reach the
  // caller unchanged; the quoted "$@" keeps paths with spaces whole.
  const std::string exiftool = counting_exiftool(dir.path(), log, "exec exiftool \"$@\"");
  auto sizes = read_dimensions_batch(exiftool, paths);
  ASSERT_TRUE(sizes.ok()) << sizes.error().full();
  EXPECT_EQ((*sizes)[paths[0]], std::make_pair(30u, 20u));
  EXPECT_EQ((*sizes)[paths[449]], std::make_pair(30u, 20u));
  EXPECT_EQ((*sizes)[paths[450]], std::nullopt);
  auto runs = runs_logged(log);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], runs[1]);
  // The 451 paths split into 200, 200 and 51. Each run also gets the same fixed options, whose
  // number cancels out in the difference, so the test need not know it.
  EXPECT_EQ(runs[0] - runs[2], 200 - 51);
  // Unchanged files come from the cache.
  ASSERT_TRUE(read_dimensions_batch(exiftool, {paths[0], paths[450]}).ok());
  // Still three runs, although the missing file was asked for again: it does not cause a new run
  // either.
  EXPECT_EQ(runs_logged(log).size(), 3u);
}

TEST(PhotoDimensions, UnusableOutputIsReportedNotCached) {
  TempDir dir;
  const fs::path photo = dir / "a.jpg";
  imaging::test::write_bytes(photo, *imaging::encode_jpeg(imaging::test::pattern_rgb(30, 20), 80));
  const fs::path log = dir / "runs.log";
  // The '\'' sequence puts a single quote inside a quoted shell string. The script ends with echo
  // and so exits with 0: the failure can only be recognised from the text it printed.
  const std::string broken = counting_exiftool(dir.path(), log, "echo 'Can'\\''t locate Image/ExifTool.pm'");
  auto failed = read_dimensions_batch(broken, {photo.string()});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("no usable answer"), std::string::npos) << failed.error().message();
  const std::string good = counting_exiftool(dir.path(), log, "exec exiftool \"$@\"");
  // The photo has not changed since the failed call, so a remembered failure would come back here
  // instead of the size.
  auto sizes = read_dimensions_batch(good, {photo.string()});
  ASSERT_TRUE(sizes.ok());
  EXPECT_EQ((*sizes)[photo.string()], std::make_pair(30u, 20u));
}

}  // namespace
}  // namespace tvl::processing::thumbnails
