// A byte writer for Photoshop documents, so tests control every section.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tvl::imaging::test {

struct PsdDescription {
  bool psb = false;
  std::uint16_t version = 0;  // 0: 1 for PSD, 2 for PSB
  std::uint16_t mode = 3;
  std::uint16_t depth = 8;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t compression = 0;
  // One entry per stored channel, width × height samples each (8 or 16 bit).
  std::vector<std::vector<std::uint16_t>> channels;
  std::optional<std::int16_t> layer_count;  // nothing: an empty layer section
  std::vector<std::uint8_t> resources;
  std::uint16_t channel_count_override = 0;  // 0: channels.size()
};

std::vector<std::uint8_t> write_psd(const PsdDescription& desc);
std::vector<std::uint8_t> pack_bits(const std::vector<std::uint8_t>& row);
// One image-resource block.
std::vector<std::uint8_t> resource_block(std::uint16_t id, const std::vector<std::uint8_t>& name,
                                         const std::vector<std::uint8_t>& data);

}  // namespace tvl::imaging::test
