// Commands of folder listing and search: browse_list_directory (child
// folders), browse_list_photos (media files, with "browse-scan-progress"
// for callers that pass a scanId) and search_photos.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::browse_listing {

void register_browse_listing_commands(CommandTable& table);

}  // namespace tvl::commands::browse_listing
