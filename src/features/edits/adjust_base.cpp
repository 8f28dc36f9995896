/*
 * Loads photos as upright preview bases of limited size and maintains the slots in which they are
 * kept. load_base works without the slots, so the slow decode need not hold the lock;
 * remember_base then stores the result and lookup_base finds it again. The order of the vector is
 * the order of use and decides which base is dropped.
 */
#include "features/edits/adjust_base.h"

#include <fmt/format.h>

#include <algorithm>

#include "exif/embedded_preview.h"
#include "exif/exiftool.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"

namespace tvl::commands::adjust {

void PreviewBase::forget_paths(const std::vector<std::string>& paths) {
  auto named = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) != paths.end(); };
  // All slots are cleared under one lock, so no other job sees a path gone from one slot and still
  // present in another.
  slots_.with_locked([&](BaseSlots& slots) {
    std::erase_if(slots.bases, [&](const BaseEntry& e) { return named(e.path); });
    if (slots.cropped && named(slots.cropped->path)) slots.cropped.reset();
    if (slots.last_preview && named(slots.last_preview->path)) slots.last_preview.reset();
    if (slots.last_before && named(slots.last_before->path)) slots.last_before.reset();
    if (slots.contrast_layer && named(slots.contrast_layer->path)) slots.contrast_layer.reset();
  });
}

// A lookup counts as a use: with A, B, C kept, finding C gives C, A, B, and B is the one dropped
// when a fourth photo arrives.
const imaging::DecodedImage* lookup_base(BaseSlots& slots, const std::string& path) {
  auto it = std::find_if(slots.bases.begin(), slots.bases.end(), [&](const BaseEntry& e) { return e.path == path; });
  if (it == slots.bases.end()) return nullptr;
  // Move it to the front; the others keep their order.
  std::rotate(slots.bases.begin(), it, it + 1);
  return &slots.bases.front().image;
}

void remember_base(BaseSlots& slots, std::string path, imaging::DecodedImage image) {
  // Removing the old entry first keeps one entry per path; a stale duplicate would take the place
  // of another photo.
  std::erase_if(slots.bases, [&](const BaseEntry& e) { return e.path == path; });
  slots.bases.insert(slots.bases.begin(), BaseEntry{std::move(path), std::move(image)});
  if (slots.bases.size() > kKeptBases) slots.bases.resize(kKeptBases);
}

Result<imaging::DecodedImage> load_base(const std::string& path) {
  // The same opening as an export's, so a RAW file shows its embedded
  // preview here as it does when delivered.
  auto tool = exif::exiftool::resolve_exiftool_path();
  auto opened =
      exif::open_for_render(path, tool.ok() ? std::optional<std::string>(*tool) : std::nullopt, kBaseLongSide);
  if (!opened) {
    std::string reason = opened.error().message();
    // Avoids naming the path twice: "decoding P: bad data" ends up as "decode P: bad data".
    if (const std::string prefix = "decoding " + path + ": "; reason.rfind(prefix, 0) == 0)
      reason.erase(0, prefix.size());
    return Error(fmt::format("decode {}: {}", path, reason));
  }
  exif::RenderSource source = std::move(opened).value();
  // A source already marked upright must not have its orientation applied again, or it would be
  // turned twice.
  imaging::DecodedImage upright =
      source.upright ? std::move(source.image.image)
                     : imaging::apply_orientation(std::move(source.image.image), source.image.orientation);
  // An image of exactly 1600 px passes through in its decoded pixel format; only larger ones
  // become 8-bit RGB, so callers must accept both.
  if (std::max(upright.width, upright.height) <= kBaseLongSide) return upright;
  return imaging::resize_rgb_to_fit(imaging::to_rgb8(upright), kBaseLongSide, imaging::ResizeFilter::Bilinear);
}

}  // namespace tvl::commands::adjust
