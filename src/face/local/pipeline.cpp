#include "face/local/pipeline.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>

#include "base/logging.h"
#include "face/local/aligner.h"
#include "face/local/detector.h"
#include "face/local/shared_resize.h"
#include "face/local/stopwatch.h"
#include "face/local/tvl_align.h"
#include "face/local/tvl_detector.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/pixel_ops.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::face::local::pipeline {
namespace {

using jersey_detector::JerseyRead;

Result<imaging::DecodedImage> decode_rgb(std::span<const std::uint8_t> bytes,
                                         const std::optional<std::filesystem::path>& path) {
  auto decoded = path ? imaging::open_oriented(*path) : imaging::decode_detected(bytes, imaging::DecodeOptions{});
  if (!decoded) return std::move(decoded).error().context("decoding image");
  imaging::DecodedImage image = std::move(decoded).value();
  if (image.layout == imaging::PixelLayout::Rgb8) return image;
  return imaging::to_rgb8_on_white(image);
}

// One face's embedding: the tensor, one run under the recogniser's lock,
// the output's 512 values, normalised.
Result<std::vector<float>> embed(loader::LocalEngine& engine, std::span<const std::uint8_t> crop,
                                 std::chrono::steady_clock::duration& model_time) {
  const ort::Tensor tensor = TRY(recognizer_tensor(crop));
  const Stopwatch clock;
  auto outputs = TRY(engine.recognizer().run(std::span(&tensor, 1)).context("recognizer session.run"));
  model_time += clock.elapsed();
  if (outputs.empty()) return Error("recognizer returned no outputs");
  ort::OutputTensor& out = outputs.front();
  const std::size_t count = ort::element_count(out.shape).value_or(0);
  if (count != kEmbeddingSize) {
    return Error(fmt::format("recognizer returned {} elements, expected {}", count, kEmbeddingSize));
  }
  std::vector<float> values = std::move(out.values);
  normalize(values);
  return values;
}

// The crop for sharpness and the crop for the recogniser; the own
// detector's recogniser crop comes from its working image.
struct Crops {
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> recognizer;
};

Result<Crops> align(const imaging::DecodedImage& rgb, const DetectedFace& face, const tvl_detector::TvlDetection* own,
                    std::size_t index) {
  if (own == nullptr) {
    auto crop = aligner::align_face(rgb.u8(), rgb.width, rgb.height, face.landmarks);
    if (!crop) return std::move(crop).error().context("alignment failed for face");
    return Crops{*crop, std::move(crop).value()};
  }
  auto first = tvl_align::align_face(rgb.u8(), rgb.width, rgb.height, face.landmarks);
  if (!first) return std::move(first).error().context("alignment failed for face");
  const imaging::DecodedImage& work = own->work_image;
  auto second = [&]() -> Result<std::vector<std::uint8_t>> {
    const auto m = TRY(tvl_align::fit_similarity(own->work_landmarks[index]));
    return tvl_align::warp_face(work.u8(), work.width, work.height, m);
  }();
  if (!second) return std::move(second).error().context("recogniser alignment failed for face");
  return Crops{std::move(first).value(), std::move(second).value()};
}

std::string focus_list(const std::vector<LocalFace>& faces) {
  std::string out;
  for (const auto& face : faces) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{:.1f}", face.quality.value_or(0.0));
  }
  return out;
}

std::vector<LocalJerseyRead> widened(const std::vector<JerseyRead>& reads) {
  std::vector<LocalJerseyRead> out;
  for (const auto& r : reads) out.push_back({r.text, r.x, r.y, r.w, r.h, r.confidence});
  return out;
}

}  // namespace

float face_sharpness(std::span<const std::uint8_t> crop) {
  constexpr std::size_t side = kCropSide;
  std::vector<float> luma(side * side);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    luma[i] = 0.299f * crop[i * 3] + 0.587f * crop[i * 3 + 1] + 0.114f * crop[i * 3 + 2];
  }
  double sum = 0.0;
  double squares = 0.0;
  for (std::size_t y = 1; y + 1 < side; ++y) {
    for (std::size_t x = 1; x + 1 < side; ++x) {
      const float* c = luma.data() + y * side + x;
      const float lap = c[-static_cast<std::ptrdiff_t>(side)] + c[side] + c[-1] + c[1] - 4.0f * c[0];
      sum += lap;
      squares += static_cast<double>(lap) * lap;
    }
  }
  constexpr double inner = static_cast<double>((side - 2) * (side - 2));
  const double mean = sum / inner;
  const double variance = squares / inner - mean * mean;
  return static_cast<float>(std::max(variance, 0.0));
}

Result<ort::Tensor> recognizer_tensor(std::span<const std::uint8_t> crop) {
  if (crop.size() != kCropBytes) {
    return Error(fmt::format("aligned face buffer is {} bytes, expected {}", crop.size(), kCropBytes));
  }
  constexpr std::size_t plane = kCropSide * kCropSide;
  ort::Tensor tensor{{1, 3, kCropSide, kCropSide}, std::vector<float>(plane * 3)};
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      tensor.values[c * plane + i] = (static_cast<float>(crop[i * 3 + c]) - 127.5f) / 127.5f;
    }
  }
  return tensor;
}

void normalize(std::vector<float>& values) {
  float squares = 0.0f;
  for (float v : values) squares += v * v;
  const float n = std::sqrt(squares);
  const float divisor = n <= 1e-12f ? 1e-12f : n;
  for (float& v : values) v /= divisor;
}

std::optional<std::string> jersey_below(const LocalFace& face, std::span<const JerseyRead> reads, float depth) {
  const float fx = static_cast<float>(face.x);
  const float fy = static_cast<float>(face.y);
  const float fw = static_cast<float>(face.w);
  const float fh = static_cast<float>(face.h);
  for (const auto& r : reads) {
    const float cx = r.x + r.w / 2;
    const float cy = r.y + r.h / 2;
    if (fx - 0.75f * fw <= cx && cx <= fx + 1.75f * fw && fy + fh <= cy && cy <= fy + depth * fh) return r.text;
  }
  return std::nullopt;
}

Result<LocalAnalysis> analyze_image(loader::LocalEngine& engine, std::span<const std::uint8_t> bytes, bool skip_jersey,
                                    const std::optional<std::filesystem::path>& path, StageTimes* times,
                                    ScaleRetry retry) {
  StageTimes local_times;
  StageTimes& t = times != nullptr ? *times : local_times;
  const Stopwatch total;
  const imaging::DecodedImage rgb = TRY(decode_rgb(bytes, path));
  t.decode = total.elapsed();

  // The SCRFD letterbox and the jersey scan resize the photo to the same
  // size with the same filter: the first resize serves both. With the own
  // detector the jersey letterbox is resampled from its pre-shrunk photo
  // instead of from the whole photo; sizes, boxes and crops still follow
  // the photo.
  SharedResize shared(rgb);
  const Stopwatch detect_clock;
  std::vector<DetectedFace> faces;
  std::optional<tvl_detector::TvlDetection> own;
  if (engine.detector_is_scrfd()) {
    faces = TRY(detector::detect_faces(engine, shared, &t.detect_model, retry));
  } else {
    own = TRY(tvl_detector::detect_faces(engine, rgb, &t.detect_model, retry));
    faces = own->faces;
    const imaging::DecodedImage& work = own->work_image;
    if (work.width != rgb.width || work.height != rgb.height) shared.use_smaller_source(work);
  }
  t.detect = detect_clock.elapsed();

  const Stopwatch ocr_clock;
  std::vector<JerseyRead> reads;
  if (!skip_jersey && engine.has_jersey_models()) {
    auto found =
        jersey_detector::read_photo_jerseys(engine, shared, path, jersey_detector::kVisionOcrTimeLimit, &t.ocr_model);
    if (found) {
      reads = std::move(found).value();
    } else {
      logging::warn(kTarget, "local-detect: full-image OCR failed: {}", found.error().full());
    }
  }
  t.ocr = ocr_clock.elapsed();

  LocalAnalysis analysis;
  analysis.jersey_reads = widened(reads);
  if (faces.empty()) {
    logging::info(kTarget, "local-detect: {}x{} 0 faces — decode={}ms detect={}ms total={}ms ocr-reads={}", rgb.width,
                  rgb.height, whole_ms(t.decode), whole_ms(t.detect), total.ms(), reads.size());
    return analysis;
  }

  const float depth = own ? kOwnDepth : kScrfdDepth;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const DetectedFace& face = faces[i];
    const Stopwatch align_clock;
    auto crops = align(rgb, face, own ? &*own : nullptr, i);
    t.align += align_clock.elapsed();
    if (!crops) {
      logging::warn(kTarget, "{}", crops.error().full());
      continue;
    }
    const float quality = face_sharpness(crops->first);
    const Stopwatch embed_clock;
    auto embedding = embed(engine, crops->recognizer, t.embed_model);
    t.embed += embed_clock.elapsed();
    if (!embedding) {
      logging::warn(kTarget, "embedding failed for face: {}", embedding.error().full());
      continue;
    }
    LocalFace out{quality,        std::move(embedding).value(),
                  std::nullopt,   face.x,
                  face.y,         face.w,
                  face.h,         face.score,
                  face.landmarks, rgb.width,
                  rgb.height};
    out.jersey_number = jersey_below(out, reads, depth);
    analysis.faces.push_back(std::move(out));
  }
  analysis.face_count = analysis.faces.size();
  logging::info(kTarget,
                "local-detect: {}x{} {} faces — decode={}ms detect={}ms ocr={}ms align={}ms embed={}ms total={}ms "
                "ocr-reads={} focus=[{}]",
                rgb.width, rgb.height, analysis.face_count, whole_ms(t.decode), whole_ms(t.detect), whole_ms(t.ocr),
                whole_ms(t.align), whole_ms(t.embed), total.ms(), reads.size(), focus_list(analysis.faces));
  return analysis;
}

Result<LocalAnalysis> analyze_file(loader::LocalEngine& engine, const std::filesystem::path& path, bool skip_jersey,
                                   StageTimes* times, ScaleRetry retry) {
  // The image is decoded from the path, so only its readability is checked
  // here: an unreadable file fails before any decoding.
  auto readable = [&]() -> Status {
    auto fd = TRY(platform::UniqueFd::open(path, O_RDONLY));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error(platform::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return Error(platform::os_error_text(EISDIR));
    return {};
  }();
  if (!readable) return std::move(readable).error().context(fmt::format("reading {}", path.string()));
  return analyze_image(engine, {}, skip_jersey, path, times, retry);
}

}  // namespace tvl::face::local::pipeline
