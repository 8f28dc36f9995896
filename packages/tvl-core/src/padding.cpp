// New packets for files and sidecars without one, and the padding before the
// packet trailer that lets later edits grow the packet in place.
#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// The RDF element is left empty because merge_into_packet adds the contact fields; build_packet
// cannot make this packet, as it gives nothing for an empty field list.
constexpr std::string_view kContactOnlyTemplate =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnsvale Veverur\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";
constexpr std::string_view kMetaClose = "</x:xmpmeta>";
constexpr std::string_view kTrailer = "<?xpacket end";
constexpr std::size_t kLine = 100;

}  // namespace

// Replaces the white space between the last closing tag and the last packet trailer with one line
// break. If either is absent, or anything but white space lies between them, the text comes back
// unchanged so that no content is lost.
std::string strip_padding(std::string_view t) {
  std::size_t a = t.rfind(kMetaClose);
  std::size_t b = t.rfind(kTrailer);
  if (a == std::string_view::npos || b == std::string_view::npos) return std::string(t);
  std::size_t from = a + kMetaClose.size();
  if (b < from || !text::all_white(t.substr(from, b - from))) return std::string(t);
  std::string out;
  out.reserve(from + 1 + (t.size() - b));
  out += t.substr(0, from);
  out += '\n';
  out += t.substr(b);
  return out;
}

// Inserts exactly count bytes before the trailer, line breaks included. A count of 250 gives two
// lines of 99 spaces plus a line break, then 50 spaces; a count of 100 is one run of spaces,
// because the loop needs more than a full line.
std::string pad_packet(std::string_view t, std::size_t count) {
  std::size_t p = t.rfind(kTrailer);
  if (p == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size() + count);
  out += t.substr(0, p);
  std::size_t left = count;
  while (left > kLine) {
    out.append(kLine - 1, ' ');
    out += '\n';
    left -= kLine;
  }
  out.append(left, ' ');
  out += t.substr(p);
  return out;
}

// Blank values are dropped, and an empty optional means nothing was left to write, which is not a
// refusal. The other fields are built first because the contact merge needs a packet to work on.
Refusable<std::optional<std::string>> new_packet(Fields fields) {
  using Answer = std::optional<std::string>;
  if (auto bad = check_fields(fields)) return *bad;
  std::vector<WriteField> contacts;
  std::vector<WriteField> others;
  for (const WriteField& f : fields) {
    if (text::is_blank(f.value)) continue;
    (contact_field_for_tag(f.tag) ? contacts : others).push_back(f);
  }
  if (contacts.empty() && others.empty()) return Answer();
  std::string base;
  if (!others.empty()) {
    for (const WriteField& f : others)
      if (!stamp::tag_spec(f.tag)) return RefusalCode::UnmappedTag;
    auto built = stamp::build_packet(others);
    if (!built) return RefusalCode::UnmappedTag;
    base = std::move(*built);
  } else {
    base = std::string(kContactOnlyTemplate);
  }
  if (!contacts.empty()) {
    auto merged = merge_into_packet(base, contacts);
    if (!merged) return merged.refusal();
    if (*merged) return merged;
  }
  return Answer(strip_padding(base));
}

}  // namespace tvl_core::merge
