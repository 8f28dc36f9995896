// The loader's failures, as Error values whose message is the text the
// start-up log shows after "local face engine unavailable — VPS path only: ".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::face::local::loader {

// "model files not found — {hint}"
Error model_files_not_found(std::string_view hint);
// "onnx runtime init failed: {runtime text}"
Error runtime_init_failed(std::string_view runtime_text);
// "model refused — {file} in {folder}: {why}", for a model whose check
// run at load failed.
Error model_refused(std::string_view file, std::string_view folder, std::string_view why);
// "session creation failed for {file}: {runtime text}", the model's file name.
Error session_creation_failed(std::string_view file, std::string_view runtime_text);

}  // namespace tvl::face::local::loader
