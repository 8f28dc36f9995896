// Huffman codes resynchronise by themselves: a decoder started at an
// arbitrary bit soon lands on a code boundary of the true sequence, and
// from a block start that agrees in position and in its place within the
// MCU, both decode alike. So each share of the entropy data is decoded from
// a guess on its own core, and a short walk from the true end of the share
// before finds where the guess joined the true sequence. Only each block's
// start and DC difference are kept; the other coefficients are read past.
// Written by hand because libjpeg decodes a file without restart markers on
// one thread.
#include "imaging/jpeg_entropy.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "base/runtime.h"

namespace tvl::imaging::codec::entropy {
namespace {

constexpr std::size_t kMaxShares = 64;
constexpr std::size_t kMinShareBytes = 24 * 1024;
constexpr std::size_t kSharesPerWorker = 4;
// The block starts a share keeps when only the join needs them: a guess
// joins the true sequence within a few blocks, and a share whose join
// walks past them is walked whole.
constexpr std::size_t kJoinKeys = 4096;
// A guess that keeps meeting codes no table holds is not data.
constexpr int kMaxRestarts = 4096;
constexpr std::uint64_t kShareSlack = 8;

// Most AC codes with their extra bits take a few bits, so one look-up reads
// past two or three of them.
void build_skip(Huffman& h) {
  constexpr std::uint32_t kMask = (1u << kLookBits) - 1;
  for (std::uint32_t prefix = 0; prefix <= kMask; ++prefix) {
    int used = 0;
    int advance = 0;
    bool eob = false;
    for (;;) {
      const std::uint16_t e = h.fast[(prefix << used) & kMask];
      const int step = e >> 8;
      const int rs = e & 0xFF;
      // A symbol counts only when its code and extra bits all lie in the prefix.
      if (e == 0 || used + step > kLookBits) break;
      const int moves = (rs & 15) != 0 ? (rs >> 4) + 1 : (rs >> 4) == 15 ? 16 : 0;
      if ((rs & 15) == 0 && (rs >> 4) != 15) {
        used += step;
        eob = true;
        break;
      }
      if (advance + moves > 63) break;
      used += step;
      advance += moves;
    }
    h.skip[prefix] = used == 0 ? 0 : static_cast<std::uint16_t>((eob ? 1 << 11 : 0) | advance << 4 | used);
  }
}

// Canonical codes from a table, refused where libjpeg refuses them.
bool build_huffman(const JHUFF_TBL* table, bool dc, Huffman& h) {
  if (table == nullptr) return false;
  int total = 0;
  int last_length = 0;
  for (int l = 1; l <= 16; ++l) {
    total += table->bits[l];
    if (table->bits[l] != 0) last_length = l;
  }
  if (total == 0 || total > 256) return false;
  h.count = total;
  for (int i = 0; i < total; ++i) {
    if (dc && table->huffval[i] > 15) return false;
    h.values[static_cast<std::size_t>(i)] = table->huffval[i];
  }
  std::int32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    h.valoffset[static_cast<std::size_t>(l)] = k - code;
    for (int i = 0; i < table->bits[l]; ++i, ++code, ++k) {
      if (code >= (1 << l)) return false;
      if (l <= kLookBits) {
        const int shift = kLookBits - l;
        const auto first = static_cast<std::uint32_t>(code) << shift;
        const std::uint8_t symbol = h.values[static_cast<std::size_t>(k)];
        const int step = dc ? l : l + (symbol & 15);
        const auto entry = static_cast<std::uint16_t>((step << 8) | symbol);
        for (std::uint32_t j = 0; j < (1u << shift); ++j) h.fast[first + j] = entry;
      }
    }
    if (l <= last_length && code >= (1 << l)) return false;
    h.maxcode[static_cast<std::size_t>(l)] = table->bits[l] != 0 ? code - 1 : -1;
    code <<= 1;
  }
  return true;
}

// One block from `pos`: its DC difference, the AC codes read past as libjpeg
// reads them (a run past the 63rd coefficient ends the block). False on a
// code the tables lack. The window holds at least 27 bits before each code:
// the longest code and its extra bits.
[[gnu::always_inline]] inline bool read_block(const std::uint8_t* d, std::uint64_t& pos, const Huffman& dc,
                                              const Huffman& ac, std::int32_t& diff) {
  std::uint64_t w = peek(d, pos);
  int avail = 57;
  int length = 0;
  const int s = decode_symbol(dc, w, length);
  if (s < 0) return false;
  std::int32_t v = 0;
  if (s != 0) {
    v = static_cast<std::int32_t>((w << length) >> (64 - s));
    if (v < (1 << (s - 1))) v -= (1 << s) - 1;
  }
  diff = v;
  w <<= length + s;
  avail -= length + s;
  pos += static_cast<std::uint64_t>(length + s);
  int k = 1;
  while (k < 64) {
    if (avail < 27) {
      w = peek(d, pos);
      avail = 57;
    }
    // Several whole symbols at once, while they keep the index inside the
    // block as reading them one by one would.
    const std::uint16_t m = ac.skip[w >> (64 - kLookBits)];
    if (m != 0 && k + ((m >> 4) & 127) < 64) {
      const int bits = m & 15;
      w <<= bits;
      avail -= bits;
      pos += static_cast<std::uint64_t>(bits);
      if ((m >> 11) != 0) break;
      k += (m >> 4) & 127;
      continue;
    }
    // Codes of up to kLookBits bits come with their extra bits counted.
    int step = 0;
    int rs = 0;
    const std::uint16_t e = ac.fast[w >> (64 - kLookBits)];
    if (e != 0) {
      step = e >> 8;
      rs = e & 0xFF;
    } else {
      rs = decode_symbol(ac, w, length);
      if (rs < 0) return false;
      step = length + (rs & 15);
    }
    w <<= step;
    avail -= step;
    pos += static_cast<std::uint64_t>(step);
    if ((rs & 15) != 0) {
      k += (rs >> 4) + 1;
    } else {
      if ((rs >> 4) != 15) break;
      k += 16;
    }
  }
  return true;
}

void decode_share(const std::uint8_t* d, std::uint64_t total_bits, const Layout& L, std::size_t max_blocks,
                  std::size_t reserve, std::size_t key_limit, Share& s) {
  // Written through local pointers and grown by hand: the vectors' own
  // bookkeeping on every block cost a third of this loop.
  std::size_t room = std::min(reserve, max_blocks);
  std::size_t key_room = std::min(room, key_limit);
  s.key.resize(key_room);
  s.diff.resize(room);
  std::uint64_t* key = s.key.data();
  std::int16_t* diffs = s.diff.data();
  std::size_t n = 0;
  std::array<std::uint32_t, 3> sum{};
  std::uint64_t pos = s.begin;
  int slot = 0;
  int restarts = 0;
  while (pos < s.end && n < max_blocks) {
    const std::uint64_t start = pos;
    std::int32_t diff = 0;
    const auto i = static_cast<std::size_t>(slot);
    if (!read_block(d, pos, *L.dc[i], *L.ac[i], diff)) {
      // The fill bits behind the last block decode as anything.
      if (start + 32 >= total_bits) break;
      if (s.exact || ++restarts > kMaxRestarts) {
        s.failed = true;
        s.key.clear();
        s.diff.clear();
        return;
      }
      n = 0;
      sum = {};
      pos = start + 1;
      slot = 0;
      continue;
    }
    if (n == room) {
      room = std::min(max_blocks, room * 2 + 1024);
      s.diff.resize(room);
      diffs = s.diff.data();
    }
    if (n == key_room && n < key_limit) {
      key_room = std::min(room, key_limit);
      s.key.resize(key_room);
      key = s.key.data();
    }
    if (n < key_room) key[n] = start << 4 | static_cast<std::uint64_t>(slot);
    diffs[n] = static_cast<std::int16_t>(diff);
    sum[static_cast<std::size_t>(L.comp[i])] += static_cast<std::uint32_t>(static_cast<std::int16_t>(diff));
    ++n;
    slot = slot + 1 == L.blocks_in_mcu ? 0 : slot + 1;
  }
  s.sum = sum;
  s.key.resize(std::min(n, key_limit));
  s.diff.resize(n);
  s.exit_pos = pos;
  s.exit_slot = slot;
}

// Walks the true sequence from the end of `prev` until it meets a block
// start of `next`; the blocks walked lie between the two. False when the
// true sequence holds a code no table has.
bool join(const std::uint8_t* d, std::uint64_t total_bits, const Layout& L, const Share& prev, Share& next,
          std::size_t have, std::size_t expected, Bridge& bridge) {
  std::uint64_t pos = prev.exit_pos;
  int slot = prev.exit_slot;
  std::size_t j = 0;
  for (;;) {
    if (have + bridge.diff.size() >= expected) {
      next.from = next.diff.size();
      return true;
    }
    const std::uint64_t key = pos << 4 | static_cast<std::uint64_t>(slot);
    while (j < next.key.size() && (next.key[j] >> 4) < pos) ++j;
    if (j < next.key.size() && next.key[j] == key) {
      next.from = j;
      return true;
    }
    if (pos >= next.exit_pos) {
      next.from = next.diff.size();
      next.exit_pos = pos;
      next.exit_slot = slot;
      return true;
    }
    // The true sequence never runs past the data.
    if (pos >= total_bits) return false;
    std::int32_t diff = 0;
    const auto i = static_cast<std::size_t>(slot);
    if (!read_block(d, pos, *L.dc[i], *L.ac[i], diff)) return false;
    bridge.key.push_back(key);
    bridge.diff.push_back(static_cast<std::int16_t>(diff));
    slot = slot + 1 == L.blocks_in_mcu ? 0 : slot + 1;
  }
}
bool make_layout(const jpeg_decompress_struct& cinfo, std::array<Huffman, 4>& dc_tables,
                 std::array<Huffman, 4>& ac_tables, Layout& L) {
  L.components = cinfo.num_components;
  const int hmax = cinfo.max_h_samp_factor;
  const int vmax = cinfo.max_v_samp_factor;
  if (hmax < 1 || vmax < 1) return false;
  std::array<bool, 4> dc_built{}, ac_built{};
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info* comp = cinfo.cur_comp_info[i];
    if (comp == nullptr) return false;
    const int ci = comp->component_index;
    if (ci < 0 || ci >= L.components) return false;
    const auto c = static_cast<std::size_t>(ci);
    L.h[c] = comp->h_samp_factor;
    L.v[c] = comp->v_samp_factor;
    if (L.h[c] < 1 || L.v[c] < 1 || hmax % L.h[c] != 0 || vmax % L.v[c] != 0) return false;
    const int qn = comp->quant_tbl_no;
    if (qn < 0 || qn >= NUM_QUANT_TBLS || cinfo.quant_tbl_ptrs[qn] == nullptr) return false;
    L.quant[c] = cinfo.quant_tbl_ptrs[qn]->quantval[0];
    const int dn = comp->dc_tbl_no;
    const int an = comp->ac_tbl_no;
    if (dn < 0 || dn >= NUM_HUFF_TBLS || an < 0 || an >= NUM_HUFF_TBLS) return false;
    const auto dk = static_cast<std::size_t>(dn);
    const auto ak = static_cast<std::size_t>(an);
    if (!dc_built[dk] && !build_huffman(cinfo.dc_huff_tbl_ptrs[dn], true, dc_tables[dk])) return false;
    if (!ac_built[ak]) {
      if (!build_huffman(cinfo.ac_huff_tbl_ptrs[an], false, ac_tables[ak])) return false;
      build_skip(ac_tables[ak]);
    }
    dc_built[dk] = ac_built[ak] = true;
    const int blocks_here = L.components == 1 ? 1 : L.h[c] * L.v[c];
    if (L.blocks_in_mcu + blocks_here > kMaxBlocksInMcu) return false;
    for (int y = 0; y < (L.components == 1 ? 1 : L.v[c]); ++y) {
      for (int x = 0; x < (L.components == 1 ? 1 : L.h[c]); ++x) {
        const auto s = static_cast<std::size_t>(L.blocks_in_mcu++);
        L.comp[s] = ci;
        L.dx[s] = x;
        L.dy[s] = y;
        L.dc[s] = &dc_tables[dk];
        L.ac[s] = &ac_tables[ak];
      }
    }
  }
  std::tie(L.mcus_per_row, L.mcu_rows) = mcu_grid(cinfo);
  if (L.components == 1) {
    L.h[0] = L.v[0] = 1;
    L.plane_w[0] = L.mcus_per_row;
    L.plane_h[0] = L.mcu_rows;
  } else {
    for (std::size_t c = 0; c < 3; ++c) {
      L.plane_w[c] = L.mcus_per_row * static_cast<std::uint64_t>(L.h[c]);
      L.plane_h[c] = L.mcu_rows * static_cast<std::uint64_t>(L.v[c]);
    }
  }
  return L.mcus_per_row > 0 && L.mcu_rows > 0;
}

// The entropy-coded bytes of `src` up to the marker that ends them, with the
// stuffed zero bytes taken out, written from `out + n` on; answers the new
// end. `out` has room for `avail` more bytes.
std::size_t unstuff_into(const std::uint8_t* src, std::size_t avail, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  while (i < avail) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(src + i, 0xFF, avail - i));
    const std::size_t run = ff != nullptr ? static_cast<std::size_t>(ff - (src + i)) : avail - i;
    std::memcpy(out + n, src + i, run);
    n += run;
    i += run;
    if (ff == nullptr || i + 1 >= avail) break;
    const std::uint8_t next = src[i + 1];
    if (next == 0x00) {
      out[n++] = 0xFF;
      i += 2;
    } else if (next == 0xFF) {
      ++i;  // fill before a marker
    } else {
      break;
    }
  }
  return n;
}

// The same for the whole entropy data, kPadBytes zero bytes behind.
PixelBuffer<std::uint8_t> unstuff(const std::uint8_t* src, std::size_t avail) {
  PixelBuffer<std::uint8_t> out(avail + kPadBytes);
  const std::size_t n = unstuff_into(src, avail, out.data(), 0);
  std::memset(out.data() + n, 0, kPadBytes);
  out.resize(n + kPadBytes);
  return out;
}

// A file with restart markers: each interval starts on a known bit with
// its predictions at zero, so the shares are whole intervals decoded
// exactly. An interval must end where the next starts, as libjpeg warns of
// anything between.
bool map_intervals(const std::uint8_t* src, std::size_t avail, std::uint64_t interval, std::size_t workers,
                   std::size_t min_bytes, Sequence& seq) {
  const Layout& L = seq.layout;
  const auto bim = static_cast<std::size_t>(L.blocks_in_mcu);
  const std::uint64_t mcus = L.mcus_per_row * L.mcu_rows;
  const auto found = find_restart_markers(src, avail, interval, mcus);
  if (!found || workers <= 1) return false;
  const std::vector<std::size_t>& markers = found->markers;
  const std::uint64_t intervals = markers.size() + 1;
  // Each interval unstuffed behind the one before, without its marker.
  std::vector<std::uint64_t> starts(intervals);
  seq.data.resize(found->end + kPadBytes);
  std::size_t n = 0;
  for (std::uint64_t k = 0; k < intervals; ++k) {
    const std::size_t begin = k == 0 ? 0 : markers[k - 1] + 2;
    const std::size_t end = k + 1 < intervals ? markers[k] : found->end;
    starts[k] = std::uint64_t{n} * 8;
    n = unstuff_into(src + begin, end - begin, seq.data.data(), n);
  }
  std::memset(seq.data.data() + n, 0, kPadBytes);
  seq.data.resize(n + kPadBytes);
  seq.total_bits = std::uint64_t{n} * 8;
  if (n < min_bytes) return false;
  seq.restart_blocks = static_cast<std::size_t>(interval) * bim;
  const std::size_t share_count = static_cast<std::size_t>(
      std::min<std::uint64_t>({intervals, std::uint64_t{kSharesPerWorker} * workers, kMaxShares}));
  seq.shares.resize(share_count);
  std::vector<std::uint64_t> first(share_count + 1);
  for (std::size_t c = 0; c <= share_count; ++c) first[c] = intervals * c / share_count;
  const std::uint8_t* d = seq.data.data();
  if (!parallel_for(
          Runtime::global(), share_count, {},
          [&](std::size_t c) {
            Share& sh = seq.shares[c];
            const std::uint64_t blocks =
                (std::min(mcus, first[c + 1] * interval) - first[c] * interval) * static_cast<std::uint64_t>(bim);
            sh.diff.resize(static_cast<std::size_t>(blocks));
            std::size_t n = 0;
            for (std::uint64_t k = first[c]; k < first[c + 1]; ++k) {
              std::uint64_t pos = starts[k];
              const std::uint64_t end = k + 1 < intervals ? starts[k + 1] : seq.total_bits;
              const std::uint64_t count = (std::min(mcus, (k + 1) * interval) - k * interval) * bim;
              int slot = 0;
              for (std::uint64_t b = 0; b < count; ++b) {
                std::int32_t diff = 0;
                const auto i = static_cast<std::size_t>(slot);
                if (pos >= end || !read_block(d, pos, *L.dc[i], *L.ac[i], diff)) {
                  sh.failed = true;
                  return;
                }
                sh.diff[n] = static_cast<std::int16_t>(diff);
                ++n;
                slot = slot + 1 == L.blocks_in_mcu ? 0 : slot + 1;
              }
              // Only the fill bits of the last byte may lie between.
              if (pos > end || (k + 1 < intervals && end - pos >= 8)) {
                sh.failed = true;
                return;
              }
            }
          },
          workers))
    return false;
  for (std::size_t c = 0; c < share_count; ++c) {
    const Share& sh = seq.shares[c];
    if (sh.failed) return false;
    seq.segments.push_back(
        {sh.diff.data(), sh.key.data(), sh.diff.size(), static_cast<std::size_t>(first[c] * interval) * bim});
  }
  // Each segment starts an interval: the sums are not carried over. No
  // block starts are kept: a band split copies intervals whole.
  seq.sums.assign(share_count, {});
  return true;
}

}  // namespace

const Segment& Sequence::segment_of(std::size_t index) const {
  // The segments are in order of their first block.
  auto it = std::upper_bound(segments.begin(), segments.end(), index,
                             [](std::size_t i, const Segment& s) { return i < s.first; });
  return *(it - 1);
}

std::uint64_t Sequence::block_bit(std::size_t index) const {
  const Segment& s = segment_of(index);
  return s.key[index - s.first] >> 4;
}

std::int16_t Sequence::block_diff(std::size_t index) const {
  const Segment& s = segment_of(index);
  return s.diff[index - s.first];
}

std::array<std::uint32_t, 3> Sequence::prediction(std::size_t index) const {
  std::array<std::uint32_t, 3> pred{};
  const auto bim = static_cast<std::size_t>(layout.blocks_in_mcu);
  for (std::size_t k = 0; k < segments.size() && segments[k].first < index; ++k) {
    const Segment& s = segments[k];
    if (s.first + s.count <= index) {
      for (std::size_t c = 0; c < 3; ++c) pred[c] += sums[k][c];
      continue;
    }
    std::size_t slot = s.first % bim;
    for (std::size_t b = 0; s.first + b < index; ++b, slot = slot + 1 == bim ? 0 : slot + 1) {
      pred[static_cast<std::size_t>(layout.comp[slot])] += static_cast<std::uint32_t>(s.diff[b]);
    }
  }
  return pred;
}

std::optional<RestartMarkers> find_restart_markers(const std::uint8_t* src, std::size_t avail, std::uint64_t interval,
                                                   std::uint64_t mcus) {
  if (interval == 0) return std::nullopt;
  const std::uint64_t intervals = (mcus + interval - 1) / interval;
  RestartMarkers found;
  found.end = avail;
  for (std::size_t i = 0; i + 1 < avail;) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(src + i, 0xFF, avail - i - 1));
    if (ff == nullptr) break;
    i = static_cast<std::size_t>(ff - src);
    const std::uint8_t code = src[i + 1];
    if (code == 0x00) {
      i += 2;
    } else if (code == 0xFF) {
      ++i;  // fill before a marker
    } else if (code >= 0xD0 && code <= 0xD7) {
      // Damage libjpeg resynchronises past in its own way.
      if (code != 0xD0 + (found.markers.size() & 7) || found.markers.size() + 1 >= intervals) return std::nullopt;
      found.markers.push_back(i);
      i += 2;
    } else {
      found.end = i;
      break;
    }
  }
  if (found.markers.size() + 1 != intervals) return std::nullopt;
  return found;
}

std::pair<std::uint64_t, std::uint64_t> mcu_grid(const jpeg_decompress_struct& cinfo) {
  if (cinfo.num_components == 1) {
    // A single-component scan is not interleaved: one block an MCU.
    return {cinfo.comp_info[0].width_in_blocks, cinfo.comp_info[0].height_in_blocks};
  }
  const auto hmax = static_cast<std::uint64_t>(cinfo.max_h_samp_factor);
  const auto vmax = static_cast<std::uint64_t>(cinfo.max_v_samp_factor);
  if (hmax < 1 || vmax < 1) return {0, 0};
  return {(std::uint64_t{cinfo.image_width} + 8 * hmax - 1) / (8 * hmax),
          (std::uint64_t{cinfo.image_height} + 8 * vmax - 1) / (8 * vmax)};
}

bool single_baseline_scan(const jpeg_decompress_struct& cinfo) {
  if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8) return false;
  const bool grey =
      cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.out_color_space == JCS_GRAYSCALE;
  const bool colour =
      cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr && cinfo.out_color_space == JCS_RGB;
  if (!grey && !colour) return false;
  return cinfo.comps_in_scan == cinfo.num_components && cinfo.Ss == 0 && cinfo.Se == 63 && cinfo.Ah == 0 &&
         cinfo.Al == 0;
}

std::unique_ptr<Sequence> map_sequence(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                       std::uint64_t max_alloc, std::size_t min_bytes, bool every_key) {
  if (!single_baseline_scan(cinfo)) return nullptr;
  const std::uint8_t* src = cinfo.src->next_input_byte;
  const std::size_t avail = cinfo.src->bytes_in_buffer;
  if (src < data.data() || src + avail > data.data() + data.size()) return nullptr;

  try {
    auto seq = std::make_unique<Sequence>();
    Layout& L = seq->layout;
    if (!make_layout(cinfo, seq->dc_tables, seq->ac_tables, L)) return nullptr;
    const std::uint64_t expected64 = L.mcus_per_row * L.mcu_rows * static_cast<std::uint64_t>(L.blocks_in_mcu);
    // Every block takes at least two bits (a DC code and an AC code).
    if (expected64 > std::uint64_t{avail} * 4) return nullptr;
    constexpr std::uint64_t kRecordBytes = sizeof(std::uint64_t) + sizeof(std::int16_t);
    // A share keeps at most kShareSlack times its even part of the blocks;
    // a walk covers what a full share leaves.
    if (expected64 * kShareSlack * kRecordBytes + std::uint64_t{avail} * 2 > max_alloc) return nullptr;
    const auto expected = static_cast<std::size_t>(expected64);
    if (cinfo.restart_interval != 0) {
      if (!map_intervals(src, avail, cinfo.restart_interval, workers, min_bytes, *seq)) return nullptr;
      return seq;
    }

    seq->data = unstuff(src, avail);
    const std::uint8_t* d = seq->data.data();
    const std::uint64_t bytes = seq->data.size() - kPadBytes;
    const std::uint64_t total_bits = bytes * 8;
    seq->total_bits = total_bits;
    if (workers <= 1 || bytes < min_bytes) return nullptr;
    // Several shares a worker, so that workers that wake late or run slow
    // take fewer of them.
    const std::size_t share_count = std::clamp<std::size_t>(
        std::min<std::uint64_t>(bytes / kMinShareBytes, std::uint64_t{kSharesPerWorker} * workers), 1, kMaxShares);
    std::vector<Share>& shares = seq->shares;
    shares.resize(share_count);
    for (std::size_t c = 0; c < share_count; ++c) {
      shares[c].begin = total_bits * c / share_count;
      shares[c].end = total_bits * (c + 1) / share_count;
      shares[c].exact = c == 0;
    }
    if (!parallel_for(
            Runtime::global(), share_count, {},
            [&](std::size_t c) {
              const auto cap = static_cast<std::size_t>(kShareSlack * expected64 / share_count) + 4096;
              // Room for the blocks an even spread of bits would put here, and a quarter more.
              const std::uint64_t span = shares[c].end - shares[c].begin;
              const auto even = static_cast<std::size_t>(span * expected64 / std::max<std::uint64_t>(total_bits, 1));
              decode_share(d, total_bits, L, std::min(cap, expected), std::min(cap, even + even / 4 + 1024),
                           every_key ? expected : kJoinKeys, shares[c]);
            },
            workers))
      return nullptr;
    if (shares[0].failed) return nullptr;

    // The true sequence: each share from where the walk met it, the walked
    // blocks in between.
    seq->bridges.resize(share_count);
    std::size_t have = shares[0].diff.size();
    for (std::size_t c = 1; c < share_count; ++c) {
      if (!join(d, total_bits, L, shares[c - 1], shares[c], have, expected, seq->bridges[c - 1])) return nullptr;
      have += seq->bridges[c - 1].diff.size() + (shares[c].diff.size() - shares[c].from);
    }
    if (have < expected) return nullptr;

    // DC values are coded as differences per component: the sums of each
    // segment give the predictions at the start of the next. A share summed
    // its blocks as it read them; the blocks before its join come off.
    const auto bim = static_cast<std::size_t>(L.blocks_in_mcu);
    const auto sum_of = [&](const std::int16_t* diff, std::size_t n, std::size_t slot) {
      std::array<std::uint32_t, 3> sum{};
      for (std::size_t b = 0; b < n; ++b) {
        sum[static_cast<std::size_t>(L.comp[slot])] += static_cast<std::uint32_t>(diff[b]);
        slot = slot + 1 == bim ? 0 : slot + 1;
      }
      return sum;
    };
    std::vector<Segment>& segments = seq->segments;
    std::size_t placed = 0;
    auto add = [&](const std::int16_t* diff, const std::uint64_t* key, std::size_t n,
                   const std::optional<std::array<std::uint32_t, 3>>& sum) {
      const std::size_t kept = std::min(n, expected - placed);
      if (kept == 0) return;
      segments.push_back({diff, key, kept, placed});
      seq->sums.push_back(kept == n && sum ? *sum : sum_of(diff, kept, placed % bim));
      placed += kept;
    };
    add(shares[0].diff.data(), shares[0].key.data(), shares[0].diff.size(), shares[0].sum);
    for (std::size_t c = 1; c < share_count; ++c) {
      const Bridge& bridge = seq->bridges[c - 1];
      add(bridge.diff.data(), bridge.key.data(), bridge.diff.size(), std::nullopt);
      const Share& sh = shares[c];
      std::array<std::uint32_t, 3> sum = sh.sum;
      const std::array<std::uint32_t, 3> before = sum_of(sh.diff.data(), sh.from, 0);
      for (std::size_t k = 0; k < 3; ++k) sum[k] -= before[k];
      add(sh.diff.data() + sh.from, sh.key.data() + sh.from, sh.diff.size() - sh.from, sum);
    }
    return seq;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tvl::imaging::codec::entropy
