// RAW previews through ExifTool processes kept running (-stay_open), for the
// files whose preview the native reader cannot find: a RAW thumbnail costs
// one request instead of one Perl start per candidate tag, as the request
// asks for every candidate preview and the orientation at once. Up to four
// sessions run side by side; each serves one request at a time. A session
// that dies or stalls is dropped and the caller falls back to one process
// per file. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "imaging/orientation.h"

namespace tvl::processing::thumbnails {

// The allocation ceiling for decoding one embedded RAW preview, on the native
// route and the session route alike.
inline constexpr std::uint64_t kPreviewDecodeBytes = 512u << 20;

// The first candidate preview (JpgFromRaw, PreviewImage, OtherImage,
// ThumbnailImage) of more than 1024 bytes, decoded, with the orientation
// still to apply (the XMP sidecar's, else the file's, else 1). Fails with
// "no embedded preview in {path} …" or the session's error text.
// A JPEG preview is decoded at the smallest scale that keeps
// `min_long_edge` pixels (0: whole); `width` and `height` are its stored
// size. Errors of the session itself start with "exiftool session" or
// "exiftool spawn"; callers then take the one-process route.
struct SessionPreview {
  imaging::OrientedImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<SessionPreview> raw_preview_via_session(const std::string& exiftool, const std::filesystem::path& raw_file,
                                               std::uint32_t min_long_edge);
bool is_session_failure(const Error& error);

}  // namespace tvl::processing::thumbnails
