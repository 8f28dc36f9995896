// The user's decisions about detected faces: confirm the match, reject it,
// or give the face to another subject. Confirm also samples the kit colour
// below the face for the person's category; confirm and reassign write the
// photo's people into the file and refresh its catalog entry.
#pragma once

#include <cstdint>

#include "base/dispatch.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::commands::processing {

// Samples the kit colour below a confirmed face; failures only reach the log.
void confirm_color_sample(db::DbPool& pool, std::int64_t detection_id);
// Stamps the detection's photo and refreshes its catalog entry; failures
// only reach the log.
void embed_on_confirm(db::DbPool& pool, std::int64_t detection_id);

void register_processing_review_commands(CommandTable& table);

}  // namespace tvl::commands::processing
