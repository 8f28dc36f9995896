// Eighth-scale JPEG decodes spread over cores, for thumbnails of large
// embedded previews. At 1/8 scale a decode is almost all Huffman decoding,
// which libjpeg does on one thread when the file has no restart markers.
// Internal to the JPEG codec.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <optional>

#include "imaging/codecs.h"

namespace tvl::imaging::codec {

// The picture at 1/8 of its size (sides rounded up, as libjpeg rounds
// them), each pixel the mean of its 8x8 block, from a decompressor whose
// header was read from `data` (a memory source). Nothing when the file is
// not a single-scan baseline Huffman JPEG of one or three components,
// when it is too small to be worth the split, or when its entropy data or
// its restart markers are damaged or cut:
// libjpeg then decodes it as before; so also when the entropy data and a
// record per block would take more than `max_alloc` bytes. `workers` caps
// the threads.
std::optional<DecodedImage> decode_jpeg_eighth(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                               std::uint64_t max_alloc);

}  // namespace tvl::imaging::codec
