/*
 * Finds faces by running the own detector or an SCRFD pass, depending on what the engine carries.
 * An SCRFD pass goes through letterbox(), pack(), run_scrfd() and decode(); the scale used by the
 * first step must reach the last, which divides by it to return to photo coordinates. decode()
 * sorts the outputs into heads, groups them by row count into one bucket per stride, collects
 * candidates and drops overlapping ones. If the photo yields no face, detect_faces() may repeat
 * the pass on padded canvases.
 */
#include "face/local/detector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/logging.h"
#include "face/local/rgb_image.h"
#include "face/local/stopwatch.h"
#include "face/local/tvl_detector.h"
#include "imaging/resize.h"

namespace tvl::face::local::detector {
namespace {

// Ascending strides mean descending grid sizes: a side of 640 gives 80, 40 and 20 cells, hence up
// to 12800, 3200 and 800 rows at two anchors per cell. decode() relies on this order.
constexpr std::array<std::uint32_t, 3> kStrides = {8, 16, 32};

enum class HeadKind { Score, Box, Landmarks };

struct Head {
  // Points into the outputs given to decode(), which must outlive the head.
  const ort::OutputTensor* output;
  HeadKind kind;
  std::size_t width;  // values per row: 1, 4 or 10
  std::size_t rows;
};

struct Candidate {
  float x1, y1, x2, y2;
  Landmarks landmarks;
  float score;
};

std::string list_text(const std::vector<std::size_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

// Tells the kind of an output from its last dimension alone. A shape of 1 x 12800 x 4 is a box
// head: 51200 values in rows of 4, so 12800 rows. An empty shape or a last dimension of 0 is
// treated as a score head.
Result<Head> recognise(const ort::OutputTensor& output) {
  std::int64_t last = output.shape.empty() ? 1 : output.shape.back();
  if (last == 0) last = 1;
  HeadKind kind = HeadKind::Score;
  switch (last) {
    case 1:
      kind = HeadKind::Score;
      break;
    case 4:
      kind = HeadKind::Box;
      break;
    case 10:
      kind = HeadKind::Landmarks;
      break;
    default:
      return Error(
          fmt::format("output {} unexpected last-dim {} (shape {})", output.name, last, ort::shape_text(output.shape)));
  }
  const auto width = static_cast<std::size_t>(last);
  const std::size_t count = ort::element_count(output.shape).value_or(0);
  return Head{&output, kind, width, count / width};
}

// The bucket's last head of each kind, in output order.
struct Bucket {
  std::size_t rows = 0;
  const Head* score = nullptr;
  const Head* box = nullptr;
  const Head* landmarks = nullptr;
};

// Heads belong together when their row counts are equal. The result points into `heads`, so that
// vector must not grow while a bucket is in use.
Result<Bucket> bucket_of(const std::vector<Head>& heads, std::size_t rows, std::uint32_t stride) {
  Bucket bucket{rows};
  for (const Head& head : heads) {
    if (head.rows != rows) continue;
    if (head.kind == HeadKind::Score) bucket.score = &head;
    if (head.kind == HeadKind::Box) bucket.box = &head;
    if (head.kind == HeadKind::Landmarks) bucket.landmarks = &head;
  }
  if (bucket.score == nullptr) return Error(fmt::format("stride bucket {}: missing score head", rows));
  if (bucket.box == nullptr) return Error(fmt::format("stride bucket {}: missing bbox head", rows));
  if (bucket.landmarks == nullptr) return Error(fmt::format("stride bucket {}: missing kps head", rows));
  // A model made for another input size has more anchors than this grid:
  // its rows would belong to cells that do not exist.
  const std::size_t cells = kInputSide / stride;
  if (rows > 2 * cells * cells) {
    return Error(
        fmt::format("output {}: stride bucket {} has more rows than the {} anchors of the {}x{} grid of "
                    "stride {}",
                    bucket.score->output->name, rows, 2 * cells * cells, cells, cells, stride));
  }
  // collect() reads through raw pointers without bounds checks, so each tensor must be shown here
  // to hold enough values.
  for (const Head* head : {bucket.score, bucket.box, bucket.landmarks}) {
    TRY(ort::expect_at_least(*head->output, rows * head->width));
  }
  return bucket;
}

void collect(const Bucket& bucket, std::uint32_t stride, std::vector<Candidate>& out) {
  const std::size_t cells = kInputSide / stride;
  const float s = static_cast<float>(stride);
  const float* scores = bucket.score->output->values.data();
  const float* boxes = bucket.box->output->values.data();
  const float* points = bucket.landmarks->output->values.data();
  for (std::size_t j = 0; j < bucket.rows; ++j) {
    const float score = scores[j];
    // Written as a negation so that a NaN score is dropped too.
    if (!(score >= kScoreThreshold)) continue;
    // Two consecutive rows share a cell. At stride 8, row 163 belongs to cell 81, which is column
    // 1 of grid row 1, so its centre is (8, 8).
    const std::size_t cell = j / 2;
    const float cx = static_cast<float>((cell % cells) * stride);
    const float cy = static_cast<float>((cell / cells) * stride);
    const float* d = boxes + j * 4;
    const float* k = points + j * 10;
    // The four values are distances from the centre to the left, top, right and bottom sides, in
    // strides. With cx = 8, stride 8 and d[0] = 2, x1 is -8, so boxes may reach past the canvas;
    // decode() clamps later.
    Candidate c{cx - d[0] * s, cy - d[1] * s, cx + d[2] * s, cy + d[3] * s, {}, score};
    for (std::size_t i = 0; i < 5; ++i) c.landmarks[i] = {cx + k[2 * i] * s, cy + k[2 * i + 1] * s};
    out.push_back(c);
  }
}

// Each side is cut off at 0, otherwise a box inverted in both directions would get a positive
// area.
float area(const Candidate& c) { return std::max(0.0f, c.x2 - c.x1) * std::max(0.0f, c.y2 - c.y1); }

// Intersection over union. Two 10 x 10 boxes shifted by 4 share 60 of 140, about 0.43, and so
// overlap at the limit of 0.4. The test on the union avoids dividing by zero for two empty boxes.
bool overlaps(const Candidate& kept, const Candidate& c) {
  const float inter = std::max(0.0f, std::min(kept.x2, c.x2) - std::max(kept.x1, c.x1)) *
                      std::max(0.0f, std::min(kept.y2, c.y2) - std::max(kept.y1, c.y1));
  const float uni = area(kept) + area(c) - inter;
  return uni > 0.0f && inter / uni > kOverlapThreshold;
}

}  // namespace

Letterbox letterbox(SharedResize& photo) {
  const imaging::DecodedImage& rgb = photo.photo();
  Letterbox box;
  const float side = static_cast<float>(kInputSide);
  // The smaller ratio makes both sides fit: 1280 x 960 gives 0.5 and 640 x 480. Smaller photos are
  // enlarged, and 2000 x 1 ends with height 0, which empty() reports.
  box.scale = std::min(side / static_cast<float>(rgb.width), side / static_cast<float>(rgb.height));
  // NaN, which a 0 x 0 photo produces, fails the comparison and becomes 0 instead of reaching the
  // cast.
  const auto truncated = [](float v) { return v > 0.0f ? static_cast<std::uint32_t>(v) : 0u; };
  box.new_width = std::min(truncated(static_cast<float>(rgb.width) * box.scale), kInputSide);
  box.new_height = std::min(truncated(static_cast<float>(rgb.height) * box.scale), kInputSide);
  if (box.empty()) return box;

  const Stopwatch resize_clock;
  const auto& resized = photo.resized(box.new_width, box.new_height, imaging::ResizeFilter::Bilinear);
  const auto resize_ms = resize_clock.ms();
  const Stopwatch compose_clock;
  box.canvas.assign(std::size_t{kInputSide} * kInputSide * 3, 0);
  const std::size_t row = std::size_t{box.new_width} * 3;
  // Copied row by row because the strides differ: a canvas row has 1920 bytes, while a photo
  // scaled to 480 pixels wide has 1440.
  for (std::uint32_t y = 0; y < box.new_height; ++y) {
    std::memcpy(box.canvas.data() + std::size_t{y} * kInputSide * 3, resized.u8().data() + y * row, row);
  }
  logging::info(kTarget, "letterbox-inner: src={}x{} dst={}x{} resize={}ms compose={}ms", rgb.width, rgb.height,
                box.new_width, box.new_height, resize_ms, compose_clock.ms());
  return box;
}

Letterbox letterbox(const imaging::DecodedImage& rgb) {
  SharedResize photo(rgb);
  return letterbox(photo);
}

ort::Tensor pack(std::span<const std::uint8_t> canvas) {
  std::array<float, 256> lut{};
  // Maps 0 to about -0.996 and 255 to about 0.996; the factor is exactly 1/128.
  for (int v = 0; v < 256; ++v) lut[v] = (static_cast<float>(v) - 127.5f) * 0.0078125f;
  return planar_tensor(canvas, kInputSide, lut);
}

Result<std::vector<ort::OutputTensor>> run_scrfd(loader::DetectorLease& lease, const ort::Tensor& tensor) {
  return lease.run(std::span(&tensor, 1)).context("SCRFD session.run");
}

Result<std::vector<DetectedFace>> decode(std::span<const ort::OutputTensor> outputs, float scale, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<Head> heads;
  // One output of an unknown shape fails the whole decoding.
  for (const auto& output : outputs) heads.push_back(TRY(recognise(output)));
  std::vector<std::size_t> sizes;
  for (const Head& head : heads) sizes.push_back(head.rows);
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  if (sizes.size() != kStrides.size()) {
    return Error(fmt::format("expected 3 distinct stride bucket sizes, got {}", list_text(sizes)));
  }
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < kStrides.size(); ++i) {
    // The sizes are ascending, so reading from the end pairs the largest bucket with stride 8 and
    // the smallest with stride 32.
    const Bucket bucket = TRY(bucket_of(heads, sizes[sizes.size() - 1 - i], kStrides[i]));
    collect(bucket, kStrides[i], candidates);
  }

  // Suppression below needs the best score first. The stable sort keeps equal scores in stride and
  // row order, so the same outputs give the same faces.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Pointers into `candidates`, valid because that vector isn't changed after the sort.
  std::vector<const Candidate*> kept;
  for (const Candidate& c : candidates) {
    if (kept.size() == kMaxFaces) break;
    // Compared with kept boxes only, so a box that was itself dropped can't suppress another.
    if (std::none_of(kept.begin(), kept.end(), [&](const Candidate* k) { return overlaps(*k, c); })) {
      kept.push_back(&c);
    }
  }

  // Scaling is enough to return to the photo, as it sits at the canvas origin with no offset to
  // subtract.
  const float inv = 1.0f / scale;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  std::vector<DetectedFace> faces;
  for (const Candidate* c : kept) {
    DetectedFace face;
    for (std::size_t i = 0; i < 5; ++i) face.landmarks[i] = {c->landmarks[i].x * inv, c->landmarks[i].y * inv};
    face.x = std::clamp(c->x1 * inv / w, 0.0f, 1.0f);
    face.y = std::clamp(c->y1 * inv / h, 0.0f, 1.0f);
    // Taken from the unclamped edges, so a box hanging over the border keeps its full width: x1 =
    // -8 and x2 = 56 at scale 0.5 in a photo 1280 wide give x = 0 and w = 0.1.
    face.w = std::clamp((c->x2 - c->x1) * inv / w, 0.0f, 1.0f);
    face.h = std::clamp((c->y2 - c->y1) * inv / h, 0.0f, 1.0f);
    face.score = c->score;
    faces.push_back(face);
  }
  return faces;
}

namespace {

// One SCRFD pass over `photo`.
Result<std::vector<DetectedFace>> detect_faces_once(loader::LocalEngine& engine, SharedResize& photo,
                                                    std::chrono::steady_clock::duration* model_time) {
  const imaging::DecodedImage& rgb = photo.photo();
  TRY(check_rgb_buffer(rgb.u8(), rgb.width, rgb.height));
  const Stopwatch letterbox_clock;
  const Letterbox box = letterbox(photo);
  // Nothing is left of a photo whose short side scales to 0 pixels.
  if (box.empty()) return std::vector<DetectedFace>{};
  const auto letterbox_ms = letterbox_clock.ms();
  const Stopwatch pack_clock;
  const ort::Tensor tensor = pack(box.canvas);
  const auto pack_ms = pack_clock.ms();
  const Stopwatch run_clock;
  // The session is held for the run only.
  auto outputs = TRY([&] {
    auto lease = engine.lease_detector();
    return run_scrfd(lease, tensor);
  }());
  const auto run_time = run_clock.elapsed();
  // Added and not assigned, so the passes of a scale retry add up in one total.
  if (model_time != nullptr) *model_time += run_time;
  const Stopwatch post_clock;
  auto faces = TRY(decode(outputs, box.scale, rgb.width, rgb.height));
  logging::info(kTarget, "scrfd: letterbox={}ms pack={}ms ort.run={}ms post={}ms", letterbox_ms, pack_ms,
                whole_ms(run_time), post_clock.ms());
  return faces;
}

}  // namespace

Result<std::vector<DetectedFace>> detect_faces(loader::LocalEngine& engine, SharedResize& photo,
                                               std::chrono::steady_clock::duration* model_time, ScaleRetry retry) {
  const imaging::DecodedImage& rgb = photo.photo();
  // The own detector takes the plain image, not the shared resize, and receives `retry` itself, so
  // the loop below is for SCRFD only.
  if (!engine.detector_is_scrfd()) {
    auto detection = TRY(tvl_detector::detect_faces(engine, rgb, model_time, retry));
    // A member of a local is not moved implicitly on return; without std::move the vector would be
    // copied.
    return std::move(detection.faces);
  }
  auto faces = TRY(detect_faces_once(engine, photo, model_time));
  if (!faces.empty() || rgb.width == 0 || rgb.height == 0 || !wants_scale_retry(rgb, retry)) return faces;
  // The first canvas that shows a face ends the search. If none does, the empty list of the first
  // pass is returned.
  for (const std::uint32_t factor : kRetryFactors) {
    const RetryCanvas canvas = retry_canvas(rgb, factor, kInputSide, 0);
    // The canvas is a different picture, so it needs its own SharedResize; sizes held for the
    // photo would not match it.
    SharedResize padded(canvas.image);
    auto found = TRY(detect_faces_once(engine, padded, model_time));
    if (found.empty()) continue;
    logging::info(kTarget, "scrfd: {}x{} had no face; found {} on the {}x canvas", rgb.width, rgb.height, found.size(),
                  factor);
    // decode() gave fractions and landmarks relative to the canvas, so they must be converted
    // before a caller can apply them to the photo.
    return faces_on_picture(std::move(found), canvas, rgb.width, rgb.height);
  }
  return faces;
}

Result<std::vector<DetectedFace>> detect_faces(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                               std::chrono::steady_clock::duration* model_time, ScaleRetry retry) {
  SharedResize photo(rgb);
  return detect_faces(engine, photo, model_time, retry);
}

}  // namespace tvl::face::local::detector
