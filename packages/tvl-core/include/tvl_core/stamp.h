// The tag table and XMP property writer, the packet template, and stamp: the
// add-only fast path that writes fields into a JPEG held in memory. Every
// function is pure and may be called from any thread; refusals are
// RefusalCode values and leave the caller's bytes untouched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_core/field.h"
#include "tvl_core/refusal.h"

namespace tvl_core::stamp {

enum class ValueKind { Text, LangAlt, Bag, Seq, Bool, Date };

struct TagSpec {
  std::string_view prefix;
  std::string_view namespace_uri;
  std::string_view property;
  ValueKind kind;
};

// Prefix -> namespace URI, ordered by the prefix's bytes; views into the
// table's static texts.
using NamespaceSet = std::map<std::string_view, std::string_view>;

struct SerializedFields {
  std::string body;  // property elements, each line ending in a line feed
  NamespaceSet namespaces;
};

inline constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kPhotoshopIdentifier{"Photoshop 3.0\0", 14};
inline constexpr std::string_view kOwnNamespace = "http://ns.tarnsvale.com/veverur/1.0/";
inline constexpr std::size_t kMaxStampPacket = 65504;
inline constexpr std::size_t kMaxSegmentPayload = 65533;

// Exact, case-sensitive lookup; allocates nothing.
std::optional<TagSpec> tag_spec(std::string_view tag);

// None for an empty list or when any tag is not in the table.
std::optional<SerializedFields> serialize_fields(Fields fields);

std::string escape_xml(std::string_view text);
std::string_view xmp_bool(std::string_view value);
std::string xmp_date(std::string_view value);

// The IIM text of a value: the eight digits YYYYMMDD for the creation date
// (empty when the value is not a date), the value itself for other tags.
std::string iim_value(std::string_view tag, std::string_view value);

// A new packet from the template, padding included; none when
// serialize_fields answers none.
std::optional<std::string> build_packet(Fields fields);

// Adds the fields' properties to the single description of an existing packet.
Refusable<std::string> edit_packet(std::string_view packet, Fields fields);

bool has_date_created(ByteView bytes, std::size_t begin, std::size_t end);

void write_xmp_segment(Bytes& out, std::string_view packet);
void write_app13_segment(Bytes& out, const std::optional<Bytes>& payload);

// Writes the fields into the JPEG and answers the whole new file.
Refusable<Bytes> stamp(ByteView bytes, Fields fields);

}  // namespace tvl_core::stamp
