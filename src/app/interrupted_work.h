// What an earlier process left half done when it ended (a kill, a power
// cut), put right at start before the first command runs: roster drafts of
// an import cut short are removed, detection runs left under way are marked
// failed with their photos back to what their rows show, card files of
// moves whose checked copies are in the ingest ledger are removed, and the XMP
// mirrors of acknowledged ratings and labels still owed are handed to the
// mirror's writer thread. Called once from the setup hook; failures are
// logged and never stop the start.
#pragma once

#include "base/app_handle.h"
#include "db/pool.h"

namespace tvl {

void recover_interrupted_work(AppHandle& app, db::DbPool& pool);

}  // namespace tvl
