// The scale retry of both face detectors. A face that fills a headshot or a
// small photo comes out of the letterbox, which enlarges the picture to the
// detector's input, larger than the detector's largest anchors, and nothing
// is found. When the first pass finds no face, the picture is placed centred
// on a square canvas of 2x, then 3x its long side and detected again; the
// first pass that finds a face wins and its faces are mapped back to the
// picture. A face of the first pass is never touched. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "face/local/detected_face.h"
#include "imaging/decoded_image.h"

namespace tvl::face::local {

// Which pictures get the retry: photos whose short side is under 640 pixels,
// every picture (headshots), or none (a plain single pass).
enum class ScaleRetry { SmallPhotos, Always, Off };

inline constexpr std::array<std::uint32_t, 2> kRetryFactors{2, 3};
inline constexpr std::uint32_t kSmallPhotoSide = 640;

bool wants_scale_retry(const imaging::DecodedImage& rgb, ScaleRetry retry);

// The picture on its canvas: first shrunk to fit `input_side` when larger
// (so the canvas never grows beyond a few times the detector's input), then
// centred on a `factor` x long side square filled with `fill`.
struct RetryCanvas {
  imaging::DecodedImage image;  // 8-bit RGB
  std::uint32_t offset_x = 0;   // where the (shrunk) picture starts
  std::uint32_t offset_y = 0;
  double picture_per_canvas_x = 1.0;  // picture pixels per canvas pixel
  double picture_per_canvas_y = 1.0;
};
RetryCanvas retry_canvas(const imaging::DecodedImage& rgb, std::uint32_t factor, std::uint32_t input_side,
                         std::uint8_t fill);

// Faces found on `canvas` in the coordinates of the `width` x `height`
// picture: landmarks in its pixels, boxes as fractions clamped to 0..1.
std::vector<DetectedFace> faces_on_picture(std::vector<DetectedFace> faces, const RetryCanvas& canvas,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace tvl::face::local
