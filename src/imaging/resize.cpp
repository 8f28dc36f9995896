#include "imaging/resize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

// The program is built for x86-64; AVX2 is used where the CPU has it.
#include <immintrin.h>

#include "base/runtime.h"
#include "imaging/pixel_buffer.h"

namespace tvl::imaging {

namespace {

std::atomic<ResizeKernels> g_kernels{ResizeKernels::Best};

enum class Level { Baseline, Avx2, Avx512 };

Level level_in_use() {
  static const Level present = __builtin_cpu_supports("avx512f") ? Level::Avx512
                               : __builtin_cpu_supports("avx2")  ? Level::Avx2
                                                                 : Level::Baseline;
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case ResizeKernels::Best:
      return present;
    case ResizeKernels::Avx2:
      return std::min(present, Level::Avx2);
    case ResizeKernels::Baseline:
      break;
  }
  return Level::Baseline;
}

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float kernel(ResizeFilter filter, float x) {
  const float ax = std::fabs(x);
  if (filter == ResizeFilter::Bilinear) return ax < 1.0f ? 1.0f - ax : 0.0f;
  return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

float support(ResizeFilter filter) { return filter == ResizeFilter::Bilinear ? 1.0f : 3.0f; }

// For each output index: the first input index and the normalised weights.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<float> weights;  // `stride` per output index
  std::size_t stride = 0;
};

// The size ratio, or the spacing a caller gives.
float spacing_of(std::size_t in, std::size_t out, std::optional<float> spacing) {
  return spacing ? *spacing : static_cast<float>(in) / static_cast<float>(out);
}

Taps make_taps(std::size_t in, std::size_t out, ResizeFilter filter, float ratio) {
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float src_support = support(filter) * sratio;
  Taps taps;
  taps.stride = static_cast<std::size_t>(std::ceil(src_support * 2.0f)) + 2;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(out * taps.stride, 0.0f);
  for (std::size_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - src_support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + src_support));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, static_cast<std::int64_t>(in) - 1);
    std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, static_cast<std::int64_t>(in));
    right = std::min<std::int64_t>(right, left + static_cast<std::int64_t>(taps.stride));
    float* w = taps.weights.data() + o * taps.stride;
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float v = kernel(filter, (static_cast<float>(i) - (centre - 0.5f)) / sratio);
      w[i - left] = v;
      sum += v;
    }
    if (sum != 0.0f) {
      for (std::int64_t i = 0; i < right - left; ++i) w[i] /= sum;
    }
    taps.first[o] = static_cast<std::size_t>(left);
    taps.count[o] = static_cast<std::size_t>(right - left);
  }
  return taps;
}

// The taps of the last few sizes resampled on this thread: a folder's
// photos are mostly of one size, and working out the kernel's sines costs
// a fourteenth of a thumbnail's resample. Shared, so a band on another
// thread keeps its table should this thread's cache drop it.
std::shared_ptr<const Taps> cached_taps(std::size_t in, std::size_t out, ResizeFilter filter, float ratio) {
  struct Entry {
    std::size_t in = 0;
    std::size_t out = 0;
    ResizeFilter filter = ResizeFilter::Bilinear;
    float ratio = 0.0f;
    std::shared_ptr<const Taps> taps;
  };
  constexpr std::size_t kEntries = 4;
  constexpr std::size_t kMaxCachedOut = 8192;  // larger tables are rare, and big
  thread_local std::array<Entry, kEntries> cache;
  thread_local std::size_t next = 0;
  for (const Entry& e : cache) {
    if (e.taps && e.in == in && e.out == out && e.filter == filter && e.ratio == ratio) return e.taps;
  }
  auto taps = std::make_shared<const Taps>(make_taps(in, out, filter, ratio));
  if (out <= kMaxCachedOut) cache[next++ % kEntries] = {in, out, filter, ratio, taps};
  return taps;
}

std::uint8_t to_byte(float v) {
  // Clamped first, so adding one half and truncating rounds to nearest.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// The source rows of one output row with a non-zero weight, in tap order.
// A zero weight adds value * 0 = ±0, which leaves any sum but -0 as it is,
// and a sum that starts at +0 never becomes -0; so leaving the row out
// changes no result.
struct VerticalTaps {
  std::vector<const std::uint8_t*> rows;
  std::vector<float> weights;
};

// The vertical pass on the baseline: in blocks that stay in the first-level
// cache, each value summed from 0 over the taps in order.
void vertical_pass(const VerticalTaps& taps, float* out, std::size_t n) {
  constexpr std::size_t kBlock = 2048;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    std::fill(out + start, out + end, 0.0f);
    for (std::size_t k = 0; k < taps.rows.size(); ++k) {
      const std::uint8_t* __restrict s = taps.rows[k];
      const float weight = taps.weights[k];
      float* __restrict row = out;
      for (std::size_t i = start; i < end; ++i) row[i] += weight * static_cast<float>(s[i]);
    }
  }
}

__attribute__((target("avx2"))) __m256 widened(const std::uint8_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}

// The vertical pass, 32 values at a time kept in registers over all taps;
// each value sees the baseline's operations in the same order.
__attribute__((target("avx2"))) void vertical_avx2(const VerticalTaps& taps, float* out, std::size_t n,
                                                   const std::vector<const std::uint8_t*>& next) {
  const std::size_t count = taps.rows.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (const std::uint8_t* r : next) _mm_prefetch(reinterpret_cast<const char*>(r + i), _MM_HINT_T0);
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = a0;
    __m256 a2 = a0;
    __m256 a3 = a0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* s = taps.rows[k] + i;
      const __m256 w = _mm256_set1_ps(taps.weights[k]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, widened(s)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, widened(s + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, widened(s + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, widened(s + 24)));
    }
    _mm256_storeu_ps(out + i, a0);
    _mm256_storeu_ps(out + i + 8, a1);
    _mm256_storeu_ps(out + i + 16, a2);
    _mm256_storeu_ps(out + i + 24, a3);
  }
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (std::size_t k = 0; k < count; ++k) acc += taps.weights[k] * static_cast<float>(taps.rows[k][i]);
    out[i] = acc;
  }
}

// Sixteen bytes widened to floats. (The zero-masked forms with every lane
// kept are the plain instructions; GCC 12 warns about the undefined start
// value of the plain intrinsics.)
__attribute__((target("avx512f"))) __m512 widened16(const std::uint8_t* s) {
  const __m512i v = _mm512_maskz_cvtepu8_epi32(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  return _mm512_maskz_cvtepi32_ps(0xffff, v);
}

// The source rows of two output rows in row order, each with its weight in
// either output row, grouped in runs of rows used by the same output rows
// (bit 0: the first, bit 1: the second). Each output row still sees its own
// rows in its own order.
struct MergedTaps {
  struct Entry {
    const std::uint8_t* row;
    float weight[2];
  };
  struct Run {
    std::size_t begin;
    std::size_t end;
    unsigned rows;
  };
  std::vector<Entry> entries;
  std::vector<Run> runs;
};

void merge_taps(const VerticalTaps& a, const VerticalTaps& b, MergedTaps& m) {
  m.entries.clear();
  m.runs.clear();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.rows.size() || j < b.rows.size()) {
    const bool take_a = i < a.rows.size() && (j == b.rows.size() || a.rows[i] <= b.rows[j]);
    const bool take_b = j < b.rows.size() && (i == a.rows.size() || b.rows[j] <= a.rows[i]);
    MergedTaps::Entry e{take_a ? a.rows[i] : b.rows[j], {take_a ? a.weights[i] : 0.0f, take_b ? b.weights[j] : 0.0f}};
    const unsigned rows = (take_a ? 1u : 0u) | (take_b ? 2u : 0u);
    i += take_a ? 1 : 0;
    j += take_b ? 1 : 0;
    if (m.runs.empty() || m.runs.back().rows != rows) m.runs.push_back({m.entries.size(), m.entries.size(), rows});
    m.entries.push_back(e);
    ++m.runs.back().end;
  }
}

// Values [from, n) of two output rows, one by one in the order of the
// vector passes.
void two_rows_from(const VerticalTaps (&taps)[2], float* const (&out)[2], std::size_t from, std::size_t n) {
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t x = from; x < n; ++x) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < taps[r].rows.size(); ++k) {
        acc += taps[r].weights[k] * static_cast<float>(taps[r].rows[k][x]);
      }
      out[r][x] = acc;
    }
  }
}

// acc += weight * v on 64 values of one output row.
__attribute__((target("avx512f"))) void add_row(__m512* acc, __m512 weight, const __m512* v) {
  for (int q = 0; q < 4; ++q) acc[q] = _mm512_add_ps(acc[q], _mm512_mul_ps(weight, v[q]));
}

// The vertical pass of the two output rows of `taps` (merged in `m`), 64
// values at a time kept in registers over all their source rows. The rows
// in `next`, which the following output rows add, are asked for from memory
// a row pass ahead: streaming many rows at once, the processor's own
// prefetching leaves the pass waiting for memory.
__attribute__((target("avx512f"))) void vertical_two_avx512(const VerticalTaps (&taps)[2], const MergedTaps& m,
                                                            float* const (&out)[2], std::size_t n,
                                                            const std::vector<const std::uint8_t*>& next) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (const std::uint8_t* r : next) _mm_prefetch(reinterpret_cast<const char*>(r + i), _MM_HINT_T0);
    __m512 a[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    __m512 b[4] = {a[0], a[0], a[0], a[0]};
    for (const MergedTaps::Run& run : m.runs) {
      const MergedTaps::Entry* entry = m.entries.data() + run.begin;
      const MergedTaps::Entry* end = m.entries.data() + run.end;
      switch (run.rows) {
        case 1:
          for (; entry != end; ++entry) {
            const std::uint8_t* s = entry->row + i;
            const __m512 v[4] = {widened16(s), widened16(s + 16), widened16(s + 32), widened16(s + 48)};
            add_row(a, _mm512_set1_ps(entry->weight[0]), v);
          }
          break;
        case 2:
          for (; entry != end; ++entry) {
            const std::uint8_t* s = entry->row + i;
            const __m512 v[4] = {widened16(s), widened16(s + 16), widened16(s + 32), widened16(s + 48)};
            add_row(b, _mm512_set1_ps(entry->weight[1]), v);
          }
          break;
        default:
          for (; entry != end; ++entry) {
            const std::uint8_t* s = entry->row + i;
            const __m512 v[4] = {widened16(s), widened16(s + 16), widened16(s + 32), widened16(s + 48)};
            add_row(a, _mm512_set1_ps(entry->weight[0]), v);
            add_row(b, _mm512_set1_ps(entry->weight[1]), v);
          }
          break;
      }
    }
    for (int q = 0; q < 4; ++q) {
      _mm512_storeu_ps(out[0] + i + 16 * q, a[q]);
      _mm512_storeu_ps(out[1] + i + 16 * q, b[q]);
    }
  }
  two_rows_from(taps, out, i, n);
}

// The entries of one run added into the sums of the output rows in `Rows`
// (bit 0: the first, bit 1: the second), 32 values each.
template <unsigned Rows>
__attribute__((target("avx2"))) void add_run(__m256 (&acc)[2][4], const MergedTaps::Entry* entry,
                                             const MergedTaps::Entry* end, std::size_t i) {
  for (; entry != end; ++entry) {
    const std::uint8_t* s = entry->row + i;
    const __m256 v[4] = {widened(s), widened(s + 8), widened(s + 16), widened(s + 24)};
    for (unsigned r = 0; r < 2; ++r) {
      if ((Rows >> r & 1u) == 0) continue;
      const __m256 w = _mm256_set1_ps(entry->weight[r]);
      for (int q = 0; q < 4; ++q) acc[r][q] = _mm256_add_ps(acc[r][q], _mm256_mul_ps(w, v[q]));
    }
  }
}

// The vertical pass of two output rows as vertical_two_avx512 does it, on
// AVX2 and 32 values at a time: each source row they share is widened once
// for both, and each output row adds its own rows in its own order.
__attribute__((target("avx2"))) void vertical_two_avx2(const VerticalTaps (&taps)[2], const MergedTaps& m,
                                                       float* const (&out)[2], std::size_t n,
                                                       const std::vector<const std::uint8_t*>& next) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (const std::uint8_t* r : next) _mm_prefetch(reinterpret_cast<const char*>(r + i), _MM_HINT_T0);
    __m256 acc[2][4];
    for (auto& a : acc) a[0] = a[1] = a[2] = a[3] = _mm256_setzero_ps();
    for (const MergedTaps::Run& run : m.runs) {
      const MergedTaps::Entry* begin = m.entries.data() + run.begin;
      const MergedTaps::Entry* end = m.entries.data() + run.end;
      switch (run.rows) {
        case 1:
          add_run<1>(acc, begin, end, i);
          break;
        case 2:
          add_run<2>(acc, begin, end, i);
          break;
        default:
          add_run<3>(acc, begin, end, i);
          break;
      }
    }
    for (std::size_t r = 0; r < 2; ++r) {
      for (int q = 0; q < 4; ++q) _mm256_storeu_ps(out[r] + i + 8 * q, acc[r][q]);
    }
  }
  two_rows_from(taps, out, i, n);
}

// One output pixel of the horizontal pass.
template <std::size_t CH>
void horizontal_pixel(const Taps& taps, const float* row, std::uint8_t* out, std::size_t x) {
  const float* wx = taps.weights.data() + x * taps.stride;
  const float* r = row + taps.first[x] * CH;
  float acc[CH] = {};
  for (std::size_t k = 0; k < taps.count[x]; ++k) {
    for (std::size_t c = 0; c < CH; ++c) acc[c] += wx[k] * r[k * CH + c];
  }
  for (std::size_t c = 0; c < CH; ++c) out[x * CH + c] = to_byte(acc[c]);
}

// The horizontal pass over one row of floats, with the channel count fixed
// at compile time so the inner loops unroll.
template <std::size_t CH>
void horizontal_pass(const Taps& taps, const float* row, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) horizontal_pixel<CH>(taps, row, out, x);
}

// Tap k of two pixels, one in each 128-bit half: their three channels (the
// fourth float is the next value of the row, which holds one spare, and is
// never stored) times each pixel's weight.
__attribute__((target("avx2"))) __m256 tap_pair(const float* r0, const float* r1, const float* w0, const float* w1,
                                                std::size_t k) {
  const __m256 p = _mm256_loadu2_m128(r1 + k * 3, r0 + k * 3);
  const __m256 w = _mm256_set_m128(_mm_broadcast_ss(w1 + k), _mm_broadcast_ss(w0 + k));
  return _mm256_mul_ps(w, p);
}

__attribute__((target("avx2"))) void store_pair(__m256 acc, std::uint8_t* out) {
  alignas(32) float v[8];
  _mm256_store_ps(v, acc);
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = to_byte(v[c]);
    out[3 + c] = to_byte(v[4 + c]);
  }
}

// The three-channel horizontal pass, eight pixels at a time: each channel of
// each pixel is its own lane and sees the scalar pass's operations in the
// same order; four independent sums hide the latency of the adds. The eight
// run to the longest tap count; past its own count a pixel's weights are 0
// (the table is zero-filled), and adding value * 0 = ±0 to a sum that is
// never -0 leaves it as it is. Pixels whose taps would then run past the
// row (at the right edge) go one by one.
__attribute__((target("avx2"))) void horizontal3_avx2(const Taps& taps, const float* row, std::uint8_t* out,
                                                      std::size_t width, std::size_t in_width) {
  constexpr std::size_t kPixels = 8;
  std::size_t x = 0;
  while (x < width) {
    std::size_t n = 0;
    std::size_t reach = 0;
    if (x + kPixels <= width) {
      for (std::size_t i = 0; i < kPixels; ++i) n = std::max(n, taps.count[x + i]);
      for (std::size_t i = 0; i < kPixels; ++i) reach = std::max(reach, taps.first[x + i] + n);
    }
    if (n == 0 || reach > in_width || n > taps.stride) {
      horizontal_pixel<3>(taps, row, out, x++);
      continue;
    }
    const float* w = taps.weights.data() + x * taps.stride;
    const float* r[kPixels];
    for (std::size_t i = 0; i < kPixels; ++i) r[i] = row + taps.first[x + i] * 3;
    const std::size_t ws = taps.stride;
    __m256 a = _mm256_setzero_ps();
    __m256 b = a;
    __m256 c = a;
    __m256 d = a;
    for (std::size_t k = 0; k < n; ++k) {
      a = _mm256_add_ps(a, tap_pair(r[0], r[1], w, w + ws, k));
      b = _mm256_add_ps(b, tap_pair(r[2], r[3], w + 2 * ws, w + 3 * ws, k));
      c = _mm256_add_ps(c, tap_pair(r[4], r[5], w + 4 * ws, w + 5 * ws, k));
      d = _mm256_add_ps(d, tap_pair(r[6], r[7], w + 6 * ws, w + 7 * ws, k));
    }
    store_pair(a, out + x * 3);
    store_pair(b, out + x * 3 + 6);
    store_pair(c, out + x * 3 + 12);
    store_pair(d, out + x * 3 + 18);
    x += kPixels;
  }
}

// An 8x8 block of floats transposed in registers: lane j of r[k] becomes
// lane k of r[j].
__attribute__((target("avx2"))) void transpose8x8(__m256 (&r)[8]) {
  const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 a1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 a3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 a5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 a7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 b0 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b1 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b2 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b3 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b4 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b5 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 b6 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 b7 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
  r[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
  r[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
  r[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
  r[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
  r[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
  r[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
  r[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// Eight float rows of `n` values transposed into `t`: value i of row r
// lands at t[i * 8 + r], so one value of all eight rows is one vector.
__attribute__((target("avx2"))) void transpose8(const float* const* rows, std::size_t n, float* t) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(rows[k] + i);
    transpose8x8(r);
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(t + (i + k) * 8, r[k]);
  }
  for (; i < n; ++i) {
    for (std::size_t k = 0; k < 8; ++k) t[i * 8 + k] = rows[k][i];
  }
}

// to_byte on eight lanes: the maximum answers its second operand for a NaN.
__attribute__((target("avx2"))) __m256i to_bytes8(__m256 v) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f)));
}

// Taps [from, to) of one output pixel added into its CH sums of eight rows.
template <std::size_t CH>
__attribute__((target("avx2"))) void add_taps8(__m256* acc, const float* w, const float* s, std::size_t from,
                                               std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    const __m256 weight = _mm256_set1_ps(w[k]);
    for (std::size_t c = 0; c < CH; ++c) {
      acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(weight, _mm256_loadu_ps(s + (k * CH + c) * 8)));
    }
  }
}

// The bytes of eight rows, stored by `horizontal8_avx2` as one vector of
// the eight rows per value, turned back into rows.
__attribute__((target("avx2"))) void untranspose8(const std::int32_t* t, std::size_t n, std::uint8_t* const* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) {
      r[k] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + (i + k) * 8)));
    }
    transpose8x8(r);
    for (int k = 0; k < 8; ++k) {
      const __m256i v = _mm256_castps_si256(r[k]);
      // Values are 0 to 255, so the saturating packs keep them.
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[k] + i), _mm_packus_epi16(words, words));
    }
  }
  for (; i < n; ++i) {
    for (std::size_t k = 0; k < 8; ++k) out[k][i] = static_cast<std::uint8_t>(t[i * 8 + k]);
  }
}

template <std::size_t CH>
__attribute__((target("avx2"))) void store8(const __m256* acc, std::int32_t* t, std::size_t x) {
  for (std::size_t c = 0; c < CH; ++c) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + (x * CH + c) * 8), to_bytes8(acc[c]));
  }
}

// The horizontal pass of eight output rows at once over their transposed
// floats `t`: every output value is one lane and sees the scalar pass's
// operations in the same order. Two pixels at a time keep enough sums in
// flight to hide the latency of the adds.
template <std::size_t CH>
__attribute__((target("avx2"))) void horizontal8_avx2(const Taps& taps, const float* t, std::int32_t* stage,
                                                      std::uint8_t* const* out, std::size_t width) {
  std::size_t x = 0;
  for (; x + 2 <= width; x += 2) {
    const float* w0 = taps.weights.data() + x * taps.stride;
    const float* w1 = w0 + taps.stride;
    const float* s0 = t + taps.first[x] * CH * 8;
    const float* s1 = t + taps.first[x + 1] * CH * 8;
    const std::size_t n0 = taps.count[x];
    const std::size_t n1 = taps.count[x + 1];
    __m256 a[CH];
    __m256 b[CH];
    for (std::size_t c = 0; c < CH; ++c) a[c] = b[c] = _mm256_setzero_ps();
    const std::size_t both = std::min(n0, n1);
    for (std::size_t k = 0; k < both; ++k) {
      const __m256 u = _mm256_set1_ps(w0[k]);
      const __m256 v = _mm256_set1_ps(w1[k]);
      for (std::size_t c = 0; c < CH; ++c) {
        a[c] = _mm256_add_ps(a[c], _mm256_mul_ps(u, _mm256_loadu_ps(s0 + (k * CH + c) * 8)));
        b[c] = _mm256_add_ps(b[c], _mm256_mul_ps(v, _mm256_loadu_ps(s1 + (k * CH + c) * 8)));
      }
    }
    add_taps8<CH>(a, w0, s0, both, n0);
    add_taps8<CH>(b, w1, s1, both, n1);
    store8<CH>(a, stage, x);
    store8<CH>(b, stage, x + 1);
  }
  for (; x < width; ++x) {
    __m256 a[CH];
    for (std::size_t c = 0; c < CH; ++c) a[c] = _mm256_setzero_ps();
    add_taps8<CH>(a, taps.weights.data() + x * taps.stride, t + taps.first[x] * CH * 8, 0, taps.count[x]);
    store8<CH>(a, stage, x);
  }
  untranspose8(stage, width * CH, out);
}

}  // namespace

void use_resize_kernels(ResizeKernels kernels) { g_kernels.store(kernels, std::memory_order_relaxed); }

namespace {

DecodedImage resample(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                      std::size_t workers, std::optional<float> x_spacing, std::optional<float> y_spacing) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t ch = static_cast<std::size_t>(image.channels());
  const std::size_t sw = image.width;
  const std::size_t sh = image.height;
  DecodedImage out = DecodedImage::uninitialized(width, height, image.layout);
  const auto vertical_taps = cached_taps(sh, height, filter, spacing_of(sh, height, y_spacing));
  const auto horizontal_taps = cached_taps(sw, width, filter, spacing_of(sw, width, x_spacing));
  const Taps& vertical = *vertical_taps;
  const Taps& horizontal = *horizontal_taps;
  const std::uint8_t* src = image.u8().data();
  std::uint8_t* dst = out.u8().data();
  const Level level = level_in_use();
  const bool wide = level != Level::Baseline;
  const auto horizontal_row = [&](const float* row, std::size_t y) {
    std::uint8_t* d = dst + y * std::size_t{width} * ch;
    switch (ch) {
      case 1:
        horizontal_pass<1>(horizontal, row, d, width);
        break;
      case 2:
        horizontal_pass<2>(horizontal, row, d, width);
        break;
      case 3:
        if (wide) {
          horizontal3_avx2(horizontal, row, d, width, sw);
        } else {
          horizontal_pass<3>(horizontal, row, d, width);
        }
        break;
      default:
        horizontal_pass<4>(horizontal, row, d, width);
        break;
    }
  };
  // Output rows [first, last), each computed alone from the source, so
  // bands on different threads give the bytes one thread gives.
  const auto band = [&](std::size_t first, std::size_t last) {
    // One spare value in each row for the three-channel pass.
    std::vector<float> rows[2] = {std::vector<float>(sw * ch + 1), std::vector<float>(sw * ch + 1)};
    VerticalTaps taps[2];
    MergedTaps merged;
    std::vector<const std::uint8_t*> next;
    // Every element is written before it is read, so these are left
    // unfilled, and large ones come from the pixel pool.
    PixelBuffer<float> group[8];
    PixelBuffer<float> transposed;
    PixelBuffer<std::int32_t> stage;
    const auto taps_of = [&](std::size_t y, VerticalTaps& t) {
      t.rows.clear();
      t.weights.clear();
      const float* wy = vertical.weights.data() + y * vertical.stride;
      for (std::size_t k = 0; k < vertical.count[y]; ++k) {
        if (wy[k] == 0.0f) continue;
        t.rows.push_back(src + (vertical.first[y] + k) * sw * ch);
        t.weights.push_back(wy[k]);
      }
    };
    // The source rows that output rows up to `to` add to those of output
    // row `y`, to be asked for from memory ahead of their use.
    const auto rows_after = [&](std::size_t y, std::size_t to) {
      next.clear();
      const std::size_t end = std::min<std::size_t>(to, last - 1);
      for (std::size_t r = vertical.first[y] + vertical.count[y]; r < vertical.first[end] + vertical.count[end]; ++r) {
        next.push_back(src + r * sw * ch);
      }
    };
    for (std::size_t y = first; y < last; ++y) {
      // Vertical pass into a row of floats, then the horizontal pass. With
      // AVX-512, two output rows at a time: the source rows they share are
      // widened to floats once for both.
      taps_of(y, taps[0]);
      if (level == Level::Avx512 && y + 1 < last) {
        taps_of(y + 1, taps[1]);
        merge_taps(taps[0], taps[1], merged);
        rows_after(y + 1, y + 3);
        vertical_two_avx512(taps, merged, {rows[0].data(), rows[1].data()}, sw * ch, next);
        horizontal_row(rows[0].data(), y);
        horizontal_row(rows[1].data(), ++y);
        continue;
      }
      // With AVX2, eight output rows at a time: transposed, their
      // horizontal pass runs on whole vectors, whatever the channel count.
      if (level == Level::Avx2 && y + 8 <= last) {
        transposed.resize(sw * ch * 8);
        stage.resize(std::size_t{width} * ch * 8);
        const float* in[8];
        std::uint8_t* to[8];
        for (std::size_t r = 0; r < 8; ++r) {
          group[r].resize(sw * ch);
          in[r] = group[r].data();
          to[r] = dst + (y + r) * std::size_t{width} * ch;
        }
        // Two rows at a time: the source rows they share are widened once.
        for (std::size_t pair = 0; pair < 8; pair += 2) {
          taps_of(y + pair, taps[0]);
          taps_of(y + pair + 1, taps[1]);
          merge_taps(taps[0], taps[1], merged);
          rows_after(y + pair + 1, y + pair + 3);
          vertical_two_avx2(taps, merged, {group[pair].data(), group[pair + 1].data()}, sw * ch, next);
        }
        transpose8(in, sw * ch, transposed.data());
        switch (ch) {
          case 1:
            horizontal8_avx2<1>(horizontal, transposed.data(), stage.data(), to, width);
            break;
          case 2:
            horizontal8_avx2<2>(horizontal, transposed.data(), stage.data(), to, width);
            break;
          case 3:
            horizontal8_avx2<3>(horizontal, transposed.data(), stage.data(), to, width);
            break;
          default:
            horizontal8_avx2<4>(horizontal, transposed.data(), stage.data(), to, width);
            break;
        }
        y += 7;
        continue;
      }
      if (wide) {
        rows_after(y, y + 1);
        vertical_avx2(taps[0], rows[0].data(), sw * ch, next);
      } else {
        vertical_pass(taps[0], rows[0].data(), sw * ch);
      }
      horizontal_row(rows[0].data(), y);
    }
  };
  // Bands of an even number of rows, so AVX-512 pairs the rows as one
  // thread does; small pictures stay on the calling thread.
  constexpr std::size_t kBandRows = 64;
  const std::size_t bands = std::min<std::size_t>(std::max<std::size_t>(workers, 1), height / kBandRows);
  if (bands <= 1) {
    band(0, height);
    return out;
  }
  std::size_t per_band = (height + bands - 1) / bands;
  per_band += per_band & 1;
  const auto done = parallel_for(
      Runtime::global(), bands, {},
      [&](std::size_t b) {
        band(std::min<std::size_t>(height, b * per_band), std::min<std::size_t>(height, (b + 1) * per_band));
      },
      bands);
  // A band fails only when its row buffers cannot be had, as one thread
  // would have failed.
  if (!done) throw std::bad_alloc();
  return out;
}

}  // namespace

DecodedImage resample_u8(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                         std::size_t workers) {
  return resample(image, width, height, filter, workers, std::nullopt, std::nullopt);
}

DecodedImage resample_u8_spaced(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                                ResizeFilter filter, float x_spacing, float y_spacing) {
  return resample(image, width, height, filter, 1, x_spacing, y_spacing);
}

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  if (std::max(width, height) <= limit) return {width, height};
  const float factor = std::min(static_cast<float>(limit) / static_cast<float>(width),
                                static_cast<float>(limit) / static_cast<float>(height));
  const auto side = [&](std::uint32_t v) {
    const float scaled = static_cast<float>(v) * factor;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
  };
  return {side(width), side(height)};
}

DecodedImage resize_rgb_to_fit(const DecodedImage& rgb, std::uint32_t limit, ResizeFilter filter, std::size_t workers) {
  if (std::max(rgb.width, rgb.height) <= limit) return rgb;
  const auto [width, height] = fit_size(rgb.width, rgb.height, limit);
  return resample_u8(rgb, width, height, filter, workers);
}

DecodedImage resize_gray(const DecodedImage& gray, std::uint32_t width, std::uint32_t height) {
  if (width == gray.width && height == gray.height) return gray;
  return resample_u8(gray, width, height, ResizeFilter::Bilinear);
}

}  // namespace tvl::imaging
