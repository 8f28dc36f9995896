/*
 * Turns a PsdDescription into the bytes of a PSD or PSB file, section by section in file order,
 * with big-endian numbers. Nothing is checked for consistency, so a test can describe a header
 * that its pixel data does not match. Rows are built first and written last, because with
 * compression 1 the table of packed row lengths has to precede them. Resource blocks are made
 * separately and joined by the caller into the description's resources.
 */
#include "psd_writer.h"

namespace tvl::imaging::test {

namespace {

// Appends the low bytes of v, highest first: 1039 in two bytes is 04 0F. Bits above the requested
// width are dropped without notice.
void be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Packs one row on its own; runs never cross into the next row, so each row can be unpacked
// separately.
std::vector<std::uint8_t> pack_bits(const std::vector<std::uint8_t>& row) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A run of 3 is written as -2 (0xFE) and one of 128 as -127 (0x81), so the no-op value 0x80
      // is never produced.
      out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(1 - static_cast<int>(run))));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t lit = 0;
    while (i + lit < row.size() && lit < 128) {
      // A literal ends where three equal bytes begin; a mere pair stays inside it. Runs of three
      // were taken above, so the first byte always passes and lit - 1 cannot go below 0.
      if (i + lit + 2 < row.size() && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
      ++lit;
    }
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + lit));
    i += lit;
  }
  return out;
}

std::vector<std::uint8_t> resource_block(std::uint16_t id, const std::vector<std::uint8_t>& name,
                                         const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M'};
  be(out, id, 2);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The length byte and the name together must fill an even number of bytes: "abc" takes 4 and
  // needs no pad, an empty name takes 1 and gets one.
  if ((name.size() + 1) % 2) out.push_back(0);
  be(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> write_psd(const PsdDescription& s) {
  std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
  be(out, s.version ? s.version : (s.psb ? 2 : 1), 2);
  out.insert(out.end(), 6, 0);
  be(out, s.channel_count_override ? s.channel_count_override : s.channels.size(), 2);
  be(out, s.height, 4);
  be(out, s.width, 4);
  be(out, s.depth, 2);
  be(out, s.mode, 2);
  be(out, 0, 4);  // colour mode data
  be(out, s.resources.size(), 4);
  out.insert(out.end(), s.resources.begin(), s.resources.end());
  const int wide = s.psb ? 8 : 4;
  if (s.layer_count) {
    // The section holds an inner length field and a two-byte count, so its own length is 6 for PSD
    // and 10 for PSB. A count of -1 is written as FF FF.
    be(out, static_cast<std::uint64_t>(wide + 2), wide);
    be(out, 2, wide);
    be(out, static_cast<std::uint16_t>(*s.layer_count), 2);
  } else {
    be(out, 0, wide);
  }
  be(out, s.compression, 2);
  const std::size_t bytes = s.depth / 8;
  std::vector<std::vector<std::uint8_t>> rows;
  for (const auto& channel : s.channels) {
    // A channel shorter than the picture gets only its whole rows written,
    // which lets tests claim sizes they never fill.
    for (std::uint32_t y = 0; y < s.height && (std::size_t{y} + 1) * s.width <= channel.size(); ++y) {
      std::vector<std::uint8_t> row;
      for (std::uint32_t x = 0; x < s.width; ++x)
        be(row, channel[std::size_t{y} * s.width + x], static_cast<int>(bytes));
      rows.push_back(s.compression == 1 ? pack_bits(row) : row);
    }
  }
  if (s.compression == 1) {
    // One length per row in the order of the data, all rows of the first channel before the
    // second, in two bytes for PSD and four for PSB.
    for (const auto& row : rows) be(out, row.size(), s.psb ? 4 : 2);
  }
  for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

}  // namespace tvl::imaging::test
