// Reading XMP packet text by scanning: the frame (RDF body, outer namespace
// declarations, descriptions), attributes, namespace resolution and the
// creator contact structure. Shapes outside the accepted ones are refused.
#include <algorithm>
#include <array>

#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Without the closing '>', so that it matches start tags with attributes too. What follows has to
// be checked for a delimiter.
constexpr std::string_view kDescOpen = "<rdf:Description";
constexpr std::string_view kDescClose = "</rdf:Description>";
constexpr std::string_view kContactProperty = "CreatorContactInfo";

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_delim(char c) { return is_ws(c) || c == '/' || c == '=' || c == '>'; }

// The first occurrence of needle at or after from, within [from, limit), that
// is followed by a delimiter or by limit itself.
std::size_t find_delimited(std::string_view text, std::string_view needle, std::size_t from, std::size_t limit) {
  // Cutting only the end keeps positions equal to those in text, and no match can run past limit.
  std::string_view scope = text.substr(0, limit);
  while (from <= scope.size()) {
    std::size_t at = scope.find(needle, from);
    if (at == std::string_view::npos) return at;
    std::size_t after = at + needle.size();
    if (after == scope.size() || is_delim(scope[after])) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// The views refer to string literals, so those handed out by the lookups below stay valid for the
// whole run.
struct ContactTag {
  std::string_view tag;
  std::string_view field;
};
// Used in both directions: by tag to find the member a field writes, and by member name to check
// what a packet contains. A member not listed here makes read_contact_info refuse the structure.
constexpr ContactTag kContactTags[] = {
    {"XMP-iptcCore:CreatorAddress", "CiAdrExtadr"},     {"XMP-iptcCore:CreatorCity", "CiAdrCity"},
    {"XMP-iptcCore:CreatorRegion", "CiAdrRegion"},      {"XMP-iptcCore:CreatorPostalCode", "CiAdrPcode"},
    {"XMP-iptcCore:CreatorCountry", "CiAdrCtry"},       {"XMP-iptcCore:CreatorWorkEmail", "CiEmailWork"},
    {"XMP-iptcCore:CreatorWorkTelephone", "CiTelWork"}, {"XMP-iptcCore:CreatorWorkURL", "CiUrlWork"},
};

void add_outer(std::vector<NamespaceDecl>& out, const std::vector<XmlAttribute>& attrs) {
  // Only declarations with a prefix count: "xmlns:dc" is stored as "dc", while a default "xmlns"
  // is passed over.
  for (const XmlAttribute& a : attrs)
    if (a.name.starts_with("xmlns:")) out.push_back({a.name.substr(6), a.value});
}

}  // namespace

// Finds the '>' that closes the tag starting at lt, skipping any inside quotes: for "<a b='x>y'>"
// the answer is 10, not 7. There is no answer if the tag or a quote is left open.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::nullopt;
}

// Takes the positions of '<' and '>' of one start tag. Values stay as written, with entities
// unresolved, and each attribute remembers its place in text so that it can be copied back
// exactly.
Refusable<std::vector<XmlAttribute>> parse_attributes(std::string_view text, std::size_t lt, std::size_t gt) {
  std::vector<XmlAttribute> out;
  if (gt >= text.size() || lt >= gt) return RefusalCode::XmpAttrSyntax;
  std::size_t i = lt + 1;
  while (i < gt && !is_ws(text[i]) && text[i] != '/') ++i;
  if (i == gt) return out;
  while (true) {
    // The span includes the white space before the name. An attribute that is dropped takes its
    // separator along, and the ones kept can be joined without adding any.
    std::size_t span_start = i;
    while (i < gt && is_ws(text[i])) ++i;
    if (i == gt) return out;
    if (text[i] == '/') {
      // Only the '/' of "/>" may end the list; anything after a stray '/'
      // would be lost when the tag is written back.
      if (i + 1 != gt) return RefusalCode::XmpAttrSyntax;
      return out;
    }
    std::size_t name_start = i;
    while (i < gt && !is_ws(text[i]) && text[i] != '/' && text[i] != '=') ++i;
    if (i == gt) return RefusalCode::XmpAttrSyntax;
    std::string_view name = text.substr(name_start, i - name_start);
    while (i < gt && is_ws(text[i])) ++i;
    if (i == gt || text[i] != '=') return RefusalCode::XmpAttrSyntax;
    ++i;
    while (i < gt && is_ws(text[i])) ++i;
    if (i == gt || (text[i] != '"' && text[i] != '\'')) return RefusalCode::XmpAttrSyntax;
    char quote = text[i];
    std::size_t value_start = i + 1;
    // The search ends at gt, so a closing quote behind the tag does not count.
    std::size_t close = text.substr(0, gt).find(quote, value_start);
    if (close == std::string_view::npos) return RefusalCode::XmpAttrSyntax;
    out.push_back(
        {std::string(name), std::string(text.substr(value_start, close - value_start)), span_start, close + 1});
    i = close + 1;
  }
}

// Returns the descriptions in text order and without overlap, which merge_into_packet relies on
// when it copies the text between them.
Refusable<std::vector<DescriptionBlock>> parse_descriptions(std::string_view text, std::size_t body_start,
                                                            std::size_t body_end) {
  std::vector<DescriptionBlock> out;
  std::string_view body = text.substr(0, body_end);
  std::size_t pos = body_start;
  while (pos <= body.size()) {
    std::size_t at = body.find(kDescOpen, pos);
    if (at == std::string_view::npos) break;
    std::size_t after = at + kDescOpen.size();
    // Passes over an element whose name only begins like this one.
    if (after != body.size() && !is_delim(body[after])) {
      pos = after;
      continue;
    }
    auto gt = tag_end(text, at);
    // The start tag has to close inside the body; a quote left open could otherwise carry it past
    // the end.
    if (!gt || *gt >= body_end) return RefusalCode::XmpStructure;
    auto attrs = parse_attributes(text, at, *gt);
    if (!attrs) return attrs.refusal();
    // The end is not known yet and stays 0 until one of the branches below sets it.
    DescriptionBlock block{std::move(attrs).value(), {}, at, 0, text[*gt - 1] == '/'};
    if (block.self_closing) {
      block.end = *gt + 1;
    } else {
      std::size_t close = body.find(kDescClose, *gt + 1);
      if (close == std::string_view::npos) return RefusalCode::XmpStructure;
      block.inner = std::string(text.substr(*gt + 1, close - (*gt + 1)));
      // The close tag found above is the first one, so with a nested description it would belong
      // to the inner element and cut the outer one short.
      if (text::contains(block.inner, kDescOpen)) return RefusalCode::XmpNestedDescription;
      block.end = close + kDescClose.size();
    }
    pos = block.end;
    out.push_back(std::move(block));
  }
  return out;
}

// Sets the body from just behind the rdf:RDF start tag to the '<' of the last close tag. The
// offsets belong to the given text, so the caller must keep that text unchanged while it uses the
// frame.
Refusable<PacketFrame> read_frame(std::string_view text) {
  std::size_t rdf = text.find("<rdf:RDF");
  if (rdf == std::string_view::npos) return RefusalCode::XmpStructure;
  auto gt = tag_end(text, rdf);
  // A self-closing rdf:RDF has no body to insert descriptions into.
  if (!gt || text[*gt - 1] == '/') return RefusalCode::XmpStructure;
  std::size_t close = text.rfind("</rdf:RDF>");
  if (close == std::string_view::npos || close < *gt) return RefusalCode::XmpStructure;
  PacketFrame frame{*gt + 1, close, {}, {}};
  std::size_t meta = text.find("<x:xmpmeta");
  if (meta != std::string_view::npos) {
    if (auto meta_gt = tag_end(text, meta)) {
      // An rdf:RDF start inside the xmpmeta start tag means an unbalanced
      // quote: what looks like the body is attribute text.
      if (meta<rdf&& * meta_gt> rdf) return RefusalCode::XmpStructure;
      auto attrs = parse_attributes(text, meta, *meta_gt);
      if (!attrs) return attrs.refusal();
      // These declarations go in ahead of those of rdf:RDF, and prefix_for_namespace takes the
      // first match.
      add_outer(frame.outer, *attrs);
    }
  }
  auto rdf_attrs = parse_attributes(text, rdf, *gt);
  if (!rdf_attrs) return rdf_attrs.refusal();
  add_outer(frame.outer, *rdf_attrs);
  auto descs = parse_descriptions(text, frame.body_start, frame.body_end);
  if (!descs) return descs.refusal();
  frame.descriptions = std::move(descs).value();
  return frame;
}

// The attributes are copied from text by their spans, which keeps their quotes and spacing; those
// erased from the list simply do not appear. It must be the same text that the block was parsed
// from.
void emit_description(std::string& out, std::string_view text, const DescriptionBlock& block) {
  out += kDescOpen;
  for (const XmlAttribute& a : block.attributes) out += text.substr(a.span_start, a.span_end - a.span_start);
  if (block.self_closing) {
    out += "/>";
  } else {
    out += '>';
    out += block.inner;
    out += kDescClose;
  }
}

// Has three outcomes: a refusal, an empty value when the namespace is not declared, or the prefix.
// The description's own declarations go before the outer ones.
Refusable<std::optional<std::string>> prefix_for_namespace(const std::vector<NamespaceDecl>& outer,
                                                           const std::vector<XmlAttribute>& attributes,
                                                           std::string_view name) {
  std::optional<std::string> found;
  for (const XmlAttribute& a : attributes) {
    if (a.name.size() < 6 || !a.name.starts_with("xmlns:") || a.value != name) continue;
    std::string prefix = a.name.substr(6);
    // Two prefixes for one namespace on the same description are refused, because the property
    // could stand under either.
    if (found && *found != prefix) return RefusalCode::XmpNsMismatch;
    found = std::move(prefix);
  }
  if (found) return found;
  for (const NamespaceDecl& d : outer)
    if (d.name == name) return std::optional<std::string>(d.prefix);
  return std::optional<std::string>();
}

std::optional<std::string_view> contact_field_for_tag(std::string_view tag) {
  for (const ContactTag& c : kContactTags)
    if (c.tag == tag) return c.field;
  return std::nullopt;
}

// Turns a qualified name into a member name: "Iptc4xmpCore:CiAdrCity" with prefix "Iptc4xmpCore"
// gives "CiAdrCity". The result is a view into the table and not into the element text.
std::optional<std::string_view> contact_field_name(std::string_view element, std::string_view prefix) {
  // The length test comes first, so that reading the character behind the prefix stays in range.
  if (element.size() <= prefix.size() || !element.starts_with(prefix) || element[prefix.size()] != ':')
    return std::nullopt;
  std::string_view local = element.substr(prefix.size() + 1);
  for (const ContactTag& c : kContactTags)
    if (c.field == local) return c.field;
  return std::nullopt;
}

std::optional<std::size_t> child_tag_end(std::string_view text, std::size_t lt) { return tag_end(text, lt); }

// An empty answer means that there is no structure, while an empty map means that it is there
// without members. Two forms are read: child elements under rdf:parseType='Resource', and a
// self-closing element with attributes. Anything else is refused, because write_contact_info could
// not write it back.
Refusable<std::optional<ContactInfo>> read_contact_info(std::string_view inner, std::string_view prefix) {
  std::string qname = std::string(prefix) + ":" + std::string(kContactProperty);
  std::string open = "<" + qname;
  std::size_t at = find_delimited(inner, open, 0, inner.size());
  if (at == std::string_view::npos) return std::optional<ContactInfo>();
  // A second structure in the same description is refused, since only one can be merged.
  if (find_delimited(inner, open, at + 1, inner.size()) != std::string_view::npos) return RefusalCode::XmpStruct;
  auto gt = tag_end(inner, at);
  if (!gt) return RefusalCode::XmpStructure;
  auto attrs = parse_attributes(inner, at, *gt);
  if (!attrs) return attrs.refusal();
  ContactInfo info;
  if (inner[*gt - 1] != '/') {
    // Must be the only attribute, as no other would survive the rewrite.
    if (attrs->size() != 1 || (*attrs)[0].name != "rdf:parseType" || (*attrs)[0].value != "Resource")
      return RefusalCode::XmpStruct;
    std::size_t close = inner.find("</" + qname + ">", *gt + 1);
    if (close == std::string_view::npos) return RefusalCode::XmpStructure;
    std::string_view content = inner.substr(*gt + 1, close - (*gt + 1));
    while (true) {
      // Each round skips white space, reads one child from the front and cuts it off, so positions
      // are relative to the remaining content.
      std::size_t k = 0;
      while (k < content.size() && is_ws(content[k])) ++k;
      content.remove_prefix(k);
      if (content.empty()) break;
      // Text between the children or a stray close tag has no place in the map.
      if (content[0] != '<' || content.starts_with("</")) return RefusalCode::XmpStruct;
      auto cgt = child_tag_end(content, 0);
      if (!cgt) return RefusalCode::XmpStruct;
      bool self_closing = content[*cgt - 1] == '/' && *cgt >= 2;
      // Leaves out the '<' and, if present, the '/'. In "<p:CiAdrCity/>" the '>' is at 13, so 11
      // characters from position 1 give "p:CiAdrCity".
      std::string_view name = content.substr(1, *cgt - 1 - (self_closing ? 1 : 0));
      // White space means that the child may carry attributes, which the map cannot hold.
      if (std::any_of(name.begin(), name.end(), is_ws)) return RefusalCode::XmpStruct;
      auto field = contact_field_name(name, prefix);
      if (!field) return RefusalCode::XmpStruct;
      std::string value;
      std::size_t next = *cgt + 1;
      if (!self_closing) {
        std::string child_close = "</" + std::string(name) + ">";
        std::size_t end = content.find(child_close, *cgt + 1);
        if (end == std::string_view::npos) return RefusalCode::XmpStruct;
        value = std::string(content.substr(*cgt + 1, end - (*cgt + 1)));
        // A member has to be plain text; nested markup is refused.
        if (text::contains(value, "<")) return RefusalCode::XmpStruct;
        next = end + child_close.size();
      }
      // emplace does not insert a name that is already there, so a repeated member is refused
      // instead of one value being lost.
      if (!info.emplace(std::string(*field), std::move(value)).second) return RefusalCode::XmpStruct;
      content.remove_prefix(next);
    }
  } else {
    for (const XmlAttribute& a : *attrs) {
      // XML readers turn these characters into spaces in an attribute but not in element text.
      // Moving the value into an element, as write_contact_info does, could therefore change its
      // meaning.
      if (a.value.find_first_of("\t\n\r") != std::string::npos) return RefusalCode::XmpStruct;
      auto field = contact_field_name(a.name, prefix);
      if (!field) return RefusalCode::XmpStruct;
      if (!info.emplace(std::string(*field), a.value).second) return RefusalCode::XmpStruct;
    }
  }
  return std::optional<ContactInfo>(std::move(info));
}

// Writes the element form whichever form was read. Values go out as they stand, so they must
// already be escaped. The text ends with a line break, as insert_first and the new blocks expect,
// and an empty map would give an element without members.
std::string write_contact_info(std::string_view prefix, const ContactInfo& info) {
  std::string out = "  <";
  out += prefix;
  out += ':';
  out += kContactProperty;
  out += " rdf:parseType='Resource'>\n";
  for (const auto& [name, value] : info) {
    out += "   <";
    out += prefix;
    out += ':';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += prefix;
    out += ':';
    out += name;
    out += ">\n";
  }
  out += "  </";
  out += prefix;
  out += ':';
  out += kContactProperty;
  out += ">\n";
  return out;
}

}  // namespace tvl_core::merge
