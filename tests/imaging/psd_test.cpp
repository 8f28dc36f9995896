// The PSD/PSB composite reader against byte-written files and ImageMagick.
#include "imaging/psd/psd.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "psd_writer.h"

namespace tvl::imaging {
namespace {

using test::PsdDescription;
using test::TempDir;

// Writes the description to a file and decodes it. Calls with the same name overwrite the earlier
// file, so tests that need two files at once pass names.
Result<DecodedImage> decode_spec(TempDir& dir, const PsdDescription& desc, const std::string& name = "t.psd") {
  test::write_bytes(dir / name, test::write_psd(desc));
  return psd::decode(dir / name);
}

// Splits interleaved RGB into the one-plane-per-channel form that PsdDescription stores. Values
// stay in 0 to 255, so they suit a depth of 8 only.
std::vector<std::vector<std::uint16_t>> planes_of(const DecodedImage& rgb) {
  std::vector<std::vector<std::uint16_t>> planes(3);
  for (std::size_t i = 0; i < rgb.pixel_count(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) planes[c].push_back(rgb.u8()[i * 3 + c]);
  }
  return planes;
}

TEST(Psd, PsdAndPsbOfOnePictureMatchImageMagick) {
  TempDir dir;
  const DecodedImage source = test::pattern_rgb(41, 17);
  // 0 stores raw rows and 1 stores PackBits rows behind a table of row lengths; both must decode
  // to the same pixels.
  for (std::uint16_t compression : {0, 1}) {
    SCOPED_TRACE(compression);
    PsdDescription desc;
    desc.width = 41, desc.height = 17, desc.compression = compression, desc.channels = planes_of(source);
    auto psd = decode_spec(dir, desc, "a.psd");
    // Only the flag changes, so both files hold one picture and differ in the version and in the
    // width of the layer and row length fields.
    desc.psb = true;
    auto psb = decode_spec(dir, desc, "a.psb");
    ASSERT_TRUE(psd.ok()) << psd.error().message();
    ASSERT_TRUE(psb.ok()) << psb.error().message();
    EXPECT_EQ(psd->u8(), source.u8());
    EXPECT_EQ(psb->u8(), psd->u8());
    // The "[0]" picks the first image ImageMagick reads from the document, the merged composite,
    // so any layers are left out of the comparison.
    ASSERT_EQ(test::run_tool({"convert", (dir / "a.psd").string() + "[0]", (dir / "im.ppm").string()}).status, 0);
    auto im = decode_by_extension(dir / "im.ppm", kMaxDecodeBytes);
    ASSERT_TRUE(im.ok());
    EXPECT_EQ(test::max_difference(*im, *psd), 0);
  }
  // Files that ImageMagick writes itself (with its own layer sections).
  test::write_bytes(dir / "src.ppm", test::encode_ppm(source));
  // The other direction: ImageMagick writes and this reader decodes, which covers sections that
  // the test writer does not produce.
  for (const char* name : {"im.psd", "im.psb"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(test::run_tool({"convert", (dir / "src.ppm").string(), (dir / name).string()}).status, 0);
    auto decoded = decode_any(dir / name);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(test::max_difference(*decoded, source), 0);
  }
}

TEST(Psd, ModesDepthsAndAlpha) {
  struct Case {
    const char* label;
    PsdDescription desc;
    std::vector<std::uint8_t> expected;  // RGB of the 2 × 1 image
  };
  // Describes a 2 × 1 image. The outer list has one entry per channel and each inner list holds
  // the left and right pixel. The layer count matters for its sign, which decides whether a
  // channel beyond the colours is alpha.
  const auto two = [](std::uint16_t mode, std::uint16_t depth, std::vector<std::vector<std::uint16_t>> ch,
                      std::optional<std::int16_t> layers = std::nullopt, std::uint16_t compression = 0) {
    PsdDescription s;
    s.mode = mode, s.depth = depth, s.width = 2, s.height = 1, s.channels = std::move(ch), s.layer_count = layers;
    s.compression = compression;
    return s;
  };
  // Sixteen-bit samples are divided by 257 and rounded: 0x0080 gives 0.498 and becomes 0, 0x0081
  // gives 0.502 and becomes 1. CMYK is stored inverted, 255 meaning no ink, so each colour is its
  // plane times black over 255: 255 × 128 / 255 = 128. With a negative layer count the extra
  // channel is blended onto white, so black at alpha 128 gives 127; with a positive count it is
  // ignored.
  const Case cases[] = {
      {"grey", two(1, 8, {{10, 200}}), {10, 10, 10, 200, 200, 200}},
      {"duotone", two(8, 8, {{7, 9}}), {7, 7, 7, 9, 9, 9}},
      {"rgb 16-bit rounding", two(3, 16, {{0xFFFF, 0x8000}, {0x0080, 0}, {0x7FFF, 0x0081}}), {255, 0, 127, 128, 0, 1}},
      {"rgb 16-bit rle",
       two(3, 16, {{0xFFFF, 0xFFFF}, {0, 0}, {0x8000, 0x8000}}, std::nullopt, 1),
       {255, 0, 128, 255, 0, 128}},
      {"cmyk white and black", two(4, 8, {{255, 10}, {255, 20}, {255, 30}, {255, 0}}), {255, 255, 255, 0, 0, 0}},
      {"cmyk ink", two(4, 8, {{128, 0}, {255, 255}, {0, 255}, {255, 128}}), {128, 255, 0, 0, 128, 128}},
      {"alpha from a negative layer count",
       two(3, 8, {{0, 100}, {0, 100}, {0, 100}, {0, 255}}, -1),
       {255, 255, 255, 100, 100, 100}},
      {"positive layer count ignores channel 4",
       two(3, 8, {{0, 100}, {0, 100}, {0, 100}, {0, 255}}, 1),
       {0, 0, 0, 100, 100, 100}},
      {"half alpha", two(1, 8, {{0, 0}, {128, 128}}, -2), {127, 127, 127, 127, 127, 127}},
      {"no extra channel means no alpha", two(3, 8, {{5, 6}, {5, 6}, {5, 6}}, -1), {5, 5, 5, 6, 6, 6}},
      {"alpha rle", two(3, 8, {{0, 100}, {0, 100}, {0, 100}, {0, 255}}, -1, 1), {255, 255, 255, 100, 100, 100}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = decode_spec(dir, c.desc);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->width, 2u);
    EXPECT_EQ(out->layout, PixelLayout::Rgb8);
    EXPECT_EQ(out->u8(), c.expected);
  }
}

TEST(Psd, ErrorTexts) {
  // A valid 2 × 2 RGB document. Each case below that starts from it changes as little as it can,
  // so the check named in the label is the one that fails.
  const auto rgb = [] {
    PsdDescription s;
    s.width = 2, s.height = 2, s.channels = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    return s;
  };
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::string expected;  // a prefix of the message
  };
  std::vector<Case> cases;
  cases.push_back({"short header", {'8', 'B', 'P', 'S', 0, 1}, "psd: truncated ("});
  // Exactly the 26 bytes of a full header, so the signature is what fails and not the length.
  cases.push_back({"signature", std::vector<std::uint8_t>(26, 'x'), "psd: not a Photoshop file"});
  auto version = rgb();
  version.version = 3;
  cases.push_back({"version", test::write_psd(version), "psd: unknown version 3"});
  for (std::uint16_t mode : {0, 2, 7, 9}) {
    auto s = rgb();
    s.mode = mode;
    cases.push_back({"mode", test::write_psd(s), "psd: color mode " + std::to_string(mode) + " is not supported"});
  }
  auto deep = rgb();
  deep.depth = 32;
  cases.push_back({"depth", test::write_psd(deep), "psd: 32-bit depth is not supported"});
  auto empty = rgb();
  empty.width = 0;
  cases.push_back({"empty", test::write_psd(empty), "psd: empty image"});
  auto wide = rgb();
  // One pixel over the longest side accepted. The planes still hold four samples each, too few for
  // one row, so the writer emits no pixel data and the file stays tiny.
  wide.width = 40001;
  cases.push_back({"ceiling", test::write_psd(wide), "psd: 40001x2 is over the decode ceiling"});
  auto few = rgb();
  few.channels.pop_back();
  cases.push_back({"channels", test::write_psd(few), "psd: fewer channels than the color mode needs"});
  auto memory = rgb();
  // Both sides are within the side limit, but three channels of 1.6 billion samples are not within
  // the memory limit. The override keeps the header at three channels although no plane is
  // supplied, so the channel check passes first.
  memory.width = 40000, memory.height = 40000, memory.channels.clear(), memory.channel_count_override = 3;
  cases.push_back({"memory", test::write_psd(memory), "psd: image is over the decode memory ceiling"});
  auto compression = rgb();
  compression.compression = 2;
  cases.push_back({"compression", test::write_psd(compression), "psd: compression 2 is not supported"});
  auto cut = test::write_psd(rgb());
  // The picture data is 12 bytes, so this cuts into the last plane only; the header and all
  // sections stay whole.
  cut.resize(cut.size() - 3);
  cases.push_back({"raw data cut short", cut, "psd: truncated ("});
  auto section = test::write_psd(rgb());
  // Byte 29 is the low byte of the length at 26 to 29, so the section claims 64 bytes when only 22
  // follow it in the 52-byte file.
  section[29] = 0x40;  // colour mode data length far past the end
  cases.push_back({"section past the end", section, "psd: truncated"});
  auto rle = rgb();
  rle.compression = 1;
  auto long_row = test::write_psd(rle);
  const std::size_t table = 26 + 4 + 4 + 4 + 2;  // header, three section lengths, compression
  // Overwrites the high byte of the first row length. The row packs to 3 bytes, so the entry
  // becomes 0x7F03, or 32515 bytes for a row of 2 pixels.
  long_row[table] = 0x7F;
  cases.push_back({"implausible row", long_row, "psd: implausible row length"});
  auto huge_table = rle;
  // The header calls for 56 × 40000 row lengths of two bytes, about 4.5 MB, yet the file ends
  // right after the compression field. The reader must notice this from the table size.
  huge_table.height = 40000, huge_table.width = 1, huge_table.channels.clear(), huge_table.channel_count_override = 56;
  cases.push_back({"table past the end", test::write_psd(huge_table), "psd: truncated"});

  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_bytes(dir / "e.psd", c.bytes);
    auto out = psd::decode(dir / "e.psd");
    ASSERT_FALSE(out.ok());
    // Only the start of the message is compared, so a case can leave out details such as the byte
    // counts after "truncated ("; the full text is printed on failure.
    EXPECT_EQ(out.error().message().substr(0, c.expected.size()), c.expected) << out.error().message();
  }
  auto missing = psd::decode(dir / "missing.psd");
  ASSERT_FALSE(missing.ok());
  // A result of 0 from rfind with position 0 means "starts with". The system's own reason follows
  // the colon and is left open.
  EXPECT_EQ(missing.error().message().rfind("psd: open " + (dir / "missing.psd").string() + ": ", 0), 0u);
}

TEST(Psd, LayerSectionShorterThanSixBytesIsSkipped) {
  PsdDescription s;
  // The fourth plane is 0. Were it taken as alpha, the pixel would come out white instead of 9, 8,
  // 7.
  s.width = 1, s.height = 1, s.channels = {{9}, {8}, {7}, {0}};
  auto bytes = test::write_psd(s);
  // Replace the empty layer section with a 4-byte one whose content would
  // read as a negative layer count if it were looked at.
  const std::size_t at = 26 + 4 + 4;
  // Sets the low byte of the section's four-byte length, which was 0.
  bytes[at + 3] = 4;
  const std::vector<std::uint8_t> content = {0, 0, 0xFF, 0xFF};
  // The content is inserted, not written over, so the compression field and the planes move back
  // by four bytes and still follow the section directly.
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), content.begin(), content.end());
  TempDir dir;
  test::write_bytes(dir / "s.psd", bytes);
  auto out = psd::decode(dir / "s.psd");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->u8(), (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST(Psd, UnpackBitsRows) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> in;
    std::size_t n;
    std::optional<std::vector<std::uint8_t>> out;
    const char* error;
  };
  // A header byte n up to 127 copies n + 1 bytes; read as signed, a negative n repeats the next
  // byte 1 - n times, so 0xFE (-2) gives three and 0xFD gives four. 0x80 does nothing and takes no
  // data byte, which makes the 0 after it the next header. Once the row is full, leftover input is
  // ignored, but a run that would overfill it is an error.
  const Case cases[] = {
      {"literal", {2, 1, 2, 3}, 3, std::vector<std::uint8_t>{1, 2, 3}, nullptr},
      {"repeat", {0xFE, 7}, 3, std::vector<std::uint8_t>{7, 7, 7}, nullptr},
      {"no-op header skipped", {0x80, 0, 5}, 1, std::vector<std::uint8_t>{5}, nullptr},
      {"input left over", {0, 5, 0, 6}, 1, std::vector<std::uint8_t>{5}, nullptr},
      {"empty row", {}, 0, std::vector<std::uint8_t>{}, nullptr},
      {"literal past input", {3, 1}, 4, std::nullopt, "psd: corrupt RLE row"},
      {"literal past row", {3, 1, 2, 3, 4}, 2, std::nullopt, "psd: corrupt RLE row"},
      {"repeat past row", {0xFD, 1}, 2, std::nullopt, "psd: corrupt RLE row"},
      {"repeat without byte", {0xFD}, 4, std::nullopt, "psd: corrupt RLE row"},
      {"short", {0, 1}, 2, std::nullopt, "psd: short RLE row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The size of the row tells the decoder how many bytes to produce, so the "short" case fails
    // on a row of 2 when its input yields 1.
    std::vector<std::uint8_t> row(c.n);
    const Status status = psd::unpack_bits_row(c.in, row);
    // Stops the case on a mismatch, because the error text is read only from a failed status and
    // is null for cases that succeed.
    ASSERT_EQ(status.ok(), c.out.has_value());
    if (c.out) {
      EXPECT_EQ(row, *c.out);
    } else {
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST(Psd, FindResourceWalksBlocks) {
  const std::vector<std::uint8_t> icc = {1, 2, 3};
  // The five data bytes are followed by one pad byte that the size field does not count. A walk
  // that ignored it would look for the next signature one byte early.
  auto named = test::resource_block(1005, {'a', 'b', 'c'}, {9, 9, 9, 9, 9});
  auto target = test::resource_block(1039, {}, icc);
  std::vector<std::uint8_t> section = named;
  section.insert(section.end(), target.begin(), target.end());
  auto found = psd::find_resource(section);
  ASSERT_TRUE(found.has_value());
  // The profile has three bytes, so its block is padded as well; the returned range must leave the
  // pad byte out.
  EXPECT_EQ(std::vector<std::uint8_t>(found->begin(), found->end()), icc);

  std::vector<std::uint8_t> overrun = test::resource_block(1005, {}, {1, 2, 3, 4});
  // With no name the size field lies at bytes 8 to 11, so this makes it 0x400004. The walk has to
  // end there: the intact profile block appended next must not be found.
  overrun[9] = 0x40;  // data size far past the end
  overrun.insert(overrun.end(), target.begin(), target.end());
  EXPECT_FALSE(psd::find_resource(overrun).has_value());
  // The smallest block takes 12 bytes: signature, id, padded empty name and size. Eleven cannot
  // hold one.
  EXPECT_FALSE(psd::find_resource(std::vector<std::uint8_t>(11, 0)).has_value());
  std::vector<std::uint8_t> bad_sig = target;
  bad_sig[0] = 'X';
  EXPECT_FALSE(psd::find_resource(bad_sig).has_value());
}

}  // namespace
}  // namespace tvl::imaging
