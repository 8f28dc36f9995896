// Reduced-scale JPEG decodes split into bands of MCU rows, each decoded by
// libjpeg on its own thread, for the thumbnails of RAW files' embedded
// previews: libjpeg decodes a file without restart markers on one thread.
// Internal to the JPEG codec.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <optional>

#include "imaging/codecs.h"

namespace tvl::imaging::codec {

// The picture as libjpeg gives it at the scale and colour space set on
// `cinfo` (a decompressor whose header was read from `data`, a memory source,
// and whose output dimensions are worked out), byte for byte. Nothing when
// the file is not a single-scan baseline Huffman JPEG (grey or YCbCr), when it
// is too small to be worth the split, or when its entropy data or its restart
// markers are damaged or cut: libjpeg then decodes it whole.
// `workers` caps the threads; `max_alloc` caps the memory beside the picture.
std::optional<DecodedImage> decode_jpeg_bands(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                              std::uint64_t max_alloc);

}  // namespace tvl::imaging::codec
