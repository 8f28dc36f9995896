// The face focus scan: blur_face_scan_folder finds the faces of every
// non-RAW photo of a folder (or of a given list), stores the sharpest usable
// face as the photo's face score and re-derives its flag; on the way it
// stores a missing frame score and writes a missing browse thumbnail from
// the same decode. One scan at a time ("A Focus check is already
// running."); blur_face_scan_cancel stops it between files; the preview
// hold and the ingest throttle pause all but one or three workers.
#pragma once

#include <vector>

#include "base/dispatch.h"

namespace tvl::features::blur {

std::vector<CommandEntry> face_scan_commands();

}  // namespace tvl::features::blur
