// Damaged and oversized files of every kind: a clear error, never a crash
// (this suite also runs under AddressSanitizer).
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/exif_probe.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

// An option that ends in a colon is a format prefix for convert's output name; the others are
// passed on as plain arguments. The extension in `file` otherwise picks the format.
struct Kind {
  const char* file;
  std::vector<std::string> options;
};

// The list is built on the first call and shared after that. File names must differ, because the
// tests write all kinds into one directory and derive the names of their damaged copies from them.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"a.jpg", {}},
      {"a.png", {}},
      {"a.gif", {}},
      {"a.bmp", {}},
      {"r.bmp", {"-colors", "16", "-compress", "RLE", "BMP3:"}},
      {"a.tga", {"-compress", "RLE"}},
      {"a.ppm", {}},
      {"t.pgm", {"-compress", "none"}},
      {"a.pam", {}},
      {"a.tif", {"-compress", "LZW"}},
      {"a.webp", {}},
      {"a.ico", {}},
      {"a.hdr", {}},
      {"a.psd", {}},
  };
  return k;
}

// Needs src.ppm in `dir` beforehand. A failed convert is recorded with EXPECT, so the path is
// returned even then and the caller carries on with it.
std::filesystem::path make(TempDir& dir, const Kind& kind) {
  const auto out = dir / kind.file;
  // No metadata chunks after the pixels, so a cut always lands in picture data.
  std::vector<std::string> argv = {"convert", (dir / "src.ppm").string(), "-strip"};
  std::string prefix;
  for (const auto& o : kind.options) {
    // "BMP3:" is held back and joined to the output path, giving BMP3:<dir>/r.bmp. back() needs a
    // non-empty option.
    if (o.back() == ':') {
      prefix = o;
    } else {
      argv.push_back(o);
    }
  }
  argv.push_back(prefix + out.string());
  EXPECT_EQ(test::run_tool(argv).status, 0) << kind.file;
  return out;
}

void write_flat_exr(const std::filesystem::path& path, int width, int height) {
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                            Imf::Rgba(0.25f, 0.5f, 2.0f, 1.0f));
  Imf::RgbaOutputFile file(path.c_str(), width, height, Imf::WRITE_RGBA);
  // Strides count pixels, not bytes: pixel (x, y) is read from px[x + y * width], so at width 64
  // the second row starts at px[64].
  file.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(width));
  // The file is completed when `file` is destroyed on return, so callers can read it back straight
  // away.
  file.writePixels(height);
}

TEST(Hostile, TruncatedFilesOfEveryKindFail) {
  TempDir dir;
  test::write_bytes(dir / "src.ppm", test::encode_ppm(test::pattern_rgb(64, 48)));
  std::vector<std::filesystem::path> files;
  for (const auto& kind : kinds()) files.push_back(make(dir, kind));
  write_flat_exr(dir / "a.exr", 64, 48);
  files.push_back(dir / "a.exr");
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    // The whole file has to decode first; otherwise a failure of its shortened copies would prove
    // nothing about the cut.
    ASSERT_TRUE(decode_any(path).ok()) << decode_any(path).error().message();
    // The cuts use integer division: a file of 1000 bytes is kept to 0, 10, 30, 500 and 900 bytes.
    // The fixed lengths need a file of at least 30 bytes, or the end iterator would run past the
    // data.
    const auto whole = test::read_bytes(path);
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{10}, std::size_t{30}, whole.size() / 2, whole.size() * 9 / 10}) {
      SCOPED_TRACE(keep);
      const auto cut = dir / ("cut." + path.filename().string());
      test::write_bytes(cut,
                        std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
      auto image = decode_any(cut);
      EXPECT_FALSE(image.ok());
      // EXPECT_FALSE does not stop the test, so error() is read only after checking again that
      // there is one.
      if (!image.ok()) {
        EXPECT_FALSE(image.error().message().empty());
      }
      (void)exif_orientation(cut);
    }
  }
}

TEST(Hostile, CorruptedFilesNeverCrash) {
  TempDir dir;
  test::write_bytes(dir / "src.ppm", test::encode_ppm(test::pattern_rgb(40, 30)));
  std::vector<std::filesystem::path> files;
  for (const auto& kind : kinds()) files.push_back(make(dir, kind));
  write_flat_exr(dir / "a.exr", 40, 30);
  files.push_back(dir / "a.exr");
  // A fixed seed repeats the same damage on each run. The sequence runs on from file to file, so
  // adding or reordering kinds changes what the later files get.
  std::uint32_t seed = 12345;
  // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits; each
  // call advances the shared seed.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto whole = test::read_bytes(path);
    for (int round = 0; round < 40; ++round) {
      auto bytes = whole;
      // Damage the header in early rounds, then anywhere.
      const std::size_t span = round < 20 ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
      // One to four bytes are hit: round 0 changes one, round 3 four, round 4 one again. Two hits
      // may land on the same place, and a drawn value may equal the old one.
      for (int i = 0; i < 1 + round % 4; ++i) bytes[next() % span] = static_cast<std::uint8_t>(next());
      const auto bad = dir / ("bad." + path.filename().string());
      test::write_bytes(bad, bytes);
      auto image = decode_any(bad);
      // Either outcome is accepted, since damage can leave a readable picture. If one comes out,
      // its buffer must match the size and layout it reports.
      if (image.ok()) {
        EXPECT_GE(image->width, 1u);
        EXPECT_EQ(image->u8().size(), image->pixel_count() * static_cast<std::size_t>(image->channels()));
      }
      (void)exif_orientation(bad);
    }
  }
}

// The CRC-32 that PNG chunks use, computed bit by bit from the low end. Empty input gives 0.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1u) is a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and lets the
    // polynomial through, a low bit of 0 gives 0 and leaves just the shift.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Highest byte first: 40001 is 0x9C41 and comes out as 00 00 9C 41.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Keeps just the low 16 bits: 40001 becomes 41 9C, and a value above 65535 would lose its upper
// part.
void le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v)), out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) { le16(out, v & 0xFFFF), le16(out, v >> 16); }

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Headers that claim a picture of w × h over almost no data.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::uint8_t colour = 0) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The chunk type sits with the fields because a PNG chunk's CRC covers type and data, but not
  // the length.
  std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  be32(ihdr, w), be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, colour, 0, 0, 0});
  // The length counts the data alone: two 4-byte sides and five single bytes, without the four
  // type letters.
  be32(out, 13);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  be32(out, crc32(ihdr.data(), ihdr.size()));
  // The two data bytes are a bare zlib header with no pixels behind it; the last four zeros fill
  // the CRC's place.
  be32(out, 2);
  out.insert(out.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0});
  return out;
}

std::vector<std::uint8_t> jpeg_header(std::uint32_t w, std::uint32_t h, bool colour = false) {
  // Start of image, then a baseline frame header. Its length is 8 plus 3 per component, so 11 for
  // grey and 17 for colour, and the height comes before the width.
  std::vector<std::uint8_t> out = {0xFF,
                                   0xD8,
                                   0xFF,
                                   0xC0,
                                   0,
                                   static_cast<std::uint8_t>(colour ? 17 : 11),
                                   8,
                                   static_cast<std::uint8_t>(h >> 8),
                                   static_cast<std::uint8_t>(h),
                                   static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(w),
                                   static_cast<std::uint8_t>(colour ? 3 : 1)};
  for (std::uint8_t c = 1; c <= (colour ? 3 : 1); ++c) out.insert(out.end(), {c, 0x11, 0});
  // The scan header names one component, and no coded data follows it.
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  return out;
}

std::vector<std::uint8_t> bmp_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = {'B', 'M'};
  // The 14-byte file header and the 40-byte info header make 54, which serves as both the file
  // size and the pixel offset.
  le32(out, 54), le32(out, 0), le32(out, 54), le32(out, 40), le32(out, w), le32(out, h);
  le16(out, 1), le16(out, 24);
  for (int i = 0; i < 6; ++i) le32(out, 0);
  return out;
}

std::vector<std::uint8_t> tga_header(std::uint32_t w, std::uint32_t h) {
  // Byte 0 is the length of the image ID and byte 2 the type, here uncompressed true colour. The
  // width starts at byte 12.
  std::vector<std::uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(out, w), le16(out, h);
  out.insert(out.end(), {24, 0});
  return out;
}

std::vector<std::uint8_t> gif_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = bytes_of("GIF89a");
  le16(out, w), le16(out, h);
  // 0x80 announces a global table of two colours, black and white here; the comma opens the image
  // descriptor, which repeats the size.
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ','});
  le16(out, 0), le16(out, 0), le16(out, w), le16(out, h);
  out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
  return out;
}

std::vector<std::uint8_t> tiff_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  le32(out, 8);
  // Each entry is tag, type (3 for 16 bits, 4 for 32), count and value, in ascending tag order as
  // TIFF requires. The single strip claims w * h bytes, a product that must fit 32 bits; 16384 x
  // 16384 gives 268435456, while the file itself has 110 bytes.
  const std::uint32_t entries[][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                      {262, 3, 1, 1}, {273, 4, 1, 8}, {278, 4, 1, h}, {279, 4, 1, w * h}};
  // This count must match the number of rows in `entries`.
  le16(out, 8);
  for (const auto& e : entries) le16(out, e[0]), le16(out, e[1]), le32(out, e[2]), le32(out, e[3]);
  le32(out, 0);
  return out;
}

TEST(Hostile, HeaderFieldsThatPointPastTheEnd) {
  struct Case {
    const char* file;
    std::vector<std::uint8_t> bytes;
  };
  // A TGA whose image-ID field is longer than the whole file.
  std::vector<std::uint8_t> tga_id = tga_header(5, 100);
  // 0x21 claims an ID of 33 bytes, while header and data together are 22.
  tga_id[0] = 0x21;
  tga_id.insert(tga_id.end(), {0, 0, 0, 0xF0});
  std::vector<std::uint8_t> bmp_offset = bmp_header(2, 2);
  // Bytes 10 to 13 hold the pixel offset, lowest byte first, so this turns 54 into 65535.
  bmp_offset[10] = 0xFF, bmp_offset[11] = 0xFF;  // pixel data far past the end
  const Case cases[] = {{"id.tga", tga_id}, {"offset.bmp", bmp_offset}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::write_bytes(dir / c.file, c.bytes);
    auto image = decode_any(dir / c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().message().find("ends before the picture does"), std::string::npos)
        << image.error().message();
  }
}

TEST(Hostile, FortyThousandAndOnePixelsFailInTheCodecBranch) {
  TempDir dir;
  struct Case {
    const char* file;
    std::vector<std::uint8_t> bytes;
  };
  // One side is a single pixel over the limit and the other is 1, so the total stays small and the
  // check on the sides has to do the refusing.
  const Case cases[] = {
      {"w.png", png_header(40001, 1)},
      {"w.jpg", jpeg_header(40001, 1)},
      {"w.bmp", bmp_header(40001, 1)},
      {"w.tga", tga_header(40001, 1)},
      {"w.gif", gif_header(40001, 1)},
      {"w.tif", tiff_header(40001, 1)},
      {"w.pgm", bytes_of("P5 40001 1 255\n")},
      {"w.hdr", bytes_of("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 40001\n")},
      {"tall.png", png_header(1, 40001)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::write_bytes(dir / c.file, c.bytes);
    auto image = decode_any(dir / c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().message().find("is over the decode limit of 40000x40000"), std::string::npos)
        << image.error().message();
  }
  write_flat_exr(dir / "w.exr", 40001, 1);
  auto exr = decode_any(dir / "w.exr");
  ASSERT_FALSE(exr.ok());
  EXPECT_NE(exr.error().message().find("over the decode limit"), std::string::npos);
  // A header whose data window claims a billion rows is refused before
  // any table for them is built.
  write_flat_exr(dir / "tall.exr", 1, 1);
  auto tall = test::read_bytes(dir / "tall.exr");
  // The zero bytes are added as characters because a literal would end at the first one. Both are
  // part of how EXR stores an attribute's name and type.
  const std::string window = std::string("dataWindow") + '\0' + "box2i" + '\0';
  auto at = std::search(tall.begin(), tall.end(), window.begin(), window.end());
  ASSERT_NE(at, tall.end());
  // After the name and type come a 4-byte size, then xMin, yMin and xMax at 4 bytes each, then
  // yMax. A one-row file has yMax 0, so changing its top byte is enough.
  const std::size_t y_max = static_cast<std::size_t>(at - tall.begin()) + window.size() + 4 + 12;
  tall[y_max + 3] = 0x40;  // little-endian 0x40000000
  test::write_bytes(dir / "tall.exr", tall);
  EXPECT_FALSE(decode_any(dir / "tall.exr").ok());
  // Both sides within the limit, but too many bytes for the memory ceiling.
  for (const auto& [name, bytes] :
       {std::pair{"m.png", png_header(30000, 30000, 2)}, std::pair{"m.tga", tga_header(30000, 30000)},
        std::pair{"m.jpg", jpeg_header(30000, 30000, true)}}) {
    SCOPED_TRACE(name);
    test::write_bytes(dir / name, bytes);
    // At three bytes a pixel this is 2,700,000,000 bytes, although 30000 passes the check on each
    // side.
    auto heavy = decode_any(dir / name);
    ASSERT_FALSE(heavy.ok());
    EXPECT_NE(heavy.error().message().find("memory limit"), std::string::npos) << heavy.error().message();
  }
}

// Runs `fn` in a child whose address space may grow only `extra` bytes past
// what it holds at the start; true when the child ended normally with 0. An
// allocation past the limit throws bad_alloc, which ends the child.
bool runs_within(std::uint64_t extra, const std::function<bool()>& fn) {
  // The child works on a copy of the parent's memory, so `fn` can use captured data, but its
  // result has to travel back as an exit code: 0 for true, 2 for false, 3 for an exception.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::uint64_t vm_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // stoull skips the blanks after the colon and stops at the unit, so "VmSize:   51200 kB"
      // yields 51200.
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoull(line.substr(7));
    }
    // RLIMIT_AS caps the total address space, not the growth, so the present size is added to
    // `extra`.
    const rlimit limit{vm_kib * 1024 + extra, vm_kib * 1024 + extra};
    ::setrlimit(RLIMIT_AS, &limit);
    bool passed = false;
    // The child must not return into the test, or it would run the rest of the suite a second
    // time. _exit also skips the destructors of objects copied from the parent.
    try {
      passed = fn();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(passed ? 0 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has not exited normally and counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::uint8_t> tiff_without_strips(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  le32(out, 8);
  // The same directory as in tiff_header, less the entries for strip offsets (273) and strip byte
  // counts (279).
  const std::uint32_t entries[][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8},
                                      {259, 3, 1, 1}, {262, 3, 1, 1}, {278, 4, 1, h}};
  le16(out, 6);
  for (const auto& e : entries) le16(out, e[0]), le16(out, e[1]), le32(out, e[2]), le32(out, e[3]);
  le32(out, 0);
  return out;
}

// A real progressive JPEG whose frame header then claims a huge size.
std::vector<std::uint8_t> progressive_claiming(TempDir& dir, std::uint16_t side) {
  EXPECT_EQ(
      test::run_tool({"convert", "-size", "16x16", "xc:gray", "-interlace", "JPEG", (dir / "p.jpg").string()}).status,
      0);
  auto bytes = test::read_bytes(dir / "p.jpg");
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    // FF C2 starts a progressive frame header. Two length bytes and one precision byte follow, so
    // the height is at i + 5 and the width at i + 7; 16000 is written as 3E 80. Without such a
    // marker the bytes are returned unchanged.
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
      bytes[i + 5] = static_cast<std::uint8_t>(side >> 8), bytes[i + 6] = static_cast<std::uint8_t>(side);
      bytes[i + 7] = static_cast<std::uint8_t>(side >> 8), bytes[i + 8] = static_cast<std::uint8_t>(side);
      break;
    }
  }
  return bytes;
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a vast address range for its shadow memory, which does not go together
// with a cap on address space.
TEST(Hostile, SmallFilesThatClaimHugePicturesFailWithoutTheMemory) {
  constexpr std::uint64_t kBudget = 300ull << 20;
  TempDir dir;
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  // Decoding these in full takes a lot: 18900 x 18900 in colour is 1,071,630,000 bytes, and a
  // progressive picture of 16000 x 16000 needs 512,000,000 for the coefficients of one component,
  // against a budget of 314,572,800.
  const Case cases[] = {
      {"png header of 16384x16384", png_header(16384, 16384)},
      {"tiff without strips", tiff_without_strips(16384, 16384)},
      {"tiff whose one strip is tiny", tiff_header(16384, 16384)},
      {"baseline jpeg of 18900x18900", jpeg_header(18900, 18900, true)},
      {"progressive jpeg of 16000x16000", progressive_claiming(dir, 16000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteView view(c.bytes.data(), c.bytes.size());
    // The child passes when the decode returns an error; an exception that escapes the decode
    // counts as a failure.
    EXPECT_TRUE(runs_within(kBudget, [&] { return !decode_detected(view, DecodeOptions{}).ok(); }));
    // Decoded again without the cap, so the refusal cannot hinge on an allocation failing under
    // it.
    auto refused = decode_detected(view, DecodeOptions{});
    ASSERT_FALSE(refused.ok());
  }
}

TEST(Hostile, ALegitimateDeflateTiffDecodesWithinTheCeiling) {
  constexpr std::uint32_t kSide = 8000;
  TempDir dir;
  const auto path = dir / "zip.tif";
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // 8000 rows make 31 strips of 256 and a last one of 64.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 256);
    std::vector<std::uint8_t> row(std::size_t{kSide} * 3, 40);
    for (std::uint32_t y = 0; y < kSide; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    // Closing writes the directory, so it has to come before the file is read back.
    TIFFClose(tif);
  }
  const auto bytes = test::read_bytes(path);
  // The packed pixels need 4 bytes a pixel; the result 3 more when it is
  // built beside them instead of in place.
  DecodeOptions options;
  // 256,000,000 bytes for the packed pixels plus 16 MiB of slack. The cast makes the product
  // 64-bit.
  options.limits.max_alloc = std::uint64_t{kSide} * kSide * 4 + (16u << 20);
  const ByteView view(bytes.data(), bytes.size());
  // The child may grow by 339,886,080 bytes. Packed pixels and a separate result would need
  // 448,000,000 together, so building them side by side fails here.
  EXPECT_TRUE(runs_within(options.limits.max_alloc + (64u << 20), [&] {
    auto image = decode_detected(view, options);
    return image.ok() && image->layout == PixelLayout::Rgb8 && image->u8()[12345] == 40;
  }));
}
#endif

TEST(Hostile, ACutJpegWithAnEndMarkerIsIncomplete) {
  TempDir dir;
  ASSERT_EQ(
      test::run_tool({"convert", "-size", "256x256", "plasma:", "-quality", "90", (dir / "w.jpg").string()}).status, 0);
  auto bytes = test::read_bytes(dir / "w.jpg");
  bytes.resize(bytes.size() / 2);
  // Puts back the end marker that the cut removed, so the missing half must be noticed from the
  // picture data and not from a missing marker.
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  auto image = decode_detected(ByteView(bytes.data(), bytes.size()), DecodeOptions{});
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.error().message().find("ends before the picture does"), std::string::npos) << image.error().message();
}

TEST(Hostile, DamagedJpegDataIsShownAndOnlyAShortFileIsIncomplete) {
  TempDir dir;
  const auto damaged = test::restart_damaged_jpeg(dir, 256, 128);
  ASSERT_FALSE(damaged.empty());
  // The damaged file must still end with its end marker, so that it is damaged but not short.
  ASSERT_EQ(damaged[damaged.size() - 2], 0xFF);
  ASSERT_EQ(damaged.back(), 0xD9);
  auto cut = damaged;
  cut.resize(cut.size() * 2 / 3);
  auto cut_then_end = cut;
  cut_then_end.insert(cut_then_end.end(), {0xFF, 0xD9});
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    bool shown;
  };
  for (const Case& c : {Case{"a restart marker out of sequence", damaged, true}, Case{"cut short", cut, false},
                        Case{"cut short with an end marker after the cut", cut_then_end, false}}) {
    SCOPED_TRACE(c.label);
    auto image = decode_detected(ByteView(c.bytes.data(), c.bytes.size()), DecodeOptions{});
    // ok() is tested again in the message because error() has meaning only for a failed decode.
    ASSERT_EQ(image.ok(), c.shown) << (image.ok() ? "" : image.error().message());
    if (c.shown) {
      EXPECT_EQ(image->width, 256u);
      EXPECT_EQ(image->height, 128u);
    } else {
      EXPECT_EQ(image.error().message(), "jpeg: the file ends before the picture does");
    }
  }
}

}  // namespace
}  // namespace tvl::imaging
