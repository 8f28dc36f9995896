// IIM datasets and Photoshop image resources: the dataset map, value
// conversion, codecs and the fresh block.
#include "tvl_core/iim.h"

#include <algorithm>

#include "text.h"
#include "tvl_core/stamp.h"

namespace tvl_core::iim {
namespace {

// Converts between fields, IIM records and the Photoshop resource payload of an APP13 segment.
// Reading goes from parse_resources to parse_records on the IPTC resource's data; writing goes
// from encode_records to encode_resources. For a fresh block, new_block looks up each field's
// dataset, lets field_records convert, split and shorten the value, then sorts, encodes and adds a
// digest. The parsers refuse malformed input, whereas the encoders cut overlong names and record
// data to what their length fields may state.
constexpr std::string_view kSignature = "8BIM";
constexpr std::uint8_t kTagMarker = 0x1C;
constexpr std::string_view kUtf8Designation = "\x1B\x25\x47";

struct MapEntry {
  std::string_view tag;
  IimDataset dataset;
};

// Each row gives record, dataset, size limit and whether the dataset may repeat. The limit counts
// bytes, so text with multi-byte UTF-8 characters reaches it sooner.
constexpr MapEntry kMap[] = {
    {"XMP-dc:Title", {2, 5, 64, false}},
    {"XMP-photoshop:Urgency", {2, 10, 1, false}},
    {"XMP-photoshop:Category", {2, 15, 3, false}},
    {"XMP-photoshop:SupplementalCategories", {2, 20, 32, true}},
    {"XMP-dc:Subject", {2, 25, 64, true}},
    {"XMP-photoshop:Instructions", {2, 40, 256, false}},
    {"XMP-photoshop:DateCreated", {2, 55, 8, false}},
    {"XMP-dc:Creator", {2, 80, 32, true}},
    {"XMP-photoshop:AuthorsPosition", {2, 85, 32, false}},
    {"XMP-photoshop:City", {2, 90, 32, false}},
    {"XMP-iptcCore:Location", {2, 92, 32, false}},
    {"XMP-photoshop:State", {2, 95, 32, false}},
    {"XMP-iptcCore:CountryCode", {2, 100, 3, false}},
    {"XMP-photoshop:Country", {2, 101, 64, false}},
    {"XMP-photoshop:TransmissionReference", {2, 103, 32, false}},
    {"XMP-photoshop:Headline", {2, 105, 256, false}},
    {"XMP-photoshop:Credit", {2, 110, 32, false}},
    {"XMP-photoshop:Source", {2, 115, 32, false}},
    {"XMP-dc:Rights", {2, 116, 128, false}},
    {"XMP-dc:Description", {2, 120, 2000, false}},
    {"XMP-photoshop:CaptionWriter", {2, 122, 32, false}},
};

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Signed, so that -1 can rank ahead of dataset 0.
int rank_in_record(const IimRecord& r) {
  // Within record 1 the coded character set (1:90) leads.
  if (r.record == 1 && r.dataset == 90) return -1;
  return r.dataset;
}

}  // namespace

std::optional<IimDataset> dataset_for_tag(std::string_view tag) {
  for (const MapEntry& e : kMap)
    if (e.tag == tag) return e.dataset;
  return std::nullopt;
}

void sort_records(std::vector<IimRecord>& records) {
  // Stability matters for repeated datasets: several 2:25 keywords compare equal and must keep the
  // order in which they were given.
  std::stable_sort(records.begin(), records.end(), [](const IimRecord& a, const IimRecord& b) {
    if (a.record != b.record) return a.record < b.record;
    return rank_in_record(a) < rank_in_record(b);
  });
}

Bytes encode_records(const std::vector<IimRecord>& records) {
  Bytes out;
  std::size_t total = 0;
  for (const IimRecord& r : records) total += 5 + r.data.size();
  out.reserve(total);
  for (const IimRecord& r : records) {
    out.push_back(kTagMarker);
    out.push_back(r.record);
    out.push_back(r.dataset);
    // Length and data use the same clamp; otherwise the stated length would not match the bytes
    // that follow and a reader would lose its place.
    text::put_be16(out, static_cast<std::uint16_t>(std::min(r.data.size(), kMaxRecordData)));
    out.insert(out.end(), r.data.begin(),
               r.data.begin() + static_cast<std::ptrdiff_t>(std::min(r.data.size(), kMaxRecordData)));
  }
  return out;
}

Bytes encode_resources(const std::vector<ImageResource>& resources) {
  Bytes out;
  text::append(out, stamp::kPhotoshopIdentifier);
  for (const ImageResource& r : resources) {
    text::append(out, kSignature);
    text::put_be16(out, r.id);
    std::size_t name_len = std::min<std::size_t>(r.name.size(), 255);
    out.push_back(static_cast<std::uint8_t>(name_len));
    out.insert(out.end(), r.name.begin(), r.name.begin() + static_cast<std::ptrdiff_t>(name_len));
    // Length byte and name together fill an even number of bytes. An empty name takes two zero
    // bytes; a three-byte name fills four and needs no pad.
    if ((1 + name_len) % 2 == 1) out.push_back(0);
    // The stated size leaves out the pad byte that may follow the data, which is why
    // parse_resources skips that byte separately.
    text::put_be32(out, static_cast<std::uint32_t>(r.data.size()));
    text::append(out, r.data);
    if (r.data.size() % 2 == 1) out.push_back(0);
  }
  return out;
}

Refusable<std::vector<ImageResource>> parse_resources(ByteView p) {
  if (!text::starts_with(p, stamp::kPhotoshopIdentifier)) return RefusalCode::PsirHeader;
  const std::uint64_t n = p.size();
  std::uint64_t pos = stamp::kPhotoshopIdentifier.size();
  std::vector<ImageResource> out;
  while (pos < n) {
    // The smallest resource has 12 bytes: signature 4, id 2, empty name with its pad 2, size 4.
    if (n - pos < 12) return RefusalCode::PsirParse;
    if (text::as_text(p.subspan(pos, 4)) != kSignature) return RefusalCode::PsirParse;
    ImageResource r;
    r.id = text::be16(p, pos + 4);
    std::uint64_t name_len = p[pos + 6];
    std::uint64_t q = pos + 7;
    if (q + name_len > n) return RefusalCode::PsirParse;
    r.name.assign(p.begin() + static_cast<std::ptrdiff_t>(q), p.begin() + static_cast<std::ptrdiff_t>(q + name_len));
    q += name_len;
    // An even name length makes the length byte plus name odd, so a pad byte follows.
    if (name_len % 2 == 0) ++q;
    if (q + 4 > n) return RefusalCode::PsirParse;
    std::uint64_t size = std::uint64_t{p[q]} << 24 | std::uint64_t{p[q + 1]} << 16 | std::uint64_t{p[q + 2]} << 8 |
                         std::uint64_t{p[q + 3]};
    q += 4;
    // q is at most n here, so the subtraction cannot wrap, and an oversized claim is refused
    // before any data is copied.
    if (size > n - q) return RefusalCode::PsirParse;
    r.data.assign(p.begin() + static_cast<std::ptrdiff_t>(q), p.begin() + static_cast<std::ptrdiff_t>(q + size));
    q += size;
    // A last resource of odd size may lack its pad byte: pos then becomes n + 1 and the loop ends
    // normally.
    if (size % 2 == 1) ++q;
    out.push_back(std::move(r));
    pos = q;
  }
  return out;
}

Refusable<std::vector<IimRecord>> parse_records(ByteView d) {
  const std::uint64_t n = d.size();
  std::vector<IimRecord> out;
  std::uint64_t pos = 0;
  while (pos < n) {
    if (n - pos < 5 || d[pos] != kTagMarker) return RefusalCode::IimParse;
    std::uint64_t len = text::be16(d, pos + 3);
    // A set high bit marks an extended dataset, where these two bytes do not hold the data length.
    // It is refused before len is used as one.
    if (len & 0x8000) return RefusalCode::IimExtended;
    if (len > n - pos - 5) return RefusalCode::IimParse;
    IimRecord r{d[pos + 1], d[pos + 2], {}};
    r.data.assign(d.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                  d.begin() + static_cast<std::ptrdiff_t>(pos + 5 + len));
    out.push_back(std::move(r));
    pos += 5 + len;
  }
  return out;
}

std::string_view fit_item(std::string_view item, std::size_t max_bytes) {
  if (item.size() <= max_bytes) return item;
  // item[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves back,
  // so no character is split: with a limit of 32 and a two-byte character at 31 and 32, the cut
  // becomes 31.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
  const std::string_view head = item.substr(0, cut);
  const std::string_view rest = item.substr(cut);
  // Trimming can leave nothing, as with a head of only separators; each caller therefore tests for
  // empty and falls through to the next way of cutting.
  const auto trimmed = [](std::string_view t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == ',' || t.back() == ';')) t.remove_suffix(1);
    return t;
  };
  // Cut where a name or a word ends anyway.
  if (rest.starts_with(", ") || rest.starts_with("; ") || rest.starts_with(' ') || head.ends_with(',') ||
      head.ends_with(';')) {
    if (std::string_view t = trimmed(head); !t.empty()) return t;
  }
  // A list of names loses whole names, unless that would lose more than half
  // of what fits (a long text with a comma early on loses words instead).
  const std::size_t comma = head.rfind(", ");
  const std::size_t semicolon = head.rfind("; ");
  // npos is the largest size_t, so std::max may only be applied when both separators were found.
  const std::size_t sep = comma == std::string_view::npos       ? semicolon
                          : semicolon == std::string_view::npos ? comma
                                                                : std::max(comma, semicolon);
  // For a 32-byte head, a last separator at 20 gives 40 >= 32 and cuts there; one at 10 gives 20
  // and leaves the cut to the last space.
  if (sep != std::string_view::npos && sep * 2 >= head.size()) {
    if (std::string_view t = trimmed(head.substr(0, sep)); !t.empty()) return t;
  }
  if (const std::size_t space = head.rfind(' '); space != std::string_view::npos) {
    if (std::string_view t = trimmed(head.substr(0, space)); !t.empty()) return t;
  }
  // Without a usable break, the text is cut at the character boundary found above.
  return head;
}

// The views point into value, so the caller must keep that string alive while it uses them; both
// callers hold it in a local. Splitting needs a repeatable dataset and a field marked as a list,
// otherwise the value stays one item.
std::vector<std::string_view> field_items(std::string_view value, const WriteField& field, const IimDataset& ds) {
  if (ds.repeatable && field.list) return text::split_list(value);
  return {value};
}

// Tests the same converted items that field_records passes to fit_item, so it answers true exactly
// when one of them would be cut.
bool field_shortened(const WriteField& field, const IimDataset& ds) {
  const std::string v = stamp::iim_value(field.tag, field.value);
  for (std::string_view item : field_items(v, field, ds))
    if (item.size() > ds.max_bytes) return true;
  return false;
}

std::vector<IimRecord> field_records(const WriteField& field, const IimDataset& ds) {
  const std::string v = stamp::iim_value(field.tag, field.value);
  std::vector<IimRecord> out;
  for (std::string_view item : field_items(v, field, ds)) {
    item = fit_item(item, ds.max_bytes);
    // A creation date that iim_value cannot convert arrives here as an empty item and produces no
    // record.
    if (item.empty()) continue;
    // Copies the bytes, because item points into v, which ends with this call.
    out.push_back({ds.record, ds.dataset, to_bytes(item)});
  }
  return out;
}

std::optional<Bytes> new_block(Fields fields) {
  // These two records are added for every block, so any tracks field records alone; without one,
  // no block is made.
  std::vector<IimRecord> records{{1, 90, to_bytes(kUtf8Designation)}, {2, 0, Bytes{0x00, 0x04}}};
  bool any = false;
  for (const WriteField& f : fields) {
    auto ds = dataset_for_tag(f.tag);
    if (!ds) continue;
    for (IimRecord& r : field_records(f, *ds)) {
      records.push_back(std::move(r));
      any = true;
    }
  }
  if (!any) return std::nullopt;
  sort_records(records);
  Bytes encoded = encode_records(records);
  // The digest covers the encoded records in their final order, and must be taken before encoded
  // is moved into its resource.
  auto digest = md5(encoded);
  std::vector<ImageResource> resources{{kIptcResource, {}, std::move(encoded)},
                                       {kDigestResource, {}, Bytes(digest.begin(), digest.end())}};
  return encode_resources(resources);
}

}  // namespace tvl_core::iim

namespace tvl_core::stamp {

std::string iim_value(std::string_view tag, std::string_view value) {
  if (tag != "XMP-photoshop:DateCreated") return std::string(value);
  std::string_view t = text::trim(value);
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  // Must precede the digit tests, which index t up to 9 without a check of their own.
  if (t.size() < 10) return {};
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digit(i)) return {};
  if ((t[4] != ':' && t[4] != '-') || (t[7] != ':' && t[7] != '-')) return {};
  // An eleventh digit means a longer number, not a date: "2024:01:311" gives nothing, while
  // "2024:01:31 10:00:00" gives 20240131.
  if (t.size() > 10 && digit(10)) return {};
  return std::string(t.substr(0, 4)) + std::string(t.substr(5, 2)) + std::string(t.substr(8, 2));
}

}  // namespace tvl_core::stamp
