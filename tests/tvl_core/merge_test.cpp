// merge: outcomes, in-place patches, rewrites and refusals.
#include "tvl_core/merge.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tvl_core::merge {
namespace {

using testing::jpeg_with;
using testing::layout;
using L = std::vector<std::string>;

// The title has a home in both XMP and IIM, so on a file without it this edit touches both blocks.
const std::vector<WriteField> kTitle{{"XMP-dc:Title", "Match day", false}};

// Reduces a result to one word, so that the tables can compare outcomes and refusal codes alike.
// The numbers follow the order of the alternatives in the variant; reordering them there would
// silently swap the names here.
std::string kind(const Refusable<MergeOutcome>& r) {
  if (!r) return std::string(code_text(r.refusal()));
  switch (r->value.index()) {
    case 0:
      return "unchanged";
    case 1:
      return "in-place";
    default:
      return "rewrite";
  }
}

// The padding is the white space inside the packet that an edit can use up without changing the
// length of the file.
Bytes padded_xmp(std::string_view inner, std::size_t padding) {
  return testing::xmp_segment(testing::simple_packet("", inner, padding));
}

// Stores a digest that matches the records, so a stale digest is never the reason for a change in
// these tests.
Bytes ps_block(const std::vector<iim::IimRecord>& recs) {
  Bytes encoded = iim::encode_records(recs);
  auto d = iim::md5(encoded);
  return testing::app13_segment(
      iim::encode_resources({{0x0404, {}, encoded}, {0x0425, {}, Bytes(d.begin(), d.end())}}));
}

Bytes exif() { return testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})); }

// Each row checks the outcome, the resulting segment order, that the image is untouched, and that
// a second merge settles.
TEST(Merge, Outcomes) {
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  Bytes ps = ps_block({cs, ver, testing::rec(2, 120, "old")});
  // 3000 bytes are enough for the new title and for a whole new Photoshop segment, which takes its
  // space from the same padding.
  Bytes xmp_room = padded_xmp("\n", 3000);
  Bytes com = testing::segment(0xFE, "between");
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    std::string kind;
    L layout;  // of the result; empty for no check
  };
  // Photoshop data that changes has to end up right behind the XMP. With both segments adjacent,
  // one patch can cover them in either order. A comment in between forces a rewrite, unless the
  // IIM data stays as it is and only the XMP needs patching. The empty field list is answered
  // before the bytes are looked at, so even "nope" is unchanged.
  const Case cases[] = {
      {"empty list, even for non-JPEG bytes", testing::to_bytes("nope"), {}, "unchanged", {}},
      {"tables right after SOI", testing::bare_jpeg(), kTitle, "rewrite", {"XMP", "PS", "DQT"}},
      {"APP0 and EXIF without XMP",
       jpeg_with({testing::jfif_segment(), exif()}),
       kTitle,
       "rewrite",
       {"APP0", "EXIF", "XMP", "PS", "DQT"}},
      {"XMP with room, no Photoshop",
       jpeg_with({testing::jfif_segment(), xmp_room}),
       kTitle,
       "in-place",
       {"APP0", "XMP", "PS", "DQT"}},
      {"XMP then Photoshop, adjacent", jpeg_with({xmp_room, ps}), kTitle, "in-place", {"XMP", "PS", "DQT"}},
      {"Photoshop then XMP, adjacent: XMP first", jpeg_with({ps, xmp_room}), kTitle, "in-place", {"XMP", "PS", "DQT"}},
      {"segment between, IPTC changes", jpeg_with({xmp_room, com, ps}), kTitle, "rewrite", {"XMP", "PS", "COM", "DQT"}},
      {"segment between, IPTC unchanged",
       jpeg_with({xmp_room, com, ps}),
       {{"XMP-iptcCore:Scene", "x", false}},
       "in-place",
       {"XMP", "COM", "PS", "DQT"}},
      {"XMP without room", jpeg_with({padded_xmp("\n", 0)}), kTitle, "rewrite", {"XMP", "PS", "DQT"}},
      {"nothing changes", jpeg_with({xmp_room}), {{"XMP-iptcCore:Scene", "", false}}, "unchanged", {}},
      {"no Photoshop block and only a cleared IPTC field",
       jpeg_with({xmp_room}),
       {{"XMP-dc:Title", "", false}},
       "unchanged",
       {}},
  };
  for (const Case& c : cases) {
    auto r = merge(c.jpeg, c.fields);
    EXPECT_EQ(kind(r), c.kind) << c.label;
    // Refusals and rows without an expected layout have no output to inspect.
    if (!r || c.layout.empty()) continue;
    Bytes out = testing::apply(c.jpeg, *r);
    EXPECT_EQ(layout(out), c.layout) << c.label;
    EXPECT_TRUE(testing::same_pixels(c.jpeg, out)) << c.label;
    if (auto* p = std::get_if<MergeOutcome::InPlace>(&r->value)) {
      ASSERT_EQ(p->patches.size(), 1u);
      // An in-place result replaces bytes one for one, so the file keeps its length even when a
      // Photoshop segment was added.
      EXPECT_EQ(out.size(), c.jpeg.size()) << c.label;
    }
    // The merge of its own output is a fixed point.
    auto again = merge(out, c.fields);
    // In-place is allowed here as well as unchanged; a rewrite is not, since then each save could
    // make the file grow or move again.
    EXPECT_TRUE(again && (kind(again) == "unchanged" || kind(again) == "in-place")) << c.label << " " << kind(again);
  }
}

// The patch has to start and end where the old XMP segment did, although its bytes now hold a
// shorter padding and a Photoshop segment as well.
TEST(Merge, InPlacePatchCoversExactlyTheXmpSegment) {
  Bytes xmp = padded_xmp("\n", 3000);
  Bytes jpeg = jpeg_with({testing::jfif_segment(), xmp});
  auto r = merge(jpeg, kTitle);
  ASSERT_EQ(kind(r), "in-place");
  const Patch& p = std::get<MergeOutcome::InPlace>(r->value).patches[0];
  // SOI takes the first two bytes and the JFIF segment follows it.
  EXPECT_EQ(p.offset, 2 + testing::jfif_segment().size());
  EXPECT_EQ(p.bytes.size(), xmp.size());
  Bytes out = testing::apply(jpeg, *r);
  std::string packet = testing::packet_of(out);
  // The slack sits right before the trailer.
  EXPECT_NE(packet.find("</x:xmpmeta>\n     "), std::string::npos);
  EXPECT_TRUE(packet.ends_with("  <?xpacket end=\"w\"?>"));
}

// With no padding to use, the whole file is written anew. That is the moment to add room for later
// edits and to put the Photoshop block beside the packet.
TEST(Merge, RewriteCarriesPaddingAndMovesPhotoshopNextToXmp) {
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  Bytes jpeg =
      jpeg_with({padded_xmp("\n", 0), testing::segment(0xFE, "c"), ps_block({cs, ver, testing::rec(2, 120, "x")})});
  auto r = merge(jpeg, kTitle);
  ASSERT_EQ(kind(r), "rewrite");
  Bytes out = testing::apply(jpeg, *r);
  EXPECT_EQ(layout(out), (L{"XMP", "PS", "COM", "DQT"}));
  std::string packet = testing::packet_of(out);
  std::size_t close = packet.find("</x:xmpmeta>\n");
  // 13 is the length of the closing tag with its line break. What remains is the 4096 bytes of new
  // padding and the trailer, counted exactly.
  EXPECT_EQ(packet.size() - (close + 13), 4096u + std::string("<?xpacket end=\"w\"?>").size());
  // The next edit fits in place.
  EXPECT_EQ(kind(merge(out, std::vector<WriteField>{{"XMP-photoshop:City", "Oslo", false}})), "in-place");
}

// A caller may pass only the start of a large file, as long as all metadata lies within it. The
// patch must then equal the one from the full file, in offset and in bytes.
TEST(Merge, HeadAndWholeFileGiveTheSamePatch) {
  Bytes jpeg = jpeg_with({testing::jfif_segment(), padded_xmp("\n", 3000)});
  // Grow the scan data past 256 KiB by repeating a restart-free filler before EOI.
  Bytes big = jpeg;
  // Zero bytes cannot form a marker, so the scan data grows without adding segments.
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
  // 100 bytes end before the metadata does. The walk has to say so, because a merge on partial
  // data could miss an existing packet.
  EXPECT_EQ(kind(merge(cut, kTitle)), "walk-error");
}

// The date from EXIF is added to an edit only if neither the XMP nor the IIM data has one yet.
TEST(Merge, CarriedDate) {
  Bytes xmp = padded_xmp("\n", 3000);
  auto r = merge(jpeg_with({exif(), xmp}), kTitle);
  ASSERT_TRUE(r);
  std::string packet = testing::packet_of(testing::apply(jpeg_with({exif(), xmp}), *r));
  // EXIF writes the date with colons; in the packet it appears with dashes.
  EXPECT_NE(packet.find("<photoshop:DateCreated>2023-07-15</photoshop:DateCreated>"), std::string::npos);

  // The prefix x2 is bound to a foreign namespace, yet its DateCreated still prevents the carry:
  // for this check the local name is enough.
  Bytes dated =
      testing::xmp_segment(testing::simple_packet(" xmlns:x2='urn:x'", "<x2:DateCreated>1</x2:DateCreated>", 3000));
  auto kept = merge(jpeg_with({exif(), dated}), kTitle);
  ASSERT_TRUE(kept);
  EXPECT_EQ(testing::packet_of(testing::apply(jpeg_with({exif(), dated}), *kept)).find("photoshop:DateCreated"),
            std::string::npos);
  // A date already in the IPTC block also counts, and so does an unreadable block.
  const iim::IimRecord cs = testing::rec(1, 90, "\x1B%G"), ver{2, 0, Bytes{0, 4}};
  EXPECT_TRUE(iim_has_date(ByteView(
      iim::encode_resources({{0x0404, {}, iim::encode_records({cs, ver, testing::rec(2, 55, "20200101")})}}))));
  // A block that cannot be read might hold a date, so it is treated as if it did and nothing is
  // carried over it.
  EXPECT_TRUE(iim_has_date(ByteView(testing::to_bytes("Photoshop 3.0 broken"))));
  EXPECT_FALSE(iim_has_date(std::nullopt));
}

// Besides the codes themselves, the rows fix which refusal wins when a file has more than one
// problem: the second XMP comes before the extended one, and the packet comes before the IIM
// block.
TEST(Merge, Refusals) {
  Bytes xmp = padded_xmp("\n", 10);
  // The identifier is 34 characters and a NUL. The explicit length of 35 keeps the NUL in the
  // string.
  Bytes ext = testing::segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(40, 'x'));
  // An empty resource block is valid in itself, so only having two of them can cause the refusal.
  Bytes ps = testing::app13_segment(iim::encode_resources({}));
  // The header is right but the signature reads "8BIX", so the failure comes from the resources
  // and not from the header check.
  Bytes bad_ps = testing::app13_segment(testing::to_bytes(std::string("Photoshop 3.0\0", 14) + "8BIX123456789012"));
  Bytes cut = testing::plain_jpeg();
  // Keeps SOI, the length of one JFIF segment and two more bytes, so the data stops before any
  // scan is reached.
  cut.resize(testing::jfif_segment().size() + 2 + 2);
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    const char* code;
  };
  // The two text rows fail for different reasons: E2 82 is a three-byte character without its last
  // byte, while C0 AF is an overlong form that UTF-8 forbids.
  const Case cases[] = {
      {"not a JPEG", testing::to_bytes("GIF89a"), kTitle, "not-jpeg"},
      {"too short", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0}, kTitle, "walk-error"},
      {"metadata reaches the end", cut, kTitle, "walk-error"},
      {"second XMP before an extended one", jpeg_with({xmp, xmp, ext}), kTitle, "multiple-xmp"},
      {"extended XMP", jpeg_with({ext, xmp}), kTitle, "extended-xmp"},
      {"second Photoshop block", jpeg_with({ps, ps}), kTitle, "multiple-app13"},
      {"packet not UTF-8", jpeg_with({testing::xmp_segment(testing::simple_packet("", "\xE2\x82"))}), kTitle,
       "xmp-not-utf8"},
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
  // The sample value is one byte long, so taking 1 off leaves the size of everything around the
  // value.
  std::size_t fixed = (**base).size() - 1;
  // A segment length is at most 65535 and counts its own two bytes, leaving 65533. The XMP
  // identifier with its NUL takes 29 and the padding 4096, so the largest packet is 61408 bytes.
  std::size_t limit = 65533 - 29 - 4096;  // largest unpadded packet of a rewrite
  // Fills the value so that the packet, before padding, has exactly the requested size; the two
  // checks below then sit on either side of the limit.
  auto at = [&](std::size_t size) {
    return merge(testing::plain_jpeg(), std::vector<WriteField>{{tag, std::string(size - fixed, 'v'), false}});
  };
  EXPECT_EQ(kind(at(limit)), "rewrite");
  EXPECT_EQ(kind(at(limit + 1)), "packet-too-big");
}

}  // namespace
}  // namespace tvl_core::merge

namespace tvl_core::merge {
namespace {

// plain_jpeg() with `segment` placed right after its frame header (SOF0), as
// some cameras and editors leave their packet.
Bytes after_frame_header(const Bytes& segment) {
  Bytes j = testing::plain_jpeg();
  // Skips SOI. Each step then adds the two marker bytes and the big-endian length, which includes
  // itself: a length field of 00 10 moves on by 18. The walk relies on the file having an SOF0
  // header.
  std::size_t i = 2;
  while (j[i + 1] != 0xC0) i += 2 + ((std::size_t{j[i + 2]} << 8) | j[i + 3]);
  const std::size_t end = i + 2 + ((std::size_t{j[i + 2]} << 8) | j[i + 3]);
  j.insert(j.begin() + static_cast<std::ptrdiff_t>(end), segment.begin(), segment.end());
  return j;
}

// Searches the raw bytes of the whole file instead of walking the segments, so a packet left
// behind in an unexpected place is counted too.
std::size_t packets_in(const Bytes& jpeg) {
  const std::string s = testing::to_string(jpeg);
  const std::string id(stamp::kXmpIdentifier);
  std::size_t n = 0;
  for (auto at = s.find(id); at != std::string::npos; at = s.find(id, at + 1)) ++n;
  return n;
}

// A packet behind the frame header must be found and edited, not joined by a second one. The
// rating shows that the old content survives, the title that the edit reached it, in place as well
// as in a rewrite.
TEST(Merge, LatePacketAfterTheFrameHeaderIsTheOneEdited) {
  const std::string rated = "<xmp:Rating>3</xmp:Rating>\n";
  struct Case {
    const char* label;
    std::size_t padding;
    std::string kind;
  } cases[] = {{"room for the edit", 3000, "in-place"}, {"no room", 0, "rewrite"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes jpeg = after_frame_header(
        testing::xmp_segment(testing::simple_packet(" xmlns:xmp='http://ns.adobe.com/xap/1.0/'", rated, c.padding)));
    auto r = merge(jpeg, kTitle);
    ASSERT_EQ(kind(r), c.kind);
    const Bytes out = testing::apply(jpeg, *r);
    EXPECT_EQ(packets_in(out), 1u);
    const std::string s = testing::to_string(out);
    EXPECT_NE(s.find("<xmp:Rating>3</xmp:Rating>"), std::string::npos);
    EXPECT_NE(s.find("Match day"), std::string::npos);
    EXPECT_TRUE(testing::same_pixels(jpeg, out));
  }
  // stamp edits that packet too instead of adding a second one.
  const Bytes late = after_frame_header(
      testing::xmp_segment(testing::simple_packet(" xmlns:xmp='http://ns.adobe.com/xap/1.0/'", rated, 0)));
  // The separate stamp path is held to the same rule, on the variant without room.
  auto stamped = stamp::stamp(late, kTitle);
  ASSERT_TRUE(stamped.ok());
  EXPECT_EQ(packets_in(*stamped), 1u);
}

// merge_head returns only the new start of the file and the position from which the old bytes
// follow, so the caller need not copy the image data.
TEST(Merge, HeadOnlyRewriteLeavesTheImageDataToTheCaller) {
  const Bytes jpeg = jpeg_with({testing::jfif_segment(), exif()});
  auto whole = merge(jpeg, kTitle);
  ASSERT_EQ(kind(whole), "rewrite");
  for (std::size_t align : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(align);
    auto head = merge_head(jpeg, kTitle, align);
    ASSERT_EQ(kind(head), "rewrite");
    const auto& rw = std::get<MergeOutcome::Rewrite>(head->value);
    // The image data starts at the scan: the head ends there.
    ASSERT_LT(rw.tail_from, jpeg.size());
    // FF DA is the SOS marker. The tail includes it, so the head must not contain it as well.
    EXPECT_EQ(jpeg[rw.tail_from], 0xFF);
    EXPECT_EQ(jpeg[rw.tail_from + 1], 0xDA);
    Bytes file = rw.bytes;
    file.insert(file.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(rw.tail_from), jpeg.end());
    // Without alignment, head plus old tail has to equal the ordinary rewrite byte for byte.
    if (align == 0) {
      EXPECT_EQ(file, std::get<MergeOutcome::Rewrite>(whole->value).bytes);
    } else {
      // Grown by whole blocks, so the blocks can be inserted at the front.
      EXPECT_EQ((rw.bytes.size() - rw.tail_from) % align, 0u);
      EXPECT_TRUE(testing::same_pixels(jpeg, file));
      // The extra bytes added for the alignment must not look like a pending change to the next
      // merge.
      EXPECT_EQ(kind(merge(file, kTitle)), "unchanged");
    }
  }
}

// Writing values that are already stored has to be recognized in both blocks, including the
// keywords, which are split into separate items when stored.
TEST(Merge, TheSameValuesAgainAreNoChange) {
  const std::vector<WriteField> fields{{"XMP-dc:Description", "Final whistle", false},
                                       {"XMP-dc:Subject", "team, match", true},
                                       {"XMP-photoshop:City", "Oslo", false}};
  // The first merge starts from a file without these fields and provides the stored state for the
  // checks below.
  Bytes once = testing::apply(testing::plain_jpeg(), *merge(testing::plain_jpeg(), fields));
  EXPECT_EQ(kind(merge(once, fields)), "unchanged");
  // A changed value, a value removed, or a new one is a change.
  for (const auto& f : std::vector<WriteField>{{"XMP-photoshop:City", "Bergen", false},
                                               {"XMP-photoshop:City", "", false},
                                               {"XMP-dc:Title", "New", false}}) {
    SCOPED_TRACE(f.tag + "=" + f.value);
    // Each single edit is merged into the same stored file, so one change cannot hide another. An
    // empty value counts as a removal, not as a field to ignore.
    EXPECT_NE(kind(merge(once, std::vector<WriteField>{f})), "unchanged");
  }
}

}  // namespace
}  // namespace tvl_core::merge
