// Real readers agree with what stamp and merge write: ExifTool and exiv2 see
// exactly the written values, ExifTool's IPTC digest check passes, xmllint
// accepts the packet, and djpeg decodes identical pixels.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support.h"
#include "tvl_core/merge.h"
#include "tvl_core/stamp.h"

namespace tvl_core {
namespace {

using testing::jpeg_with;
using Tags = std::map<std::string, std::string>;

// Tags that ExifTool reports although no field asked for them. They are taken out before the exact
// comparison, and the two digests are compared with each other instead.
const std::set<std::string> kBookkeeping{"XMP-x:XMPToolkit", "IPTC:CodedCharacterSet", "IPTC:ApplicationRecordVersion",
                                         "File:CurrentIPTCDigest", "Photoshop:IPTCDigest"};

// Asks ExifTool for one "-Group:Tag=value" line per tag, with -n to turn off its print
// conversions, and collects them in a map. If the tool cannot be run the map is empty, so callers
// that expect tags fail.
Tags exiftool(const std::filesystem::path& file) {
  auto out = testing::run({"exiftool", "-G1", "-a", "-n", "-args", "-XMP:all", "-IPTC:all", "-CurrentIPTCDigest",
                           "-IPTCDigest", "-charset", "iptc=UTF8", file.string()});
  Tags tags;
  if (!out) return tags;
  std::size_t pos = 0;
  while (pos < out->size()) {
    std::size_t nl = out->find('\n', pos);
    // A last line without a line feed is taken up to the end of the output, after which pos equals
    // the size and the loop stops.
    std::string line = out->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? out->size() : nl + 1;
    std::size_t eq = line.find('=');
    if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) continue;
    // Only the first '=' separates, so "-XMP-dc:Title=a=b" gives the value a=b. If a key is
    // reported twice, the later value replaces the earlier one.
    tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return tags;
}

class Readers : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Numbers the files, so a test that calls check several times does not overwrite its earlier
  // ones.
  int n_ = 0;

  // Writes before and after, then checks every reader.
  void check(const Bytes& before, const Bytes& after, const Tags& expected) {
    // The readers are started by bare name and need PATH. A fatal assertion here ends only this
    // function; the calling test carries on.
    ASSERT_TRUE(std::getenv("PATH"));
    auto in = dir_.write("in" + std::to_string(n_) + ".jpg", before);
    auto out = dir_.write("out" + std::to_string(n_) + ".jpg", after);
    ++n_;
    Tags got = exiftool(out);
    Tags meaningful;
    for (auto& [k, v] : got)
      if (!kBookkeeping.count(k)) meaningful[k] = v;
    // Whole maps are compared, so an unexpected extra tag fails just like a missing or wrong one.
    EXPECT_EQ(meaningful, expected);
    if (got.count("Photoshop:IPTCDigest") || got.count("File:CurrentIPTCDigest")) {
      // Indexing a missing key yields an empty string, so a file with only one of the two digests
      // fails here.
      EXPECT_EQ(got["File:CurrentIPTCDigest"], got["Photoshop:IPTCDigest"]);
    }

    std::string exiv2 = testing::exiv2_print(out);
    for (auto& [k, v] : expected) {
      if (!k.starts_with("XMP-")) continue;
      // Cuts the group name out of the tag: in "XMP-iptcCore:CountryCode" the colon is at 12, so 8
      // characters from position 4 give iptcCore.
      std::string ns = k.substr(4, k.find(':') - 4);
      // exiv2 names schemas by their prefix; ExifTool's groups differ for a few.
      static const std::map<std::string, std::string> kExiv2{
          {"iptcCore", "iptc"}, {"iptcExt", "iptcExt"}, {"photomech", "photomechanic"}, {"getty", "GettyImagesGIFT"}};
      auto alias = kExiv2.find(ns);
      // The final dot matters: "Xmp.iptc." does not match "Xmp.iptcExt.". This check asks only
      // that exiv2 lists the schema; the values are compared through ExifTool above.
      std::string key = "Xmp." + (alias == kExiv2.end() ? ns : alias->second) + ".";
      EXPECT_NE(exiv2.find(key), std::string::npos) << key << "\n" << exiv2;
    }
    std::string packet = testing::packet_of(after);
    if (!packet.empty()) {
      auto xml = dir_.write("p" + std::to_string(n_) + ".xmp", testing::to_bytes(packet));
      EXPECT_TRUE(testing::run({"xmllint", "--noout", xml.string()})) << packet;
    }
    auto a = testing::decode_ppm(in), b = testing::decode_ppm(out);
    ASSERT_TRUE(a && b);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the pixel data of both images.
    EXPECT_TRUE(*a == *b) << "pixels differ";
  }
};

// The values cover characters that need escaping, non-ASCII text, a list with an empty item, lists
// of one item, and two spellings of a true flag.
const std::vector<WriteField> kFields{
    {"XMP-dc:Title", "Final \xE2\x80\x93 Tom & Jerry <2>", false},
    {"XMP-dc:Description", "Caf\xC3\xA9 caption, second line", false},
    {"XMP-dc:Subject", "soccer, final, , cup", true},
    {"XMP-dc:Creator", "Ann Photographer", true},
    {"XMP-photoshop:City", "Troms\xC3\xB8", false},
    {"XMP-photoshop:Headline", "Headline", false},
    {"XMP-iptcCore:CountryCode", "NOR", false},
    {"XMP-iptcExt:PersonInImage", "A One, B Two", true},
    {"XMP-xmpRights:Marked", "yes", false},
    {"XMP-photomech:Tagged", "1", false},
    {"XMP-getty:Personality", "A One", true},
    {"XMP-Tarnsvale:CardFolder", "DCIM/100CANON", false},
};

// Some fields are expected twice, in XMP and in IPTC; the others must not show up in IPTC at all.
// "yes" and "1" both read back as True, and the empty subject item is gone. DateCreated is not
// among the fields: its value matches the date in the Exif block the tests put into the file.
const Tags kExpected{
    {"XMP-dc:Title", "Final \xE2\x80\x93 Tom & Jerry <2>"},
    {"IPTC:ObjectName", "Final \xE2\x80\x93 Tom & Jerry <2>"},
    {"XMP-dc:Description", "Caf\xC3\xA9 caption, second line"},
    {"IPTC:Caption-Abstract", "Caf\xC3\xA9 caption, second line"},
    {"XMP-dc:Subject", "soccer, final, cup"},
    {"IPTC:Keywords", "soccer, final, cup"},
    {"XMP-dc:Creator", "Ann Photographer"},
    {"IPTC:By-line", "Ann Photographer"},
    {"XMP-photoshop:City", "Troms\xC3\xB8"},
    {"IPTC:City", "Troms\xC3\xB8"},
    {"XMP-photoshop:Headline", "Headline"},
    {"IPTC:Headline", "Headline"},
    {"XMP-iptcCore:CountryCode", "NOR"},
    {"IPTC:Country-PrimaryLocationCode", "NOR"},
    {"XMP-iptcExt:PersonInImage", "A One, B Two"},
    {"XMP-xmpRights:Marked", "True"},
    {"XMP-photomech:Tagged", "True"},
    {"XMP-getty:Personality", "A One"},
    {"XMP-Tarnsvale:CardFolder", "DCIM/100CANON"},
    {"XMP-photoshop:DateCreated", "2023:07:15"},
    {"IPTC:DateCreated", "2023:07:15"},
};

Bytes exif() { return testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})); }

TEST_F(Readers, StampIntoFileWithoutXmp) {
  Bytes in = jpeg_with({testing::jfif_segment(), exif()});
  auto out = stamp::stamp(in, kFields);
  ASSERT_TRUE(out);
  check(in, *out, kExpected);
}

TEST_F(Readers, StampIntoExistingPacket) {
  // The result must equal that of the file without XMP, so an existing packet makes no difference
  // to what the readers see.
  Bytes in = jpeg_with({exif(), testing::xmp_segment(testing::simple_packet("", "\n", 500))});
  auto out = stamp::stamp(in, kFields);
  ASSERT_TRUE(out);
  check(in, *out, kExpected);
}

TEST_F(Readers, MergeRewriteThenInPlaceThenDelete) {
  Bytes in = jpeg_with({testing::jfif_segment(), exif()});
  std::vector<WriteField> fields = kFields;
  fields.push_back({"XMP-iptcCore:CreatorCity", "Oslo", false});
  fields.push_back({"XMP-iptcCore:CreatorWorkEmail", "me@example.com", false});
  auto first = merge::merge(in, fields);
  ASSERT_TRUE(first);
  // The input has no packet that could be overwritten, so the first merge has to rebuild the file.
  ASSERT_TRUE(std::holds_alternative<merge::MergeOutcome::Rewrite>(first->value));
  Bytes one = testing::apply(in, *first);
  Tags expected = kExpected;
  expected["XMP-iptcCore:CreatorCity"] = "Oslo";
  expected["XMP-iptcCore:CreatorWorkEmail"] = "me@example.com";
  check(in, one, expected);

  std::vector<WriteField> edit{{"XMP-dc:Title", "New title", false},
                               {"XMP-dc:Subject", "x, y", true},
                               {"XMP-iptcCore:CreatorCity", "Bergen", false}};
  auto second = merge::merge(one, edit);
  ASSERT_TRUE(second);
  // This merge works on the output of the first one and must fit into the packet already there,
  // which is why the file size stays the same below.
  ASSERT_TRUE(std::holds_alternative<merge::MergeOutcome::InPlace>(second->value));
  Bytes two = testing::apply(one, *second);
  EXPECT_EQ(two.size(), one.size());
  // The title and the subject each have an IPTC counterpart that has to change with them.
  // Everything else in expected stays, which proves that fields not mentioned are kept.
  expected["XMP-dc:Title"] = expected["IPTC:ObjectName"] = "New title";
  expected["XMP-dc:Subject"] = expected["IPTC:Keywords"] = "x, y";
  expected["XMP-iptcCore:CreatorCity"] = "Bergen";
  // The original image is passed as before, so the pixels are compared across all merges so far
  // and not just the last.
  check(in, two, expected);

  // An empty string and a single space both delete. The contact structure itself survives, because
  // the city is still set.
  std::vector<WriteField> clear{{"XMP-dc:Title", "", false}, {"XMP-iptcCore:CreatorWorkEmail", " ", false}};
  auto third = merge::merge(two, clear);
  ASSERT_TRUE(third);
  Bytes three = testing::apply(two, *third);
  expected.erase("XMP-dc:Title");
  expected.erase("IPTC:ObjectName");
  expected.erase("XMP-iptcCore:CreatorWorkEmail");
  check(in, three, expected);
}

TEST_F(Readers, MergeKeepsOtherIptcAndResources) {
  const iim::IimRecord kw1 = testing::rec(2, 25, "old1"), kw2 = testing::rec(2, 25, "old2");
  Bytes encoded = iim::encode_records({kw1, kw2, testing::rec(2, 120, "old caption")});
  // The old records travel in resource 0x0404, next to an unrelated one.
  Bytes ps = testing::app13_segment(iim::encode_resources(
      {{0x03ED, {}, Bytes{0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1}}, {0x0404, {}, encoded}}));
  Bytes in = jpeg_with({testing::jfif_segment(), ps, testing::xmp_segment(testing::simple_packet("", "\n", 4000))});
  auto r = merge::merge(in, std::vector<WriteField>{{"XMP-dc:Description", "new caption", false}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<merge::MergeOutcome::InPlace>(r->value));
  // The old caption is replaced while both keywords stay. They are expected in IPTC only, so the
  // merge does not copy untouched IPTC values into XMP.
  check(in, testing::apply(in, *r),
        {{"IPTC:Keywords", "old1, old2"},
         {"IPTC:Caption-Abstract", "new caption"},
         {"XMP-dc:Description", "new caption"}});
}

TEST_F(Readers, SidecarPacket) {
  auto p = merge::new_packet(
      std::vector<WriteField>{{"XMP-dc:Title", "T", false}, {"XMP-iptcCore:CreatorCity", "Oslo", false}});
  ASSERT_TRUE(p && *p);
  // The packet is written as a file of its own, without a JPEG around it, so it has to be complete
  // and readable by itself.
  auto file = dir_.write("side.xmp", testing::to_bytes(**p));
  Tags got = exiftool(file);
  EXPECT_EQ(got["XMP-dc:Title"], "T");
  EXPECT_EQ(got["XMP-iptcCore:CreatorCity"], "Oslo");
  EXPECT_TRUE(testing::run({"xmllint", "--noout", file.string()}));
}

}  // namespace
}  // namespace tvl_core
