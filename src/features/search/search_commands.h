// The commands of the photo index: index_one, index_folder,
// index_promote_root, search_index and the maintenance commands. Each
// command body hands its file-system, ExifTool and database work to the
// blocking pool; paths the commands touch on disk are checked paths.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::search {
void register_search_commands(CommandTable& table);
}  // namespace tvl::features::search
