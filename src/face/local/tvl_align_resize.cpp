#include "face/local/tvl_align_resize.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/saturating_cast.h"

// The program is built for x86-64; AVX2 is used where the CPU has it.
#include <immintrin.h>

namespace tvl::face::local::tvl_align {
namespace {

// Four floats in one vector register; element-wise arithmetic on them is
// the same arithmetic as on each float alone, so results do not change.
using Lanes = float __attribute__((vector_size(16)));

constexpr float kCoefScale = 2048.0f;  // 11-bit linear weights
constexpr double kFastAreaEps = 2.220446049250313e-16;
constexpr double kAreaTabEps = 1e-3;
constexpr std::size_t kPrefetchAhead = 1024;  // bytes, about as far as a gather walks in 400 ns

std::atomic<Kernels> g_kernels{Kernels::Best};

bool avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present && g_kernels.load(std::memory_order_relaxed) == Kernels::Best;
}

int floor_int(double value) { return saturating_cast<int>(std::floor(value)); }

// Round half to even, then clamp to a byte. Adding and taking away 2^23
// rounds a value in [0, 2^23) to an integer in the default rounding mode
// (half to even), without a library call per pixel.
std::uint8_t to_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  constexpr float kMagic = 8388608.0f;
  return saturating_cast<std::uint8_t>((value + kMagic) - kMagic);
}

int weight(float value) { return saturating_cast<int>(std::nearbyint(value * kCoefScale)); }

struct Sample {
  int index;
  float frac;
};

Sample sample(std::uint32_t d, double scale, double inv, LinearMode mode) {
  if (mode == LinearMode::HalfPixel) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    const int i = floor_int(f);
    f -= static_cast<float>(i);
    return {i, f};
  }
  const int i = floor_int(d * scale);
  float f = static_cast<float>((static_cast<double>(d) + 1.0) - (static_cast<double>(i) + 1.0) * inv);
  f = f <= 0.0f ? 0.0f : f - std::floor(f);
  return {i, f};
}

struct ColumnCoef {
  std::size_t offset;  // byte offset of the first source pixel in a row
  int a0;
  int a1;  // 0: the neighbour is not read
};

struct RowCoef {
  std::uint32_t row0;
  std::uint32_t row1;
  int b0;
  int b1;
};

// The columns at the right edge, whose neighbour is not read (their second
// weight is 0), from column `first` on.
void edge_columns(const std::uint8_t* row, const std::vector<ColumnCoef>& cols, std::size_t first, std::int16_t* d) {
  for (std::size_t i = first; i < cols.size(); ++i, d += 3) {
    const ColumnCoef c = cols[i];
    const std::uint8_t* s = row + c.offset;
    d[0] = static_cast<std::int16_t>((s[0] * c.a0) >> 4);
    d[1] = static_cast<std::int16_t>((s[1] * c.a0) >> 4);
    d[2] = static_cast<std::int16_t>((s[2] * c.a0) >> 4);
  }
}

// One horizontal pass of a source row. Each 32-bit sum is kept as sum >> 4,
// which is all the vertical pass reads of it and fits 16 bits (at most
// 2049 * 255 >> 4), so the vertical pass runs on 16-bit lanes. The first
// `with_neighbour` columns have a right neighbour in the row; where their
// second weight is 0 the neighbour adds nothing, so only the columns at the
// right edge skip it.
void horizontal(const std::uint8_t* row, const std::vector<ColumnCoef>& cols, std::size_t with_neighbour,
                std::int16_t* d) {
  for (std::size_t i = 0; i < with_neighbour; ++i, d += 3) {
    // Copies: a store through `d` could otherwise alias the table.
    const ColumnCoef c = cols[i];
    const std::uint8_t* s = row + c.offset;
    d[0] = static_cast<std::int16_t>((s[0] * c.a0 + s[3] * c.a1) >> 4);
    d[1] = static_cast<std::int16_t>((s[1] * c.a0 + s[4] * c.a1) >> 4);
    d[2] = static_cast<std::int16_t>((s[2] * c.a0 + s[5] * c.a1) >> 4);
  }
  edge_columns(row, cols, with_neighbour, d);
}

void vertical(const std::int16_t* __restrict t0, const std::int16_t* __restrict t1, int b0, int b1,
              std::uint8_t* __restrict d, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    const int v = (((b0 * t0[x]) >> 16) + ((b1 * t1[x]) >> 16) + 2) >> 2;
    d[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
}

// The columns with a right neighbour as one entry per output value
// (column * 3 + channel): the byte offset of the value in the source row
// and the two weights as the halves of one word, the first in the low half.
struct PairTable {
  std::vector<std::int32_t> offset;
  std::vector<std::int32_t> weights;
  // The first `shuffled` values (a multiple of 16) also in groups of four:
  // a 16-byte window of the source row that holds each value of the group
  // and its neighbour, and the byte shuffle that spreads them out as 16-bit
  // pairs (value, neighbour), a control byte of 0x80 giving a zero byte.
  std::size_t shuffled = 0;
  std::vector<std::int32_t> window;
  std::vector<std::uint8_t> control;
};

PairTable pair_table(const std::vector<ColumnCoef>& cols, std::size_t with_neighbour, std::size_t stride) {
  PairTable t;
  t.offset.reserve(with_neighbour * 3);
  t.weights.reserve(with_neighbour * 3);
  for (std::size_t i = 0; i < with_neighbour; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      t.offset.push_back(static_cast<std::int32_t>(cols[i].offset + c));
      t.weights.push_back(cols[i].a0 | (cols[i].a1 << 16));
    }
  }
  constexpr std::size_t kWindow = 16;
  for (std::size_t j = 0; j + 4 <= t.offset.size(); j += 4) {
    // When enlarging, a later value of the group can lie left of the first.
    const auto [low, high] = std::minmax_element(t.offset.begin() + j, t.offset.begin() + j + 4);
    const auto base = static_cast<std::size_t>(*low);
    // The window must lie inside the row and reach the last neighbour.
    if (base + kWindow > stride || static_cast<std::size_t>(*high) + 3 >= base + kWindow) break;
    t.window.push_back(*low);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto at = static_cast<std::uint8_t>(static_cast<std::size_t>(t.offset[j + k]) - base);
      t.control.insert(t.control.end(), {at, 0x80, static_cast<std::uint8_t>(at + 3), 0x80});
    }
  }
  t.shuffled = t.window.size() * 4 / 16 * 16;
  return t;
}

// Eight output values from two groups of four: one window in each 128-bit
// half, shuffled into (value, neighbour) pairs, and one multiply-add forms
// a0 * value + a1 * neighbour exactly as the scalar sum does.
__attribute__((target("avx2"))) __m256i shuffled_sums(const std::uint8_t* row, const PairTable& t, std::size_t j) {
  const std::size_t g = j / 4;
  const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + t.window[g + 1]),
                                            reinterpret_cast<const __m128i*>(row + t.window[g]));
  const __m256i control = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.control.data() + g * 16));
  const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weights.data() + j));
  return _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(bytes, control), weights), 4);
}

// Eight output values of a horizontal pass. Each reads the 32-bit word at
// its source byte: the low byte is the value, the high byte the same
// channel of the right neighbour (inside the row, since the column has
// one). The two go to the halves of a lane, and one multiply-add forms
// a0 * value + a1 * neighbour exactly as the scalar sum does.
__attribute__((target("avx2"))) __m256i pair_sums(const int* row, const PairTable& t, std::size_t j) {
  const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.offset.data() + j));
  const __m256i word = _mm256_i32gather_epi32(row, index, 1);
  const __m256i both = _mm256_or_si256(_mm256_and_si256(word, _mm256_set1_epi32(0xff)),
                                       _mm256_and_si256(_mm256_srli_epi32(word, 8), _mm256_set1_epi32(0xff0000)));
  const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weights.data() + j));
  return _mm256_srai_epi32(_mm256_madd_epi16(both, weights), 4);
}

// The horizontal pass of a source row from output value `from` on (0 or
// t.shuffled); `d` is the start of the row's buffer.
__attribute__((target("avx2"))) void horizontal_avx2(const std::uint8_t* row, const PairTable& t,
                                                     const std::vector<ColumnCoef>& cols, std::size_t with_neighbour,
                                                     std::size_t from, std::int16_t* d) {
  const int* words = reinterpret_cast<const int*>(row);
  const std::size_t n = t.offset.size();
  std::size_t j = from;
  // The pack interleaves the 128-bit halves; the permute puts them back.
  for (; j < t.shuffled; j += 16) {
    const __m256i packed = _mm256_packs_epi32(shuffled_sums(row, t, j), shuffled_sums(row, t, j + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), _mm256_permute4x64_epi64(packed, 0xd8));
  }
  // Columns too far apart for a window (shrinks by more than about 4) and
  // the last ones of the row: gathered.
  for (; j + 16 <= n; j += 16) {
    // Gathers wait for memory where a linear read would be prefetched: ask
    // for the bytes a little ahead.
    _mm_prefetch(reinterpret_cast<const char*>(row + t.offset[j]) + kPrefetchAhead, _MM_HINT_T0);
    const __m256i packed = _mm256_packs_epi32(pair_sums(words, t, j), pair_sums(words, t, j + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), _mm256_permute4x64_epi64(packed, 0xd8));
  }
  for (; j < n; ++j) {
    const std::uint8_t* s = row + t.offset[j];
    const int w = t.weights[j];
    d[j] = static_cast<std::int16_t>((s[0] * (w & 0xffff) + s[3] * (w >> 16)) >> 4);
  }
  edge_columns(row, cols, with_neighbour, d + n);
}

// (b * t) >> 16 of the scalar pass is the high half of a 16-bit product.
__attribute__((target("avx2"))) __m256i mix16(const std::int16_t* t0, const std::int16_t* t1, __m256i b0, __m256i b1) {
  const __m256i v = _mm256_add_epi16(_mm256_mulhi_epi16(b0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t0))),
                                     _mm256_mulhi_epi16(b1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t1))));
  return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(2)), 2);
}

// The vertical pass on eight horizontal sums of each of the two source rows
// (sum >> 4, each below 2^15 and not negative, in 32-bit lanes): a multiply-
// add with (b, 0) forms b * t exactly, as the 16-bit pass does.
__attribute__((target("avx2"))) __m256i mix32(__m256i t0, __m256i t1, __m256i b0, __m256i b1) {
  const __m256i v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(t0, b0), 16),
                                     _mm256_srai_epi32(_mm256_madd_epi16(t1, b1), 16));
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(2)), 2);
}

// Sixteen output bytes of one output row straight from its two source rows,
// for values j..j+15 below t.shuffled.
__attribute__((target("avx2"))) void mixed_bytes(const std::uint8_t* row0, const std::uint8_t* row1, __m256i b0,
                                                 __m256i b1, const PairTable& t, std::size_t j, std::uint8_t* d) {
  const __m256i low = mix32(shuffled_sums(row0, t, j), shuffled_sums(row1, t, j), b0, b1);
  const __m256i high = mix32(shuffled_sums(row0, t, j + 8), shuffled_sums(row1, t, j + 8), b0, b1);
  // Values of at most 2^9 pack to 16 bits unchanged; the unsigned saturating
  // pack to bytes is the clamp to 0..255.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xd8);
  const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), bytes);
}

// Up to kGroup output rows in one sweep over their source rows: the memory
// system fetches several rows at once faster than one after the other, and
// no horizontal row is stored. The source rows of the next group (`next`)
// are asked for a sweep ahead, which the processor's own prefetching does
// not do. Values from t.shuffled on take the row buffers.
constexpr std::size_t kGroup = 2;

__attribute__((target("avx2"))) void group_avx2(const std::uint8_t* const* src, const RowCoef* rows, std::size_t count,
                                                const PairTable& t, std::uint8_t* const* d,
                                                const std::uint8_t* const* next, std::size_t next_count) {
  __m256i b[2 * kGroup];
  for (std::size_t k = 0; k < count; ++k) {
    b[2 * k] = _mm256_set1_epi32(rows[k].b0);
    b[2 * k + 1] = _mm256_set1_epi32(rows[k].b1);
  }
  if (count == kGroup) {
    for (std::size_t j = 0; j < t.shuffled; j += 16) {
      for (std::size_t k = 0; k < next_count; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(next[k] + t.window[j / 4]), _MM_HINT_T1);
      }
      for (std::size_t k = 0; k < kGroup; ++k)
        mixed_bytes(src[2 * k], src[2 * k + 1], b[2 * k], b[2 * k + 1], t, j, d[k]);
    }
    return;
  }
  for (std::size_t j = 0; j < t.shuffled; j += 16) {
    for (std::size_t k = 0; k < count; ++k) mixed_bytes(src[2 * k], src[2 * k + 1], b[2 * k], b[2 * k + 1], t, j, d[k]);
  }
}

__attribute__((target("avx2"))) void vertical_avx2(const std::int16_t* t0, const std::int16_t* t1, int b0, int b1,
                                                   std::uint8_t* d, std::size_t n) {
  const __m256i w0 = _mm256_set1_epi16(static_cast<std::int16_t>(b0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<std::int16_t>(b1));
  std::size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    // The unsigned saturating pack is the clamp to 0..255.
    const __m256i packed = _mm256_packus_epi16(mix16(t0 + x, t1 + x, w0, w1), mix16(t0 + x + 16, t1 + x + 16, w0, w1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute4x64_epi64(packed, 0xd8));
  }
  vertical(t0 + x, t1 + x, b0, b1, d + x, n - x);
}

struct AreaEntry {
  std::uint32_t out;
  std::uint32_t src;
  float weight;
};

std::vector<AreaEntry> area_table(std::uint32_t src_size, std::uint32_t out_size, double scale) {
  std::vector<AreaEntry> tab;
  const double size = src_size;
  for (std::uint32_t d = 0; d < out_size; ++d) {
    const double f1 = d * scale;
    const double f2 = f1 + scale;
    const double cell = std::min(scale, size - f1);
    int s2 = std::min(floor_int(f2), static_cast<int>(src_size) - 1);
    int s1 = std::min(saturating_cast<int>(std::ceil(f1)), s2);
    if (s1 - f1 > kAreaTabEps) {
      tab.push_back({d, static_cast<std::uint32_t>(s1 - 1), static_cast<float>((s1 - f1) / cell)});
    }
    for (int k = s1; k < s2; ++k) tab.push_back({d, static_cast<std::uint32_t>(k), static_cast<float>(1.0 / cell)});
    if (f2 - s2 > kAreaTabEps) {
      tab.push_back(
          {d, static_cast<std::uint32_t>(s2), static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
  }
  return tab;
}

// The column table of an area shrink as one entry per output value
// (column * 3 + channel): the byte offset of its first source value, how
// many taps it has, and `taps` weights, tap-major. The taps of a column are
// consecutive source columns. Shorter columns are padded with weight 0:
// adding value * 0 = +0 to a sum that is never negative changes nothing.
struct AreaColumns {
  std::size_t values = 0;
  std::size_t taps = 0;  // even, for the paired reads below
  // A prefix, a multiple of 8, whose padded taps all lie inside the row.
  std::size_t vector_values = 0;
  std::vector<std::int32_t> offset;
  std::vector<std::int32_t> count;
  std::vector<float> weight;
  // The first `windowed` values (a multiple of 8, within vector_values) also
  // in groups of four whose taps lie close together: per group the offset
  // of a 16-byte window of the row that holds the group's taps k and k + 1
  // when moved on by 3 * k bytes, and two byte shuffles that spread tap k
  // and tap k + 1 of the four values out to 32-bit lanes (a control byte of
  // 0x80 gives a zero byte).
  std::size_t windowed = 0;
  std::vector<std::int32_t> window;
  std::vector<std::uint8_t> control;  // 16 bytes per group: tap k, then 16: tap k + 1
};

AreaColumns area_columns(const std::vector<AreaEntry>& xtab, std::uint32_t src_width, std::uint32_t out_width) {
  AreaColumns t;
  t.values = std::size_t{out_width} * 3;
  std::vector<std::uint32_t> first(out_width, 0);
  std::vector<std::uint32_t> taps(out_width, 0);
  for (const AreaEntry& e : xtab) {
    if (taps[e.out]++ == 0) first[e.out] = e.src;
  }
  t.taps = std::max<std::size_t>(2, *std::max_element(taps.begin(), taps.end()));
  t.taps += t.taps % 2;
  t.offset.resize(t.values);
  t.count.resize(t.values);
  t.weight.assign(t.taps * t.values, 0.0f);
  std::vector<std::uint32_t> filled(out_width, 0);
  for (const AreaEntry& e : xtab) {
    const std::size_t k = filled[e.out]++;
    for (std::size_t c = 0; c < 3; ++c) t.weight[k * t.values + std::size_t{e.out} * 3 + c] = e.weight;
  }
  std::size_t safe = 0;
  for (std::uint32_t dx = 0; dx < out_width; ++dx) {
    for (std::size_t c = 0; c < 3; ++c) {
      t.offset[std::size_t{dx} * 3 + c] = static_cast<std::int32_t>(std::size_t{first[dx]} * 3 + c);
      t.count[std::size_t{dx} * 3 + c] = static_cast<std::int32_t>(taps[dx]);
    }
    if (safe == dx && first[dx] + t.taps <= src_width) ++safe;
  }
  t.vector_values = safe * 3 / 8 * 8;
  constexpr std::size_t kWindow = 16;
  const std::size_t stride = std::size_t{src_width} * 3;
  for (std::size_t j = 0; j + 4 <= t.vector_values; j += 4) {
    const auto [low, high] = std::minmax_element(t.offset.begin() + j, t.offset.begin() + j + 4);
    const auto base = static_cast<std::size_t>(*low);
    // The window must reach the neighbour tap of the farthest value and,
    // moved on for the last tap pair, stay inside the row.
    if (static_cast<std::size_t>(*high) + 3 >= base + kWindow || base + 3 * (t.taps - 2) + kWindow > stride) break;
    t.window.push_back(static_cast<std::int32_t>(base));
    for (std::size_t next = 0; next < 2; ++next) {
      for (std::size_t k = 0; k < 4; ++k) {
        const auto at = static_cast<std::uint8_t>(static_cast<std::size_t>(t.offset[j + k]) - base + 3 * next);
        t.control.insert(t.control.end(), {at, 0x80, 0x80, 0x80});
      }
    }
  }
  t.windowed = t.window.size() * 4 / 8 * 8;
  return t;
}

// The horizontal sums of output values `from` on, one at a time.
void area_values(const std::uint8_t* s, const AreaColumns& t, std::size_t from, float* h) {
  for (std::size_t j = from; j < t.values; ++j) {
    float acc = 0.0f;
    for (std::int32_t k = 0; k < t.count[j]; ++k) {
      acc = acc + static_cast<float>(s[t.offset[j] + 3 * k]) * t.weight[k * t.values + j];
    }
    h[j] = acc;
  }
}

// The horizontal sums of one source row, eight output values at a time.
// A 32-bit read at a tap's byte holds that tap in its low byte and the next
// tap (the next source column) in its high byte, so one gather serves two
// taps; the multiplies and adds run in the scalar order.
__attribute__((target("avx2"))) void area_row_avx2(const std::uint8_t* s, const AreaColumns& t, float* h) {
  const int* words = reinterpret_cast<const int*>(s);
  const __m256i low = _mm256_set1_epi32(0xff);
  std::size_t j = 0;
  // Where the taps lie close together, two byte shuffles of one window per
  // tap pair instead of a gather.
  for (; j < t.windowed; j += 8) {
    const std::size_t g = j / 4;
    const __m256i tap0 =
        _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.control.data() + g * 32 + 32)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.control.data() + g * 32)));
    const __m256i tap1 =
        _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.control.data() + g * 32 + 48)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.control.data() + g * 32 + 16)));
    const std::uint8_t* w0 = s + t.window[g];
    const std::uint8_t* w1 = s + t.window[g + 1];
    __m256 acc = _mm256_setzero_ps();
    for (std::size_t k = 0; k < t.taps; k += 2) {
      const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w1 + 3 * k),
                                                reinterpret_cast<const __m128i*>(w0 + 3 * k));
      const __m256 p0 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap0));
      const __m256 p1 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap1));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(p0, _mm256_loadu_ps(t.weight.data() + k * t.values + j)));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(p1, _mm256_loadu_ps(t.weight.data() + (k + 1) * t.values + j)));
    }
    _mm256_storeu_ps(h + j, acc);
  }
  for (; j < t.vector_values; j += 8) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.offset.data() + j));
    __m256 acc = _mm256_setzero_ps();
    for (std::size_t k = 0; k < t.taps; k += 2) {
      const __m256i index = _mm256_add_epi32(first, _mm256_set1_epi32(static_cast<int>(3 * k)));
      const __m256i word = _mm256_i32gather_epi32(words, index, 1);
      const __m256 p0 = _mm256_cvtepi32_ps(_mm256_and_si256(word, low));
      const __m256 p1 = _mm256_cvtepi32_ps(_mm256_srli_epi32(word, 24));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(p0, _mm256_loadu_ps(t.weight.data() + k * t.values + j)));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(p1, _mm256_loadu_ps(t.weight.data() + (k + 1) * t.values + j)));
    }
    _mm256_storeu_ps(h + j, acc);
  }
  area_values(s, t, t.vector_values, h);
}

__attribute__((target("avx2"))) void scaled_avx2(const float* h, float beta, float* sum, std::size_t n) {
  const __m256 b = _mm256_set1_ps(beta);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(sum + i, _mm256_mul_ps(b, _mm256_loadu_ps(h + i)));
  for (; i < n; ++i) sum[i] = beta * h[i];
}

__attribute__((target("avx2"))) void add_scaled_avx2(const float* h, float beta, float* sum, std::size_t n) {
  const __m256 b = _mm256_set1_ps(beta);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(sum + i, _mm256_add_ps(_mm256_loadu_ps(sum + i), _mm256_mul_ps(b, _mm256_loadu_ps(h + i))));
  }
  for (; i < n; ++i) sum[i] += beta * h[i];
}

// to_byte on 32 values: the max puts NaN and negatives at 0, the min caps at
// 255, the conversion rounds half to even as the default rounding mode does.
__attribute__((target("avx2"))) __m256i rounded(const float* v) {
  const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(v), _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvtps_epi32(x);
}

__attribute__((target("avx2"))) void bytes_avx2(const float* sum, std::uint8_t* d, std::size_t n) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i lo = _mm256_packs_epi32(rounded(sum + i), rounded(sum + i + 8));
    const __m256i hi = _mm256_packs_epi32(rounded(sum + i + 16), rounded(sum + i + 24));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), packed);
  }
  for (; i < n; ++i) d[i] = to_byte(sum[i]);
}

// One source row's horizontal sums on the baseline: the entries of one
// output column are adjacent; they are summed in table order, from 0, the
// three channels side by side in one vector (the fourth lane is never
// stored), so each channel sees the same operations in the same order as a
// scalar sum. `row` is scratch for the row as floats, with one spare lane.
void area_row(const std::uint8_t* s, const std::vector<AreaEntry>& xtab, std::vector<float>& row, float* h) {
  const std::size_t stride = row.size() - 1;
  for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<float>(s[i]);
  const AreaEntry* end = xtab.data() + xtab.size();
  for (const AreaEntry* col = xtab.data(); col != end;) {
    const std::uint32_t dx = col->out;
    Lanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (; col != end && col->out == dx; ++col) {
      Lanes p;
      std::memcpy(&p, row.data() + std::size_t{col->src} * 3, sizeof p);
      acc = acc + p * col->weight;
    }
    std::memcpy(h + std::size_t{dx} * 3, &acc, sizeof acc);
  }
}

// Where the output rows go: row y at data + y * stride.
struct OutRows {
  std::uint8_t* data;
  std::size_t stride;
  std::uint8_t* row(std::size_t y) const { return data + y * stride; }
};

// Every resampler writes each output row, so the buffer is not zeroed.
RgbImage blank(std::uint32_t width, std::uint32_t height) {
  return RgbImage{width, height, imaging::PixelBuffer<std::uint8_t>(std::size_t{width} * height * 3)};
}

OutRows rows_of(RgbImage& image) { return {image.pixels.data(), std::size_t{image.width} * 3}; }

void box_2x2(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t out_width, std::uint32_t out_height,
             OutRows dst) {
  const std::size_t stride = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::uint8_t* d = dst.row(y);
    const std::uint8_t* r0 = src.data() + std::size_t{2} * y * stride;
    const std::uint8_t* r1 = r0 + stride;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::size_t o = std::size_t{x} * 6;
      for (int c = 0; c < 3; ++c) {
        *d++ = static_cast<std::uint8_t>((r0[o + c] + r0[o + 3 + c] + r1[o + c] + r1[o + 3 + c] + 2) >> 2);
      }
    }
  }
}

void linear_into(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                 std::uint32_t out_height, LinearMode mode, OutRows dst) {
  const double inv_x = static_cast<double>(out_width) / width;
  const double inv_y = static_cast<double>(out_height) / height;
  const double scale_x = 1.0 / inv_x;
  const double scale_y = 1.0 / inv_y;

  std::vector<ColumnCoef> cols(out_width);
  for (std::uint32_t d = 0; d < out_width; ++d) {
    auto [i, f] = sample(d, scale_x, inv_x, mode);
    const int first = std::max(i, 0);
    std::uint32_t column = width - 1;
    float frac = 0.0f;
    if (static_cast<std::int64_t>(first) + 1 < width) {
      column = static_cast<std::uint32_t>(first);
      frac = i < 0 ? 0.0f : f;
    }
    cols[d] = {std::size_t{column} * 3, weight(1.0f - frac), weight(frac)};
  }
  // Columns are in source order: those on the last source column come last.
  std::size_t with_neighbour = 0;
  while (with_neighbour < cols.size() && cols[with_neighbour].offset + 3 < std::size_t{width} * 3) ++with_neighbour;
  std::vector<RowCoef> rows(out_height);
  const int last_row = static_cast<int>(height) - 1;
  for (std::uint32_t d = 0; d < out_height; ++d) {
    auto [i, f] = sample(d, scale_y, inv_y, mode);
    rows[d] = {static_cast<std::uint32_t>(std::clamp(i, 0, last_row)),
               static_cast<std::uint32_t>(std::clamp(i + 1, 0, last_row)), weight(1.0f - f), weight(f)};
  }

  const std::size_t stride = std::size_t{width} * 3;
  const std::size_t row_len = std::size_t{out_width} * 3;
  // Two cached horizontal rows, each tagged with its source row.
  std::vector<std::int16_t> buf[2] = {std::vector<std::int16_t>(row_len), std::vector<std::int16_t>(row_len)};
  std::int64_t tag[2] = {-1, -1};
  const bool wide = avx2();
  const PairTable pairs = wide ? pair_table(cols, with_neighbour, std::size_t{width} * 3) : PairTable{};
  // When shrinking so that no two output rows share a source row, the AVX2
  // code forms two output rows at a time straight from their source rows.
  bool fused = wide && pairs.shuffled > 0;
  for (std::uint32_t y = 1; fused && y < out_height; ++y) fused = rows[y].row0 > rows[y - 1].row1;
  if (fused) {
    for (std::uint32_t y = 0; y < out_height; y += kGroup) {
      const std::size_t count = std::min<std::size_t>(kGroup, out_height - y);
      const RowCoef* r = rows.data() + y;
      const std::uint8_t* s[2 * kGroup];
      std::uint8_t* d[kGroup];
      for (std::size_t k = 0; k < count; ++k) {
        s[2 * k] = src.data() + r[k].row0 * stride;
        s[2 * k + 1] = src.data() + r[k].row1 * stride;
        d[k] = dst.row(y + k);
      }
      const std::uint8_t* next[2 * kGroup];
      std::size_t next_count = 0;
      for (std::size_t k = y + kGroup; k < std::min<std::size_t>(y + 2 * kGroup, out_height); ++k) {
        next[next_count++] = src.data() + rows[k].row0 * stride;
        next[next_count++] = src.data() + rows[k].row1 * stride;
      }
      group_avx2(s, r, count, pairs, d, next, next_count);
      for (std::size_t k = 0; k < count; ++k) {
        horizontal_avx2(s[2 * k], pairs, cols, with_neighbour, pairs.shuffled, buf[0].data());
        horizontal_avx2(s[2 * k + 1], pairs, cols, with_neighbour, pairs.shuffled, buf[1].data());
        vertical_avx2(buf[0].data() + pairs.shuffled, buf[1].data() + pairs.shuffled, r[k].b0, r[k].b1,
                      d[k] + pairs.shuffled, row_len - pairs.shuffled);
      }
    }
    return;
  }
  // The slot holding source row `src_row`, computed into a slot other than
  // `keep` when it is not cached.
  auto horizontal_row = [&](std::uint32_t src_row, int keep) -> int {
    for (int k = 0; k < 2; ++k) {
      if (tag[k] == src_row) return k;
    }
    const int slot = keep == 0 ? 1 : 0;
    const std::uint8_t* row = src.data() + src_row * stride;
    if (wide) {
      horizontal_avx2(row, pairs, cols, with_neighbour, 0, buf[slot].data());
    } else {
      horizontal(row, cols, with_neighbour, buf[slot].data());
    }
    tag[slot] = src_row;
    return slot;
  };

  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::uint8_t* d = dst.row(y);
    const RowCoef& r = rows[y];
    // Keep a cached copy of row1 while row0 is formed, then keep row0.
    const int keep = tag[0] == r.row1 ? 0 : (tag[1] == r.row1 ? 1 : -1);
    const int slot0 = horizontal_row(r.row0, keep);
    const int slot1 = horizontal_row(r.row1, slot0);
    const std::int16_t* t0 = buf[slot0].data();
    const std::int16_t* t1 = buf[slot1].data();
    if (wide) {
      vertical_avx2(t0, t1, r.b0, r.b1, d, row_len);
    } else {
      vertical(t0, t1, r.b0, r.b1, d, row_len);
    }
  }
}

void shrink_into(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
                 std::uint32_t out_height, double scale_x, double scale_y, OutRows dst) {
  const auto xtab = area_table(width, out_width, scale_x);
  const auto ytab = area_table(height, out_height, scale_y);
  if (ytab.empty()) return;

  const std::size_t row_len = std::size_t{out_width} * 3;
  const std::size_t stride = std::size_t{width} * 3;
  const bool wide = avx2();
  const AreaColumns columns = wide ? area_columns(xtab, width, out_width) : AreaColumns{};
  std::vector<float> sum(row_len, 0.0f);
  std::vector<float> h(row_len + 1, 0.0f);  // one spare lane for the last pixel
  std::vector<float> row(wide ? 0 : stride + 1, 0.0f);
  std::int64_t h_row = -1;  // the source row `h` holds
  std::uint32_t current = ytab.front().out;
  auto flush = [&](std::uint32_t out_row) {
    std::uint8_t* d = dst.row(out_row);
    if (wide) {
      bytes_avx2(sum.data(), d, row_len);
    } else {
      for (std::size_t i = 0; i < row_len; ++i) d[i] = to_byte(sum[i]);
    }
  };
  for (const AreaEntry& entry : ytab) {
    // A source row shared by two output rows has the same horizontal sum
    // both times; it is formed once.
    if (h_row != entry.src) {
      const std::uint8_t* s = src.data() + entry.src * stride;
      if (wide) {
        area_row_avx2(s, columns, h.data());
      } else {
        area_row(s, xtab, row, h.data());
      }
      h_row = entry.src;
    }
    const float beta = entry.weight;
    if (entry.out != current) {
      flush(current);
      current = entry.out;
      if (wide) {
        scaled_avx2(h.data(), beta, sum.data(), row_len);
      } else {
        for (std::size_t i = 0; i < row_len; ++i) sum[i] = beta * h[i];
      }
    } else if (wide) {
      add_scaled_avx2(h.data(), beta, sum.data(), row_len);
    } else {
      for (std::size_t i = 0; i < row_len; ++i) sum[i] += beta * h[i];
    }
  }
  flush(current);
}

void area_into(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
               std::uint32_t out_height, OutRows dst) {
  const double scale_x = 1.0 / (static_cast<double>(out_width) / width);
  const double scale_y = 1.0 / (static_cast<double>(out_height) / height);
  if (scale_x >= 1.0 && scale_y >= 1.0) {
    const bool box = std::nearbyint(scale_x) == 2.0 && std::nearbyint(scale_y) == 2.0 &&
                     std::abs(scale_x - 2.0) < kFastAreaEps && std::abs(scale_y - 2.0) < kFastAreaEps;
    if (box) return box_2x2(src, width, out_width, out_height, dst);
    return shrink_into(src, width, height, out_width, out_height, scale_x, scale_y, dst);
  }
  linear_into(src, width, height, out_width, out_height, LinearMode::AreaUpscale, dst);
}

}  // namespace

void use_kernels(Kernels kernels) { g_kernels.store(kernels, std::memory_order_relaxed); }

RgbImage resize_linear(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                       std::uint32_t out_width, std::uint32_t out_height, LinearMode mode) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  RgbImage out = blank(out_width, out_height);
  linear_into(src, width, height, out_width, out_height, mode, rows_of(out));
  return out;
}

RgbImage shrink_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, double scale_x, double scale_y) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  RgbImage out = blank(out_width, out_height);
  shrink_into(src, width, height, out_width, out_height, scale_x, scale_y, rows_of(out));
  return out;
}

RgbImage resize_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  RgbImage out = blank(out_width, out_height);
  area_into(src, width, height, out_width, out_height, rows_of(out));
  return out;
}

void resize_area_into(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint32_t out_width, std::uint32_t out_height, std::span<std::uint8_t> dst,
                      std::size_t dst_stride) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  assert(dst_stride >= std::size_t{out_width} * 3 &&
         dst.size() >= (out_height - 1) * dst_stride + std::size_t{out_width} * 3);
  area_into(src, width, height, out_width, out_height, {dst.data(), dst_stride});
}

}  // namespace tvl::face::local::tvl_align
