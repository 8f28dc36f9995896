// The block sequence of a baseline JPEG's entropy data, found on several
// cores although the file has no restart markers, for the decoders that
// split one picture's work over threads. Internal to the JPEG codec.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/pixel_buffer.h"

namespace tvl::imaging::codec::entropy {

constexpr int kLookBits = 12;
constexpr int kMaxBlocksInMcu = 10;
// Zeros behind the entropy data. A block that starts before the end reads
// at most 57 + 63 * 27 bits (under 256 bytes) past its start, and no block
// starts past the end, so every read stays inside the buffer.
constexpr std::size_t kPadBytes = 512;

struct Huffman {
  // (bits << 8) | symbol for codes of up to kLookBits, 0 for longer ones;
  // bits is the code's length, for AC codes with the extra bits added.
  std::array<std::uint16_t, 1u << kLookBits> fast{};
  std::array<std::int32_t, 17> maxcode{};
  std::array<std::int32_t, 17> valoffset{};
  std::array<std::uint8_t, 256> values{};
  int count = 0;
  // AC tables only: the whole symbols (code and extra bits) that fit in the
  // first kLookBits bits, read past at once, as (eob << 11) | (advance << 4)
  // | bits, where advance is how far they move the coefficient index and eob
  // says the last of them ends the block; 0 when the first does not fit.
  std::array<std::uint16_t, 1u << kLookBits> skip{};
};

struct Layout {
  int blocks_in_mcu = 0;
  std::array<int, kMaxBlocksInMcu> comp{}, dx{}, dy{};
  std::array<const Huffman*, kMaxBlocksInMcu> dc{}, ac{};
  std::uint64_t mcus_per_row = 0;
  std::uint64_t mcu_rows = 0;
  int components = 0;
  std::array<int, 3> h{}, v{}, quant{};
  std::array<std::uint64_t, 3> plane_w{}, plane_h{};
};

// One share of the entropy data and the blocks decoded from its guess.
struct Share {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool exact = false;  // the first share starts at the true start
  bool failed = false;
  // Each block start as (bit << 4) | place in the MCU (perhaps only the
  // first ones), and each block's DC difference.
  PixelBuffer<std::uint64_t> key;
  PixelBuffer<std::int16_t> diff;
  std::uint64_t exit_pos = 0;
  int exit_slot = 0;
  std::size_t from = 0;  // the first block on the true sequence
  // The DC differences of its blocks summed per component.
  std::array<std::uint32_t, 3> sum{};
};

// The blocks walked between two shares, recorded as a share records them.
struct Bridge {
  std::vector<std::uint64_t> key;
  std::vector<std::int16_t> diff;
};

// A run of consecutive blocks of the true sequence.
struct Segment {
  const std::int16_t* diff;
  const std::uint64_t* key;
  std::size_t count;
  std::size_t first;  // index of its first block in the whole sequence
};

struct Sequence {
  // The entropy data unstuffed, kPadBytes zeros behind.
  PixelBuffer<std::uint8_t> data;
  std::uint64_t total_bits = 0;
  std::array<Huffman, 4> dc_tables, ac_tables;
  Layout layout;  // points into the tables: a sequence is not moved
  std::vector<Share> shares;
  std::vector<Bridge> bridges;
  std::vector<Segment> segments;
  // Each segment's sums of DC differences per component.
  std::vector<std::array<std::uint32_t, 3>> sums;
  // With restart markers, the blocks of an interval, where the predictions
  // start again at zero; every segment then starts an interval.
  std::size_t restart_blocks = 0;

  // The bit where block `index` starts; only for a map made with every key.
  std::uint64_t block_bit(std::size_t index) const;
  // Each component's DC prediction before block `index`; only for a file
  // without restart markers.
  std::array<std::uint32_t, 3> prediction(std::size_t index) const;
  // Block `index`'s DC difference.
  std::int16_t block_diff(std::size_t index) const;

 private:
  const Segment& segment_of(std::size_t index) const;
};

// The 64 bits from bit `pos` on, first bit highest; the buffer is padded.
inline std::uint64_t peek(const std::uint8_t* d, std::uint64_t pos) {
  std::uint64_t w;
  std::memcpy(&w, d + (pos >> 3), sizeof w);
  return __builtin_bswap64(w) << (pos & 7);
}

// The symbol at the head of `w` and its length; -1 for a code the table
// lacks. Only for DC tables on the fast path: AC entries count extra bits.
inline int decode_symbol(const Huffman& h, std::uint64_t w, int& length) {
  const std::uint16_t e = h.fast[w >> (64 - kLookBits)];
  if (e != 0) {
    length = e >> 8;
    return e & 0xFF;
  }
  for (int l = kLookBits + 1; l <= 16; ++l) {
    const auto code = static_cast<std::int32_t>(w >> (64 - l));
    if (code <= h.maxcode[static_cast<std::size_t>(l)]) {
      const int index = code + h.valoffset[static_cast<std::size_t>(l)];
      if (index < 0 || index >= h.count) return -1;
      length = l;
      return h.values[static_cast<std::size_t>(index)];
    }
  }
  return -1;
}

// The MCUs of a row and the MCU rows of a single-scan file (for one
// component, its blocks); zeros for sampling factors below 1.
std::pair<std::uint64_t, std::uint64_t> mcu_grid(const jpeg_decompress_struct& cinfo);

// The restart markers of entropy data that the header says has an interval
// of `interval` MCUs over `mcus` of them: each marker's offset, in order,
// and where the marker that ends the data is (`end`, the size when none).
// Nothing when a marker is out of order or there are too few or too many.
struct RestartMarkers {
  std::vector<std::size_t> markers;
  std::size_t end = 0;
};
std::optional<RestartMarkers> find_restart_markers(const std::uint8_t* src, std::size_t avail, std::uint64_t interval,
                                                   std::uint64_t mcus);

// A single-scan baseline Huffman file of one or three components (grey, or
// YCbCr decoded to RGB).
bool single_baseline_scan(const jpeg_decompress_struct& cinfo);

// The true sequence of a single-scan baseline Huffman file of one or three
// components (grey or YCbCr), from a decompressor whose header was read
// from `data` (a memory source), its entropy data split into shares over up
// to `workers` threads. Nothing when the file is not of that kind, has less
// than `min_bytes` of entropy data, is damaged or cut or has its restart
// markers out of order, or when the data and a record per block would take
// more than `max_alloc` bytes. Without `every_key` a share keeps only the
// block starts the join needs, and `block_bit` may not be asked; nor may it
// of a file with restart markers, whose block starts are never kept.
std::unique_ptr<Sequence> map_sequence(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                       std::uint64_t max_alloc, std::size_t min_bytes, bool every_key);

}  // namespace tvl::imaging::codec::entropy
