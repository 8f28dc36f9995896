// Our separable resampler: Lanczos3 (support 3) or bilinear (triangle,
// support 1) in single-precision arithmetic, for 8-bit interleaved images.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "imaging/decoded_image.h"

namespace tvl::imaging {

enum class ResizeFilter { Bilinear, Lanczos3 };

// Which code runs the per-pixel loops: the best the CPU offers (AVX-512 or
// AVX2 where present), AVX2 at most, or the x86-64 baseline everywhere. All
// give the same bytes; the choice lets tests and benchmarks run each path on
// a CPU that has the best one. Process-wide; set it before resampling
// starts.
enum class ResizeKernels { Best, Avx2, Baseline };
void use_resize_kernels(ResizeKernels kernels);

// Resamples an 8-bit image (any channel count) to exactly width × height
// (each at least 1). With `workers` above 1, bands of output rows run on
// the blocking pool and the calling thread, with the same bytes as one
// thread gives; for a single render the user waits on, not for work that
// already keeps every core busy.
DecodedImage resample_u8(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter,
                         std::size_t workers = 1);

// As resample_u8 on one thread, but with the output's spacing in input
// pixels given rather than taken from the sizes: the colour planes of a
// 4:2:0 picture keep the spacing of its luma, whatever rounding their own
// sizes took.
DecodedImage resample_u8_spaced(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                                ResizeFilter filter, float x_spacing, float y_spacing);

// An 8-bit RGB image scaled so its longer side fits `limit`: factor
// min(limit / width, limit / height) in single precision, sides truncated
// and at least 1. An image that already fits comes back as a copy.
DecodedImage resize_rgb_to_fit(const DecodedImage& rgb, std::uint32_t limit, ResizeFilter filter,
                               std::size_t workers = 1);
// The size resize_rgb_to_fit gives a width x height picture.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

// An 8-bit luma image resized with the bilinear kernel; a zero target side
// is raised to 1; the source size returns a copy.
DecodedImage resize_gray(const DecodedImage& gray, std::uint32_t width, std::uint32_t height);

}  // namespace tvl::imaging
