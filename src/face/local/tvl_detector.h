// The own face detector: photos longer than 2500 pixels are pre-shrunk with
// the half-pixel linear resampler, then fitted centred into the 960 x 960
// input on grey with the area resampler; output0 [1, 15, N] is decoded,
// suppressed greedily, the 20 largest faces kept and ordered by score, and
// mapped back both to the working image and to the photo. Any thread; each
// run holds one detector session of the engine's lease.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "face/local/detected_face.h"
#include "face/local/local_engine.h"
#include "face/local/rgb_image.h"
#include "face/local/scale_retry.h"
#include "face/ort/tensor.h"
#include "imaging/decoded_image.h"

namespace tvl::face::local::tvl_detector {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::tvl_detector";
inline constexpr std::uint32_t kPreShrinkLimit = 2500;
inline constexpr std::uint32_t kInputSide = 960;
inline constexpr std::uint8_t kFill = 114;
inline constexpr std::int64_t kRows = 15;
inline constexpr float kScoreThreshold = 0.5f;
inline constexpr float kOverlapThreshold = 0.4f;
inline constexpr float kUnionFloor = 1e-9f;
inline constexpr std::size_t kMaxFaces = 20;
inline constexpr std::string_view kOutputName = "output0";

struct TvlDetection {
  std::vector<DetectedFace> faces;        // at most 20, by descending score
  std::vector<Landmarks> work_landmarks;  // per face, in work_image pixels
  imaging::DecodedImage work_image;       // the pre-shrunk photo, or a copy (8-bit RGB)
};

// The working image and the letterbox of a photo.
struct Prepared {
  RgbImage work;
  std::vector<std::uint8_t> canvas;  // 960 * 960 * 3
  double scale = 1.0;                // 960 / max(w', h')
  std::uint32_t pad_x = 0;
  std::uint32_t pad_y = 0;
};

// Checks the buffer ("source buffer {} bytes is too small for {}×{} RGB"),
// pre-shrinks and letterboxes.
Result<Prepared> prepare(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height);

// The planar 1 x 3 x 960 x 960 tensor, v / 255.
ort::Tensor pack(std::span<const std::uint8_t> canvas);

// One run; only the output named output0 is read.
Result<ort::OutputTensor> run_session(loader::DetectorLease& lease, const ort::Tensor& tensor);

// A candidate in input pixels: corners, landmarks and score.
struct Candidate {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  Landmarks landmarks{};
  float score = 0.0f;
};

// The candidates of output0 with a score of at least 0.5, in order; fails
// on any shape but [1, 15, N] and on fewer values than the shape holds.
Result<std::vector<Candidate>> decode_output(const ort::OutputTensor& output);

// Greedy suppression in score order, then the 20 largest boxes by score.
std::vector<Candidate> select(std::vector<Candidate> candidates);

// The selected faces mapped back to the working image and the photo.
TvlDetection map_back(const std::vector<Candidate>& selected, const Prepared& prepared, std::uint32_t width,
                      std::uint32_t height);

// The whole detection of an 8-bit RGB photo, with the scale retry of
// `retry` when the first pass finds no face (on a grey canvas; the faces
// and their working-image landmarks are mapped back, and the working image
// stays the photo's own). When `model_time` is given, the time of the model
// runs (waiting for a session included) is added.
Result<TvlDetection> detect_faces(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                  std::chrono::steady_clock::duration* model_time = nullptr,
                                  ScaleRetry retry = ScaleRetry::SmallPhotos);

}  // namespace tvl::face::local::tvl_detector
