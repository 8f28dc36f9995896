// Entry points of the individual decoders behind codecs.h. Each takes the
// whole encoded file in memory and treats it as hostile: every read is
// bounds-checked and the limits are checked before the pixels are allocated.
#pragma once

#include "imaging/codecs.h"

namespace tvl::imaging::codec {

Result<DecodedImage> decode_jpeg(ByteView data, const DecodeOptions& options);
// The numerator over 8 of the DCT scale decode_jpeg takes for a width x
// height picture asked for at least `min_long_edge` on its longer side.
unsigned jpeg_scale_numerator(unsigned width, unsigned height, std::uint32_t min_long_edge, JpegScales scales);
Result<DecodedImage> decode_png(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_gif(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_webp(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_tiff(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_bmp(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_ico(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_tga(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_pnm(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_hdr(ByteView data, const DecodeLimits& limits);
Result<DecodedImage> decode_exr(ByteView data, const DecodeLimits& limits);

// A BMP device-independent bitmap without its file header, as stored inside
// an ICO file: the height counts the colour rows and the AND-mask rows.
Result<DecodedImage> decode_ico_dib(ByteView data, const DecodeLimits& limits);

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace tvl::imaging::codec
