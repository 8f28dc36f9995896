#include "cloud/progress.h"

#include <chrono>

namespace tvl::cloud::transfer {

Json progress_json(const TransferProgress& p) {
  Json j = Json::object();
  j["kind"] = p.kind;
  j["done"] = p.done;
  j["total"] = p.total;
  j["failed"] = p.failed;
  j["filename"] = p.filename;
  if (p.run_id) j["run_id"] = *p.run_id;
  if (p.note) j["note"] = *p.note;
  return j;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status emit_progress(AppHandle& app, EventName event, TransferProgress progress) {
  if (!valid_event_name(event.view())) return Error("invalid event name");
  app.emit(event, progress_json(progress));
  return {};
}

Result<http::Client> build_transfer_client() {
  auto client = http::Client::open({std::chrono::seconds(600), std::chrono::seconds(10), http::Redirects::Follow});
  if (!client) return Error("building transfer HTTP client");
  return client;
}

}  // namespace tvl::cloud::transfer
