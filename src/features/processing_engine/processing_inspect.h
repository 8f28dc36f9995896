// Two read-only tools for judging face matching: one detected face scored
// against every stored reference, best subject first, and one subject's
// references analysed again from their source images and compared with the
// stored embedding. Registered only in builds with the inference engine.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_inspect_commands(CommandTable& table);

}  // namespace tvl::commands::processing
