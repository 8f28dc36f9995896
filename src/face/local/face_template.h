// The aligned face crop: 112 x 112 RGB pixels in which the five landmarks
// (eye left, eye right, nose tip, mouth corner left, mouth corner right, as
// seen in the image) sit at the points of FACE_TEMPLATE_112. Constant data.
#pragma once

#include <array>
#include <cstddef>

namespace tvl::face::local {

struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

using Landmarks = std::array<Point, 5>;

inline constexpr std::size_t kCropSide = 112;
inline constexpr std::size_t kCropBytes = kCropSide * kCropSide * 3;  // 37 632

inline constexpr Landmarks FACE_TEMPLATE_112{{
    {38.2946f, 51.6963f},
    {73.5318f, 51.5014f},
    {56.0252f, 71.7366f},
    {41.5493f, 92.3655f},
    {70.7299f, 92.2041f},
}};

// The template's mean in double precision, as the double-precision fit uses.
inline constexpr double kTemplateMeanX = 56.02615966796875;
inline constexpr double kTemplateMeanY = 71.90078125;

}  // namespace tvl::face::local
