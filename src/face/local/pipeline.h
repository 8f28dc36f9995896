// One photo turned into a LocalAnalysis: decoded (from the path with its
// orientation applied, at the DCT scale the detector needs and again finer
// for small faces; else from the bytes as stored), converted to RGB, faces
// found by the engine's detector, each aligned, measured for sharpness and
// embedded (512 values of unit length), the jersey numbers of the photo read
// and tied to the faces above them. Faces that fail alignment or embedding
// are logged and left out. Runs on the caller's thread (a blocking worker);
// locks one session at a time, for one run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "face/local/detected_face.h"
#include "face/local/jersey_detector.h"
#include "face/local/local_engine.h"
#include "face/local/scale_retry.h"
#include "face/ort/tensor.h"

namespace tvl::face::local::pipeline {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::pipeline";
inline constexpr std::size_t kEmbeddingSize = 512;

struct LocalFace {
  std::optional<double> quality;  // sharpness of the face crop
  std::vector<float> embedding;   // 512 values of unit length
  std::optional<std::string> jersey_number;
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  double score = 0.0;
  // The detector's five landmarks in photo pixels and the photo's size:
  // what the match decision reads the face's size and pose from.
  Landmarks landmarks{};
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
};

struct LocalJerseyRead {
  std::string text;
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  float confidence = 0.0f;
};

struct LocalAnalysis {
  std::vector<LocalFace> faces;
  std::vector<LocalJerseyRead> jersey_reads;  // confidence, highest first
  std::size_t face_count = 0;
};

// Where the time of one analysis went; the model runs are also given on
// their own, so that the cost around them shows.
struct StageTimes {
  std::chrono::steady_clock::duration decode{};
  std::chrono::steady_clock::duration detect{};
  std::chrono::steady_clock::duration detect_model{};
  std::chrono::steady_clock::duration ocr{};
  std::chrono::steady_clock::duration ocr_model{};
  std::chrono::steady_clock::duration align{};
  std::chrono::steady_clock::duration embed{};
  std::chrono::steady_clock::duration embed_model{};
  // The sizes the photo was decoded at for the detector and for aligning
  // its faces (the photo's own size where it was decoded whole).
  std::pair<std::uint32_t, std::uint32_t> detected_at{};
  std::pair<std::uint32_t, std::uint32_t> aligned_at{};
};

// With `path` the image is decoded from it and `bytes` are not used.
// `retry` says which pictures the detector tries again at other scales when
// it finds no face (headshots: always).
Result<LocalAnalysis> analyze_image(loader::LocalEngine& engine, std::span<const std::uint8_t> bytes, bool skip_jersey,
                                    const std::optional<std::filesystem::path>& path, StageTimes* times = nullptr,
                                    ScaleRetry retry = ScaleRetry::SmallPhotos);

// "reading {path}" when the file cannot be read; else analyze_image with
// the path.
Result<LocalAnalysis> analyze_file(loader::LocalEngine& engine, const std::filesystem::path& path, bool skip_jersey,
                                   StageTimes* times = nullptr, ScaleRetry retry = ScaleRetry::SmallPhotos);

// Variance of the 4-neighbour Laplacian of the luma over the inner pixels
// of a 112 x 112 RGB crop (at least 37 632 bytes); 0 or more.
float face_sharpness(std::span<const std::uint8_t> crop);

// The recogniser's input: [1, 3, 112, 112], (byte - 127.5) / 127.5 per
// plane R, G, B. Fails on a crop that is not 37 632 bytes.
Result<ort::Tensor> recognizer_tensor(std::span<const std::uint8_t> crop);

// Divides by the Euclidean length (single precision), or by 1e-12 when the
// length is not above it.
void normalize(std::vector<float>& values);

// The first reading centred in the region below the face: from 0.75 face
// widths left of it to 1.75 right of its left edge, from its bottom edge to
// `depth` face heights below its top (bounds inclusive).
std::optional<std::string> jersey_below(const LocalFace& face, std::span<const jersey_detector::JerseyRead> reads,
                                        float depth);

inline constexpr float kScrfdDepth = 6.0f;
inline constexpr float kOwnDepth = 6.3f;

}  // namespace tvl::face::local::pipeline
