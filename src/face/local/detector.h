// The face detector entry point and the SCRFD detector: the photo is fitted
// into the 640 x 640 input (top-left, black fill), the outputs are recognised
// by their shapes whatever their names and order, each stride bucket's
// anchors are decoded, thinned out greedily and mapped back to the photo;
// a photo without a face gets the scale retry (scale_retry.h).
// When the engine carries the own detector instead, detect_faces() hands the
// image to it and keeps only its faces. Any thread; each run holds one
// detector session of the engine's lease.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "face/local/detected_face.h"
#include "face/local/local_engine.h"
#include "face/local/scale_retry.h"
#include "face/local/shared_resize.h"
#include "face/ort/tensor.h"
#include "imaging/decoded_image.h"

namespace tvl::face::local::detector {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::detector";
inline constexpr std::uint32_t kInputSide = 640;
inline constexpr float kScoreThreshold = 0.4f;
inline constexpr float kOverlapThreshold = 0.4f;
inline constexpr std::size_t kMaxFaces = 20;

// The photo fitted into the input: `scale` = min(640 / w, 640 / h) in single
// precision and the truncated sides; the resized photo sits at the top-left
// of a black 640 x 640 canvas. `empty` when a side scales to 0 pixels.
struct Letterbox {
  std::vector<std::uint8_t> canvas;  // 640 * 640 * 3
  float scale = 1.0f;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
  bool empty() const { return new_width == 0 || new_height == 0; }
};

// The photo is 8-bit RGB. No canvas is made when a side scales to 0. The
// resize (bilinear) is taken from `photo` when it already holds that size.
Letterbox letterbox(SharedResize& photo);
Letterbox letterbox(const imaging::DecodedImage& rgb);

// The planar 1 x 3 x 640 x 640 tensor, (v - 127.5) / 128.
ort::Tensor pack(std::span<const std::uint8_t> canvas);

// One run on `tensor` with every output in the session's order.
Result<std::vector<ort::OutputTensor>> run_scrfd(loader::DetectorLease& lease, const ort::Tensor& tensor);

// Decodes the outputs of one run for a photo of `width` x `height` fitted
// at `scale`: faces by descending score, at most 20.
Result<std::vector<DetectedFace>> decode(std::span<const ort::OutputTensor> outputs, float scale, std::uint32_t width,
                                         std::uint32_t height);

// Faces of an 8-bit RGB photo, best first, at most 20, with the engine's
// detector, and the scale retry of `retry` when the first pass finds none.
// A photo whose short side scales to 0 pixels has none. When `model_time`
// is given, the time of the model runs (waiting for a session included) is
// added to it.
Result<std::vector<DetectedFace>> detect_faces(loader::LocalEngine& engine, SharedResize& photo,
                                               std::chrono::steady_clock::duration* model_time = nullptr,
                                               ScaleRetry retry = ScaleRetry::SmallPhotos);
Result<std::vector<DetectedFace>> detect_faces(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                               std::chrono::steady_clock::duration* model_time = nullptr,
                                               ScaleRetry retry = ScaleRetry::SmallPhotos);

}  // namespace tvl::face::local::detector
