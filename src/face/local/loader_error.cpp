/*
 * Puts the caller's details into the fixed texts of the loader's errors; the functions only build
 * and return the value, so logging it or marking a model role as refused is left to the code that
 * calls them.
 */
#include "face/local/loader_error.h"

#include <fmt/format.h>

namespace tvl::face::local::loader {

Error model_files_not_found(std::string_view hint) { return Error(fmt::format("model files not found — {}", hint)); }

Error runtime_init_failed(std::string_view runtime_text) {
  return Error(fmt::format("onnx runtime init failed: {}", runtime_text));
}

Error model_refused(std::string_view file, std::string_view folder, std::string_view why) {
  return Error(fmt::format("model refused — {} in {}: {}", file, folder, why));
}

Error session_creation_failed(std::string_view file, std::string_view runtime_text) {
  return Error(fmt::format("session creation failed for {}: {}", file, runtime_text));
}

}  // namespace tvl::face::local::loader
