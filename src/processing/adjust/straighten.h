// Measuring by how many degrees a photo's content is tilted, from the
// direction of its strong near-horizontal and near-vertical edges. Works on
// a copy of at most 1200 px; no state, any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "imaging/decoded_image.h"
#include "imaging/exif_probe.h"

namespace tvl::processing::adjust {

// The tilt of pixels as stored: positive when their lines are turned
// clockwise, within -15..15, never below 0.15 in size; nothing when no
// clear tilt stands out.
std::optional<float> measure_tilt(const imaging::DecodedImage& image);

// The tilt as the photo is shown. A quarter or half turn leaves the angle
// as measured on the stored pixels; a mirroring orientation (2, 4, 5, 7)
// flips its sign. Fails with "opening {path}" or "decoding {path}" over the
// cause.
Result<std::optional<float>> detect_tilt(const std::filesystem::path& path);

// The angle seen upright for one measured on pixels stored with `orientation`.
float upright_tilt(float stored, imaging::Orientation orientation);

}  // namespace tvl::processing::adjust
