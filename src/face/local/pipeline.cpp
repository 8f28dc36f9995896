#include "face/local/pipeline.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/logging.h"
#include "face/local/aligner.h"
#include "face/local/detector.h"
#include "face/local/scale_retry.h"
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

imaging::DecodedImage as_rgb8(imaging::DecodedImage image) {
  if (image.layout == imaging::PixelLayout::Rgb8) return image;
  return imaging::to_rgb8_on_white(image);
}

Result<imaging::DecodedImage> decode_rgb(std::span<const std::uint8_t> bytes,
                                         const std::optional<std::filesystem::path>& path) {
  auto decoded = path ? imaging::open_oriented(*path) : imaging::decode_detected(bytes, imaging::DecodeOptions{});
  if (!decoded) return std::move(decoded).error().context("decoding image");
  return as_rgb8(std::move(decoded).value());
}

// Upright RGB pixels of a file at the smallest fast DCT scale whose longer
// side is at least `long_edge` (a file other than a JPEG comes whole), with
// the upright size of the whole photo.
Result<imaging::ReducedDecode> decode_reduced(const std::filesystem::path& path, std::uint32_t long_edge) {
  auto decoded = imaging::open_oriented_reduced(path, long_edge, imaging::JpegScales::Fast);
  if (!decoded) return std::move(decoded).error().context("decoding image");
  decoded->image = as_rgb8(std::move(decoded->image));
  return std::move(decoded).value();
}

// The aligner samples a face's crop from the photo with a bilinear warp: a
// face this many pixels wide, or more, on the decode it reads loses nothing
// to a coarser decode than the whole photo.
constexpr double kDetailFacePixels = 2.0 * kCropSide;

// The long side a decode for the faces needs: the smallest face (its box as a
// fraction of the photo's width) at least kDetailFacePixels wide.
std::uint32_t detail_long_edge(std::span<const DetectedFace> faces, std::uint32_t width, std::uint32_t height) {
  float narrowest = 1.0f;
  for (const auto& f : faces) narrowest = std::min(narrowest, f.w);
  const double face_px = std::max(static_cast<double>(narrowest) * width, 1.0);
  const double scale = std::min(1.0, kDetailFacePixels / face_px);
  return static_cast<std::uint32_t>(std::ceil(scale * std::max(width, height)));
}

// The part of the photo (width x height) that holds every face with one
// face's size around it, more than the aligner's crop reaches.
imaging::PixelRect faces_region(std::span<const DetectedFace> faces, std::uint32_t width, std::uint32_t height) {
  double left = width, top = height, right = 0, bottom = 0;
  for (const auto& f : faces) {
    left = std::min(left, (f.x - f.w) * static_cast<double>(width));
    top = std::min(top, (f.y - f.h) * static_cast<double>(height));
    right = std::max(right, (f.x + 2 * f.w) * static_cast<double>(width));
    bottom = std::max(bottom, (f.y + 2 * f.h) * static_cast<double>(height));
  }
  const auto clamp_to = [](double v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  return {clamp_to(std::floor(left), width), clamp_to(std::floor(top), height), clamp_to(std::ceil(right), width),
          clamp_to(std::ceil(bottom), height)};
}

// Landmarks in pixels of a picture `from` pixels wide and high, in those of
// the same picture `to` pixels wide and high (pixel centres kept).
Landmarks rescaled(const Landmarks& l, double from_w, double from_h, double to_w, double to_h) {
  Landmarks out{};
  for (std::size_t k = 0; k < l.size(); ++k) {
    out[k] = {static_cast<float>((l[k].x + 0.5) * to_w / from_w - 0.5),
              static_cast<float>((l[k].y + 0.5) * to_h / from_h - 0.5)};
  }
  return out;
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
  // Decoding a 24 MP JPEG whole costs more than the detector's run, which
  // sees the photo at 640 or 960 pixels: a photo read by path is decoded at
  // the DCT scale the detector's input needs, and again, finer, only when
  // it has faces smaller than the aligner wants there. The jersey reader
  // crops numbers from the whole photo, and a photo the detector may retry
  // at larger scales is searched whole, so those are decoded whole.
  const bool jersey_step = !skip_jersey && engine.has_jersey_models();
  const std::uint32_t input_side = engine.detector_is_scrfd() ? detector::kInputSide : tvl_detector::kInputSide;
  std::optional<imaging::ReducedDecode> first;
  if (path && !jersey_step && retry != ScaleRetry::Always) {
    first = TRY(decode_reduced(*path, input_side));
    const bool small = std::min(first->width, first->height) < kSmallPhotoSide;
    if (first->image.width != first->width && retry == ScaleRetry::SmallPhotos && small) first.reset();
  }
  if (!first) {
    imaging::DecodedImage whole = TRY(decode_rgb(bytes, path));
    const std::uint32_t w = whole.width;
    const std::uint32_t h = whole.height;
    first = imaging::ReducedDecode{std::move(whole), w, h};
  }
  const imaging::DecodedImage& rgb = first->image;
  const std::uint32_t photo_w = first->width;
  const std::uint32_t photo_h = first->height;
  const bool reduced = rgb.width != photo_w || rgb.height != photo_h;
  // The whole photo would not have been retried (else it is decoded whole).
  const ScaleRetry detect_retry = reduced ? ScaleRetry::Off : retry;
  t.decode = total.elapsed();
  t.detected_at = {rgb.width, rgb.height};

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
    faces = TRY(detector::detect_faces(engine, shared, &t.detect_model, detect_retry));
  } else {
    own = TRY(tvl_detector::detect_faces(engine, rgb, &t.detect_model, detect_retry));
    faces = own->faces;
    const imaging::DecodedImage& work = own->work_image;
    if (work.width != rgb.width || work.height != rgb.height) shared.use_smaller_source(work);
  }
  t.detect = detect_clock.elapsed();

  const Stopwatch ocr_clock;
  std::vector<JerseyRead> reads;
  if (jersey_step) {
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
    logging::info(kTarget, "local-detect: {}x{} 0 faces — decode={}ms detect={}ms total={}ms ocr-reads={}", photo_w,
                  photo_h, whole_ms(t.decode), whole_ms(t.detect), total.ms(), reads.size());
    return analysis;
  }

  // The faces are aligned on a decode fine enough for the smallest of them,
  // of the part of the photo that holds them.
  std::optional<imaging::RegionDecode> finer;
  if (reduced) {
    const std::uint32_t wanted = detail_long_edge(faces, photo_w, photo_h);
    if (wanted > std::max(rgb.width, rgb.height)) {
      const Stopwatch clock;
      finer = TRY(
          imaging::open_oriented_region(*path, wanted, imaging::JpegScales::Fast, faces_region(faces, photo_w, photo_h))
              .context("decoding image"));
      finer->image = as_rgb8(std::move(finer->image));
      t.decode += clock.elapsed();
    }
  }
  const imaging::DecodedImage& detail = finer ? finer->image : rgb;
  t.aligned_at = finer ? std::pair{finer->scaled_width, finer->scaled_height} : std::pair{rgb.width, rgb.height};

  const float depth = own ? kOwnDepth : kScrfdDepth;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const DetectedFace& face = faces[i];
    DetectedFace on_detail = face;
    if (finer) {
      on_detail.landmarks = rescaled(face.landmarks, rgb.width, rgb.height, finer->scaled_width, finer->scaled_height);
      for (Point& p : on_detail.landmarks) {
        p.x -= static_cast<float>(finer->left);
        p.y -= static_cast<float>(finer->top);
      }
    }
    const Stopwatch align_clock;
    auto crops = align(detail, on_detail, own ? &*own : nullptr, i);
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
    // Landmarks and sizes are the whole photo's, whatever scale was read.
    const Landmarks landmarks =
        reduced ? rescaled(face.landmarks, rgb.width, rgb.height, photo_w, photo_h) : face.landmarks;
    LocalFace out{quality,      std::move(embedding).value(),
                  std::nullopt, face.x,
                  face.y,       face.w,
                  face.h,       face.score,
                  landmarks,    photo_w,
                  photo_h};
    out.jersey_number = jersey_below(out, reads, depth);
    analysis.faces.push_back(std::move(out));
  }
  analysis.face_count = analysis.faces.size();
  logging::debug(kTarget, "local-detect: {}x{} detected at {}x{}, faces aligned at {}x{}", photo_w, photo_h, rgb.width,
                 rgb.height, detail.width, detail.height);
  logging::info(kTarget,
                "local-detect: {}x{} {} faces — decode={}ms detect={}ms ocr={}ms align={}ms embed={}ms total={}ms "
                "ocr-reads={} focus=[{}]",
                photo_w, photo_h, analysis.face_count, whole_ms(t.decode), whole_ms(t.detect), whole_ms(t.ocr),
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
