// Commands of the browse cache: browse_thumbnail, browse_preview (and the
// two preview commands that always answer null), browse_thumb_store and the
// cache statistics, reclaim and clear commands.
#pragma once

#include <string>
#include <string_view>

#include "base/dispatch.h"
#include "processing/thumbnails/previews.h"

namespace tvl::commands::browse_thumbs {

using processing::thumbnails::needs_preview;
using processing::thumbnails::webview_can_draw;

void register_browse_thumbs_commands(CommandTable& table);

}  // namespace tvl::commands::browse_thumbs
