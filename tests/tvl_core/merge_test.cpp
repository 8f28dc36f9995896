// merge: outcomes, in-place patches, rewrites and refusals.
#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

using testing::jpeg_with;
using testing::layout;
using L = std::vector<std::string>;

const std::vector<WriteField> kTitle{{"XMP-dc:Title", "Match day", false}};

std::string kind(const Refusable<MergeOutcome>& r) {
  if (!r) return std::string(code_text(r.refusal()));
  switch (r->value.index()) {
    case 0: return "unchanged";
    case 1: return "in-place";
    default: return "rewrite";
  }
}

Bytes padded_xmp(std::string_view inner, std::size_t padding) {
  return testing::xmp_segment(testing::simple_packet("", inner, padding));
}

Bytes ps_block(const std::vector<iim::IimRecord>& recs) {
  Bytes encoded = iim::encode_records(recs);
  auto d = iim::md5(encoded);
  return testing::app13_segment(
      iim::encode_resources({{0x0404, {}, encoded}, {0x0425, {}, Bytes(d.begin(), d.end())}}));
}

Bytes exif() { return testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})); }

TEST(Merge, Outcomes) {
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  Bytes ps = ps_block({cs, ver, testing::rec(2, 120, "old")});
  Bytes xmp_room = padded_xmp("\n", 3000);
  Bytes com = testing::segment(0xFE, "between");
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    std::string kind;
    L layout;  // of the result; empty for no check
  };
  const Case cases[] = {
      {"empty list, even for non-JPEG bytes", testing::to_bytes("nope"), {}, "unchanged", {}},
      {"tables right after SOI", testing::bare_jpeg(), kTitle, "rewrite", {"XMP", "PS", "DQT"}},
      {"APP0 and EXIF without XMP", jpeg_with({testing::jfif_segment(), exif()}), kTitle, "rewrite",
       {"APP0", "EXIF", "XMP", "PS", "DQT"}},
      {"XMP with room, no Photoshop", jpeg_with({testing::jfif_segment(), xmp_room}), kTitle, "in-place",
       {"APP0", "XMP", "PS", "DQT"}},
      {"XMP then Photoshop, adjacent", jpeg_with({xmp_room, ps}), kTitle, "in-place", {"XMP", "PS", "DQT"}},
      {"Photoshop then XMP, adjacent: XMP first", jpeg_with({ps, xmp_room}), kTitle, "in-place", {"XMP", "PS", "DQT"}},
      {"segment between, IPTC changes", jpeg_with({xmp_room, com, ps}), kTitle, "rewrite", {"XMP", "PS", "COM", "DQT"}},
      {"segment between, IPTC unchanged", jpeg_with({xmp_room, com, ps}), {{"XMP-iptcCore:Scene", "x", false}},
       "in-place", {"XMP", "COM", "PS", "DQT"}},
      {"XMP without room", jpeg_with({padded_xmp("\n", 0)}), kTitle, "rewrite", {"XMP", "PS", "DQT"}},
      {"nothing changes", jpeg_with({xmp_room}), {{"XMP-iptcCore:Scene", "", false}}, "unchanged", {}},
      {"no Photoshop block and only a cleared IPTC field", jpeg_with({xmp_room}), {{"XMP-dc:Title", "", false}},
       "unchanged", {}},
  };
  for (const Case& c : cases) {
    auto r = merge(c.jpeg, c.fields);
    EXPECT_EQ(kind(r), c.kind) << c.label;
    if (!r || c.layout.empty()) continue;
    Bytes out = testing::apply(c.jpeg, *r);
    EXPECT_EQ(layout(out), c.layout) << c.label;
    EXPECT_TRUE(testing::same_pixels(c.jpeg, out)) << c.label;
    if (auto* p = std::get_if<MergeOutcome::InPlace>(&r->value)) {
      ASSERT_EQ(p->patches.size(), 1u);
      EXPECT_EQ(out.size(), c.jpeg.size()) << c.label;
    }
    // The merge of its own output is a fixed point.
    auto again = merge(out, c.fields);
    EXPECT_TRUE(again && (kind(again) == "unchanged" || kind(again) == "in-place")) << c.label << " " << kind(again);
  }
}

TEST(Merge, InPlacePatchCoversExactlyTheXmpSegment) {
  Bytes xmp = padded_xmp("\n", 3000);
  Bytes jpeg = jpeg_with({testing::jfif_segment(), xmp});
  auto r = merge(jpeg, kTitle);
  ASSERT_EQ(kind(r), "in-place");
  const Patch& p = std::get<MergeOutcome::InPlace>(r->value).patches[0];
  EXPECT_EQ(p.offset, 2 + testing::jfif_segment().size());
  EXPECT_EQ(p.bytes.size(), xmp.size());
  Bytes out = testing::apply(jpeg, *r);
  std::string packet = testing::packet_of(out);
  // The slack sits right before the trailer.
  EXPECT_NE(packet.find("</x:xmpmeta>\n     "), std::string::npos);
  EXPECT_TRUE(packet.ends_with("  <?xpacket end=\"w\"?>"));
}

TEST(Merge, RewriteCarriesPaddingAndMovesPhotoshopNextToXmp) {
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  Bytes jpeg = jpeg_with({padded_xmp("\n", 0), testing::segment(0xFE, "c"), ps_block({cs, ver, testing::rec(2, 120, "x")})});
  auto r = merge(jpeg, kTitle);
  ASSERT_EQ(kind(r), "rewrite");
  Bytes out = testing::apply(jpeg, *r);
  EXPECT_EQ(layout(out), (L{"XMP", "PS", "COM", "DQT"}));
  std::string packet = testing::packet_of(out);
  std::size_t close = packet.find("</x:xmpmeta>\n");
  EXPECT_EQ(packet.size() - (close + 13), 4096u + std::string("<?xpacket end=\"w\"?>").size());
  // The next edit fits in place.
  EXPECT_EQ(kind(merge(out, std::vector<WriteField>{{"XMP-photoshop:City", "Oslo", false}})), "in-place");
}

TEST(Merge, HeadAndWholeFileGiveTheSamePatch) {
  Bytes jpeg = jpeg_with({testing::jfif_segment(), padded_xmp("\n", 3000)});
  // Grow the scan data past 256 KiB by repeating a restart-free filler before EOI.
  Bytes big = jpeg;
  big.insert(big.end() - 2, 300000, 0x00);
  for (std::size_t head_len : {std::size_t{262144}}) {
    Bytes head(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(head_len));
    auto a = merge(head, kTitle);
    auto b = merge(big, kTitle);
    ASSERT_EQ(kind(a), "in-place");
    ASSERT_EQ(kind(b), "in-place");
    EXPECT_EQ(std::get<MergeOutcome::InPlace>(a->value).patches, std::get<MergeOutcome::InPlace>(b->value).patches);
  }
  // A head that ends inside the metadata asks for the whole file.
  Bytes cut(big.begin(), big.begin() + 100);
  EXPECT_EQ(kind(merge(cut, kTitle)), "walk-error");
}

TEST(Merge, CarriedDate) {
  Bytes xmp = padded_xmp("\n", 3000);
  auto r = merge(jpeg_with({exif(), xmp}), kTitle);
  ASSERT_TRUE(r);
  std::string packet = testing::packet_of(testing::apply(jpeg_with({exif(), xmp}), *r));
  EXPECT_NE(packet.find("<photoshop:DateCreated>2023-07-15</photoshop:DateCreated>"), std::string::npos);

  Bytes dated = testing::xmp_segment(testing::simple_packet(" xmlns:x2='urn:x'", "<x2:DateCreated>1</x2:DateCreated>", 3000));
  auto kept = merge(jpeg_with({exif(), dated}), kTitle);
  ASSERT_TRUE(kept);
  EXPECT_EQ(testing::packet_of(testing::apply(jpeg_with({exif(), dated}), *kept)).find("photoshop:DateCreated"),
            std::string::npos);
  // A date already in the IPTC block also counts, and so does an unreadable block.
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  EXPECT_TRUE(iim_has_date(ByteView(iim::encode_resources({{0x0404, {}, iim::encode_records({cs, ver, testing::rec(2, 55, "20200101")})}}))));
  EXPECT_TRUE(iim_has_date(ByteView(testing::to_bytes("Photoshop 3.0 broken"))));
  EXPECT_FALSE(iim_has_date(std::nullopt));
}

TEST(Merge, Refusals) {
  Bytes xmp = padded_xmp("\n", 10);
  Bytes ext = testing::segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(40, 'x'));
  Bytes ps = testing::app13_segment(iim::encode_resources({}));
  Bytes bad_ps = testing::app13_segment(testing::to_bytes(std::string("Photoshop 3.0\0", 14) + "8BIX123456789012"));
  Bytes cut = testing::plain_jpeg();
  cut.resize(testing::jfif_segment().size() + 2 + 2);
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    const char* code;
  };
  const Case cases[] = {
      {"not a JPEG", testing::to_bytes("GIF89a"), kTitle, "not-jpeg"},
      {"too short", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0}, kTitle, "walk-error"},
      {"metadata reaches the end", cut, kTitle, "walk-error"},
      {"second XMP before an extended one", jpeg_with({xmp, xmp, ext}), kTitle, "multiple-xmp"},
      {"extended XMP", jpeg_with({ext, xmp}), kTitle, "extended-xmp"},
      {"second Photoshop block", jpeg_with({ps, ps}), kTitle, "multiple-app13"},
      {"packet not UTF-8", jpeg_with({testing::xmp_segment(testing::simple_packet("", "\xE2\x82"))}), kTitle, "xmp-not-utf8"},
      {"packet refusal wins over IIM refusal", jpeg_with({testing::xmp_segment("<rdf:RDF>"), bad_ps}), kTitle,
       "xmp-structure"},
      {"IIM refusal", jpeg_with({xmp, bad_ps}), kTitle, "psir-parse"},
      {"value not UTF-8", testing::plain_jpeg(), {{"XMP-dc:Title", "\xC0\xAF", false}}, "field-not-utf8"},
  };
  for (const Case& c : cases) EXPECT_EQ(kind(merge(c.jpeg, c.fields)), c.code) << c.label;
}

TEST(Merge, PacketTooBigWithRewritePadding) {
  // A packet that fits a segment alone but not with the 4096 bytes of padding.
  std::string tag = "XMP-xmpMM:PreservedFileName";
  auto base = new_packet(std::vector<WriteField>{{tag, "x", false}});
  std::size_t fixed = (**base).size() - 1;
  std::size_t limit = 65533 - 29 - 4096;  // largest unpadded packet of a rewrite
  auto at = [&](std::size_t size) {
    return merge(testing::plain_jpeg(), std::vector<WriteField>{{tag, std::string(size - fixed, 'v'), false}});
  };
  EXPECT_EQ(kind(at(limit)), "rewrite");
  EXPECT_EQ(kind(at(limit + 1)), "packet-too-big");
}

}  // namespace
}  // namespace tvl_core::merge
