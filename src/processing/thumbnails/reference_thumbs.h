// Small face pictures of people: a reference thumbnail per reference
// embedding (ref_thumbs/{id}.jpg, made once from its headshot or from the
// face cut out of the job photo) and a subject thumbnail per subject
// (thumbnails/{id}.jpg, rewritten on every call and recorded in
// subjects.thumbnail_path). JPEG quality 82, at most 256 px, written
// atomically. Blocking; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/pool.h"
#include "db/ref_thumb_sources.h"
#include "imaging/decoded_image.h"

namespace tvl::processing::thumbnails {

inline constexpr std::uint32_t kFaceThumbLimit = 256;

// The folders under the roaming application data folder, created on first use.
Result<std::filesystem::path> ref_thumb_path(std::int64_t embedding_id);
Result<std::filesystem::path> subject_thumb_path(std::int64_t subject_id);

struct CropRect {
  std::uint32_t left = 0, top = 0, width = 1, height = 1;
  bool operator==(const CropRect&) const = default;
};
// The face box (fractions of a W × H image) grown by 30 % in each direction
// and kept inside the image.
CropRect face_crop_rect(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h);

// Scales to 256 px when larger, flattens onto white, encodes at quality 82
// and replaces `path` whole.
Status write_thumb_jpeg(const imaging::DecodedImage& image, const std::filesystem::path& path);

// The reference thumbnail's path, made when missing; nothing when it cannot
// be made (never an error).
std::optional<std::string> ensure_ref_thumb(const db::RefThumbSource& source);

// Nothing when the image is not a raster file; else the written path.
Result<std::optional<std::string>> write_subject_thumbnail(db::DbPool& pool, std::int64_t subject_id,
                                                           const std::filesystem::path& image);
Result<std::optional<std::string>> write_subject_thumbnail_from_box(db::DbPool& pool, std::int64_t subject_id,
                                                                    const std::filesystem::path& image, double x,
                                                                    double y, double w, double h);

// The start-up backfill: every missing reference thumbnail of every subject
// with embeddings; answers (made, failed).
std::pair<std::size_t, std::size_t> backfill_ref_thumbs(db::DbPool& pool);

}  // namespace tvl::processing::thumbnails
