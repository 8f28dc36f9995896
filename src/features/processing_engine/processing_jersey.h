// Jersey numbers read from headshots: the re-read of every subject of an
// organisation (or of all of them) from its headshot, one subject at a time
// with "reindex-ocr-progress", and the read of a list of files that stores
// nothing. Registered only in builds with the inference engine.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_jersey_commands(CommandTable& table);

}  // namespace tvl::commands::processing
