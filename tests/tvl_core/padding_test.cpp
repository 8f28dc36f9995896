// New packets, padding and its removal.
#include <gtest/gtest.h>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Folds the three outcomes of new_packet into one string: the refusal code, "nothing" when no
// field has anything to write, or the packet.
std::string answer(const std::vector<WriteField>& fields) {
  auto r = new_packet(fields);
  if (!r) return std::string(code_text(r.refusal()));
  return *r ? **r : "nothing";
}

TEST(NewPacket, ContactOnlyTemplate) {
  std::string out =
      answer({{"XMP-iptcCore:CreatorWorkEmail", "me@example.com", false}, {"XMP-iptcCore:CreatorCity", "Oslo", false}});
  // The begin attribute holds the UTF-8 byte order mark, which counts as three bytes in the size
  // check below.
  const std::string head =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnsvale Veverur\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  const std::string tail = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  // The bare template is 230 bytes: head, a line feed and a space, tail.
  EXPECT_EQ(head.size() + 2 + tail.size(), 230u);
  // The e-mail is passed first but the city is expected first, so the sub-fields do not follow the
  // order of the arguments. The line feed and space right after the head are the template's own
  // body; the rest up to the tail came with the new description.
  EXPECT_EQ(
      out,
      head +
          "\n \n\n <rdf:Description rdf:about=''\n  xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'>\n"
          "  <Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>\n"
          "   <Iptc4xmpCore:CiAdrCity>Oslo</Iptc4xmpCore:CiAdrCity>\n"
          "   <Iptc4xmpCore:CiEmailWork>me@example.com</Iptc4xmpCore:CiEmailWork>\n"
          "  </Iptc4xmpCore:CreatorContactInfo>\n </rdf:Description>\n" +
          tail);
}

TEST(NewPacket, Answers) {
  // Blank fields are dropped even when their tag has no mapping. The same tag with a value is
  // refused in the next check.
  EXPECT_EQ(answer({{"XMP-dc:Title", " ", false}, {"XMP-nope:Thing", "", false}}), "nothing");
  EXPECT_EQ(answer({{"XMP-nope:Thing", "x", false}}), "unmapped-tag");
  // Contact fields with a Location go into the description build_packet wrote.
  std::string both = answer({{"XMP-iptcCore:CreatorCity", "Oslo", false}, {"XMP-iptcCore:Location", "Here", false}});
  // This single-quoted start is how a separately added description begins, as in the template
  // test. Its absence shows that no second description was made for the contact structure.
  EXPECT_EQ(both.find("<rdf:Description rdf:about=''"), std::string::npos);
  std::size_t contact = both.find("<Iptc4xmpCore:CreatorContactInfo");
  std::size_t location = both.find("<Iptc4xmpCore:Location>");
  ASSERT_NE(contact, std::string::npos);
  // The structure is inserted at the top of the description, ahead of the Location already there.
  EXPECT_LT(contact, location);
  // No padding survives: one line feed between the close and the trailer.
  for (const std::string& p : {both, answer({{"XMP-dc:Title", "T", false}})})
    EXPECT_NE(p.find("</x:xmpmeta>\n<?xpacket end"), std::string::npos);
  // Blank fields are dropped before building.
  std::string dropped = answer({{"XMP-dc:Title", "T", false}, {"XMP-photoshop:City", "", false}});
  // Not even a namespace declaration for photoshop may appear, so a blank field leaves no trace.
  EXPECT_EQ(dropped.find("photoshop"), std::string::npos);
}

TEST(Padding, PadShapes) {
  const std::string t = "<x:xmpmeta/>\n<?xpacket end=\"w\"?>";
  struct Case {
    std::size_t n;
    std::string padding;
  };
  // Padding consists of lines of 99 spaces and a line feed, and the last line has no line feed.
  // For 4096 that is 40 full lines, 4000 bytes, and then 96 spaces.
  std::string p4096;
  for (int i = 0; i < 40; ++i) p4096 += std::string(99, ' ') + "\n";
  p4096 += std::string(96, ' ');
  // The last line may be up to 100 spaces long, so 100 bytes need no line feed at all. At 101 the
  // first line is closed after 99 spaces and one space remains.
  const Case cases[] = {{0, ""},
                        {1, " "},
                        {100, std::string(100, ' ')},
                        {101, std::string(99, ' ') + "\n "},
                        {200, std::string(99, ' ') + "\n" + std::string(100, ' ')},
                        {4096, p4096}};
  for (const Case& c : cases) {
    std::string out = pad_packet(t, c.n);
    // The text must grow by exactly the requested number of bytes, line feeds included.
    EXPECT_EQ(out.size(), t.size() + c.n) << c.n;
    EXPECT_EQ(out, "<x:xmpmeta/>\n" + c.padding + "<?xpacket end=\"w\"?>") << c.n;
  }
  // Without a trailer there is no place for padding, and the text comes back unchanged instead of
  // being refused.
  EXPECT_EQ(pad_packet("no trailer", 50), "no trailer");
  // The last trailer gets the padding.
  EXPECT_EQ(pad_packet("<?xpacket end a<?xpacket end b", 2), "<?xpacket end a  <?xpacket end b");
}

TEST(Padding, Strip) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // White space between the close of x:xmpmeta and the trailer shrinks to one line feed, and one
  // is added if there was none. Non-breaking and ideographic spaces count as white space too. If
  // other text stands between them, the order is reversed or the trailer is missing, nothing
  // changes.
  const Case cases[] = {
      {"spaces and line feeds", "a</x:xmpmeta>\n   \n  \n<?xpacket end='w'?>", "a</x:xmpmeta>\n<?xpacket end='w'?>"},
      {"trailer right after the close gains a line feed", "</x:xmpmeta><?xpacket end='w'?>",
       "</x:xmpmeta>\n<?xpacket end='w'?>"},
      {"unicode white space", "</x:xmpmeta>\xC2\xA0\xE3\x80\x80<?xpacket end='w'?>",
       "</x:xmpmeta>\n<?xpacket end='w'?>"},
      {"other text between is kept", "</x:xmpmeta> x <?xpacket end='w'?>", "</x:xmpmeta> x <?xpacket end='w'?>"},
      {"trailer before close", "<?xpacket end='w'?></x:xmpmeta>", "<?xpacket end='w'?></x:xmpmeta>"},
      {"no trailer", "</x:xmpmeta>   ", "</x:xmpmeta>   "},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_padding(c.in), c.out) << c.label;
  // Padding a stripped packet and stripping it again gives the same text, so padding does not pile
  // up over repeated writes.
  std::string padded = pad_packet(strip_padding(cases[0].in), 4096);
  EXPECT_EQ(strip_padding(padded), cases[0].out);
}

}  // namespace
}  // namespace tvl_core::merge
