/*
 * Checks and sends progress events, and opens the HTTP client for transfer runs.
 */
#include "cloud/progress.h"

#include <chrono>

#include "contract/cloud/records.h"

namespace tvl::cloud::transfer {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Only ASCII passes: "upload:run_1" is accepted, "upload run" is refused for its space.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status emit_progress(AppHandle& app, EventName event, TransferProgress progress) {
  // Checked before the emit, so a refused name sends nothing.
  if (!valid_event_name(event.view())) return Error("invalid event name");
  app.emit(event, to_json(progress));
  return {};
}

Result<http::Client> build_transfer_client() {
  // Positional values: whole-request time-out, connect time-out, redirects; max_body stays 0,
  // leaving each request's own cap.
  auto client = http::Client::open({std::chrono::seconds(600), std::chrono::seconds(10), http::Redirects::Follow});
  if (!client) return Error("building transfer HTTP client");
  return client;
}

}  // namespace tvl::cloud::transfer
