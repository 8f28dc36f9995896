// IPTC-IIM datasets and the Photoshop image-resource block (APP13 payload):
// the dataset map, byte codecs and the fresh block with its MD5 digest. Pure
// functions; parsers treat their input as hostile and refuse anything that
// does not fit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tvl_core/field.h"
#include "tvl_core/refusal.h"

namespace tvl_core::iim {

struct IimDataset {
  std::uint8_t record;
  std::uint8_t dataset;
  std::uint16_t max_bytes;
  bool repeatable;
};

struct IimRecord {
  std::uint8_t record;
  std::uint8_t dataset;
  Bytes data;  // at most 32767 bytes
  bool operator==(const IimRecord&) const = default;
};

struct ImageResource {
  std::uint16_t id;
  Bytes name;  // at most 255 bytes
  Bytes data;
  bool operator==(const ImageResource&) const = default;
};

inline constexpr std::uint16_t kIptcResource = 0x0404;
inline constexpr std::uint16_t kDigestResource = 0x0425;
inline constexpr std::size_t kMaxRecordData = 32767;

std::optional<IimDataset> dataset_for_tag(std::string_view tag);

// Stable: record number, then 1:90 first within record 1, then dataset.
void sort_records(std::vector<IimRecord>& records);
Bytes encode_records(const std::vector<IimRecord>& records);
Bytes encode_resources(const std::vector<ImageResource>& resources);
// "psir-header" or "psir-parse".
Refusable<std::vector<ImageResource>> parse_resources(ByteView payload);
// "iim-parse" or "iim-extended".
Refusable<std::vector<IimRecord>> parse_records(ByteView data);

// What a dataset of `max_bytes` holds of one item: the whole item when it
// fits, else the longest head that ends before a ", " or "; " of a list of
// names, else before a space, else at a UTF-8 character boundary. Never a
// piece of a character or of a word where a boundary exists.
std::string_view fit_item(std::string_view item, std::size_t max_bytes);

// The field's value as IIM items (a list split for a repeatable dataset,
// else one item), before any cut.
std::vector<std::string_view> field_items(std::string_view value, const WriteField& field, const IimDataset& dataset);

// True when some item of the field is longer than the dataset holds.
bool field_shortened(const WriteField& field, const IimDataset& dataset);

// The IIM records one field yields (items split, empties skipped, each cut
// by fit_item).
std::vector<IimRecord> field_records(const WriteField& field, const IimDataset& dataset);

// A fresh APP13 payload for a file without one; none when no field yields a
// record.
std::optional<Bytes> new_block(Fields fields);

// RFC 1321.
std::array<std::uint8_t, 16> md5(ByteView data);

}  // namespace tvl_core::iim
