// stamp: segment placement, the packet template and edit, the IPTC block and
// every refusal.
#include "tvl_core/stamp.h"

#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/iim.h"

namespace tvl_core::stamp {
namespace {

using testing::jpeg_with;
using testing::layout;
using testing::segment;
using testing::to_bytes;
using L = std::vector<std::string>;

// Dublin Core title has a home in both XMP and IPTC, so stamping it yields an XMP segment and a
// Photoshop one. The scene tag below has no IPTC home and yields XMP alone.
const std::vector<WriteField> kTitle{{"XMP-dc:Title", "Match day", false}};
const std::vector<WriteField> kNoIptc{{"XMP-iptcCore:Scene", "012345", false}};

// Little-endian EXIF whose one tag is the ASCII original date and time. CarriedDate relies on this
// exact value: its day, 2023-07-15, must reappear in the stamped metadata.
Bytes exif() { return testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})); }
// The explicit size keeps the bytes after the embedded NUL. A plain literal would end at
// ICC_PROFILE, 11 characters in.
Bytes app2() { return segment(0xE2, std::string("ICC_PROFILE\0\1\1fakeprofile", 26)); }
Bytes com() { return segment(0xFE, "a comment"); }
// Folds a result into one string, "ok" or the refusal code, so a table row can compare either
// outcome and a failed assertion prints the reason.
std::string refusal_text(const Refusable<Bytes>& r) { return r ? "ok" : std::string(code_text(r.refusal())); }

// Pins where new segments land: behind the last leading APP0 or EXIF segment, or in place of an
// existing XMP segment, with the Photoshop segment directly after the XMP one.
TEST(Stamp, SegmentPlacement) {
  Bytes old_xmp = testing::xmp_segment(testing::simple_packet("", "\n"));
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    L expected;
  };
  // The second and third rows differ in the order of APP2 and EXIF. With EXIF last, XMP comes
  // after both; with APP2 last, XMP goes between them, so APP2 does not push the insertion point
  // back.
  const Case cases[] = {
      {"tables right after SOI", testing::bare_jpeg(), kTitle, {"XMP", "PS", "DQT"}},
      {"APP0 APP2 EXIF",
       jpeg_with({testing::jfif_segment(), app2(), exif()}),
       kTitle,
       {"APP0", "APP2", "EXIF", "XMP", "PS", "DQT"}},
      {"APP0 EXIF APP2",
       jpeg_with({testing::jfif_segment(), exif(), app2()}),
       kTitle,
       {"APP0", "EXIF", "XMP", "PS", "APP2", "DQT"}},
      {"comment does not move the insertion point",
       jpeg_with({testing::jfif_segment(), com()}),
       kTitle,
       {"APP0", "XMP", "PS", "COM", "DQT"}},
      {"existing XMP replaced where it stands",
       jpeg_with({exif(), old_xmp, app2()}),
       kTitle,
       {"EXIF", "XMP", "PS", "APP2", "DQT"}},
      {"APP1 after the XMP does not move the insertion point",
       jpeg_with({old_xmp, exif()}),
       kTitle,
       {"XMP", "PS", "EXIF", "DQT"}},
      {"no IPTC home: no APP13", testing::plain_jpeg(), kNoIptc, {"APP0", "XMP", "DQT"}},
      {"blank IPTC values: no APP13", testing::plain_jpeg(), {{"XMP-dc:Title", "", false}}, {"APP0", "XMP", "DQT"}},
  };
  for (const Case& c : cases) {
    auto r = stamp(c.jpeg, c.fields);
    // An ASSERT is needed here because the checks below dereference the result.
    ASSERT_TRUE(r) << c.label << ": " << refusal_text(r);
    EXPECT_EQ(layout(*r), c.expected) << c.label;
    EXPECT_TRUE(testing::same_pixels(c.jpeg, *r)) << c.label;
    // Everything from the tables on is the input's.
    Bytes bare = testing::bare_jpeg();
    // The output has grown by an unknown amount, so the comparison is anchored at its end: the
    // last bare.size() - 2 bytes must equal the bare image without its two SOI bytes.
    EXPECT_TRUE(std::equal(bare.begin() + 2, bare.end(), r->end() - static_cast<std::ptrdiff_t>(bare.size() - 2)))
        << c.label;
  }
}

// Compares the packet byte for byte, including the namespace order, the indentation and the 2048
// spaces of padding. The plain image carries no EXIF, so no date joins the two fields, and
// build_packet must give the same text as a full stamp.
TEST(Stamp, NewPacketFollowsTheTemplate) {
  auto r = stamp(testing::plain_jpeg(),
                 std::vector<WriteField>{{"XMP-dc:Title", "T", false}, {"XMP-photoshop:City", "Oslo", false}});
  ASSERT_TRUE(r);
  std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnsvale Veverur\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">\n"
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>\n"
      "   <photoshop:City>Oslo</photoshop:City>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n" +
      std::string(2048, ' ') + "\n<?xpacket end=\"w\"?>";
  EXPECT_EQ(testing::packet_of(*r), expected);
  EXPECT_EQ(build_packet(std::vector<WriteField>{{"XMP-dc:Title", "T", false}, {"XMP-photoshop:City", "Oslo", false}}),
            expected);
}

// Each row gives a packet and the fields to add, then either the complete edited packet or a
// refusal code. Input and expectation both come from simple_packet, so they differ just in the
// start tag's attributes and the inner text.
TEST(EditPacket, Shapes) {
  std::vector<WriteField> city{{"XMP-photoshop:City", "Oslo", false}};
  // Begins with a space because simple_packet glues attributes straight onto the start tag.
  const std::string ps = " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"";
  struct Case {
    const char* label;
    std::string packet;
    std::vector<WriteField> fields;
    std::string result_or_code;  // expected inner text between start tag and close, or a code
  };
  // The conflict rows show how wide the check is. An existing Iptc4xmpCore:CountryCode blocks
  // photoshop:Country, so neither a different prefix nor a longer name avoids it. A declaration of
  // the right namespace in single quotes is refused as a mismatch too, just like a wrong URI.
  const Case cases[] = {
      {"open description: new first, old content after",
       testing::simple_packet(ps, "\n<photoshop:State>X</photoshop:State>\n"), city,
       testing::simple_packet(ps,
                              "\n   <photoshop:City>Oslo</photoshop:City>\n\n<photoshop:State>X</photoshop:State>\n")},
      {"namespace added on the start tag", testing::simple_packet("", ""), city,
       testing::simple_packet(ps, "\n   <photoshop:City>Oslo</photoshop:City>\n")},
      {"quoted '>' inside an attribute", testing::simple_packet(" a=\"x>y\"", ""), city,
       testing::simple_packet(" a=\"x>y\"" + ps, "\n   <photoshop:City>Oslo</photoshop:City>\n")},
      {"conflict", testing::simple_packet(ps, "<photoshop:City>A</photoshop:City>"), city, "xmp-conflict"},
      {"conflict by prefix of a longer name",
       testing::simple_packet("", "<Iptc4xmpCore:CountryCode>NO</Iptc4xmpCore:CountryCode>"),
       {{"XMP-photoshop:Country", "Norway", false}},
       "xmp-conflict"},
      {"conflict with an attribute", testing::simple_packet(" dc:title=\"x\"", ""), kTitle, "xmp-conflict"},
      {"single-quoted declaration", testing::simple_packet(" xmlns:dc='http://purl.org/dc/elements/1.1/'", ""), kTitle,
       "xmp-ns-mismatch"},
      {"prefix bound elsewhere", testing::simple_packet(" xmlns:dc=\"http://example.com/\"", ""), kTitle,
       "xmp-ns-mismatch"},
      {"no description", "<x:xmpmeta><rdf:RDF></rdf:RDF></x:xmpmeta>", kTitle, "xmp-structure"},
      {"two descriptions", testing::simple_packet("", "") + "<rdf:Description/>", kTitle, "xmp-multiple-descriptions"},
      {"extended XMP", testing::simple_packet(" xmpNote:HasExtendedXMP=\"ABC\"", ""), kTitle, "extended-xmp"},
      {"unterminated start tag", "<rdf:RDF><rdf:Description a=\"", kTitle, "xmp-structure"},
      {"unmapped tag", testing::simple_packet("", ""), {{"XMP-dc:Nope", "x", false}}, "unmapped-tag"},
  };
  for (const Case& c : cases) {
    auto r = edit_packet(c.packet, c.fields);
    EXPECT_EQ(r ? *r : std::string(code_text(r.refusal())), c.result_or_code) << c.label;
  }
  // An empty element description gets an opening tag, the elements and a close tag.
  std::string empty = "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about=''/></rdf:RDF></x:xmpmeta>";
  // The slash of the empty element has to go: the namespace is added after the existing
  // attributes, the tag is opened with a plain '>', and a closing tag follows the new element.
  EXPECT_EQ(*edit_packet(empty, city),
            "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about=''" + ps +
                ">\n   <photoshop:City>Oslo</photoshop:City>\n  </rdf:Description></rdf:RDF></x:xmpmeta>");
}

// A segment length field holds at most 65535 and counts its own 2 bytes. Less the 29-byte XMP
// identifier, that leaves 65504 bytes for the packet, so 65505 must be refused.
TEST(Stamp, PacketSizeLimit) {
  const std::string tag = "XMP-xmpMM:PreservedFileName";
  // Measures the packet with an empty value. Since 'n' takes one byte and needs no escaping, a
  // value of total - base characters gives a packet of exactly total bytes. The total must not be
  // below base, as the subtraction is unsigned.
  std::size_t base = build_packet(std::vector<WriteField>{{tag, "", false}})->size();
  auto fields_of = [&](std::size_t total) {
    return std::vector<WriteField>{{tag, std::string(total - base, 'n'), false}};
  };
  auto fits = stamp(testing::plain_jpeg(), fields_of(65504));
  ASSERT_TRUE(fits) << refusal_text(fits);
  EXPECT_EQ(testing::packet_of(*fits).size(), 65504u);
  EXPECT_EQ(refusal_text(stamp(testing::plain_jpeg(), fields_of(65505))), "packet-too-big");
}

// The largest payload is 65533 bytes, because the length field adds 2. One byte more, or no
// payload, must leave the buffer untouched, which is why the same buffer serves three calls.
TEST(Stamp, SegmentWriters) {
  Bytes out;
  write_app13_segment(out, Bytes(65534, 0));
  EXPECT_TRUE(out.empty());
  write_app13_segment(out, std::nullopt);
  EXPECT_TRUE(out.empty());
  write_app13_segment(out, Bytes(65533, 0));
  // 65537 is 2 marker bytes, 2 length bytes and 65533 of payload. The length field then reads
  // 0xFFFF.
  ASSERT_EQ(out.size(), 65537u);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFF);
  Bytes xmp;
  write_xmp_segment(xmp, "abc");
  EXPECT_EQ(xmp.size(), 4u + 29u + 3u);
  // The length covers itself, the identifier and the text, 2 + 29 + 3 = 34, but not the two marker
  // bytes.
  EXPECT_EQ((xmp[2] << 8) | xmp[3], 3 + 31);
}

// Each row must give one particular code, so the inputs with two faults also fix the order of the
// checks.
TEST(Stamp, Refusals) {
  Bytes ps_empty = testing::app13_segment(to_bytes(std::string_view("Photoshop 3.0\0", 14)));
  Bytes other_app13 = testing::app13_segment(to_bytes("Adobe_CM whatever"));
  Bytes xmp = testing::xmp_segment(testing::simple_packet("", ""));
  Bytes cut_short = testing::plain_jpeg();
  // Keeps SOI, the APP0 segment and 3 more bytes, one too few for the 4-byte header of a next
  // segment.
  cut_short.resize(testing::jfif_segment().size() + 2 + 3);  // segments end 3 bytes before the end
  // A length of 1 is impossible because the field counts its own two bytes.
  Bytes bad_length = jpeg_with({Bytes{0xFF, 0xE1, 0x00, 0x01}});
  Bytes past_end = jpeg_with({Bytes{0xFF, 0xE1, 0xFF, 0xF0}});
  Bytes not_marker = jpeg_with({Bytes{0x00, 0xE1, 0x00, 0x04, 1, 2}});
  // The Photoshop block comes first and the broken segment second. Expecting existing-app13 shows
  // that the walk refuses at the block and does not go on to the bad length.
  Bytes malformed_after_ps = jpeg_with({ps_empty, Bytes{0xFF, 0xE1, 0x00, 0x01}});
  // 0xC3 opens a two-byte UTF-8 sequence, and the parenthesis after it is no continuation byte.
  Bytes bad_utf8 = jpeg_with({testing::xmp_segment(testing::simple_packet("", "\xC3("))});
  struct Case {
    const char* label;
    Bytes jpeg;
    std::vector<WriteField> fields;
    const char* code;
  };
  // The first row has bad bytes as well as no fields, so the field check must run first. The
  // five-byte row starts like a JPEG but ends inside the length field, which makes it a walk error
  // and not a non-JPEG.
  const Case cases[] = {
      {"empty fields before the bytes", Bytes{1, 2}, {}, "empty-fields"},
      {"too short", Bytes{0xFF, 0xD8, 0xFF}, kTitle, "not-jpeg"},
      {"not a JPEG", to_bytes("GIF89a........"), kTitle, "not-jpeg"},
      {"five bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, kTitle, "walk-error"},
      {"segments end near the end", cut_short, kTitle, "walk-error"},
      {"length below 2", bad_length, kTitle, "walk-error"},
      {"segment past the end", past_end, kTitle, "walk-error"},
      {"boundary not 0xFF", not_marker, kTitle, "walk-error"},
      {"Photoshop block without IPTC", jpeg_with({ps_empty}), kTitle, "existing-app13"},
      {"malformed segment after the Photoshop block", malformed_after_ps, kTitle, "existing-app13"},
      {"second XMP", jpeg_with({xmp, xmp}), kTitle, "multiple-xmp"},
      {"unmapped tag", testing::plain_jpeg(), {{"XMP-dc:Nope", "x", false}}, "unmapped-tag"},
      {"packet not UTF-8", bad_utf8, kTitle, "xmp-not-utf8"},
      {"control character in a value",
       testing::plain_jpeg(),
       {{"XMP-dc:Title", "a\x01z", false}},
       "field-control-char"},
      {"value not UTF-8", testing::plain_jpeg(), {{"XMP-dc:Title", "caf\xE9", false}}, "field-not-utf8"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_text(stamp(c.jpeg, c.fields)), c.code) << c.label;
  // A non-Photoshop APP13 is passed over; tab, line feed and carriage return are fine.
  auto ok = stamp(jpeg_with({other_app13}), std::vector<WriteField>{{"XMP-dc:Title", "a\tb\nc\r", false}});
  ASSERT_TRUE(ok) << refusal_text(ok);
  // The foreign APP13 stays behind the new segments, so it does not move the insertion point. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(layout(*ok), (L{"XMP", "PS", "APP13", "DQT"}));
}

// With a title as the sole field, the EXIF date 2023:07:15 18:42:07 must still reach both blocks,
// without its time: 2023-07-15 in the packet and 20230715 in IPTC record 2, dataset 55.
TEST(Stamp, CarriedDate) {
  auto r = stamp(jpeg_with({exif()}), kTitle);
  ASSERT_TRUE(r);
  std::string packet = testing::packet_of(*r);
  EXPECT_NE(packet.find("<photoshop:DateCreated>2023-07-15</photoshop:DateCreated>"), std::string::npos);
  auto res = iim::parse_resources(*testing::photoshop_of(*r));
  auto recs = iim::parse_records((*res)[0].data);
  bool found = false;
  // Accumulates over the records, so the date may stand at any position among them.
  for (auto& x : *recs) found |= x.record == 2 && x.dataset == 55 && testing::to_string(x.data) == "20230715";
  EXPECT_TRUE(found);

  // An existing packet mentioning ":DateCreated" in any namespace keeps the date out.
  std::string with_date =
      testing::simple_packet(" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"", "<xmp:DateCreated>x</xmp:DateCreated>");
  // The EXIF date is present again, so its absence from the result can come just from the existing
  // packet. The stamp itself must still succeed.
  auto kept = stamp(jpeg_with({exif(), testing::xmp_segment(with_date)}), kTitle);
  ASSERT_TRUE(kept) << refusal_text(kept);
  EXPECT_EQ(testing::packet_of(*kept).find("photoshop:DateCreated"), std::string::npos);
}

}  // namespace
}  // namespace tvl_core::stamp
