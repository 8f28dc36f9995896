// Calibration of face matching on a job whose photos carry person names:
// the flags that leave a face or photo out of the figures or mark a jersey
// number the reader missed, and the report that counts true and false
// matches in bands of top similarity.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_calibration_commands(CommandTable& table);

}  // namespace tvl::commands::processing
