// The reference faces of a subject: listing them with their small
// thumbnails, counting them, deleting one, rebuilding the subject's main
// photo from one of them, the job photos the subject is linked to, and the
// backfill that gives every subject without a main photo one made from its
// newest reference.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_refs_commands(CommandTable& table);

}  // namespace tvl::commands::processing
