// Turns an OrtStatus into an Error that names the runtime call, and releases
// the status. Include only from the files that call the runtime.
#pragma once

#include <onnxruntime_c_api.h>

#include <string_view>

#include "base/error.h"

namespace tvl::face::ort {

// Ok for a null status; otherwise "{call}: {runtime message}".
Status check(const OrtApi& api, OrtStatus* status, std::string_view call);

}  // namespace tvl::face::ort
