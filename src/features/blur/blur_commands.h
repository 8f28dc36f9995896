// The focus commands: the frame step of the focus check over a folder, the
// face focus scan with its cancel and its two pause hints, and the
// sensitivity and review-status commands on photo_focus. Every command reads
// its arguments through Call and runs on the runtime; the scoring runs on
// the blocking pool.
#pragma once

#include <string_view>

#include "base/dispatch.h"

namespace tvl::features::blur {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::blur";

void register_blur_commands(CommandTable& table);

}  // namespace tvl::features::blur
