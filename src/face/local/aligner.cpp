#include "face/local/aligner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/saturating_cast.h"
#include "face/local/rgb_image.h"

namespace tvl::face::local::aligner {
namespace {

constexpr float kTiny = 1e-9f;
constexpr float kInlierDist2 = 9.0f;  // within 3 pixels

// std::floor without a library call on the x86-64 baseline: truncation,
// one lower for a negative value with a fraction. Exact wherever the value
// fits an int; elsewhere (and for NaN) std::floor itself. For -0 it gives
// +0 where std::floor gives -0: the fraction becomes -0 instead of +0, and
// a weight of -0 adds nothing to the non-negative sums of the warp, so no
// result changes.
float floor_of(float value) {
  constexpr float kLimit = 2147483648.0f;  // 2^31
  if (!(value > -kLimit && value < kLimit)) return std::floor(value);
  const float t = static_cast<float>(static_cast<std::int32_t>(value));
  return t > value ? t - 1.0f : t;
}

struct Similarity {
  float a = 0.0f;
  float b = 0.0f;
  float tx = 0.0f;
  float ty = 0.0f;

  Point apply(Point p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
};

// The least-squares similarity from landmarks to template points over
// `indices`; nothing when the landmarks have no spread.
std::optional<Similarity> fit(const Landmarks& lm, std::span<const std::size_t> indices) {
  const float count = static_cast<float>(indices.size());
  Point m;
  Point n;
  for (std::size_t k : indices) {
    m.x += lm[k].x;
    m.y += lm[k].y;
    n.x += FACE_TEMPLATE_112[k].x;
    n.y += FACE_TEMPLATE_112[k].y;
  }
  m = {m.x / count, m.y / count};
  n = {n.x / count, n.y / count};
  float spread = 0.0f;
  float num_a = 0.0f;
  float num_b = 0.0f;
  for (std::size_t k : indices) {
    const float dx = lm[k].x - m.x;
    const float dy = lm[k].y - m.y;
    const float ex = FACE_TEMPLATE_112[k].x - n.x;
    const float ey = FACE_TEMPLATE_112[k].y - n.y;
    spread += dx * dx + dy * dy;
    num_a += dx * ex + dy * ey;
    num_b += dx * ey - dy * ex;
  }
  if (spread < kTiny) return std::nullopt;
  Similarity s;
  s.a = num_a / spread;
  s.b = num_b / spread;
  s.tx = n.x - (s.a * m.x - s.b * m.y);
  s.ty = n.y - (s.b * m.x + s.a * m.y);
  return s;
}

}  // namespace

Result<std::vector<std::uint8_t>> align_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                             std::uint32_t height, const Landmarks& landmarks) {
  // A short buffer is refused rather than read past.
  TRY(check_rgb_buffer(src, width, height));
  std::vector<std::size_t> best;
  for (std::size_t i = 0; i < landmarks.size(); ++i) {
    for (std::size_t j = i + 1; j < landmarks.size(); ++j) {
      const std::size_t pair[] = {i, j};
      const auto s = fit(landmarks, pair);
      if (!s) continue;
      std::vector<std::size_t> inliers;
      for (std::size_t k = 0; k < landmarks.size(); ++k) {
        const Point t = s->apply(landmarks[k]);
        const float dx = t.x - FACE_TEMPLATE_112[k].x;
        const float dy = t.y - FACE_TEMPLATE_112[k].y;
        if (dx * dx + dy * dy <= kInlierDist2) inliers.push_back(k);
      }
      if (inliers.size() > best.size()) best = std::move(inliers);
    }
  }
  if (best.size() < 2) best = {0, 1, 2, 3, 4};
  const auto s = fit(landmarks, best);
  if (!s) return Error("similarity refit on inliers failed");
  const float det = s->a * s->a + s->b * s->b;
  if (std::abs(det) < kTiny) return Error("similarity transform is singular");

  std::vector<std::uint8_t> out(kCropBytes, 0);
  const std::int64_t w = width;
  const std::int64_t h = height;
  const std::size_t stride = std::size_t{width} * 3;
  auto pixel = [&](std::int64_t x, std::int64_t y, int c) -> float {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0.0f;
    return src[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3 + c];
  };
  std::uint8_t* d = out.data();
  for (std::size_t row = 0; row < kCropSide; ++row) {
    for (std::size_t col = 0; col < kCropSide; ++col, d += 3) {
      const float u = static_cast<float>(col) - s->tx;
      const float v = static_cast<float>(row) - s->ty;
      const float sx = (s->a * u + s->b * v) / det;
      const float sy = (-s->b * u + s->a * v) / det;
      const float fx0 = floor_of(sx);
      const float fy0 = floor_of(sy);
      const float fx = sx - fx0;
      const float fy = sy - fy0;
      const std::int64_t x0 = saturating_cast<std::int32_t>(fx0);
      const std::int64_t y0 = saturating_cast<std::int32_t>(fy0);
      // The products as the weighted sum below forms them, left to right.
      const float w00 = (1 - fx) * (1 - fy);
      const float w10 = fx * (1 - fy);
      const float w01 = (1 - fx) * fy;
      const float w11 = fx * fy;
      if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
        // All four neighbours inside: read them without the edge checks.
        const std::uint8_t* p = src.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * 3;
        const std::uint8_t* q = p + stride;
        for (int c = 0; c < 3; ++c) {
          const float value = w00 * p[c] + w10 * p[3 + c] + w01 * q[c] + w11 * q[3 + c];
          d[c] = saturating_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const float value = w00 * pixel(x0, y0, c) + w10 * pixel(x0 + 1, y0, c) + w01 * pixel(x0, y0 + 1, c) +
                            w11 * pixel(x0 + 1, y0 + 1, c);
        d[c] = saturating_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace tvl::face::local::aligner
