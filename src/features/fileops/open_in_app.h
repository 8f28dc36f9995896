// Opening photos in the editor the user chose in the settings
// (external_raw_editor): the program must be an executable regular file,
// at most 100 photos go at once, each as one argument, without a shell.
// The editor keeps running when this program quits. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::features::fileops {

inline constexpr std::size_t kMaxOpenInApp = 100;

// `editor` as stored (trimmed here); none or blank: not set.
Status open_in_app(const std::optional<std::string>& editor, const std::vector<std::string>& paths);

}  // namespace tvl::features::fileops
