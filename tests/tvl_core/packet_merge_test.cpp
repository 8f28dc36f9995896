// Merging fields into existing packet text.
#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Both URIs are pasted into the inputs and into the expected packets. Properties are matched by
// URI, not by the usual prefix: one row below binds p to kPs and still expects XMP-photoshop:City
// to update p:City.
const std::string kDc = "http://purl.org/dc/elements/1.1/";
const std::string kPs = "http://ns.adobe.com/photoshop/1.0/";

// The body goes straight between the rdf:RDF tags with no line feed added, so each case supplies
// its own leading and trailing ones. meta_attrs follows a closing quote inside the x:xmpmeta start
// tag and so has to begin with a space. Expected packets are built with this helper too, so a
// merge that disturbs the frame around the descriptions fails the comparison.
std::string packet(std::string_view body, std::string_view meta_attrs = "") {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"" +
         std::string(meta_attrs) + ">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         std::string(body) + "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The answer as text: the new packet, "nothing" or the refusal code.
std::string merged(std::string_view text, const std::vector<WriteField>& fields) {
  auto r = merge_into_packet(text, fields);
  if (!r) return std::string(code_text(r.refusal()));
  // The result has two layers: the first dereference gives an optional, the second the packet
  // text. An empty optional is a success that leaves the packet as it was, which is different from
  // a refusal.
  return *r ? **r : "nothing";
}

// Each row compares the whole packet byte for byte, so indentation, quote style, line feeds and
// the order of properties are all part of what is tested.
TEST(MergeIntoPacket, ReplacesAndInserts) {
  // There is no line feed after the closing bracket, so rows can place text directly behind the
  // start tag. In the self-closing row this same string is the expected result of turning '/>'
  // into '>'.
  const std::string desc_ps = "\n<rdf:Description rdf:about='' xmlns:photoshop='" + kPs + "'>";
  struct Case {
    const char* label;
    std::string in;
    // A field is a tag, a value and a list flag. With the flag set, the value splits at a comma
    // plus space and empty items drop out: "a, , b" gives the items a and b, while "a,b" stays one
    // item.
    std::vector<WriteField> fields;
    std::string out;
  };
  // A written property goes to the top of its description, so later fields end up above earlier
  // ones. In the second row City is rewritten on top of State, then State on top of City, giving
  // State T, City Oslo. The container follows from the property: subject is a Bag, creator a Seq,
  // title an Alt with x-default. Values are converted as well: "yes" becomes True and 2024:01:02
  // becomes 2024-01-02.
  const Case cases[] = {
      // The packet already holds it: writing it again is no change.
      {"same value is no change",
       packet(
           desc_ps +
           "\n  <photoshop:State>S</photoshop:State>\n  <photoshop:City>Oslo</photoshop:City>\n</rdf:Description>\n"),
       {{"XMP-photoshop:City", "Oslo", false}},
       "nothing"},
      {"same value beside a changed one moves to the top",
       packet(
           desc_ps +
           "\n  <photoshop:State>S</photoshop:State>\n  <photoshop:City>Oslo</photoshop:City>\n</rdf:Description>\n"),
       {{"XMP-photoshop:City", "Oslo", false}, {"XMP-photoshop:State", "T", false}},
       packet(
           desc_ps +
           "\n  <photoshop:State>T</photoshop:State>\n  <photoshop:City>Oslo</photoshop:City>\n</rdf:Description>\n")},
      {"second field stands above the first",
       packet(desc_ps + "\n</rdf:Description>\n"),
       {{"XMP-photoshop:City", "A", false}, {"XMP-photoshop:State", "B", false}},
       packet(desc_ps +
              "\n  <photoshop:State>B</photoshop:State>\n  <photoshop:City>A</photoshop:City>\n</rdf:Description>\n")},
      {"inner text without leading line feed",
       packet(desc_ps + "<photoshop:State>S</photoshop:State></rdf:Description>"),
       {{"XMP-photoshop:City", "A", false}},
       packet(desc_ps +
              "\n  <photoshop:City>A</photoshop:City>\n<photoshop:State>S</photoshop:State></rdf:Description>")},
      {"self-closing description opens",
       packet("\n<rdf:Description rdf:about='' xmlns:photoshop='" + kPs + "'/>\n"),
       {{"XMP-photoshop:City", "A", false}},
       packet(desc_ps + "\n  <photoshop:City>A</photoshop:City>\n</rdf:Description>\n")},
      {"namespace declared on xmpmeta goes into the first description",
       packet("\n<rdf:Description rdf:about=''>\n</rdf:Description>\n", " xmlns:dc='" + kDc + "'"),
       {{"XMP-dc:Subject", "a, , b", true}},
       packet("\n<rdf:Description rdf:about=''>\n  <dc:subject>\n   <rdf:Bag>\n    <rdf:li>a</rdf:li>\n    "
              "<rdf:li>b</rdf:li>\n"
              "   </rdf:Bag>\n  </dc:subject>\n</rdf:Description>\n",
              " xmlns:dc='" + kDc + "'")},
      {"undeclared namespace gets a new description",
       packet("\n<rdf:Description rdf:about=''/>\n"),
       {{"XMP-dc:Title", "T & U", false}},
       packet("\n<rdf:Description rdf:about=''/>\n\n <rdf:Description rdf:about=''\n  xmlns:dc='" + kDc +
              "'>\n  <dc:title>\n   <rdf:Alt>\n    <rdf:li xml:lang='x-default'>T &amp; U</rdf:li>\n   </rdf:Alt>\n"
              "  </dc:title>\n </rdf:Description>\n")},
      {"own prefix of a description wins",
       packet("\n<rdf:Description xmlns:p='" + kPs + "'><p:City>old</p:City></rdf:Description>"),
       {{"XMP-photoshop:City", "new", false}},
       packet("\n<rdf:Description xmlns:p='" + kPs + "'>\n  <p:City>new</p:City>\n</rdf:Description>")},
      {"list flag clear keeps one item; comma without space is one item",
       packet("\n<rdf:Description xmlns:dc='" + kDc + "'/>"),
       {{"XMP-dc:Creator", "a,b", true}},
       packet("\n<rdf:Description xmlns:dc='" + kDc +
              "'>\n  <dc:creator>\n   <rdf:Seq>\n    <rdf:li>a,b</rdf:li>\n   </rdf:Seq>\n  "
              "</dc:creator>\n</rdf:Description>")},
      {"bool and date conversions",
       packet("\n<rdf:Description xmlns:photoshop='" + kPs +
              "' xmlns:xmpRights='http://ns.adobe.com/xap/1.0/rights/'/>"),
       {{"XMP-xmpRights:Marked", "yes", false}, {"XMP-photoshop:DateCreated", "2024:01:02", false}},
       packet("\n<rdf:Description xmlns:photoshop='" + kPs +
              "' xmlns:xmpRights='http://ns.adobe.com/xap/1.0/rights/'>\n  "
              "<photoshop:DateCreated>2024-01-02</photoshop:DateCreated>\n"
              "  <xmpRights:Marked>True</xmpRights:Marked>\n</rdf:Description>")},
  };
  // A non-fatal check with the label lets the remaining rows run after one fails and shows which
  // row it was.
  for (const Case& c : cases) EXPECT_EQ(merged(c.in, c.fields), c.out) << c.label;
}

TEST(MergeIntoPacket, BlankValueDeletes) {
  // City is present in both shapes XMP allows, as an attribute on a self-closing description and
  // as an element whose line ends in CRLF. One blank field has to remove both.
  std::string in = packet("\n<rdf:Description rdf:about='' photoshop:City='A' xmlns:photoshop='" + kPs +
                          "'/>\n<rdf:Description xmlns:photoshop='" + kPs +
                          "'>\n  <photoshop:City>B</photoshop:City>\r\n</rdf:Description>\n");
  // A single space counts as blank. The attribute goes together with one separating space, and the
  // element takes its indentation and its CRLF with it. The emptied descriptions and their
  // namespace declarations stay.
  EXPECT_EQ(merged(in, {{"XMP-photoshop:City", " ", false}}),
            packet("\n<rdf:Description rdf:about='' xmlns:photoshop='" + kPs +
                   "'/>\n<rdf:Description xmlns:photoshop='" + kPs + "'>\n</rdf:Description>\n"));
  // Blank fields for absent properties change nothing.
  EXPECT_EQ(merged(in, {{"XMP-photoshop:State", "", false}, {"XMP-dc:Title", "", false}}), "nothing");
}

TEST(MergeIntoPacket, UnmappedAndMismatch) {
  // The Foo element is there so that a tag without a mapping can still find its name in the
  // packet. The rows below tell that apart from Bar, which occurs nowhere.
  std::string in = packet("\n<rdf:Description xmlns:photoshop='" + kPs +
                          "'>\n  <photoshop:Foo>x</photoshop:Foo>\n</rdf:Description>");
  struct Case {
    const char* label;
    std::string in;
    std::vector<WriteField> fields;
    // Holds "nothing" or a refusal code here, since no row expects a changed packet.
    std::string out;
  };
  // A blank field for an unmapped tag is harmless while the packet lacks that name, but is refused
  // when the name occurs. XMP-other:Foo is refused although the packet holds photoshop:Foo, so the
  // match goes by the local name and not the prefix. The two mismatch rows show that a dc prefix
  // already bound to a different URI stops the write, whether it is bound on x:xmpmeta or on a
  // description.
  const Case cases[] = {
      {"unmapped blank and unmentioned is ignored", in, {{"XMP-photoshop:Bar", "", false}}, "nothing"},
      {"unmapped with a value", in, {{"XMP-photoshop:Bar", "v", false}}, "unmapped-tag"},
      {"unmapped blank but mentioned", in, {{"XMP-other:Foo", "", false}}, "unmapped-tag"},
      {"prefix dc bound to another namespace outside",
       packet("\n<rdf:Description/>", " xmlns:dc='http://example.com/dc'"),
       {{"XMP-dc:Title", "x", false}},
       "xmp-ns-mismatch"},
      {"prefix dc bound on a description",
       packet("\n<rdf:Description xmlns:dc='http://example.com/dc'/>"),
       {{"XMP-dc:Title", "x", false}},
       "xmp-ns-mismatch"},
      {"extended XMP",
       packet("<rdf:Description xmpNote:HasExtendedXMP='1'/>"),
       {{"XMP-dc:Title", "x", false}},
       "extended-xmp"},
      {"element without close tag",
       packet("\n<rdf:Description xmlns:photoshop='" + kPs + "'><photoshop:City>x</rdf:Description>"),
       {{"XMP-photoshop:City", "y", false}},
       "xmp-structure"},
      {"empty field list", in, {}, "nothing"},
      {"control character", in, {{"XMP-photoshop:City", "a\x0B", false}}, "field-control-char"},
  };
  for (const Case& c : cases) EXPECT_EQ(merged(c.in, c.fields), c.out) << c.label;
  // The byte 0xFF cannot occur in UTF-8. The text also lacks a closing rdf:RDF tag, so this answer
  // shows that the encoding is checked before the structure.
  EXPECT_EQ(merged("\xFF<rdf:RDF>", {{"XMP-dc:Title", "x", false}}), "xmp-not-utf8");
}

TEST(MergeIntoPacket, ContactStructure) {
  // The contact tags are sub-fields of one CreatorContactInfo structure, so changing one of them
  // means reading and rewriting the whole structure.
  const std::string ic = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
  std::string in = packet(
      "\n<rdf:Description xmlns:Iptc4xmpCore='" + ic +
      "'>\n  <Iptc4xmpCore:CreatorContactInfo Iptc4xmpCore:CiAdrCity='Oslo' Iptc4xmpCore:CiEmailWork='a&amp;b'/>\n"
      "</rdf:Description>");
  // Values are compared after unescaping: the stored a&amp;b equals the field value a&b, so
  // nothing has to be written.
  EXPECT_EQ(merged(in, {{"XMP-iptcCore:CreatorCity", "Oslo", false}, {"XMP-iptcCore:CreatorWorkEmail", "a&b", false}}),
            "nothing");
  // A real change turns the attribute form into the element form with parseType='Resource'. The
  // blank e-mail is left out of the new structure instead of being written as an empty element.
  EXPECT_EQ(merged(in, {{"XMP-iptcCore:CreatorCity", "Bergen", false}, {"XMP-iptcCore:CreatorWorkEmail", "", false}}),
            packet("\n<rdf:Description xmlns:Iptc4xmpCore='" + ic +
                   "'>\n  <Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>\n   "
                   "<Iptc4xmpCore:CiAdrCity>Bergen</Iptc4xmpCore:CiAdrCity>\n  </Iptc4xmpCore:CreatorContactInfo>\n"
                   "</rdf:Description>"));
  // Clearing every sub-field deletes the structure.
  EXPECT_EQ(merged(in, {{"XMP-iptcCore:CreatorCity", "", false}, {"XMP-iptcCore:CreatorWorkEmail", "", false}}),
            packet("\n<rdf:Description xmlns:Iptc4xmpCore='" + ic + "'>\n</rdf:Description>"));
  // The structure in two descriptions.
  std::string two =
      packet("\n<rdf:Description xmlns:Iptc4xmpCore='" + ic +
             "'><Iptc4xmpCore:CreatorContactInfo/></rdf:Description><rdf:Description xmlns:Iptc4xmpCore='" + ic +
             "'><Iptc4xmpCore:CreatorContactInfo/></rdf:Description>");
  // With the structure in two descriptions there is no single one to update, so the merge refuses
  // instead of choosing.
  EXPECT_EQ(merged(two, {{"XMP-iptcCore:CreatorCity", "x", false}}), "xmp-struct");
  // Iptc4xmpCore bound to another namespace and nowhere declared for the IPTC Core one.
  EXPECT_EQ(merged(packet("<rdf:Description/>", " xmlns:Iptc4xmpCore='http://wrong/'"),
                   {{"XMP-iptcCore:CreatorCity", "x", false}}),
            "xmp-ns-mismatch");
}

// remove_property edits the string it is given and reports whether it removed anything; a refusal
// is a separate outcome.
TEST(RemoveProperty, LineHandling) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
    bool removed;
  };
  // An element alone on its line takes the indentation and the line end with it, so "l1\n
  // \t<dc:x>v</dc:x>\r\nl2" becomes "l1\nl2". Between other text just the element goes. All
  // occurrences are removed, a '>' inside a quoted attribute does not end the tag, and dc:xy is
  // not mistaken for dc:x.
  const Case cases[] = {
      {"between two letters", "a<dc:x>v</dc:x>b", "ab", true},
      {"own indented line with CRLF", "l1\n   \t<dc:x>v</dc:x>\r\nl2", "l1\nl2", true},
      {"self-closing and repeated", "<dc:x/>\n<dc:x a='>'/>\n<dc:xy/>", "<dc:xy/>", true},
      {"at the very start", "  <dc:x>1</dc:x>\n", "", true},
      {"longer name untouched", "<dc:xy>1</dc:xy>", "<dc:xy>1</dc:xy>", false},
  };
  for (const Case& c : cases) {
    // A copy is needed because the call changes its argument and the table is const.
    std::string s = c.in;
    auto r = remove_property(s, "dc:x");
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(*r, c.removed) << c.label;
    EXPECT_EQ(s, c.out) << c.label;
  }
  // Neither a missing close tag nor a quote that never ends leaves a known end for the element, so
  // both are refused as a structure error.
  std::string open = "<dc:x>never closed";
  EXPECT_EQ(remove_property(open, "dc:x").refusal(), RefusalCode::XmpStructure);
  std::string unterminated = "<dc:x a='";
  EXPECT_EQ(remove_property(unterminated, "dc:x").refusal(), RefusalCode::XmpStructure);
}

}  // namespace
}  // namespace tvl_core::merge

namespace tvl_core::merge {
namespace {

TEST(MergeIntoPacket, NewDescriptionsNameThePacketsResource) {
  // The second round uses an empty resource name, where the replacement below puts back the same
  // text and the new description must carry an empty rdf:about.
  for (std::string about : {"uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b", ""}) {
    SCOPED_TRACE(about);
    // This local variable hides the packet() helper above for the rest of the loop body.
    std::string packet =
        testing::simple_packet(" xmlns:xmp='http://ns.adobe.com/xap/1.0/'", "<xmp:Rating>2</xmp:Rating>\n");
    // 12 is the length of rdf:about="" with both quotes. If the text were not found, replace would
    // throw on the npos position, so a changed template cannot pass unnoticed.
    packet.replace(packet.find("rdf:about=\"\""), 12, "rdf:about=\"" + about + "\"");
    auto out = merge_into_packet(packet, std::vector<WriteField>{{"XMP-dc:Title", "Kick-off", false}});
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->has_value());
    // The input has the name in double quotes, while a description added by the merge writes it in
    // single quotes. Finding the single-quoted form directly before xmlns:dc therefore identifies
    // the new description and not the old one.
    EXPECT_NE((*out)->find("<rdf:Description rdf:about='" + about + "'\n  xmlns:dc="), std::string::npos) << **out;
  }
}

}  // namespace
}  // namespace tvl_core::merge
