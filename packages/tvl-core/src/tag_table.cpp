// The 48-name tag table and the XMP property writer.
#include <algorithm>
#include <array>
#include <utility>

#include "text.h"
#include "tvl_core/stamp.h"

namespace tvl_core::stamp {
namespace {

constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kPlus = "http://ns.useplus.org/ldf/xmp/1.0/";
constexpr std::string_view kPhotoMech = "http://ns.camerabits.com/photomechanic/1.0/";
constexpr std::string_view kGetty = "http://xmp.gettyimages.com/gift/1.0/";

struct Entry {
  std::string_view tag;
  TagSpec desc;
};

using K = ValueKind;
// The tag is only the lookup key. The prefix written to the packet can differ from the one in the
// tag: "XMP-iptcCore:Scene" is written as Iptc4xmpCore:Scene.
constexpr Entry kTable[] = {
    {"XMP-dc:Title", {"dc", kDc, "title", K::LangAlt}},
    {"XMP-dc:Description", {"dc", kDc, "description", K::LangAlt}},
    {"XMP-dc:Rights", {"dc", kDc, "rights", K::LangAlt}},
    {"XMP-dc:Subject", {"dc", kDc, "subject", K::Bag}},
    {"XMP-dc:Creator", {"dc", kDc, "creator", K::Seq}},
    {"XMP-xmp:CreateDate", {"xmp", kXmp, "CreateDate", K::Date}},
    {"XMP-xmpRights:Marked", {"xmpRights", kXmpRights, "Marked", K::Bool}},
    {"XMP-xmpRights:UsageTerms", {"xmpRights", kXmpRights, "UsageTerms", K::LangAlt}},
    {"XMP-xmpRights:WebStatement", {"xmpRights", kXmpRights, "WebStatement", K::Text}},
    {"XMP-xmpMM:PreservedFileName", {"xmpMM", kXmpMM, "PreservedFileName", K::Text}},
    {"XMP-photoshop:Headline", {"photoshop", kPhotoshop, "Headline", K::Text}},
    {"XMP-photoshop:City", {"photoshop", kPhotoshop, "City", K::Text}},
    {"XMP-photoshop:State", {"photoshop", kPhotoshop, "State", K::Text}},
    {"XMP-photoshop:Country", {"photoshop", kPhotoshop, "Country", K::Text}},
    {"XMP-photoshop:Credit", {"photoshop", kPhotoshop, "Credit", K::Text}},
    {"XMP-photoshop:Source", {"photoshop", kPhotoshop, "Source", K::Text}},
    {"XMP-photoshop:Urgency", {"photoshop", kPhotoshop, "Urgency", K::Text}},
    {"XMP-photoshop:Category", {"photoshop", kPhotoshop, "Category", K::Text}},
    {"XMP-photoshop:SupplementalCategories", {"photoshop", kPhotoshop, "SupplementalCategories", K::Bag}},
    {"XMP-photoshop:Instructions", {"photoshop", kPhotoshop, "Instructions", K::Text}},
    {"XMP-photoshop:CaptionWriter", {"photoshop", kPhotoshop, "CaptionWriter", K::Text}},
    {"XMP-photoshop:AuthorsPosition", {"photoshop", kPhotoshop, "AuthorsPosition", K::Text}},
    {"XMP-photoshop:TransmissionReference", {"photoshop", kPhotoshop, "TransmissionReference", K::Text}},
    {"XMP-photoshop:DateCreated", {"photoshop", kPhotoshop, "DateCreated", K::Date}},
    {"XMP-iptcCore:Location", {"Iptc4xmpCore", kIptcCore, "Location", K::Text}},
    {"XMP-iptcCore:CountryCode", {"Iptc4xmpCore", kIptcCore, "CountryCode", K::Text}},
    {"XMP-iptcCore:IntellectualGenre", {"Iptc4xmpCore", kIptcCore, "IntellectualGenre", K::Text}},
    {"XMP-iptcCore:Scene", {"Iptc4xmpCore", kIptcCore, "Scene", K::Bag}},
    {"XMP-iptcCore:SubjectCode", {"Iptc4xmpCore", kIptcCore, "SubjectCode", K::Bag}},
    {"XMP-iptcCore:AltTextAccessibility", {"Iptc4xmpCore", kIptcCore, "AltTextAccessibility", K::LangAlt}},
    {"XMP-iptcCore:ExtDescrAccessibility", {"Iptc4xmpCore", kIptcCore, "ExtDescrAccessibility", K::LangAlt}},
    {"XMP-iptcExt:Event", {"Iptc4xmpExt", kIptcExt, "Event", K::LangAlt}},
    {"XMP-iptcExt:PersonInImage", {"Iptc4xmpExt", kIptcExt, "PersonInImage", K::Bag}},
    {"XMP-iptcExt:ModelAge", {"Iptc4xmpExt", kIptcExt, "ModelAge", K::Bag}},
    {"XMP-iptcExt:AddlModelInfo", {"Iptc4xmpExt", kIptcExt, "AddlModelInfo", K::Text}},
    {"XMP-plus:ModelReleaseID", {"plus", kPlus, "ModelReleaseID", K::Bag}},
    {"XMP-plus:ModelReleaseStatus", {"plus", kPlus, "ModelReleaseStatus", K::Text}},
    {"XMP-plus:PropertyReleaseID", {"plus", kPlus, "PropertyReleaseID", K::Bag}},
    {"XMP-plus:PropertyReleaseStatus", {"plus", kPlus, "PropertyReleaseStatus", K::Text}},
    {"XMP-plus:MinorModelAgeDisclosure", {"plus", kPlus, "MinorModelAgeDisclosure", K::Text}},
    {"XMP-plus:ImageSupplierImageID", {"plus", kPlus, "ImageSupplierImageID", K::Text}},
    {"XMP-photomech:Tagged", {"photomechanic", kPhotoMech, "Tagged", K::Bool}},
    {"XMP-photomech:EditStatus", {"photomechanic", kPhotoMech, "EditStatus", K::Text}},
    {"XMP-getty:Personality", {"GettyImagesGIFT", kGetty, "Personality", K::Bag}},
    {"XMP-getty:CallForImage", {"GettyImagesGIFT", kGetty, "CallForImage", K::Text}},
    {"XMP-getty:ExclusiveCoverage", {"GettyImagesGIFT", kGetty, "ExclusiveCoverage", K::Text}},
    {"XMP-getty:RoutingDestinations", {"GettyImagesGIFT", kGetty, "RoutingDestinations", K::Bag}},
    {"XMP-Tarnsvale:CardFolder", {"Tarnsvale", kOwnNamespace, "CardFolder", K::Text}},
};
constexpr std::size_t kCount = std::size(kTable);
static_assert(kCount == 48);

// Lengths of the shortest and longest tags, "XMP-dc:Title" with 12 characters and
// "XMP-photoshop:SupplementalCategories" with 36. A new tag outside this range needs the bound
// moved, or the assertion below stops the build.
constexpr std::size_t kMinLen = 12;
constexpr std::size_t kMaxLen = 36;

// The table's indices grouped by name length, built at compile time, so a
// lookup compares only names of the right length.
struct ByLength {
  // Positions in kTable, sorted by tag length and, within one length, by table order. A byte is
  // enough for 48 entries.
  std::array<std::uint8_t, kCount> order{};
  // Where each length begins in order. The extra slot past kMaxLen lets a lookup read first[len +
  // 1] as the end of the range even for the longest tags.
  std::array<std::uint8_t, kMaxLen + 2> first{};
};

// Makes one pass over the table per length and notes the running count before each pass. One tag
// has 12 characters, one has 13 and two have 14, so first[12] is 0, first[13] is 1, first[14] is 2
// and first[15] is 4. A length that no tag has gets an empty range.
constexpr ByLength build_by_length() {
  ByLength out{};
  std::size_t n = 0;
  for (std::size_t len = 0; len <= kMaxLen; ++len) {
    out.first[len] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < kCount; ++i)
      if (kTable[i].tag.size() == len) out.order[n++] = static_cast<std::uint8_t>(i);
  }
  out.first[kMaxLen + 1] = static_cast<std::uint8_t>(n);
  return out;
}
constexpr ByLength kByLength = build_by_length();

// Guards tag_spec, which turns away names outside the bounds before it looks at the table; an
// entry out of range would exist but never be found.
consteval bool lengths_in_range() {
  for (const Entry& e : kTable)
    if (e.tag.size() < kMinLen || e.tag.size() > kMaxLen) return false;
  return true;
}
static_assert(lengths_in_range());

// Writes one rdf:li per piece when the field is marked as a list, otherwise the whole value as a
// single item, even if it contains separators. The caller writes the property tags around the
// container.
void append_items(std::string& body, const WriteField& f, std::string_view container) {
  body += '<';
  body += "rdf:";
  body += container;
  body += ">\n";
  auto item = [&](std::string_view v) {
    body += "    <rdf:li>";
    body += escape_xml(v);
    body += "</rdf:li>\n";
  };
  if (f.list) {
    for (std::string_view piece : text::split_list(f.value)) item(piece);
  } else {
    item(f.value);
  }
  body += "   </rdf:";
  body += container;
  body += '>';
}

}  // namespace

// The match is exact and case-sensitive. The range test must come first, because the length is
// then used as an index into the first array: a 36-character name reads slots 36 and 37, and 37 is
// the last one.
std::optional<TagSpec> tag_spec(std::string_view tag) {
  if (tag.size() < kMinLen || tag.size() > kMaxLen) return std::nullopt;
  for (std::size_t k = kByLength.first[tag.size()]; k < kByLength.first[tag.size() + 1]; ++k) {
    const Entry& e = kTable[kByLength.order[k]];
    if (e.tag == tag) return e.desc;
  }
  return std::nullopt;
}

// Works byte by byte, which is fine for UTF-8 because bytes of multi-byte characters never equal
// these ASCII characters. Apostrophes pass unchanged, which is valid in element content, where
// serialize_fields and append_items place the result. Escaping twice would turn "&amp;" into
// "&amp;amp;", so values must arrive unescaped.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Accepts 1, true and yes in any letter case after trimming; every other value, including an empty
// one, becomes False. The result views a literal, not the local lowercase copy, so it outlives the
// call.
std::string_view xmp_bool(std::string_view value) {
  std::string_view t = text::trim(value);
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return (lower == "1" || lower == "true" || lower == "yes") ? "True" : "False";
}

// Turns the colon-separated date form into ISO 8601: "2024:05:17 08:30:00+02:00" becomes
// "2024-05-17T08:30:00+02:00". Text of another shape is only trimmed and returned, so a date
// already written with hyphens passes through. Digits are checked by position, not by calendar
// range.
std::string xmp_date(std::string_view value) {
  std::string_view t = text::trim(value);
  // Does no bounds check of its own; the size tests to the left of each call must run first.
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  if (t.size() < 10 || !digits(0, 4) || t[4] != ':' || !digits(5, 2) || t[7] != ':' || !digits(8, 2))
    return std::string(t);
  std::string date =
      std::string(t.substr(0, 4)) + "-" + std::string(t.substr(5, 2)) + "-" + std::string(t.substr(8, 2));
  if (t.size() == 10) return date;
  // Seconds are required: "2024:05:17 08:30" has 16 characters and is returned as it came.
  // Whatever follows the seconds, such as a fraction or zone, is kept unchecked.
  if (t.size() >= 19 && t[10] == ' ' && digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' && digits(17, 2))
    return date + "T" + std::string(t.substr(11));
  return std::string(t);
}

// All or nothing: one unmapped tag, or an empty list, gives no result instead of a partial body.
// Properties come out in the order of the input fields, and a tag given twice is written twice.
std::optional<SerializedFields> serialize_fields(Fields fields) {
  if (fields.empty()) return std::nullopt;
  SerializedFields out;
  for (const WriteField& f : fields) {
    auto desc = tag_spec(f.tag);
    if (!desc) return std::nullopt;
    // Keyed by prefix, so several fields of one namespace share a single declaration. This relies
    // on each prefix in the table standing for just one URI.
    out.namespaces[desc->prefix] = desc->namespace_uri;
    std::string qname = std::string(desc->prefix) + ":" + std::string(desc->property);
    std::string& body = out.body;
    body += "   <";
    body += qname;
    body += '>';
    switch (desc->kind) {
      case ValueKind::Text:
        body += escape_xml(f.value);
        break;
      case ValueKind::LangAlt:
        body += "<rdf:Alt><rdf:li xml:lang=\"x-default\">";
        body += escape_xml(f.value);
        body += "</rdf:li></rdf:Alt>";
        break;
      case ValueKind::Bool:
        // Needs no escaping, since xmp_bool returns only True or False.
        body += xmp_bool(f.value);
        break;
      case ValueKind::Date:
        // Escaped because xmp_date hands back text it does not recognise, which may hold markup
        // characters.
        body += escape_xml(xmp_date(f.value));
        break;
      case ValueKind::Bag:
        append_items(body, f, "Bag");
        break;
      case ValueKind::Seq:
        append_items(body, f, "Seq");
        break;
    }
    body += "</";
    body += qname;
    body += ">\n";
  }
  return out;
}

}  // namespace tvl_core::stamp
