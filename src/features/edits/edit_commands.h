// The edit-record commands (adjust_* and crops_* reads, stores and clears)
// and the edit mode's render commands (the preview base, histogram,
// automatic values, white-balance pick, preview and before frames, and the
// tilt measurement). Record commands work inline on the pool's writer; the
// render commands run their work on the blocking pool.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::edits {
void register_edits_commands(CommandTable& table);
}  // namespace tvl::features::edits
