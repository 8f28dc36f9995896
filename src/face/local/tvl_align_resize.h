// The resamplers the own face detector was trained with: a fixed-point
// bilinear resize (half-pixel or area-upscale sample placement) and an area
// resize that averages the source pixels each output pixel covers, with the
// arithmetic of OpenCV's resize for 8-bit images (except that whole-number
// shrink factors other than 2 take the general area path). Pure functions;
// any thread. Callers guarantee the preconditions: `src` holds
// width * height * 3 bytes and every size is at least 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "face/local/rgb_image.h"

namespace tvl::face::local::tvl_align {

enum class LinearMode { HalfPixel, AreaUpscale };

RgbImage resize_linear(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                       std::uint32_t out_width, std::uint32_t out_height, LinearMode mode);

RgbImage resize_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height);

// The same as resize_area, written into the rows of a larger image: output
// row y goes to the out_width * 3 bytes at dst[y * dst_stride]; no other
// byte of `dst` is touched (a letterbox resized in place). `dst` must hold
// the rows.
void resize_area_into(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                      std::uint32_t out_width, std::uint32_t out_height, std::span<std::uint8_t> dst,
                      std::size_t dst_stride);

// Which code runs the per-pixel loops: the best the CPU offers (AVX2 where
// it is present) or the x86-64 baseline everywhere. Both give the same
// bytes; the choice lets tests and benchmarks run the baseline on any CPU.
// Process-wide; set it before resampling starts.
enum class Kernels { Best, Baseline };
void use_kernels(Kernels kernels);

// The general area shrink, with the scale factors (source / output size) of
// the two axes.
RgbImage shrink_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, double scale_x, double scale_y);

}  // namespace tvl::face::local::tvl_align
