// The detection and matching commands: the job run, single-photo matching,
// headshot indexing and the repair of missing references from thumbnails.
// Registered only in builds with the inference engine.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {

void register_processing_commands(CommandTable& table);

}  // namespace tvl::commands
