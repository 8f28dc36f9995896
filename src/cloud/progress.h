// The progress report of every long cloud transfer, its one emitter, and
// the HTTP client of one transfer run (long time-out, no credentials, for
// pre-signed and public addresses only). Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "cloud/http.h"

namespace tvl::cloud::transfer {

inline constexpr std::string_view kTransferTarget = "tarnsvale_local_lib::cloud::transfer";

struct TransferProgress {
  std::string kind;  // "download", "upload" or "delete"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  std::string filename;
  std::optional<std::string> run_id;
  std::optional<std::string> note;
};

// Names the interface accepts: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// Sends the report under `event`; fails only for a refused name.
Status emit_progress(AppHandle& app, EventName event, TransferProgress progress);

// 600-second whole-request and 10-second connect time-outs; follows
// redirects (http and https only). Fails with "building transfer HTTP client".
Result<http::Client> build_transfer_client();

}  // namespace tvl::cloud::transfer
