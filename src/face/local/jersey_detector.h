// Jersey numbers read off an RGB image with the engine's two jersey models:
// a one-class detector finds number regions in a 640 x 640 grey letterbox,
// and a scene-text reader spells each region's digits from a 128 x 32 crop,
// decoded greedily. Two fixed parameter sets steer the scan (whole photos,
// headshots); every caller removes duplicates and orders by confidence.
// read_photo_jerseys() is the jersey step of the face analysis: when the
// scan reads nothing and an OCR sidecar program is known, it asks that
// program about the photo file. Any thread; each inference holds one session
// lock, never both.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "face/local/local_engine.h"
#include "face/local/shared_resize.h"
#include "face/ort/tensor.h"
#include "imaging/decoded_image.h"

namespace tvl::face::local::jersey_detector {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::jersey_detector";

struct JerseyScanParams {
  float min_det_score;
  float edge_margin;  // source pixels; 0 keeps boxes at the edges
  float min_read_confidence;
  bool centre_band_only;
};

inline constexpr JerseyScanParams PHOTO_JERSEY_PARAMS{0.3f, 18.0f, 0.85f, false};
inline constexpr JerseyScanParams HEADSHOT_JERSEY_PARAMS{0.2f, 0.0f, 0.7f, true};

// One reading: the box is the detector's (without the crop padding), as
// fractions of the image, origin top-left.
struct JerseyRead {
  std::string text;
  float confidence = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
};

// A number region in image pixels with the detector's score.
struct JerseyBox {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  float score = 0.0f;
};

// The detector's letterbox: scale 640 / max(W, H) in single precision, the
// truncated sides and the centring pads. `empty` when a side scales to 0.
struct Letterbox {
  float scale = 1.0f;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  std::uint32_t pad_x = 0;
  std::uint32_t pad_y = 0;
  bool empty() const { return new_width == 0 || new_height == 0; }
};
Letterbox letterbox_for(std::uint32_t width, std::uint32_t height);

// Steps of the scan that need no model, for the tests. boxes(): the output
// check, candidates, suppression and the mapping back with the size and
// edge rules, in kept order.
Result<std::vector<JerseyBox>> boxes(const ort::OutputTensor& output, const Letterbox& box, std::uint32_t width,
                                     std::uint32_t height, const JerseyScanParams& params);
// The crop of a box: [left, right) x [top, bottom) in pixels; nothing when a
// side is below 8 pixels.
struct CropRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};
std::optional<CropRect> crop_of(const JerseyBox& box, std::uint32_t width, std::uint32_t height);
// Greedy decoding of the reader's output [1, L, V]: the digits and the mean
// of their probabilities (0 without digits).
struct Spelling {
  std::string text;
  float confidence = 0.0f;
};
Result<Spelling> greedy_decode(const ort::OutputTensor& output);

// The scan of an 8-bit RGB image: readings in the detector's order. Fails
// only when the detector fails; a reader failure loses its box. Both jersey
// sessions must be loaded. When `model_time` is given, the time of the
// model runs is added to it. The letterbox's resize (bilinear) is asked of
// `photo`, which may hold it already or make it from a smaller copy; sizes,
// boxes, margins and crops always follow the photo itself.
Result<std::vector<JerseyRead>> read_jersey_numbers(loader::LocalEngine& engine, SharedResize& photo,
                                                    const JerseyScanParams& params,
                                                    std::chrono::steady_clock::duration* model_time = nullptr);
Result<std::vector<JerseyRead>> read_jersey_numbers(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                                    const JerseyScanParams& params,
                                                    std::chrono::steady_clock::duration* model_time = nullptr);

// By confidence, highest first (stable), without a reading whose text an
// earlier kept one has with a centre less than 0.1 away on both axes.
std::vector<JerseyRead> dedupe_jersey_reads(std::vector<JerseyRead> reads);

// What the OCR sidecar answers, with its origin at the bottom-left.
struct VisionTextObservation {
  std::string text;
  float confidence = 0.0f;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};
struct VisionPersonRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};
struct VisionResult {
  std::vector<VisionTextObservation> observations;
  std::vector<VisionPersonRect> persons;
};

// A hung sidecar is killed after this long.
inline constexpr std::chrono::milliseconds kVisionOcrTimeLimit{30'000};

// Parses the sidecar's standard output: all keys required, unknown keys
// ignored, a record also as an array of its values in order.
Result<VisionResult> parse_vision_result(std::string_view json);
// Runs the sidecar on `photo` with an argument vector, in a fresh private
// working folder, and parses its answer. Fails when it is missing, cannot
// start, runs past `time_limit` (killed), exits non-zero or answers
// something else.
Result<VisionResult> call_vision_ocr(const std::filesystem::path& sidecar, const std::filesystem::path& photo,
                                     std::chrono::milliseconds time_limit);
// The digit-only observations (one to three digits) as readings, with a
// top-left origin; when the answer has persons, only those centred on one.
std::vector<JerseyRead> vision_reads(const VisionResult& result);

// The jersey step of the analysis. `photo` is the file when the image came
// from one. Fails only with the scan's error. `model_time` as for the scan
// (the sidecar's time is not a model run).
Result<std::vector<JerseyRead>> read_photo_jerseys(loader::LocalEngine& engine, SharedResize& image,
                                                   const std::optional<std::filesystem::path>& photo,
                                                   std::chrono::milliseconds sidecar_limit = kVisionOcrTimeLimit,
                                                   std::chrono::steady_clock::duration* model_time = nullptr);
Result<std::vector<JerseyRead>> read_photo_jerseys(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                                   const std::optional<std::filesystem::path>& photo,
                                                   std::chrono::milliseconds sidecar_limit = kVisionOcrTimeLimit,
                                                   std::chrono::steady_clock::duration* model_time = nullptr);

}  // namespace tvl::face::local::jersey_detector
