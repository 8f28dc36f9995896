// Eighth-scale decodes from the block sequence found on several cores:
// only the DC value of each block is needed. Luma comes out as libjpeg's
// 1/8 scale gives it; chroma is the block mean where libjpeg takes a 2x2
// transform, a difference of a few levels in fine colour detail.
#include "imaging/jpeg_eighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/runtime.h"
#include "imaging/jpeg_entropy.h"

namespace tvl::imaging::codec {
namespace {

// Below this much entropy data one thread is quicker than handing out shares.
constexpr std::size_t kParallelBytes = 256 * 1024;

// libjpeg's limit table after an inverse transform: the low ten bits of a
// value, centred on 128 and clamped.
const std::array<std::uint8_t, 1024>& idct_limit() {
  static const std::array<std::uint8_t, 1024> table = [] {
    std::array<std::uint8_t, 1024> t{};
    for (int x = 0; x < 1024; ++x) {
      int v = x < 512 ? x : x - 1024;
      v += 128;
      t[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
  }();
  return table;
}

// libjpeg's YCbCr to RGB tables (16 fraction bits).
struct ColourTables {
  std::array<int, 256> cr_r{}, cb_b{}, cr_g{}, cb_g{};
};
const ColourTables& colour_tables() {
  static const ColourTables tables = [] {
    ColourTables t;
    constexpr int kHalf = 1 << 15;
    auto fix = [](double x) { return static_cast<int>(x * 65536.0 + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const int x = i - 128;
      const auto k = static_cast<std::size_t>(i);
      t.cr_r[k] = (fix(1.40200) * x + kHalf) >> 16;
      t.cb_b[k] = (fix(1.77200) * x + kHalf) >> 16;
      t.cr_g[k] = -fix(0.71414) * x;
      t.cb_g[k] = -fix(0.34414) * x + kHalf;
    }
    return t;
  }();
  return tables;
}

inline std::uint8_t clamp_sample(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::optional<DecodedImage> decode_jpeg_eighth(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                               std::uint64_t max_alloc) {
  const std::uint32_t out_w = (cinfo.image_width + 7) / 8;
  const std::uint32_t out_h = (cinfo.image_height + 7) / 8;
  if (cinfo.output_width != out_w || cinfo.output_height != out_h || out_w == 0 || out_h == 0) return std::nullopt;
  const bool grey = cinfo.num_components == 1;

  try {
    const auto seq = entropy::map_sequence(cinfo, data, workers, max_alloc, kParallelBytes, false);
    if (!seq) return std::nullopt;
    const entropy::Layout& L = seq->layout;
    const std::vector<entropy::Segment>& segments = seq->segments;
    const auto& sums = seq->sums;
    const auto bim = static_cast<std::size_t>(L.blocks_in_mcu);
    using entropy::kMaxBlocksInMcu;

    std::array<PixelBuffer<std::uint8_t>, 3> planes;
    for (int c = 0; c < L.components; ++c) {
      const auto k = static_cast<std::size_t>(c);
      planes[k].resize(static_cast<std::size_t>(L.plane_w[k] * L.plane_h[k]));
    }
    const auto& limit = idct_limit();
    if (!parallel_for(
            Runtime::global(), segments.size(), {},
            [&](std::size_t k) {
              std::array<std::uint32_t, 3> pred{};
              for (std::size_t p = 0; p < k; ++p) {
                for (std::size_t c = 0; c < 3; ++c) pred[c] += sums[p][c];
              }
              const entropy::Segment& seg = segments[k];
              std::size_t slot = seg.first % bim;
              std::uint64_t mcu = seg.first / bim;
              std::uint64_t mx = mcu % L.mcus_per_row;
              std::uint64_t my = mcu / L.mcus_per_row;
              // Each place's sample in the current MCU, moved along an MCU at
              // a time: the plane index is worked out once a row, not once a block.
              std::array<std::uint8_t*, kMaxBlocksInMcu> at{};
              std::array<std::size_t, kMaxBlocksInMcu> step{};
              const auto row_start = [&] {
                for (std::size_t s = 0; s < bim; ++s) {
                  const auto c = static_cast<std::size_t>(L.comp[s]);
                  const std::uint64_t by =
                      my * static_cast<std::uint64_t>(L.v[c]) + static_cast<std::uint64_t>(L.dy[s]);
                  const std::uint64_t bx =
                      mx * static_cast<std::uint64_t>(L.h[c]) + static_cast<std::uint64_t>(L.dx[s]);
                  at[s] = planes[c].data() + static_cast<std::size_t>(by * L.plane_w[c] + bx);
                  step[s] = static_cast<std::size_t>(L.h[c]);
                }
              };
              row_start();
              // With restart markers every segment starts an interval, where
              // the predictions start again at zero.
              const std::size_t interval = seq->restart_blocks;
              std::size_t left = interval;
              for (std::size_t b = 0; b < seg.count; ++b) {
                if (interval != 0 && left-- == 0) {
                  pred = {};
                  left = interval - 1;
                }
                const auto c = static_cast<std::size_t>(L.comp[slot]);
                pred[c] += static_cast<std::uint32_t>(seg.diff[b]);
                // libjpeg keeps the coefficient in 16 bits.
                const auto coef = static_cast<std::int16_t>(pred[c] & 0xFFFF);
                const int value = (coef * L.quant[c] + 4) >> 3;
                *at[slot] = limit[static_cast<std::size_t>(value & 1023)];
                if (++slot == bim) {
                  slot = 0;
                  if (++mx == L.mcus_per_row) {
                    mx = 0;
                    // The last block of the picture ends the segment: no row to start.
                    if (++my == L.mcu_rows) break;
                    row_start();
                  } else {
                    for (std::size_t s = 0; s < bim; ++s) at[s] += step[s];
                  }
                }
              }
            },
            workers))
      return std::nullopt;

    DecodedImage image = DecodedImage::uninitialized(out_w, out_h, grey ? PixelLayout::L8 : PixelLayout::Rgb8);
    std::uint8_t* out = image.u8().data();
    if (grey) {
      for (std::uint32_t y = 0; y < out_h; ++y) {
        std::memcpy(out + std::size_t{y} * out_w, planes[0].data() + std::size_t{y} * L.plane_w[0], out_w);
      }
      return image;
    }
    const auto& t = colour_tables();
    const int hmax = cinfo.max_h_samp_factor;
    const int vmax = cinfo.max_v_samp_factor;
    // Each output column's sample in the three planes, worked out once: a
    // division per sample took most of this step's time.
    std::array<std::vector<std::uint32_t>, 3> column;
    for (std::size_t c = 0; c < 3; ++c) {
      const auto f = static_cast<std::uint32_t>(hmax / L.h[c]);
      column[c].resize(out_w);
      for (std::uint32_t x = 0; x < out_w; ++x) column[c][x] = x / f;
    }
    constexpr std::uint32_t kRowsPerTask = 16;
    const std::size_t bands = (out_h + kRowsPerTask - 1) / kRowsPerTask;
    if (!parallel_for(
            Runtime::global(), bands, {},
            [&](std::size_t band) {
              const auto y0 = static_cast<std::uint32_t>(band * kRowsPerTask);
              const std::uint32_t y1 = std::min(out_h, y0 + kRowsPerTask);
              const std::uint32_t* xy = column[0].data();
              const std::uint32_t* xb = column[1].data();
              const std::uint32_t* xr = column[2].data();
              for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* yr =
                    planes[0].data() + std::size_t{y / static_cast<std::uint32_t>(vmax / L.v[0])} * L.plane_w[0];
                const std::uint8_t* cbr =
                    planes[1].data() + std::size_t{y / static_cast<std::uint32_t>(vmax / L.v[1])} * L.plane_w[1];
                const std::uint8_t* crr =
                    planes[2].data() + std::size_t{y / static_cast<std::uint32_t>(vmax / L.v[2])} * L.plane_w[2];
                std::uint8_t* o = out + std::size_t{y} * out_w * 3;
                for (std::uint32_t x = 0; x < out_w; ++x) {
                  const int luma = yr[xy[x]];
                  const std::size_t cb = cbr[xb[x]];
                  const std::size_t cr = crr[xr[x]];
                  o[0] = clamp_sample(luma + t.cr_r[cr]);
                  o[1] = clamp_sample(luma + ((t.cb_g[cb] + t.cr_g[cr]) >> 16));
                  o[2] = clamp_sample(luma + t.cb_b[cb]);
                  o += 3;
                }
              }
            },
            workers))
      return std::nullopt;
    return image;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tvl::imaging::codec
