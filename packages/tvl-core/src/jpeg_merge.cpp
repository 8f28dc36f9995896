// merge: writes fields into a JPEG's XMP packet and IPTC block at once, as a
// same-length patch over the old metadata segments when they have room, or as
// a full rewrite. Image data is never parsed; bytes after the metadata region
// are copied unchanged.
#include <algorithm>

#include "segments.h"
#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

constexpr std::string_view kExtendedXmpIdentifier = "http://ns.adobe.com/xmp/extension/";
// Least spare capacity for the output buffer of a rewrite; it affects allocation only, not the
// bytes written.
constexpr std::size_t kRewriteReserve = 5120;

// Result of one pass over the metadata segments. The two optionals are indexes into segments, not
// byte offsets.
struct Walk {
  std::vector<Segment> segments;
  std::optional<std::size_t> xmp;
  std::optional<std::size_t> photoshop;
  // Offset 2 is just behind the two-byte start marker, the place for new segments when nothing has
  // to stay ahead of them.
  std::uint64_t insert_at = 2;
  std::uint64_t rest = 2;  // where the walk stopped
};

Refusable<Walk> walk(ByteView bytes) {
  Walk w;
  auto all = segments::walk(bytes, [&](const segments::Walked& s) -> std::optional<RefusalCode> {
    const std::uint8_t m = s.marker;
    if (m == 0xE1 || m == 0xED) {
      // Skips two marker bytes and two length bytes. A segment shorter than that gets an empty
      // payload, as the unsigned subtraction would wrap around.
      ByteView payload = s.end - s.start >= 4 ? bytes.subspan(s.start + 4, s.end - (s.start + 4)) : ByteView{};
      if (m == 0xE1 && text::starts_with(payload, stamp::kXmpIdentifier)) {
        if (w.xmp) return RefusalCode::MultipleXmp;
        // The segment is pushed further down, so the current size is the index it is about to get.
        w.xmp = w.segments.size();
      }
      if (m == 0xE1 && text::starts_with(payload, kExtendedXmpIdentifier)) return RefusalCode::ExtendedXmp;
      if (m == 0xED && text::starts_with(payload, stamp::kPhotoshopIdentifier)) {
        if (w.photoshop) return RefusalCode::MultipleApp13;
        w.photoshop = w.segments.size();
      }
    }
    w.segments.push_back({s.start, s.end});
    // Moves past APP0 and past APP1 segments ahead of the XMP, so an Exif segment stays in front
    // of a new packet. The XMP segment itself does not move it, because w.xmp is already set here.
    if (m == 0xE0 || (m == 0xE1 && !w.xmp)) w.insert_at = s.end;
    return std::nullopt;
  });
  if (!all) return all.refusal();
  w.rest = all->rest;
  return w;
}

// Appends the new XMP (padded) and Photoshop segments of a rewrite.
std::optional<RefusalCode> emit_new_segments(Bytes& out, const std::optional<std::string>& packet,
                                             const std::optional<Bytes>& photoshop, std::size_t padding) {
  if (packet) {
    Bytes payload = xmp_payload(*packet, padding);
    // Checked before build_segment, which narrows the length to 16 bits without a check of its
    // own.
    if (payload.size() > stamp::kMaxSegmentPayload) return RefusalCode::PacketTooBig;
    build_segment(out, 0xE1, payload);
  }
  if (photoshop) {
    if (photoshop->size() > stamp::kMaxSegmentPayload) return RefusalCode::PacketTooBig;
    build_segment(out, 0xED, *photoshop);
  }
  return std::nullopt;
}

}  // namespace

// The segment must be at least four bytes long; merge_impl passes the index that walk recorded
// after matching the Photoshop identifier.
ByteView app13_payload(ByteView bytes, const std::vector<Segment>& segments, std::size_t index) {
  const Segment& s = segments[index];
  return bytes.subspan(s.start + 4, s.end - (s.start + 4));
}

// Looks for dataset 2:55 in the first IPTC resource. Data that cannot be parsed answers true, so
// merge_impl adds no carried date on the strength of a block it could not read.
bool iim_has_date(const std::optional<ByteView>& payload) {
  if (!payload) return false;
  auto resources = iim::parse_resources(*payload);
  if (!resources) return true;
  for (const iim::ImageResource& r : *resources) {
    if (r.id != iim::kIptcResource) continue;
    auto records = iim::parse_records(r.data);
    if (!records) return true;
    return std::any_of(records->begin(), records->end(),
                       [](const iim::IimRecord& rec) { return rec.record == 2 && rec.dataset == 55; });
  }
  return false;
}

// Either order counts, as long as no byte lies between the two.
bool segments_adjacent(const Segment& photoshop, const Segment& xmp) {
  return photoshop.end == xmp.start || photoshop.start == xmp.end;
}

Bytes xmp_payload(std::string_view packet, std::size_t padding) {
  std::string padded = pad_packet(packet, padding);
  Bytes out;
  out.reserve(stamp::kXmpIdentifier.size() + padded.size());
  text::append(out, stamp::kXmpIdentifier);
  text::append(out, padded);
  return out;
}

// The length field counts its own two bytes but not the marker: a payload of 10 bytes is written
// with length 12. The caller has to check the size first.
void build_segment(Bytes& out, std::uint8_t marker, ByteView payload) {
  out.push_back(0xFF);
  out.push_back(marker);
  text::put_be16(out, static_cast<std::uint16_t>(payload.size() + 2));
  text::append(out, payload);
}

namespace {

// Works out the new packet and the new block first, then tries a patch of equal length, and builds
// a rewrite only if that fails. A refusal at any step leaves the input as it was, since results go
// into new buffers.
Refusable<MergeOutcome> merge_impl(ByteView bytes, Fields fields, bool with_tail, std::size_t align) {
  if (fields.empty()) return MergeOutcome{MergeOutcome::Unchanged{}};
  if (auto bad = check_fields(fields)) return *bad;
  const std::uint64_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return RefusalCode::NotJpeg;
  if (n < 6) return RefusalCode::WalkError;
  auto walked = walk(bytes);
  if (!walked) return walked.refusal();
  const Walk& w = *walked;

  std::optional<std::string_view> old_packet;
  if (w.xmp) {
    const Segment& s = w.segments[*w.xmp];
    std::uint64_t from = s.start + 4 + stamp::kXmpIdentifier.size();
    old_packet = text::as_text(bytes.subspan(from, s.end - from));
    if (!text::valid_utf8(*old_packet)) return RefusalCode::XmpNotUtf8;
  }
  std::optional<ByteView> old_photoshop;
  if (w.photoshop) old_photoshop = app13_payload(bytes, w.segments, *w.photoshop);

  // A date in either place is enough to drop the carried one, so an existing date is not
  // overwritten by it. The packet is searched as text, which finds the property under any prefix.
  bool date_present = (old_packet && text::contains(*old_packet, ":DateCreated")) || iim_has_date(old_photoshop);
  auto carried = carry::carried_date(bytes, fields);
  if (date_present) carried.reset();
  std::vector<WriteField> all = carry::with_carried(fields, carried);

  auto packet_r = old_packet ? merge_into_packet(*old_packet, all) : new_packet(all);
  if (!packet_r) return packet_r.refusal();
  // No text here means that the packet needs no change, not that it is empty.
  std::optional<std::string> new_text = std::move(packet_r).value();

  auto update = update_iim_block(old_photoshop, all);
  if (!update) return update.refusal();
  // A block rebuilt with the datasets it already holds is no change.
  if (auto* rep = std::get_if<IimBlockUpdate::Replace>(&update->value);
      rep && old_photoshop && std::ranges::equal(rep->payload, *old_photoshop)) {
    update->value = IimBlockUpdate::Unchanged{};
  }
  bool iim_unchanged = std::holds_alternative<IimBlockUpdate::Unchanged>(update->value);
  // Stays empty when there was no block or when the update says Remove; the rewrite then leaves
  // the segment out.
  std::optional<Bytes> photoshop_out;
  if (iim_unchanged) {
    if (old_photoshop) photoshop_out = Bytes(old_photoshop->begin(), old_photoshop->end());
  } else if (auto* rep = std::get_if<IimBlockUpdate::Replace>(&update->value)) {
    photoshop_out = std::move(rep->payload);
  }
  if (iim_unchanged && !new_text) return MergeOutcome{MergeOutcome::Unchanged{}};

  std::optional<std::string> packet_out = new_text;
  // Only the block changed, but its size may have too, so the old packet is taken without padding
  // and padded anew.
  if (!packet_out && old_packet) packet_out = strip_padding(*old_packet);

  if (w.xmp) {
    const Segment& xs = w.segments[*w.xmp];
    std::optional<Segment> region;
    bool with_photoshop = false;
    // Neighbouring segments are patched as one region, so that one can grow into the room of the
    // other. A changed block that lies apart from the XMP gets no region and leads to a rewrite.
    if (w.photoshop && segments_adjacent(w.segments[*w.photoshop], xs)) {
      const Segment& ps = w.segments[*w.photoshop];
      region = Segment{std::min(ps.start, xs.start), std::max(ps.end, xs.end)};
      with_photoshop = true;
    } else if (!w.photoshop || iim_unchanged) {
      region = xs;
    }
    if (region) {
      Bytes ps_bytes;
      // An unchanged block elsewhere in the file stays where it is; writing it here as well would
      // duplicate it.
      if (with_photoshop || !w.photoshop) {
        if (photoshop_out) {
          if (photoshop_out->size() > stamp::kMaxSegmentPayload) return RefusalCode::PacketTooBig;
          build_segment(ps_bytes, 0xED, *photoshop_out);
        }
      }
      const std::int64_t region_len = static_cast<std::int64_t>(region->end - region->start);
      const std::int64_t p = static_cast<std::int64_t>(stamp::kXmpIdentifier.size() + packet_out->size());
      // The 4 is the marker and length of the XMP segment. With a region of 5000 bytes, p = 3000
      // and 500 bytes of Photoshop segment, slack is 5000 - 3004 - 500 = 1496. The arithmetic is
      // signed because the new data may be larger than the region.
      const std::int64_t slack = region_len - (p + 4 + static_cast<std::int64_t>(ps_bytes.size()));
      // Two old segments together can leave more room than one segment may hold, so the padded
      // payload is checked against the limit too.
      if (slack >= 0 && p + slack <= static_cast<std::int64_t>(stamp::kMaxSegmentPayload)) {
        Bytes patch;
        patch.reserve(static_cast<std::size_t>(region_len));
        build_segment(patch, 0xE1, xmp_payload(*packet_out, static_cast<std::size_t>(slack)));
        text::append(patch, ps_bytes);
        // A patch of any other length would shift the bytes behind it, so a mismatch falls through
        // to the rewrite.
        if (patch.size() == static_cast<std::size_t>(region_len)) {
          return MergeOutcome{MergeOutcome::InPlace{{Patch{region->start, std::move(patch)}}}};
        }
      }
    }
  }

  // Where the caller can insert whole blocks of `align` bytes, the padding
  // grows so that the new head is longer than the old one by exactly such
  // blocks; a packet that cannot take the extra bytes keeps the usual padding.
  auto head_growth = [&](const Bytes& fresh_segments) {
    // Starts with the two bytes of the start marker and adds each segment that is copied over. The
    // result is the new head length minus the old one, and can be negative.
    std::uint64_t kept = 2;
    for (std::size_t k = 0; k < w.segments.size(); ++k) {
      if ((w.xmp && k == *w.xmp) || (w.photoshop && k == *w.photoshop)) continue;
      kept += w.segments[k].end - w.segments[k].start;
    }
    return static_cast<std::int64_t>(kept + fresh_segments.size()) - static_cast<std::int64_t>(w.rest);
  };
  std::size_t padding = kRewritePadding;
  Bytes fresh;
  if (auto bad = emit_new_segments(fresh, packet_out, photoshop_out, padding)) return *bad;
  if (align > 0 && packet_out) {
    const std::int64_t grow = head_growth(fresh);
    const std::int64_t a = static_cast<std::int64_t>(align);
    // With align 4096 and a growth of 5000, the remainder is 904 and extra is 3192, which makes
    // the growth 8192. The outer remainder turns a full block into 0 when the growth is already a
    // multiple.
    const std::int64_t extra = grow <= 0 ? a - grow % a : (a - grow % a) % a;
    Bytes wider;
    // An empty answer means success. On a refusal wider may be half filled and is dropped, while
    // fresh keeps the version with the usual padding.
    if (!emit_new_segments(wider, packet_out, photoshop_out, padding + static_cast<std::size_t>(extra))) {
      padding += static_cast<std::size_t>(extra);
      fresh = std::move(wider);
    }
  }
  Bytes out;
  // The new segments can outgrow the usual margin; reserving them too keeps
  // the file to a single copy.
  const std::uint64_t tail = with_tail ? n - w.rest : 0;
  out.reserve(w.rest + tail + std::max<std::size_t>(kRewriteReserve, fresh.size()));
  out.insert(out.end(), bytes.begin(), bytes.begin() + 2);
  bool emitted = false;
  for (std::size_t k = 0; k < w.segments.size(); ++k) {
    const Segment& s = w.segments[k];
    // New segments take the place of the old XMP, or go in front of the segment that starts at
    // insert_at.
    bool here = w.xmp ? k == *w.xmp : s.start == w.insert_at;
    if (here && !emitted) {
      text::append(out, fresh);
      emitted = true;
    }
    // Tested after the insertion above, so that the position of a dropped segment can still serve
    // as the insertion point.
    if ((w.xmp && k == *w.xmp) || (w.photoshop && k == *w.photoshop)) continue;
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(s.start),
               bytes.begin() + static_cast<std::ptrdiff_t>(s.end));
  }
  // Reached when no segment starts at the insertion point, for example when there are no segments
  // or the last one is an APP0.
  if (!emitted) text::append(out, fresh);
  // The second value is how much of the input the output stands for: up to w.rest for the head
  // alone, the whole input otherwise.
  if (!with_tail) return MergeOutcome{MergeOutcome::Rewrite{std::move(out), w.rest}};
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(w.rest), bytes.end());
  return MergeOutcome{MergeOutcome::Rewrite{std::move(out), n}};
}

}  // namespace

Refusable<MergeOutcome> merge(ByteView bytes, Fields fields) { return merge_impl(bytes, fields, true, 0); }

// The output ends where the walk stopped, so the caller has to follow it with the input bytes from
// that offset on.
Refusable<MergeOutcome> merge_head(ByteView bytes, Fields fields, std::size_t align) {
  return merge_impl(bytes, fields, false, align);
}

}  // namespace tvl_core::merge
