/*
 * A curve passes through normalize_curve before it is judged, stored or tabulated, so the other
 * functions can count on ordered points that reach both ends. Stored text is parsed and normalised
 * on the way in, and normalised again on the way out. curve_table does not normalise for itself
 * and relies on its caller for that.
 */
#include "processing/adjust/curve.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace tvl::processing::adjust {
namespace {

constexpr float kMergeWidth = 1e-4f;
// About half of one 8-bit step, so smaller departures from the diagonal count as none.
constexpr float kIdentityTolerance = 1.0f / 512.0f;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Curve normalize_curve(const Curve& points) {
  Curve kept;
  for (auto p : points) {
    // NaN must go before the sort, whose comparison would not be a valid ordering with it.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    kept.push_back({std::clamp(p.x, 0.0f, 1.0f), std::clamp(p.y, 0.0f, 1.0f)});
  }
  if (kept.empty()) return kept;
  // A stable sort keeps input order among equal x, so the later point wins the merge below.
  std::stable_sort(kept.begin(), kept.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  Curve merged;
  for (const auto& p : kept) {
    // The distance is taken from the latest replacement, so a chain collapses: 0.5, 0.50008 and
    // 0.50016 leave just the last.
    if (!merged.empty() && std::fabs(p.x - merged.back().x) < kMergeWidth) {
      merged.back() = p;
    } else {
      merged.push_back(p);
    }
  }
  // A running maximum: heights 0.2, 0.6, 0.4 become 0.2, 0.6, 0.6.
  for (std::size_t i = 1; i < merged.size(); ++i) merged[i].y = std::max(merged[i].y, merged[i - 1].y);
  // The ends extend flat, so one point (0.5, 0.3) becomes three, all at height 0.3. Any non-empty
  // result thus has at least two points.
  if (merged.front().x > 0) merged.insert(merged.begin(), {0.0f, merged.front().y});
  if (merged.back().x < 1) merged.push_back({1.0f, merged.back().y});
  return merged;
}

bool curve_is_active(const Curve& points) {
  const Curve n = normalize_curve(points);
  if (n.size() < 2) return false;
  return std::any_of(n.begin(), n.end(), [](const CurvePoint& p) { return std::fabs(p.y - p.x) > kIdentityTolerance; });
}

std::string curve_to_stored_text(const Curve& points) {
  if (!curve_is_active(points)) return "";
  std::string out = "[";
  for (const auto& p : normalize_curve(points)) {
    if (out.size() > 1) out += ',';
    out += fmt::format("[{:.4f},{:.4f}]", p.x, p.y);
  }
  out += ']';
  return out;
}

Curve curve_from_stored_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), blank)) return {};
  auto fail = [](const std::string& why) {
    logging::warn(kCurveTarget, "photo_adjustments.curve_points unparseable ({}); treating as identity", why);
    return Curve{};
  };
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error().message());
  if (!parsed->is_array()) return fail(invalid_type(*parsed, "a sequence").message());
  Curve points;
  for (const Json& p : *parsed) {
    // One malformed entry discards the whole curve, not just that point.
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
      return fail(fmt::format("{}, expected a pair of numbers", describe_json(p)));
    }
    points.push_back({static_cast<float>(p[0].get<double>()), static_cast<float>(p[1].get<double>())});
  }
  return normalize_curve(points);
}

std::array<float, 256> curve_table(const Curve& pts) {
  const std::size_t n = pts.size();
  // With fewer than two points these sizes and the indexes below would wrap or run out of range.
  std::vector<float> h(n - 1), q(n - 1), m(n);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    h[k] = std::max(pts[k + 1].x - pts[k].x, 1e-6f);
    q[k] = (pts[k + 1].y - pts[k].y) / h[k];
  }
  m[0] = q[0];
  m[n - 1] = q[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // A flat stretch or turning point gets a level tangent, which prevents overshoot.
    if (q[k - 1] * q[k] <= 0) {
      m[k] = 0;
    } else {
      const float w1 = 2 * h[k] + h[k - 1];
      const float w2 = h[k] + 2 * h[k - 1];
      // A weighted harmonic mean leans towards the gentler slope: equal widths with slopes 0.5 and
      // 1.5 give 0.75, not 1.
      m[k] = (w1 + w2) / (w1 / q[k - 1] + w2 / q[k]);
    }
  }
  std::array<float, 256> table{};
  // x only grows, so the segment index moves forward and never restarts; it stops at n - 2 to keep
  // k + 1 valid.
  std::size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    while (k < n - 2 && pts[k + 1].x < x) ++k;
    const float width = pts[k + 1].x - pts[k].x;
    const float t = width > 0 ? std::clamp((x - pts[k].x) / width, 0.0f, 1.0f) : 0.0f;
    const float t2 = t * t, t3 = t2 * t;
    // Tangents are slopes per unit of x, so they are multiplied by the segment width to match t.
    const float v = pts[k].y * (2 * t3 - 3 * t2 + 1) + width * m[k] * (t3 - 2 * t2 + t) +
                    pts[k + 1].y * (3 * t2 - 2 * t3) + width * m[k + 1] * (t3 - t2);
    table[static_cast<std::size_t>(i)] = std::clamp(v, 0.0f, 1.0f);
  }
  return table;
}

}  // namespace tvl::processing::adjust
