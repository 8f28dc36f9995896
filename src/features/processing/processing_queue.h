// Read-only views of a job's face matching for the review screens: the
// review queue, the detections per match source, the photo match summary
// and the detections of one photo. Each holds the write lock from its first
// query to its last, so one answer sees one state of the database.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_queue_commands(CommandTable& table);

}  // namespace tvl::commands::processing
