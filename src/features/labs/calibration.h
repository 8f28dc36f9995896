// The blur calibration lab's command and its parts that tests reach: the
// per-photo scoring, the thumbnail size and the report folder of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/dispatch.h"
#include "features/labs/calibration_report.h"

namespace tvl::features::labs {

std::vector<CommandEntry> calibration_commands();

// Within 320 × 320, aspect kept, each side rounded and at least 1.
std::pair<std::uint32_t, std::uint32_t> thumb_size(std::uint32_t width, std::uint32_t height);

// A new folder `stamp` inside `base`, or `stamp`-2, -3, … when taken.
Result<std::filesystem::path> make_report_dir(const std::filesystem::path& base, const std::string& stamp);

Result<CalibrationRow> calibrate_file(const std::string& path, std::size_t index,
                                      const std::optional<std::string>& exiftool,
                                      const std::filesystem::path& thumbs_dir);

}  // namespace tvl::features::labs
