// The team kit colour commands: add, remove, the job's switch, the status,
// and reading a shirt colour from a point of a photo.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/dispatch.h"
#include "base/error.h"

namespace tvl::commands {

// The kit colour 0xRRGGBB around a point given as fractions of the upright
// photo's width and height (clamped to 0..1): the dominant non-skin colour
// of a square patch whose half side is max(8, shorter side / 40). Decodes
// under a pixel ceiling, so a small file that claims huge dimensions is
// refused before its pixels are allocated.
Result<std::uint32_t> sample_kit_color(const std::filesystem::path& path, double x_frac, double y_frac);

void register_team_color_commands(CommandTable& table);

}  // namespace tvl::commands
