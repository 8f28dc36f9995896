// stamp: the add-only write of fields into a JPEG without Photoshop block, with
// the packet template and the add-only packet edit.
#include "tvl_core/stamp.h"

#include <algorithm>

#include "segments.h"
#include "text.h"
#include "tvl_core/carry.h"
#include "tvl_core/iim.h"

namespace tvl_core::stamp {
namespace {

constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::size_t kTemplatePadding = 2048;
constexpr std::size_t kStampMargin = 545;

// Used both to write a declaration and to search for one, so the namespace check in edit_packet
// compares the exact text, double quotes included.
std::string declaration(std::string_view prefix, std::string_view uri) {
  std::string d = "xmlns:";
  d += prefix;
  d += "=\"";
  d += uri;
  d += '"';
  return d;
}

}  // namespace

// Gives nothing when the list is empty or a tag is unmapped, as serialize_fields does. Namespaces
// are declared on the single Description element, which is the place edit_packet extends later,
// and the spaces before the trailer leave room for edits in place.
std::optional<std::string> build_packet(Fields fields) {
  auto ser = serialize_fields(fields);
  if (!ser) return std::nullopt;
  std::string p;
  p.reserve(ser->body.size() + kTemplatePadding + 512);
  p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnsvale Veverur\">\n";
  p += " <rdf:RDF xmlns:rdf=\"";
  p += kRdfNamespace;
  p += "\">\n";
  p += "  <rdf:Description rdf:about=\"\"";
  for (const auto& [prefix, uri] : ser->namespaces) {
    p += "\n    ";
    p += declaration(prefix, uri);
  }
  p += ">\n";
  p += ser->body;
  p += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  p.append(kTemplatePadding, ' ');
  p += '\n';
  p += "<?xpacket end=\"w\"?>";
  return p;
}

// Adds properties by inserting text, without parsing the packet into a tree. It therefore accepts
// only a packet with exactly one Description start tag and refuses when a property or prefix might
// clash. All checks come before the output is assembled.
Refusable<std::string> edit_packet(std::string_view packet, Fields fields) {
  if (text::contains(packet, "HasExtendedXMP")) return RefusalCode::ExtendedXmp;
  constexpr std::string_view kDesc = "<rdf:Description";
  std::size_t desc = packet.find(kDesc);
  if (desc == std::string_view::npos) return RefusalCode::XmpStructure;
  if (packet.find(kDesc, desc + kDesc.size()) != std::string_view::npos) return RefusalCode::XmpMultipleDescriptions;
  auto ser = serialize_fields(fields);
  if (!ser) return RefusalCode::UnmappedTag;
  // Reading tag_spec without a test is valid here because serialize_fields has already found every
  // tag in the table.
  for (const WriteField& f : fields) {
    // The search ignores the prefix and also hits longer names: ":City" matches "photoshop:City"
    // and would match ":CityName" too. A false hit only causes a refusal, never a duplicate
    // property.
    std::string needle = ":" + std::string(tag_spec(f.tag)->property);
    if (text::contains(packet, needle)) return RefusalCode::XmpConflict;
  }
  std::string added;
  for (const auto& [prefix, uri] : ser->namespaces) {
    // A prefix that is already declared must carry the same URI, since declaring it twice on one
    // element is invalid XML and a different URI would change what the new properties mean.
    std::string declared = "xmlns:" + std::string(prefix) + "=";
    if (text::contains(packet, declared)) {
      if (!text::contains(packet, declaration(prefix, uri))) return RefusalCode::XmpNsMismatch;
    } else {
      added += ' ';
      added += declaration(prefix, uri);
    }
  }
  std::size_t gt = std::string_view::npos;
  char quote = 0;
  // Finds the end of the start tag while tracking the open quote, because a '>' inside an
  // attribute value is legal and must not end the search.
  for (std::size_t i = desc + kDesc.size(); i < packet.size(); ++i) {
    char c = packet[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      gt = i;
      break;
    }
  }
  if (gt == std::string_view::npos) return RefusalCode::XmpStructure;
  std::string out;
  out.reserve(packet.size() + added.size() + ser->body.size() + 32);
  // A self-closing Description has no body, so its slash is dropped and a closing tag is written
  // after the new properties. Otherwise they go in front of the existing children and the old
  // closing tag still serves.
  if (packet[gt - 1] == '/') {
    out += packet.substr(0, gt - 1);
    out += added;
    out += ">\n";
    out += ser->body;
    out += "  </rdf:Description>";
  } else {
    out += packet.substr(0, gt);
    out += added;
    out += ">\n";
    out += ser->body;
  }
  out += packet.substr(gt + 1);
  return out;
}

bool has_date_created(ByteView bytes, std::size_t begin, std::size_t end) {
  if (begin > end || end > bytes.size()) return false;
  return text::contains(text::as_text(bytes.subspan(begin, end - begin)), ":DateCreated");
}

// The length field covers itself, the identifier and the packet. The cast keeps just 16 bits, so
// the packet size has to be limited before the call, as stamp does.
void write_xmp_segment(Bytes& out, std::string_view packet) {
  out.push_back(0xFF);
  out.push_back(0xE1);
  text::put_be16(out, static_cast<std::uint16_t>(packet.size() + 2 + kXmpIdentifier.size()));
  text::append(out, kXmpIdentifier);
  text::append(out, packet);
}

// Writes nothing when there is no block or it exceeds one segment; the XMP segment written before
// it still carries the fields.
void write_app13_segment(Bytes& out, const std::optional<Bytes>& payload) {
  if (!payload || payload->size() > kMaxSegmentPayload) return;
  out.push_back(0xFF);
  out.push_back(0xED);
  text::put_be16(out, static_cast<std::uint16_t>(payload->size() + 2));
  text::append(out, *payload);
}

// Works in three stages: the walk finds where to write, the packet is edited or built, and the
// output is copied around it. Every refusal happens before the output is started, and the input
// bytes are not modified.
Refusable<Bytes> stamp(ByteView bytes, Fields fields) {
  if (fields.empty()) return RefusalCode::EmptyFields;
  if (auto bad = check_fields(fields)) return *bad;
  const std::uint64_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return RefusalCode::NotJpeg;
  if (n < 6) return RefusalCode::WalkError;

  std::uint64_t insert_at = 2;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> xmp;
  auto walked = segments::walk(bytes, [&](const segments::Walked& s) -> std::optional<RefusalCode> {
    const std::uint8_t m = s.marker;
    // Skips the marker and the length field. Markers without a length are two-byte segments and
    // get an empty payload, which avoids a negative size in the subtraction.
    ByteView payload = s.end - s.start >= 4 ? bytes.subspan(s.start + 4, s.end - (s.start + 4)) : ByteView{};
    if (m == 0xED && text::starts_with(payload, kPhotoshopIdentifier)) return RefusalCode::ExistingApp13;
    bool is_xmp = m == 0xE1 && text::starts_with(payload, kXmpIdentifier);
    if (is_xmp) {
      if (xmp) return RefusalCode::MultipleXmp;
      xmp = std::pair{s.start, s.end};
    }
    // Moves the insertion point past APP0 and past APP1 segments seen before any XMP. With APP0 at
    // 2 to 20 and Exif at 20 to 1020, a new packet goes in at 1020. The value is used only if no
    // XMP segment turns up.
    if (m == 0xE0 || (m == 0xE1 && !xmp)) insert_at = s.end;
    return std::nullopt;
  });
  if (!walked) return walked.refusal();

  // The date already in the packet wins over a carried one; adding a second DateCreated would make
  // edit_packet refuse with a conflict.
  bool date_present = xmp && has_date_created(bytes, xmp->first, xmp->second);
  auto carried = carry::carried_date(bytes, fields);
  if (date_present) carried.reset();
  std::vector<WriteField> all = carry::with_carried(fields, carried);

  std::string packet;
  if (xmp) {
    std::uint64_t from = xmp->first + 4 + kXmpIdentifier.size();
    std::string_view old = text::as_text(bytes.subspan(from, xmp->second - from));
    if (!text::valid_utf8(old)) return RefusalCode::XmpNotUtf8;
    auto edited = edit_packet(old, all);
    if (!edited) return edited.refusal();
    packet = std::move(edited).value();
  } else {
    auto built = build_packet(all);
    if (!built) return RefusalCode::UnmappedTag;
    packet = std::move(*built);
  }
  if (packet.size() > kMaxStampPacket) return RefusalCode::PacketTooBig;
  std::optional<Bytes> block = iim::new_block(all);

  // With an existing packet, cut and resume enclose its segment so that it is replaced. Without
  // one they are equal, and the copy is a pure insertion.
  std::uint64_t cut = xmp ? xmp->first : insert_at;
  std::uint64_t resume = xmp ? xmp->second : insert_at;
  Bytes out;
  // The margin covers the segment headers and a small IPTC block; a larger
  // block is counted in so the file is copied exactly once.
  std::size_t block_size = block && block->size() <= kMaxSegmentPayload ? block->size() : 0;
  out.reserve(n + packet.size() + std::max(kStampMargin, block_size + 4 + 4 + kXmpIdentifier.size()));
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
  write_xmp_segment(out, packet);
  write_app13_segment(out, block);
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(resume), bytes.end());
  return out;
}

}  // namespace tvl_core::stamp
