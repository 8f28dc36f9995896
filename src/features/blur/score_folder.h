// blur_score_folder, the frame step of the focus check: every photo of a
// folder goes through the browse thumbnail path (an existing thumbnail is
// rescored, a missing one rendered and recorded) and its frame score and
// automatic flag are stored unless already current. No running or cancel
// flag: a started run finishes its list. Progress "blur-score-progress"
// every 10 files and at the end.
#pragma once

#include <vector>

#include "base/dispatch.h"

namespace tvl::features::blur {

std::vector<CommandEntry> score_folder_commands();

}  // namespace tvl::features::blur
