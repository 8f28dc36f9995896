// Commands of the drives and volumes: browse_mount_points,
// browse_list_mounts, browse_list_volumes, browse_home_dir, volumes_eject
// (removable mount points only) and fs_read_text_file.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::browse_volumes {

void register_browse_volumes_commands(CommandTable& table);

}  // namespace tvl::commands::browse_volumes
