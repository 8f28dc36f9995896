// The file-operation commands: rename check and batch rename, open in the
// chosen editor, folder move, rename, create, trash and follow, transfers
// with their cancel, the Trash of photos and sidecars, and the name
// conflict check of the copy and move dialogs.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::fileops {

void register_fileops_commands(CommandTable& table);

}  // namespace tvl::features::fileops
