// The sensitivity and review-status commands of the focus family.
#pragma once

#include <vector>

#include "base/dispatch.h"

namespace tvl::features::blur {

std::vector<CommandEntry> status_commands();

}  // namespace tvl::features::blur
