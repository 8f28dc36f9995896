// The people of a job photo set by hand: list a photo's subject links, and
// replace them whole with 'manual' links for one photo or for several.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_subjects_commands(CommandTable& table);

}  // namespace tvl::commands::processing
