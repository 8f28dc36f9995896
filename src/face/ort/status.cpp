/*
 * Builds an Error from a failed runtime call, copying the message into its own string before
 * ReleaseStatus frees the status it belongs to.
 */
#include "face/ort/status.h"

#include <string>

namespace tvl::face::ort {

Status check(const OrtApi& api, OrtStatus* status, std::string_view call) {
  if (status == nullptr) return {};
  const char* message = api.GetErrorMessage(status);
  std::string text = std::string(call) + ": " + (message != nullptr ? message : "unknown error");
  api.ReleaseStatus(status);
  return Error(std::move(text));
}

}  // namespace tvl::face::ort
