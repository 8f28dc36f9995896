// The JPEG previews inside TIFF-structured RAW files (CR2, NEF, ARW, DNG,
// ORF, PEF, RW2 and the like, either byte order), found without ExifTool:
// IFD0 and its chain, SubIFDs and the Exif IFD are walked with every offset
// and count checked against the file and a cap on the IFDs visited, so a
// hostile file ends the walk instead of the process. Containers of other
// structure (CR3, RAF, X3F, ...) answer NotTiff and are left to ExifTool.
// Pure over its ByteSource; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/exif_probe.h"
#include "imaging/exif_reader.h"
#include "imaging/pixel_buffer.h"

namespace tvl::imaging {

// One JPEG the file holds whole, in bytes [offset, offset + length), with
// the frame size its SOF segment gives. Only pictures the JPEG decoder can
// show count: lossless sensor data, which also starts FF D8, does not.
struct EmbeddedJpeg {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TiffPreviews {
  std::vector<EmbeddedJpeg> jpegs;         // in the order the walk met them, each once
  std::optional<Orientation> orientation;  // IFD0's Orientation, as stored
};

enum class TiffPreviewFailure {
  NotTiff,  // no TIFF header: another container
  Damaged,  // the header is there but IFD0 cannot be read
};

// Previews under 1025 bytes are left out, as thumbnails of no use.
Result<TiffPreviews, TiffPreviewFailure> find_tiff_previews(ByteSource& source, std::uint64_t size);

// The smallest preview whose longer side reaches `min_long_edge` (the
// cheapest to decode at that size), else the largest; nothing when empty.
std::optional<EmbeddedJpeg> pick_preview(std::span<const EmbeddedJpeg> jpegs, std::uint32_t min_long_edge);

// The chosen preview of a file, read into memory, with IFD0's orientation
// (1 when it has none or a code outside 1..8).
struct RawPreview {
  // Left unzeroed before the read: a 24 MP preview is megabytes.
  PixelBuffer<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Orientation orientation = 1;
};
// Fails with "open {}: {}", "{} is not a TIFF-based file", "{}: damaged
// TIFF structure", "no JPEG preview in {}" or "read {}: the preview runs
// past the end of the file" (a file cut while it was read).
Result<RawPreview> read_raw_preview(const std::filesystem::path& path, std::uint32_t min_long_edge);

}  // namespace tvl::imaging
