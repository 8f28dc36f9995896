// Merge: edits the XMP packet and the IPTC block of an existing JPEG (as one
// same-length patch or a full rewrite), reads and edits XMP packet text, builds
// new packets and their padding, and tests whether a file's IPTC creation date
// is settled. Every function is pure, keeps no state and may run on many
// threads at once; refusals are RefusalCode values with no side effects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tvl_core/carry.h"
#include "tvl_core/field.h"
#include "tvl_core/iim.h"
#include "tvl_core/refusal.h"
#include "tvl_core/stamp.h"

namespace tvl_core::merge {

// ---- IPTC block update -------------------------------------------------

struct IimBlockUpdate {
  struct Unchanged {};
  struct Remove {};
  struct Replace {
    Bytes payload;
  };
  std::variant<Unchanged, Remove, Replace> value;
};

Refusable<IimBlockUpdate> update_iim_block(const std::optional<ByteView>& payload, Fields fields);

// ---- Date backfill test ------------------------------------------------

enum class ExifIptcProbe { Clean, Found, Malformed };

std::optional<std::uint32_t> read_u32_at(const carry::TiffBlock& block, std::uint64_t pos);
ExifIptcProbe exif_iptc_probe(ByteView exif);
bool iim_date_settled(ByteView head, ByteView tail);

// What the backfill selection needs of the file system; the caller supplies it
// so that the library itself opens no file.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Whether the path's file kind is the ordinary raster kind.
  virtual bool is_raster(std::string_view path) const = 0;
  struct HeadTail {
    Bytes head;  // the first min(size, limit) bytes
    Bytes tail;  // the last 64 bytes
  };
  // None when the file cannot be read or is shorter than 64 bytes.
  virtual std::optional<HeadTail> read_head_tail(std::string_view path, std::uint64_t limit) const = 0;
};

inline constexpr std::uint64_t kHeadLimit = 262144;

// Whether the text after the path's last "." is, in lower case, jpeg, jfif,
// jpg or jpe.
bool is_jpeg_name(std::string_view path);

// A cursor over a batch of paths, consumed from the front.
struct PathCursor {
  std::span<const std::string> paths;
  std::size_t next = 0;
};

// The next path whose creation date needs the ExifTool backfill, or none at
// the end of the list.
std::optional<std::string> next_needing_date_fix(PathCursor& cursor, const FileSource& files);

// ---- XMP packet reader -------------------------------------------------

struct NamespaceDecl {
  std::string prefix;
  std::string name;
};

struct XmlAttribute {
  std::string name;
  std::string value;
  std::size_t span_start;
  std::size_t span_end;
};

struct DescriptionBlock {
  std::vector<XmlAttribute> attributes;
  std::string inner;
  std::size_t start;
  std::size_t end;
  bool self_closing;
};

struct PacketFrame {
  std::size_t body_start;
  std::size_t body_end;
  std::vector<NamespaceDecl> outer;
  std::vector<DescriptionBlock> descriptions;
};

// Sub-field name -> value, ordered by the names' bytes.
using ContactInfo = std::map<std::string, std::string>;

// Reads the frame of a stripped packet text.
Refusable<PacketFrame> read_frame(std::string_view text);
// Quote-aware scan for the '>' ending the start tag whose '<' is at lt.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t lt);
Refusable<std::vector<XmlAttribute>> parse_attributes(std::string_view text, std::size_t lt, std::size_t gt);
Refusable<std::vector<DescriptionBlock>> parse_descriptions(std::string_view text, std::size_t body_start,
                                                            std::size_t body_end);
// Writes a description back by the re-emission rule.
void emit_description(std::string& out, std::string_view text, const DescriptionBlock& block);
// An empty optional: the namespace is not declared for the description.
Refusable<std::optional<std::string>> prefix_for_namespace(const std::vector<NamespaceDecl>& outer,
                                                           const std::vector<XmlAttribute>& attributes,
                                                           std::string_view name);
std::optional<std::string_view> contact_field_for_tag(std::string_view tag);
std::optional<std::string_view> contact_field_name(std::string_view element, std::string_view prefix);
std::optional<std::size_t> child_tag_end(std::string_view text, std::size_t lt);
// An empty optional: no contact structure in the description.
Refusable<std::optional<ContactInfo>> read_contact_info(std::string_view inner, std::string_view prefix);
std::string write_contact_info(std::string_view prefix, const ContactInfo& info);

inline constexpr std::string_view kIptcCoreNamespace = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";

// ---- Merging fields into a packet --------------------------------------

struct NewBlock {
  std::string prefix;
  std::string namespace_uri;
  std::string properties;
};

std::string property_text(const WriteField& field, const stamp::TagSpec& desc, std::string_view prefix);
// Removes every element named qname from inner; answers whether any was.
Refusable<bool> remove_property(std::string& inner, std::string_view qname);
NewBlock* find_new_block(std::vector<NewBlock>& blocks, std::string_view namespace_uri);

// The new packet text; an empty optional when the packet needs no change.
Refusable<std::optional<std::string>> merge_into_packet(std::string_view packet, Fields fields);

// ---- New packet and padding --------------------------------------------

// A packet without padding; an empty optional when no field has a value.
Refusable<std::optional<std::string>> new_packet(Fields fields);
std::string pad_packet(std::string_view text, std::size_t count);
std::string strip_padding(std::string_view text);

inline constexpr std::size_t kRewritePadding = 4096;

// ---- Merge into a JPEG -------------------------------------------------

struct Patch {
  std::uint64_t offset;
  Bytes bytes;
  bool operator==(const Patch&) const = default;
};

struct MergeOutcome {
  struct Unchanged {};
  struct InPlace {
    std::vector<Patch> patches;
  };
  struct Rewrite {
    Bytes bytes;
    // The new file is `bytes` followed by the input from this offset on.
    // merge() copies that remainder into `bytes` (tail_from is the input's
    // length); merge_head() leaves it out, so the caller can move the image
    // data without holding it in memory.
    std::uint64_t tail_from = 0;
  };
  std::variant<Unchanged, InPlace, Rewrite> value;
};

struct Segment {
  std::uint64_t start;
  std::uint64_t end;
};

ByteView app13_payload(ByteView bytes, const std::vector<Segment>& segments, std::size_t index);
bool iim_has_date(const std::optional<ByteView>& payload);
bool segments_adjacent(const Segment& photoshop, const Segment& xmp);
Bytes xmp_payload(std::string_view packet, std::size_t padding);
void build_segment(Bytes& out, std::uint8_t marker, ByteView payload);

// Writes the fields into the JPEG's XMP packet and IPTC block. bytes may be
// only the head of a large file: "walk-error" and a Rewrite then mean the
// caller must call again with the whole file.
Refusable<MergeOutcome> merge(ByteView bytes, Fields fields);
// The same merge on the file's head (at least everything before the scan
// data), for callers that move the image data themselves: a Rewrite holds
// only the new head, and the file goes on with the input from tail_from on.
// With align > 0 the rewrite's padding is chosen, where the packet has room,
// so that the head grows by a whole multiple of align bytes (the caller can
// then insert file-system blocks instead of copying the image data).
Refusable<MergeOutcome> merge_head(ByteView bytes, Fields fields, std::size_t align = 0);

}  // namespace tvl_core::merge
