/*
 * Fills the command table from three lists, the status, score-folder and face-scan commands, each
 * built by its own function.
 */
#include "features/blur/blur_commands.h"

#include "features/blur/face_scan.h"
#include "features/blur/score_folder.h"
#include "features/blur/status_commands.h"

namespace tvl::features::blur {

void register_blur_commands(CommandTable& table) {
  table.add_all(status_commands());
  table.add_all(score_folder_commands());
  table.add_all(face_scan_commands());
}

}  // namespace tvl::features::blur
