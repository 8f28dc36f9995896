// The edit mode's render commands over the shared PreviewBase: the cache
// keys of a request, the cropped base, and the registration of adjust_warm,
// adjust_histogram, adjust_auto, adjust_sample_wb, adjust_preview,
// adjust_before and crop_auto_straighten. Jobs run on the blocking pool and
// hold the PreviewBase lock only for lookups, copies and replacements.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/dispatch.h"
#include "features/edits/adjust_base.h"
#include "processing/adjust/records.h"

namespace tvl::features::edits {

inline constexpr std::string_view kAdjustTarget = "tarnsvale_local_lib::commands::adjust";
inline constexpr std::string_view kPreviewDir = "adjust-previews";
inline constexpr int kPreviewQuality = 82;

// "none", or the five crop values with six decimals (four for the angle).
std::string crop_key(const std::optional<processing::adjust::CropRecord>& crop);
// The twelve sliders with three decimals, each followed by a comma, then the
// curve's stored text.
std::string adjust_key(const processing::adjust::AdjustRecord& adjust);

struct CroppedBase {
  imaging::DecodedImage image;
  double decode_ms = 0;
  double crop_ms = 0;
};
// A copy of the photo's base with the crop applied, served from the slots
// when the same path and crop key were cut last. Takes the lock itself.
Result<CroppedBase> cropped_base(commands::adjust::PreviewBase& state, const std::string& path,
                                 const std::optional<processing::adjust::CropRecord>& crop, const std::string& key);

// The preview files of a folder, newest first beyond the four kept are
// deleted; failures are ignored.
void prune_previews(const std::filesystem::path& folder);

void register_render_commands(CommandTable& table);

}  // namespace tvl::features::edits
