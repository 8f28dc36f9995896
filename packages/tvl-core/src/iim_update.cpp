// Update of an existing IPTC block: replaces the datasets the fields write,
// keeps every other record and resource, and refreshes the digest.
#include <algorithm>
#include <set>

#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Compared as a whole with the value of dataset 1:90, so a longer or different designation does
// not count as UTF-8.
constexpr std::string_view kUtf8Designation = "\x1B\x25\x47";

bool is_utf8_designation(const Bytes& d) { return text::as_text(d) == kUtf8Designation; }

}  // namespace

// Parsing and the charset check come before the look at the fields, so a block that cannot be read
// is refused even when there is nothing to write. Otherwise the answer is Unchanged, Remove (no
// resource is left) or Replace with the whole new block.
Refusable<IimBlockUpdate> update_iim_block(const std::optional<ByteView>& payload, Fields fields) {
  using iim::IimRecord;
  using iim::ImageResource;
  std::vector<ImageResource> resources;
  if (payload) {
    auto parsed = iim::parse_resources(*payload);
    if (!parsed) return parsed.refusal();
    resources = std::move(parsed).value();
  }
  // Searches afresh on each call, because inserting into or erasing from resources invalidates
  // earlier iterators.
  auto find = [&](std::uint16_t id) {
    return std::find_if(resources.begin(), resources.end(), [&](const ImageResource& r) { return r.id == id; });
  };
  bool had_iptc = find(iim::kIptcResource) != resources.end();
  std::vector<IimRecord> records;
  if (had_iptc) {
    auto parsed = iim::parse_records(find(iim::kIptcResource)->data);
    if (!parsed) return parsed.refusal();
    records = std::move(parsed).value();
    auto charset = std::find_if(records.begin(), records.end(),
                                [](const IimRecord& r) { return r.record == 1 && r.dataset == 90; });
    if (charset != records.end()) {
      if (!is_utf8_designation(charset->data)) return RefusalCode::IimCharset;
    } else {
      // Without a 1:90 dataset the encoding of old text is unknown. Pure ASCII reads the same in
      // UTF-8, so only bytes from 0x80 up in record 2 are refused; the result can then be marked
      // as UTF-8.
      for (const IimRecord& r : records) {
        if (r.record != 2) continue;
        if (std::any_of(r.data.begin(), r.data.end(), [](std::uint8_t b) { return b >= 0x80; }))
          return RefusalCode::IimCharset;
      }
    }
  }
  if (fields.empty()) return IimBlockUpdate{IimBlockUpdate::Unchanged{}};

  std::set<std::uint8_t> written;
  std::vector<IimRecord> fresh;
  for (const WriteField& f : fields) {
    auto ds = iim::dataset_for_tag(f.tag);
    if (!ds) continue;
    // Noted even if field_records gives no records, in which case the field only removes the old
    // dataset.
    written.insert(ds->dataset);
    for (IimRecord& r : iim::field_records(f, *ds)) fresh.push_back(std::move(r));
  }
  if (written.empty()) return IimBlockUpdate{IimBlockUpdate::Unchanged{}};

  // Taken before the edits, so that the comparison below sets one encoder output against another
  // and not against the raw input.
  Bytes old_encoding = iim::encode_records(records);
  std::erase_if(records, [&](const IimRecord& r) { return r.record == 2 && written.count(r.dataset); });
  for (IimRecord& r : fresh) records.push_back(std::move(r));
  std::erase_if(records, [](const IimRecord& r) { return r.record == 1 && r.dataset == 90; });
  records.push_back({1, 90, Bytes(kUtf8Designation.begin(), kUtf8Designation.end())});
  if (std::none_of(records.begin(), records.end(), [](const IimRecord& r) { return r.record == 2 && r.dataset == 0; }))
    records.push_back({2, 0, Bytes{0x00, 0x04}});
  iim::sort_records(records);

  // Dataset 2:0 is added above in any case, so it does not count as content.
  bool has_content =
      std::any_of(records.begin(), records.end(), [](const IimRecord& r) { return r.record == 2 && r.dataset != 0; });
  if (!has_content) {
    // Nothing to remove from a file without a block, or from a block that
    // carries no IPTC resources: leave it as it is.
    bool had_digest = find(iim::kDigestResource) != resources.end();
    if (!payload || (!had_iptc && !had_digest)) return IimBlockUpdate{IimBlockUpdate::Unchanged{}};
    std::erase_if(resources,
                  [](const ImageResource& r) { return r.id == iim::kIptcResource || r.id == iim::kDigestResource; });
    if (resources.empty()) return IimBlockUpdate{IimBlockUpdate::Remove{}};
    return IimBlockUpdate{IimBlockUpdate::Replace{iim::encode_resources(resources)}};
  }

  Bytes encoding = iim::encode_records(records);
  // A block without an IPTC resource also counts as changed, since the new encoding holds at least
  // 1:90.
  bool changed = !(payload && encoding == old_encoding);
  auto digest = iim::md5(encoding);
  Bytes digest_bytes(digest.begin(), digest.end());
  auto iptc = find(iim::kIptcResource);
  if (iptc != resources.end()) {
    iptc->data = std::move(encoding);
  } else {
    resources.insert(resources.begin(), ImageResource{iim::kIptcResource, {}, std::move(encoding)});
  }
  auto replace = [&] { return IimBlockUpdate{IimBlockUpdate::Replace{iim::encode_resources(resources)}}; };
  auto dig = find(iim::kDigestResource);
  if (dig != resources.end()) {
    // A digest that does not match the records forces a Replace even when the records stayed the
    // same.
    if (dig->data != digest_bytes) {
      dig->data = std::move(digest_bytes);
      return replace();
    }
    return changed ? replace() : IimBlockUpdate{IimBlockUpdate::Unchanged{}};
  }
  // Looked up again because the insertion above may have moved the elements. A missing digest is
  // added right behind the IPTC resource, which is a change by itself.
  auto after = find(iim::kIptcResource) + 1;
  resources.insert(after, ImageResource{iim::kDigestResource, {}, std::move(digest_bytes)});
  return replace();
}

}  // namespace tvl_core::merge
