// The card-ingest commands: the copy run of one chunk (files_ingest), its
// cancel mark, the checks before a run (existing target names, volume ids,
// disk space, the ledger of frames already brought in) and the tidying of
// empty planned folders after it.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::ingest {

void register_ingest_commands(CommandTable& table);

}  // namespace tvl::features::ingest
