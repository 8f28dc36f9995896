// The tag table, the property writer and its value conversions.
#include <gtest/gtest.h>

#include "tvl_core/stamp.h"

namespace tvl_core::stamp {
namespace {

// A tag must match byte for byte: no trimming, no case folding, and no partial names.
TEST(TagSpec, LookupIsExactOnTheBytes) {
  struct Case {
    const char* label;
    std::string tag;
    bool found;
  };
  // The rows probe both ends of the length range. "XMP-dc:Title" has 12 bytes and is found, while
  // 11 bytes are not; the longest name has 36, and one more X makes it fail.
  const Case cases[] = {
      {"shortest name", "XMP-dc:Title", true},
      {"longest name", "XMP-photoshop:SupplementalCategories", true},
      {"own schema", "XMP-Tarnsvale:CardFolder", true},
      {"lower-case letter", "XMP-dc:title", false},
      {"leading space", " XMP-dc:Title", false},
      {"trailing space", "XMP-dc:Title ", false},
      {"group not prefix", "XMP-Iptc4xmpCore:Location", false},
      {"contact tag is not in the table", "XMP-iptcCore:CreatorCity", false},
      {"too short", "XMP-dc:Titl", false},
      {"too long", std::string("XMP-photoshop:SupplementalCategoriesX"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_spec(c.tag).has_value(), c.found) << c.label;

  auto s = tag_spec("XMP-iptcCore:CountryCode");
  ASSERT_TRUE(s);
  // The group in the tag and the prefix in the XML can differ: iptcCore is written as
  // Iptc4xmpCore. That is why the lookup by Iptc4xmpCore fails in the table above.
  EXPECT_EQ(s->prefix, "Iptc4xmpCore");
  EXPECT_EQ(s->namespace_uri, "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/");
  EXPECT_EQ(s->property, "CountryCode");
  EXPECT_EQ(s->kind, ValueKind::Text);
  EXPECT_EQ(tag_spec("XMP-photomech:Tagged")->prefix, "photomechanic");
  EXPECT_EQ(tag_spec("XMP-getty:Personality")->prefix, "GettyImagesGIFT");
  EXPECT_EQ(tag_spec("XMP-iptcExt:Event")->namespace_uri, "http://iptc.org/std/Iptc4xmpExt/2008-02-29/");
}

// The body holds just the indented property elements, each ending in a line feed. The namespaces
// are returned separately, so no declarations appear here.
TEST(SerializeFields, ElementLayoutPerKind) {
  struct Case {
    const char* label;
    WriteField field;
    std::string body;
  };
  // The list flag splits at a comma followed by a space, and just there. "a,b,  c" therefore gives
  // "a,b" and " c", the second keeping its extra space. ", , " gives empty pieces alone, and the
  // bag is still written, without items. Apostrophes stay as they are while double quotes are
  // escaped.
  const Case cases[] = {
      {"text escaped",
       {"XMP-photoshop:City", "Tom & Jerry <2> \"q\" 'a'", false},
       "   <photoshop:City>Tom &amp; Jerry &lt;2&gt; &quot;q&quot; 'a'</photoshop:City>\n"},
      {"language alternative",
       {"XMP-dc:Rights", "(c) Me", false},
       "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Me</rdf:li></rdf:Alt></dc:rights>\n"},
      {"bag with list flag drops empty pieces",
       {"XMP-dc:Subject", "a, b, , c", true},
       "   <dc:subject><rdf:Bag>\n    <rdf:li>a</rdf:li>\n    <rdf:li>b</rdf:li>\n    <rdf:li>c</rdf:li>\n"
       "   </rdf:Bag></dc:subject>\n"},
      {"bag without list flag is one item",
       {"XMP-dc:Subject", "a, b, , c", false},
       "   <dc:subject><rdf:Bag>\n    <rdf:li>a, b, , c</rdf:li>\n   </rdf:Bag></dc:subject>\n"},
      {"pieces are not trimmed",
       {"XMP-dc:Subject", "a,b,  c", true},
       "   <dc:subject><rdf:Bag>\n    <rdf:li>a,b</rdf:li>\n    <rdf:li> c</rdf:li>\n   </rdf:Bag></dc:subject>\n"},
      {"all pieces empty", {"XMP-dc:Subject", ", , ", true}, "   <dc:subject><rdf:Bag>\n   </rdf:Bag></dc:subject>\n"},
      {"seq",
       {"XMP-dc:Creator", "Ann", true},
       "   <dc:creator><rdf:Seq>\n    <rdf:li>Ann</rdf:li>\n   </rdf:Seq></dc:creator>\n"},
      {"bool", {"XMP-xmpRights:Marked", " Yes ", false}, "   <xmpRights:Marked>True</xmpRights:Marked>\n"},
      {"date",
       {"XMP-photoshop:DateCreated", "2024:05:01 10:20:30", false},
       "   <photoshop:DateCreated>2024-05-01T10:20:30</photoshop:DateCreated>\n"},
      {"blank value is an empty element", {"XMP-photoshop:City", "", false}, "   <photoshop:City></photoshop:City>\n"},
  };
  for (const Case& c : cases) {
    auto s = serialize_fields(std::vector<WriteField>{c.field});
    ASSERT_TRUE(s) << c.label;
    EXPECT_EQ(s->body, c.body) << c.label;
  }
}

// Two titles need the dc namespace once but produce two elements. A list that is empty or has an
// unknown tag is refused as a whole.
TEST(SerializeFields, NamespacesAndRefusals) {
  std::vector<WriteField> fields{{"XMP-photoshop:City", "x", false},
                                 {"XMP-Tarnsvale:CardFolder", "y", false},
                                 {"XMP-dc:Title", "z", false},
                                 {"XMP-dc:Title", "again", false}};
  auto s = serialize_fields(fields);
  ASSERT_TRUE(s);
  std::vector<std::string_view> order;
  for (auto& [prefix, uri] : s->namespaces) order.push_back(prefix);
  // The order is by byte value of the prefix and not by field order, so the capital T of Tarnsvale
  // sorts before the lower-case prefixes.
  EXPECT_EQ(order, (std::vector<std::string_view>{"Tarnsvale", "dc", "photoshop"}));
  EXPECT_EQ(s->namespaces.at("dc"), "http://purl.org/dc/elements/1.1/");
  // Duplicates are not merged.
  EXPECT_NE(s->body.find("z</rdf:li>"), std::string::npos);
  EXPECT_NE(s->body.find("again</rdf:li>"), std::string::npos);

  EXPECT_FALSE(serialize_fields({}));
  // Differs from a valid tag in the case of one letter. The four good fields before it do not save
  // the call.
  fields.push_back({"XMP-dc:title", "x", false});
  EXPECT_FALSE(serialize_fields(fields));
}

// Both conversions accept any text. An unrecognised boolean becomes False, while an unrecognised
// date is passed through as it stands.
TEST(ValueConversions, BoolAndDate) {
  struct BoolCase {
    const char* in;
    const char* out;
  };
  // Surrounding white space, including the no-break space C2 A0, and letter case are ignored. What
  // remains must be exactly yes, true or 1, so "on" and "yes please" are False. Naming the type on
  // the first element is what lets the list's type be deduced.
  for (const BoolCase& c : {BoolCase{" Yes ", "True"},
                            {"TRUE", "True"},
                            {"1", "True"},
                            {"\xC2\xA0yes\n", "True"},
                            {"on", "False"},
                            {"", "False"},
                            {"no", "False"},
                            {"yes please", "False"}})
    EXPECT_EQ(xmp_bool(c.in), c.out) << c.in;

  struct DateCase {
    const char* in;
    const char* out;
  };
  // The date colons turn into hyphens just when the whole shape fits: a date alone, or a date, a
  // space and a time with seconds. "2024:05:01 10:20" lacks seconds and stays unchanged, as does
  // the form that already has a T. The check is on shape and not on the calendar, so 2024:13:45
  // becomes 2024-13-45. Fractions and zone offsets are kept.
  for (const DateCase& c : {DateCase{"2024:05:01 10:20:30.12+02:00", "2024-05-01T10:20:30.12+02:00"},
                            {"2024:05:01", "2024-05-01"},
                            {" 2024:05:01 ", "2024-05-01"},
                            {"2024:05:01 10:20", "2024:05:01 10:20"},
                            {"2024-05-01", "2024-05-01"},
                            {"2024:13:45", "2024-13-45"},
                            {"2024:05:01T10:20:30", "2024:05:01T10:20:30"},
                            {"garbage", "garbage"},
                            {"", ""}})
    EXPECT_EQ(xmp_date(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tvl_core::stamp
