// Baseline JPEG encoding into memory, with an ICC profile embedded as APP2
// "ICC_PROFILE" segments right after SOI. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::imaging {

// Profile bytes of one APP2 segment.
inline constexpr std::size_t kIccChunkBytes = 65519;

// Colour at half resolution (the usual 4:2:0) or at full resolution, as
// delivered renders are written.
enum class ChromaSampling { Halved, Full };

// Any layout is converted to 8-bit RGB first (alpha dropped). `quality` is
// clamped to 1..100. A profile needing more than 255 segments is left out.
// Fails with "encode jpeg: {reason}".
Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality,
                                              std::span<const std::uint8_t> icc_profile = {},
                                              ChromaSampling chroma = ChromaSampling::Halved);

// A JPEG whose decode is the decode of encode_jpeg's (4:2:0, no profile),
// encoded in parts of rows side by side on up to `workers` threads and
// joined by restart markers, one after every MCU row: for encodes made only
// to be decoded again. Same errors as encode_jpeg.
Result<std::vector<std::uint8_t>> encode_jpeg_rows_parallel(const DecodedImage& image, int quality,
                                                            std::size_t workers);

// Inserts the profile's APP2 segments right after SOI; bytes that are not a
// JPEG, an empty profile or one over 255 segments leave them unchanged.
void insert_icc_segments(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> icc_profile);

// The frame size of a JPEG from its SOF segment, read from the first bytes
// of the file; nothing when none is found there.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(std::span<const std::uint8_t> head);

// The same with the SOF marker's second byte (0xC0 baseline, 0xC2
// progressive, 0xC3 lossless, ...), for callers that must tell a picture
// the decoder can show from lossless sensor data.
struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t sof = 0;
};
std::optional<JpegFrame> jpeg_frame(std::span<const std::uint8_t> head);

}  // namespace tvl::imaging
