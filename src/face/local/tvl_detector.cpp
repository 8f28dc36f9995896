/*
 * Runs a photo through prepare, pack, run_session, decode_output, select and map_back, in that
 * order; detect_once chains them and detect_faces repeats the chain on other canvases when the
 * first pass comes back empty. Three pixel grids are in play: the 960-pixel model input, the
 * working image and the photo. Candidates stay in input pixels until map_back, which undoes the
 * letterbox with the scale and padding that prepare stored, so both must work on the same
 * Prepared. A failing step ends the detection with its error, while finding no face is a normal,
 * empty result.
 */
#include "face/local/tvl_detector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "face/local/stopwatch.h"
#include "face/local/tvl_align_resize.h"

namespace tvl::face::local::tvl_detector {
namespace {

// The negated test also sends NaN to 0. The cap comes before the cast because converting a double
// beyond the 32-bit range is undefined behaviour.
std::uint32_t clamped_trunc(double value) {
  if (!(value > 0.0)) return 0;
  return static_cast<std::uint32_t>(std::min(value, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

float box_area(const Candidate& c) { return (c.x2 - c.x1) * (c.y2 - c.y1); }

// Intersection over union, with a strict comparison. Two 10 x 10 boxes shifted by 4 pixels share
// 60 of 140, about 0.43, so the second goes; shifted by 5 they share 50 of 150, about 0.33, and
// both stay.
bool suppresses(const Candidate& kept, const Candidate& c) {
  const float inter = std::max(0.0f, std::min(c.x2, kept.x2) - std::max(c.x1, kept.x1)) *
                      std::max(0.0f, std::min(c.y2, kept.y2) - std::max(c.y1, kept.y1));
  // With two empty boxes the union is 0; the floor in the division makes the ratio 0 instead of
  // NaN.
  const float uni = box_area(kept) + box_area(c) - inter;
  return inter / std::max(uni, kUnionFloor) > kOverlapThreshold;
}

}  // namespace

// A 5000 x 3000 photo shows the path: s0 is 0.5, the working image 2500 x 1500, scale 960 / 2500 =
// 0.384, the fitted picture 960 x 576, pad_x 0 and pad_y 192.
Result<Prepared> prepare(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height) {
  TRY(check_rgb_buffer(src, width, height));
  Prepared p;
  const std::uint32_t longer = std::max(width, height);
  bool shrunk = false;
  if (longer > kPreShrinkLimit) {
    const double s0 = static_cast<double>(kPreShrinkLimit) / longer;
    const std::uint32_t w = clamped_trunc(width * s0);
    const std::uint32_t h = clamped_trunc(height * s0);
    // A very thin photo can lose a whole side to truncation: 10000 x 3 would become 2500 x 0. It
    // then keeps its full size as the working image.
    if (w >= 1 && h >= 1) {
      p.work = tvl_align::resize_linear(src, width, height, w, h, tvl_align::LinearMode::HalfPixel);
      shrunk = true;
    }
  }
  if (!shrunk) {
    const std::size_t bytes = std::size_t{width} * height * 3;
    p.work = RgbImage{width, height, imaging::PixelBuffer<std::uint8_t>(src.begin(), src.begin() + bytes)};
  }

  const std::uint32_t wl = std::max(p.work.width, p.work.height);
  p.scale = static_cast<double>(kInputSide) / wl;
  const auto fit = [&](std::uint32_t side) {
    // The lower bound keeps a thin side alive: 3 pixels at scale 0.096 round to 0 and are raised
    // to 1, as the resampler needs sizes of at least 1.
    return std::clamp<double>(std::nearbyint(side * p.scale), 1.0, kInputSide);
  };
  const auto nw = static_cast<std::uint32_t>(fit(p.work.width));
  const auto nh = static_cast<std::uint32_t>(fit(p.work.height));
  // An odd remainder puts the extra grey line on the right or bottom: a fitted height of 575
  // leaves 385 rows, 192 above and 193 below. map_back subtracts exactly these offsets.
  p.pad_x = (kInputSide - nw) / 2;
  p.pad_y = (kInputSide - nh) / 2;
  // The area resize writes straight into the canvas, inside its grey margin.
  p.canvas.assign(std::size_t{kInputSide} * kInputSide * 3, kFill);
  // Byte offset of the picture's top left pixel. The stride passed below is a full canvas row, so
  // each output row starts under the previous one and the margins keep their fill.
  const std::size_t origin = (std::size_t{p.pad_y} * kInputSide + p.pad_x) * 3;
  tvl_align::resize_area_into(p.work.pixels, p.work.width, p.work.height, nw, nh, std::span(p.canvas).subspan(origin),
                              std::size_t{kInputSide} * 3);
  return p;
}

// The 256 possible quotients are computed once, which leaves a table lookup in place of a division
// for each of the 2,764,800 samples.
ort::Tensor pack(std::span<const std::uint8_t> canvas) {
  std::array<float, 256> lut{};
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<float>(v) / 255.0f;
  return planar_tensor(canvas, kInputSide, lut);
}

// The output is found by name, so its position in the model does not matter. It is moved out of
// the list and the other outputs are dropped.
Result<ort::OutputTensor> run_session(loader::DetectorLease& lease, const ort::Tensor& tensor) {
  auto outputs = TRY(lease.run(std::span(&tensor, 1)).context("tvl_face_det session.run"));
  for (auto& output : outputs) {
    if (output.name == kOutputName) return std::move(output);
  }
  return Error(fmt::format("tvl_face_det model has no output named {}", kOutputName));
}

Result<std::vector<Candidate>> decode_output(const ort::OutputTensor& output) {
  const auto& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != kRows) {
    return Error(fmt::format("tvl_face_det output0 has shape {}, want [1, {}, A]", ort::shape_text(shape), kRows));
  }
  const auto n = static_cast<std::size_t>(shape[2]);
  // `at` below indexes a raw pointer without a bound, so the number of values has to be checked
  // before the first read.
  TRY(ort::expect_at_least(output, n * kRows));
  const float* v = output.values.data();
  // Values lie row by row, one row per attribute and one column per candidate. With n = 100, the
  // score of candidate 7 is at 4 * 100 + 7 = 407.
  const auto at = [&](std::size_t row, std::size_t i) { return v[row * n + i]; };
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float score = at(4, i);
    // Written as a negation so that a NaN score is dropped too, which keeps NaN out of the score
    // sorts in select.
    if (!(score >= kScoreThreshold)) continue;
    const float cx = at(0, i);
    const float cy = at(1, i);
    const float w = at(2, i);
    const float h = at(3, i);
    Candidate c{cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f, {}, score};
    // Rows 5 to 14 hold x and y in turn; the last point, k = 4, reads rows 13 and 14, the end of
    // the 15 rows.
    for (std::size_t k = 0; k < 5; ++k) c.landmarks[k] = {at(5 + 2 * k, i), at(6 + 2 * k, i)};
    out.push_back(c);
  }
  return out;
}

std::vector<Candidate> select(std::vector<Candidate> candidates) {
  const auto by_score = [](const Candidate& a, const Candidate& b) { return a.score > b.score; };
  std::stable_sort(candidates.begin(), candidates.end(), by_score);
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    // A candidate is compared with kept boxes alone, so a box that was itself suppressed cannot
    // remove another. This relies on the sort above: whatever is in `kept` scores at least as high
    // as `c`.
    if (std::none_of(kept.begin(), kept.end(), [&](const Candidate& k) { return suppresses(k, c); })) {
      kept.push_back(c);
    }
  }
  // The cap goes by area, so a large face with a low score can displace a small one with a high
  // score. The final sort restores the descending score order that callers get.
  if (kept.size() >= 2) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return box_area(a) > box_area(b); });
    if (kept.size() > kMaxFaces) kept.resize(kMaxFaces);
    std::stable_sort(kept.begin(), kept.end(), by_score);
  }
  return kept;
}

TvlDetection map_back(const std::vector<Candidate>& selected, const Prepared& p, std::uint32_t width,
                      std::uint32_t height) {
  const float s = static_cast<float>(p.scale);
  const float pad_x = static_cast<float>(p.pad_x);
  const float pad_y = static_cast<float>(p.pad_y);
  const float ww = static_cast<float>(p.work.width);
  const float wh = static_cast<float>(p.work.height);
  // Each side was truncated on its own in prepare, so the two ratios can differ slightly and are
  // kept apart.
  const double rx = static_cast<double>(width) / p.work.width;
  const double ry = static_cast<double>(height) / p.work.height;
  TvlDetection out;
  for (const Candidate& c : selected) {
    Landmarks work{};
    DetectedFace face;
    for (std::size_t k = 0; k < 5; ++k) {
      // Landmarks count from pixel centres, hence the half pixel added before scaling and removed
      // after. With pad_y 192 and scale 0.384, y = 383.5 becomes 192 / 0.384 - 0.5 = 499.5 in the
      // working image, and 999.5 in a photo twice as high.
      work[k] = {(c.landmarks[k].x + 0.5f - pad_x) / s - 0.5f, (c.landmarks[k].y + 0.5f - pad_y) / s - 0.5f};
      face.landmarks[k] = {static_cast<float>((work[k].x + 0.5) * rx - 0.5),
                           static_cast<float>((work[k].y + 0.5) * ry - 0.5)};
    }
    // Box corners are edges, not pixel centres, so they take no half-pixel shift. Dividing by the
    // working size turns them into fractions, which hold for the photo as well.
    const float xw = (c.x1 - pad_x) / s;
    const float yw = (c.y1 - pad_y) / s;
    const float widthw = (c.x2 - pad_x) / s - xw;
    const float heightw = (c.y2 - pad_y) / s - yw;
    face.x = std::clamp(xw / ww, 0.0f, 1.0f);
    face.y = std::clamp(yw / wh, 0.0f, 1.0f);
    face.w = std::clamp(widthw / ww, 0.0f, 1.0f);
    face.h = std::clamp(heightw / wh, 0.0f, 1.0f);
    face.score = c.score;
    out.faces.push_back(face);
    out.work_landmarks.push_back(work);
  }
  return out;
}

namespace {

// One pass: the detection and the prepared working image.
Result<TvlDetection> detect_once(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                 std::chrono::steady_clock::duration* model_time) {
  const Stopwatch prepare_clock;
  Prepared prepared = TRY(prepare(rgb.u8(), rgb.width, rgb.height));
  const ort::Tensor tensor = pack(prepared.canvas);
  const auto prepare_ms = prepare_clock.ms();
  const Stopwatch run_clock;
  // The session is held for the run only.
  const ort::OutputTensor output = TRY([&] {
    auto lease = engine.lease_detector();
    return run_session(lease, tensor);
  }());
  const auto run_time = run_clock.elapsed();
  // A run that fails has already returned above, so its time is not added.
  if (model_time != nullptr) *model_time += run_time;
  const auto candidates = TRY(decode_output(output));
  TvlDetection detection = map_back(select(candidates), prepared, rgb.width, rgb.height);
  logging::info(kTarget, "tvl_face_det: {}x{} -> {}x{} letterbox+pack={}ms ort.run={}ms faces={}", rgb.width,
                rgb.height, prepared.work.width, prepared.work.height, prepare_ms, whole_ms(run_time),
                detection.faces.size());
  // The pixels are moved out, not copied, so nothing may read prepared.work.pixels after this.
  detection.work_image =
      imaging::DecodedImage::rgb8(prepared.work.width, prepared.work.height, std::move(prepared.work.pixels));
  return detection;
}

}  // namespace

Result<TvlDetection> detect_faces(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                  std::chrono::steady_clock::duration* model_time, ScaleRetry retry) {
  TvlDetection detection = TRY(detect_once(engine, rgb, model_time));
  if (!detection.faces.empty() || !wants_scale_retry(rgb, retry)) return detection;
  // The first factor that yields a face wins and later ones are not tried. An error in a retry
  // fails the whole call, even though the first pass succeeded.
  for (const std::uint32_t factor : kRetryFactors) {
    const RetryCanvas canvas = retry_canvas(rgb, factor, kInputSide, kFill);
    auto found = TRY(detect_once(engine, canvas.image, model_time));
    if (found.faces.empty()) continue;
    logging::info(kTarget, "tvl_face_det: {}x{} had no face; found {} on the {}x canvas", rgb.width, rgb.height,
                  found.faces.size(), factor);
    detection.faces = faces_on_picture(std::move(found.faces), canvas, rgb.width, rgb.height);
    // The aligner reads the photo's own working image, in its pixel-centre
    // coordinates.
    const double rx = static_cast<double>(detection.work_image.width) / rgb.width;
    // These ratios run from photo to working image, the inverse of those in map_back. For a photo
    // that was not pre-shrunk both are 1 and the landmarks keep their values.
    const double ry = static_cast<double>(detection.work_image.height) / rgb.height;
    detection.work_landmarks.clear();
    for (const DetectedFace& face : detection.faces) {
      Landmarks work{};
      for (std::size_t k = 0; k < work.size(); ++k) {
        work[k] = {static_cast<float>((face.landmarks[k].x + 0.5) * rx - 0.5),
                   static_cast<float>((face.landmarks[k].y + 0.5) * ry - 0.5)};
      }
      detection.work_landmarks.push_back(work);
    }
    return detection;
  }
  // No pass found a face; the result still carries the working image of the first pass.
  return detection;
}

}  // namespace tvl::face::local::tvl_detector
