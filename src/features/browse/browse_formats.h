// What the back end reads of files for the interface: formats_supported
// (which extensions it decodes, reads metadata of only, or takes as camera
// RAW), processing_exiftool_version, photo_dimensions_batch and photo_af_points_batch.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::formats {

void register_formats_commands(CommandTable& table);

}  // namespace tvl::commands::formats
