// Reading packet text: frame, attributes, descriptions, namespace resolution
// and the creator contact structure.
#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Comparing codes as text makes a failed check print a readable name.
std::string code(RefusalCode c) { return std::string(code_text(c)); }

// The body is inserted without any white space around it. meta_attrs lands inside the x:xmpmeta
// start tag right after a quote, so it needs its own leading space; the attribute syntax rows use
// it to break that tag.
std::string wrap(std::string_view body, std::string_view meta_attrs = "") {
  return "<?xpacket begin=\"\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"" + std::string(meta_attrs) +
         ">\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + std::string(body) +
         "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

TEST(PacketFrame, NewPacketTemplateHasNoDescriptions) {
  auto p = new_packet(std::vector<WriteField>{{"XMP-iptcCore:CreatorCity", "Oslo", false}});
  // Both layers are checked, since the text is only reachable when the call succeeded and did
  // produce a packet.
  ASSERT_TRUE(p && *p);
  // Read the bare template by removing the description the merge added.
  std::string t = **p;
  std::size_t a = t.find("\n <rdf:Description"), b = t.find("</rdf:Description>\n");
  // 19 is the length of the close tag, 18 characters, plus its line feed. The erased range thus
  // runs from the line feed before the description through the one after it.
  t.erase(a, b + 19 - a);
  auto f = read_frame(t);
  ASSERT_TRUE(f) << code(f.refusal());
  EXPECT_TRUE(f->descriptions.empty());
  // Only namespace declarations count: one from x:xmpmeta and one from rdf:RDF, in document order.
  // Other attributes of those tags, such as x:xmptk, are not listed.
  ASSERT_EQ(f->outer.size(), 2u);
  EXPECT_EQ(f->outer[0].prefix, "x");
  EXPECT_EQ(f->outer[1].prefix, "rdf");
}

TEST(PacketFrame, Refusals) {
  struct Case {
    const char* label;
    std::string text;
    RefusalCode code;
  };
  // The rows separate broken nesting or missing ends (XmpStructure) from attributes that cannot be
  // parsed (XmpAttrSyntax). A slash is accepted only right before the closing bracket, so "a='1' /
  // b='2'" fails. In the xmpmeta row the text <rdf:RDF> sits inside a quoted value, and finding it
  // there must not count as a real start tag.
  const Case cases[] = {
      {"no rdf:RDF", "<x:xmpmeta></x:xmpmeta>", RefusalCode::XmpStructure},
      {"self-closing rdf:RDF", "<rdf:RDF/></rdf:RDF>", RefusalCode::XmpStructure},
      {"unterminated rdf:RDF", "<rdf:RDF a='", RefusalCode::XmpStructure},
      {"no close", "<rdf:RDF>", RefusalCode::XmpStructure},
      {"close before the start tag ends", "</rdf:RDF><rdf:RDF>", RefusalCode::XmpStructure},
      {"unquoted attribute", wrap("", " a=b"), RefusalCode::XmpAttrSyntax},
      {"missing equals", wrap("", " a \"b\""), RefusalCode::XmpAttrSyntax},
      {"stray slash", wrap("<rdf:Description a='1' / b='2'/>"), RefusalCode::XmpAttrSyntax},
      {"description without close", wrap("<rdf:Description rdf:about=''>"), RefusalCode::XmpStructure},
      {"description start tag runs past the body", wrap("<rdf:Description a='</rdf:RDF>'"), RefusalCode::XmpStructure},
      {"xmpmeta start tag swallows rdf:RDF", "<x:xmpmeta a='<rdf:RDF>'></rdf:RDF>", RefusalCode::XmpStructure},
      {"nested description", wrap("<rdf:Description><x><rdf:Description/></x></rdf:Description>"),
       RefusalCode::XmpNestedDescription},
  };
  for (const Case& c : cases) {
    auto f = read_frame(c.text);
    // Fatal, because the next line reads the refusal, which exists only when the frame was
    // rejected.
    ASSERT_FALSE(f) << c.label;
    EXPECT_EQ(code(f.refusal()), code(c.code)) << c.label;
  }
}

TEST(PacketFrame, DescriptionsAndReEmission) {
  std::string self = "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'/>";
  std::string spaced = "<rdf:Description  rdf:about=\"it's\"  >inner</rdf:Description>";
  // This name merely begins with rdf:Description. It must not be picked up, which is why two
  // descriptions are expected from three elements.
  std::string longer = "<rdf:DescriptionX a='1'/>";
  std::string text = wrap("\n" + self + "\n" + longer + "\n" + spaced + "\n");
  auto f = read_frame(text);
  ASSERT_TRUE(f) << code(f.refusal());
  ASSERT_EQ(f->descriptions.size(), 2u);
  const DescriptionBlock& a = f->descriptions[0];
  EXPECT_TRUE(a.self_closing);
  ASSERT_EQ(a.attributes.size(), 2u);
  EXPECT_EQ(a.attributes[1].name, "xmlns:dc");
  EXPECT_EQ(a.attributes[1].value, "http://purl.org/dc/elements/1.1/");
  std::string out;
  // The attributes were not touched, so writing the description back has to reproduce the source
  // exactly, including its single quotes and the self-closing end.
  emit_description(out, text, a);
  EXPECT_EQ(out, self);
  const DescriptionBlock& b = f->descriptions[1];
  EXPECT_EQ(b.attributes[0].value, "it's");
  EXPECT_EQ(b.inner, "inner");
  // Emptied so that the next comparison sees the second description alone.
  out.clear();
  emit_description(out, text, b);
  // The two spaces after the element name and the double quotes survive, but the white space
  // before the closing bracket is dropped.
  EXPECT_EQ(out, "<rdf:Description  rdf:about=\"it's\">inner</rdf:Description>");
}

TEST(PrefixForNamespace, Resolution) {
  const std::string dc = "http://purl.org/dc/elements/1.1/";
  std::vector<NamespaceDecl> outer{{"x", "adobe:ns:meta/"}, {"dcx", dc}};
  // The last two members are zero for every attribute, so the answers below depend on names and
  // values alone.
  auto attr = [](std::string n, std::string v) { return XmlAttribute{std::move(n), std::move(v), 0, 0}; };
  // With no declaration on the description itself, the one from the enclosing elements applies.
  EXPECT_EQ(*prefix_for_namespace(outer, {}, dc), std::optional<std::string>("dcx"));
  // A declaration on the description wins over the outer dcx.
  EXPECT_EQ(*prefix_for_namespace(outer, {attr("xmlns:mine", dc)}, dc), std::optional<std::string>("mine"));
  EXPECT_EQ(*prefix_for_namespace(outer, {attr("xmlns:mine", dc), attr("xmlns:mine", dc)}, dc),
            std::optional<std::string>("mine"));
  // Two different prefixes for one URI are ambiguous and refused, while the same prefix declared
  // twice, as just above, is accepted.
  EXPECT_EQ(prefix_for_namespace(outer, {attr("xmlns:a", dc), attr("xmlns:b", dc)}, dc).refusal(),
            RefusalCode::XmpNsMismatch);
  // An undeclared namespace is not an error: the call succeeds with an empty optional.
  EXPECT_EQ(*prefix_for_namespace(outer, {}, "http://other/"), std::optional<std::string>());
}

TEST(ContactInfo, ReadShapes) {
  struct Case {
    const char* label;
    std::string inner;
    std::string expect;  // "absent", a code, or name=value pairs joined by ';'
  };
  const std::string P = "Iptc4xmpCore";
  // Two shapes are accepted: a self-closing element with the sub-fields as attributes, or an
  // element whose only attribute is rdf:parseType='Resource' and whose children are plain text.
  // Mixing them is refused. Note the two similar codes: "xmp-struct" means a contact structure of
  // an unsupported shape, "xmp-structure" means markup that is never closed.
  const Case cases[] = {
      {"absent", "<Iptc4xmpCore:CreatorContactInfoX/>", "absent"},
      {"element form",
       "<Iptc4xmpCore:CreatorContactInfo rdf:parseType=\"Resource\">\n "
       "<Iptc4xmpCore:CiAdrCity>Oslo</Iptc4xmpCore:CiAdrCity>"
       "<Iptc4xmpCore:CiEmailWork/></Iptc4xmpCore:CreatorContactInfo>",
       "CiAdrCity=Oslo;CiEmailWork=;"},
      {"attribute form", "<Iptc4xmpCore:CreatorContactInfo Iptc4xmpCore:CiAdrCity='Oslo' Iptc4xmpCore:CiTelWork='1'/>",
       "CiAdrCity=Oslo;CiTelWork=1;"},
      {"empty attribute form", "<Iptc4xmpCore:CreatorContactInfo/>", ""},
      {"extra attribute",
       "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource' xml:lang='en'></Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"no parseType", "<Iptc4xmpCore:CreatorContactInfo></Iptc4xmpCore:CreatorContactInfo>", "xmp-struct"},
      {"two structures", "<Iptc4xmpCore:CreatorContactInfo/><Iptc4xmpCore:CreatorContactInfo/>", "xmp-struct"},
      {"unknown child",
       "<Iptc4xmpCore:CreatorContactInfo "
       "rdf:parseType='Resource'><Iptc4xmpCore:CiFax>1</Iptc4xmpCore:CiFax></Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"child with attributes",
       "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'><Iptc4xmpCore:CiAdrCity "
       "a='1'>x</Iptc4xmpCore:CiAdrCity></Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"repeated child",
       "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'><Iptc4xmpCore:CiAdrCity>a</Iptc4xmpCore:CiAdrCity>"
       "<Iptc4xmpCore:CiAdrCity>b</Iptc4xmpCore:CiAdrCity></Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"nested markup",
       "<Iptc4xmpCore:CreatorContactInfo "
       "rdf:parseType='Resource'><Iptc4xmpCore:CiAdrCity><b>x</b></Iptc4xmpCore:CiAdrCity></"
       "Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"text between children",
       "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>text</Iptc4xmpCore:CreatorContactInfo>",
       "xmp-struct"},
      {"unclosed", "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>", "xmp-structure"},
      {"attribute with line feed", "<Iptc4xmpCore:CreatorContactInfo Iptc4xmpCore:CiAdrCity='a\nb'/>", "xmp-struct"},
      {"parseType in attribute form", "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'/>", "xmp-struct"},
  };
  for (const Case& c : cases) {
    auto r = read_contact_info(c.inner, P);
    std::string got;
    if (!r) {
      got = code(r.refusal());
    } else if (!*r) {
      got = "absent";
    } else {
      // Each pair ends in ';', so a structure without fields gives an empty string, which stays
      // distinct from "absent".
      for (auto& [k, v] : **r) got += k + "=" + v + ";";
    }
    EXPECT_EQ(got, c.expect) << c.label;
  }
  // The prefix is taken from the argument, so a packet that binds another prefix to the namespace
  // can be written correctly. The block brings its own indentation and ends in a line feed.
  EXPECT_EQ(write_contact_info("ic", {{"CiAdrCity", "Oslo"}, {"CiAdrCtry", "NO"}}),
            "  <ic:CreatorContactInfo rdf:parseType='Resource'>\n   <ic:CiAdrCity>Oslo</ic:CiAdrCity>\n"
            "   <ic:CiAdrCtry>NO</ic:CiAdrCtry>\n  </ic:CreatorContactInfo>\n");
  EXPECT_EQ(contact_field_for_tag("XMP-iptcCore:CreatorWorkURL"), "CiUrlWork");
  // The lookup is case-sensitive: a lower-case c in Creatorcity is enough to find nothing.
  EXPECT_FALSE(contact_field_for_tag("XMP-iptcCore:Creatorcity"));
}

TEST(ContactInfo, NestedDescriptionRefusedWhenReading) {
  std::string text = wrap(
      "<rdf:Description xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'>"
      "<Iptc4xmpCore:CreatorContactInfo><rdf:Description Iptc4xmpCore:CiAdrCity='x'/></Iptc4xmpCore:CreatorContactInfo>"
      "</rdf:Description>");
  // The contact data sits in an inner rdf:Description here. read_frame already refuses that, so
  // the text does not get as far as read_contact_info.
  EXPECT_EQ(read_frame(text).refusal(), RefusalCode::XmpNestedDescription);
}

}  // namespace
}  // namespace tvl_core::merge
