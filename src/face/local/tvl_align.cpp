/*
 * Fits the rotation, uniform scale and shift that bring five landmarks onto the template, then
 * fills the crop by sampling the photo through the inverse of that transform. Source positions are
 * counted in 1024ths of a pixel and blended in integers, so the order of rounding decides the
 * exact bytes. align_face chains both steps, while warp_face accepts a matrix from any caller and
 * so tests buffer and matrix itself.
 */
#include "face/local/tvl_align.h"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.h"
#include "face/local/rgb_image.h"

namespace tvl::face::local::tvl_align {
namespace {

constexpr double kAbScale = 1024.0;  // 10 fractional bits of a source position
constexpr int kRoundDelta = 16;      // half of one 32nd of a pixel, in 1024ths
constexpr int kRemapBits = 15;

// Under the default rounding mode ties go to the even number, so 2.5 gives 2 and 3.5 gives 4.
int round_even(double value) { return saturating_cast<int>(std::nearbyint(value)); }

}  // namespace

Result<Affine> fit_similarity(const Landmarks& landmarks) {
  double mx = 0.0;
  double my = 0.0;
  for (const Point& p : landmarks) {
    mx += static_cast<double>(p.x);
    my += static_cast<double>(p.y);
  }
  mx /= 5.0;
  my /= 5.0;
  double sigma2 = 0.0;
  double dot = 0.0;
  double cross = 0.0;
  for (std::size_t k = 0; k < landmarks.size(); ++k) {
    const double qx = static_cast<double>(landmarks[k].x) - mx;
    const double qy = static_cast<double>(landmarks[k].y) - my;
    const double ex = static_cast<double>(FACE_TEMPLATE_112[k].x) - kTemplateMeanX;
    const double ey = static_cast<double>(FACE_TEMPLATE_112[k].y) - kTemplateMeanY;
    // Least-squares sums over centred points: `dot` grows with agreement in direction, `cross`
    // with the turn between the two shapes. Landmarks spread twice as wide as the template,
    // unturned, give a = 0.5 and b = 0.
    sigma2 += qx * qx + qy * qy;
    dot += qx * ex + qy * ey;
    cross += qx * ey - qy * ex;
  }
  // Written as a negated comparison so that a NaN spread is refused too.
  if (!(sigma2 > 1e-12) || !std::isfinite(dot) || !std::isfinite(cross)) {
    return Error("landmarks are degenerate (all five on one spot)");
  }
  const double a = dot / sigma2;
  const double b = cross / sigma2;
  // The shift puts the mean of the landmarks exactly on the template's mean.
  const double tx = kTemplateMeanX - (a * mx - b * my);
  const double ty = kTemplateMeanY - (b * mx + a * my);
  return Affine{a, -b, tx, b, a, ty};
}

Result<std::vector<std::uint8_t>> warp_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                            std::uint32_t height, const Affine& m) {
  // A short buffer is refused rather than read past.
  TRY(check_rgb_buffer(src, width, height));
  // For a fitted similarity this is a² + b², the square of its scale.
  const double det = m[0] * m[4] - m[1] * m[3];
  if (det == 0.0 || !std::isfinite(det)) return Error("similarity transform is singular");
  // `m` leads from photo to crop, but the loop below needs the photo position of each crop pixel,
  // hence the inverse.
  const double i00 = m[4] / det;
  const double i01 = -m[1] / det;
  const double i10 = -m[3] / det;
  const double i11 = m[0] / det;
  const double i02 = -i00 * m[2] - i01 * m[5];
  const double i12 = -i10 * m[2] - i11 * m[5];

  constexpr int kSide = static_cast<int>(kCropSide);
  std::array<int, kCropSide> adelta{};
  std::array<int, kCropSide> bdelta{};
  // Column steps are rounded apart from the row start and added later; rounding the whole position
  // once could move a sample by a 1024th.
  for (int x = 0; x < kSide; ++x) {
    adelta[x] = round_even(i00 * x * kAbScale);
    bdelta[x] = round_even(i10 * x * kAbScale);
  }

  std::vector<std::uint8_t> out(kCropBytes, 0);
  const std::int64_t w = width;
  const std::int64_t h = height;
  const std::size_t stride = std::size_t{width} * 3;
  // Neighbours outside the photo read as 0, so a crop pixel on the border fades towards black.
  auto pixel = [&](std::int64_t x, std::int64_t y, int c) -> int {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return src[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3 + c];
  };
  for (int y = 0; y < kSide; ++y) {
    // 64-bit sums: a wild matrix must not overflow into a position inside
    // the image.
    const std::int64_t x_row = std::int64_t{round_even((i01 * y + i02) * kAbScale)} + kRoundDelta;
    // The added 16 makes the later shift by 5 round to the nearest 32nd: 10.49 pixels is 10742,
    // then 10758, giving pixel 10 and fraction 16.
    const std::int64_t y_row = std::int64_t{round_even((i11 * y + i12) * kAbScale)} + kRoundDelta;
    std::uint8_t* d = out.data() + static_cast<std::size_t>(y) * kSide * 3;
    for (int x = 0; x < kSide; ++x, d += 3) {
      const std::int64_t sx = x_row + adelta[x];
      const std::int64_t sy = y_row + bdelta[x];
      const std::int64_t x0 = std::clamp<std::int64_t>(sx >> 10, -32768, 32767);
      const std::int64_t y0 = std::clamp<std::int64_t>(sy >> 10, -32768, 32767);
      // Position -1 stays in because its right or lower neighbour is row or column 0 of the photo.
      // Skipped pixels keep the 0 that `out` was filled with.
      if (x0 < -1 || x0 >= w || y0 < -1 || y0 >= h) continue;
      // The mask also fits negative positions: -0.25 pixels gives x0 = -1 and fraction 24, three
      // quarters of the way to column 0.
      const int fx = static_cast<int>((sx >> 5) & 31);
      const int fy = static_cast<int>((sy >> 5) & 31);
      // The four weights add up to 32768, which is 1 << kRemapBits, so a flat area keeps its
      // value.
      const int w00 = (32 - fx) * (32 - fy) * 32;
      const int w10 = fx * (32 - fy) * 32;
      const int w01 = (32 - fx) * fy * 32;
      const int w11 = fx * fy * 32;
      for (int c = 0; c < 3; ++c) {
        const int v = w00 * pixel(x0, y0, c) + w10 * pixel(x0 + 1, y0, c) + w01 * pixel(x0, y0 + 1, c) +
                      w11 * pixel(x0 + 1, y0 + 1, c);
        // Half a unit is added before the shift: an even blend of 100 and 103 gives 102.
        d[c] = static_cast<std::uint8_t>(std::min((v + (1 << (kRemapBits - 1))) >> kRemapBits, 255));
      }
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> align_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                             std::uint32_t height, const Landmarks& landmarks) {
  // Checked before the fit, so a short buffer is reported ahead of degenerate landmarks.
  TRY(check_rgb_buffer(src, width, height));
  const Affine m = TRY(fit_similarity(landmarks));
  return warp_face(src, width, height, m);
}

}  // namespace tvl::face::local::tvl_align
