// HEIC and HEIF decoding through libheif: the primary image as 8-bit RGB,
// with EXIF-only orientation applied when the decoder left the pixels at the
// stored size. A missing decoder carries the "heic-codec-missing" marker
// that the interface recognises; a damaged file says so instead. Each call owns its own libheif
// context, so calls may run on many threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::imaging::wic {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::imaging::wic";
inline constexpr std::string_view kMarker = "heic-codec-missing";

Result<DecodedImage> decode(const std::filesystem::path& path);

enum class CodecFailure { MissingDecoder, DecodeFailed };

// The error text for a failed stage ("open", "frame", "size", "convert",
// "decode").
std::string codec_error(std::string_view path_text, std::string_view stage, CodecFailure failure, std::uint32_t code,
                        std::string_view message);

}  // namespace tvl::imaging::wic
