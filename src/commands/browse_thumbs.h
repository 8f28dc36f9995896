// Commands of the browse cache: browse_thumbnail, browse_preview (and the
// two preview commands that always answer null), browse_thumb_store and the
// cache statistics, reclaim and clear commands.
#pragma once

#include <string>
#include <string_view>

#include "base/dispatch.h"

namespace tvl::commands::browse_thumbs {

// Formats the web view draws itself: avif, gif, bmp, ico, svg.
bool webview_can_draw(std::string_view lower_ext);
// RAW, TIFF, HEIC/HEIF, PSD/PSB and the view formats the web view cannot draw.
bool needs_preview(const std::string& path);

void register_browse_thumbs_commands(CommandTable& table);

}  // namespace tvl::commands::browse_thumbs
