// The upload engine: sends local files into one gallery in batches of 100
// pre-signed addresses (one PUT each, a second attempt on failure),
// finalizes each batch (one retry), optionally skips files the gallery
// already holds, and honours the run's stop signal. One run is one call on
// one thread; at most one file is read or sent at a time, and nothing of the
// run still runs once the call has returned. Runs share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cloud/cancel.h"
#include "cloud/http.h"
#include "cloud/progress.h"

namespace tvl::cloud::transfer {

inline constexpr std::size_t kUploadBatch = 100;
inline constexpr std::string_view kCheckingNote = "Checking what's already in the gallery";

struct UploadOptions {
  std::chrono::milliseconds stop_grace{20000};
  std::chrono::milliseconds finalize_retry_delay{2000};
  bool skip_processing = true;
  bool check_existing = false;
};

struct UploadResult {
  std::vector<std::string> failed;
  std::optional<std::string> unsaved_error;
  std::uint64_t uploaded = 0;
  std::int64_t photos_added = 0;
  std::uint64_t already_there = 0;
  std::uint64_t unsaved = 0;
  bool stopped = false;
};

using ProgressSink = std::function<void(TransferProgress)>;

// `gallery_id` passed check_id; every path names an existing regular file.
Result<UploadResult> upload_photos(const http::Client& client, const std::string& gallery_id,
                                   const std::vector<std::string>& paths, const ProgressSink& sink,
                                   const CancelSignal& stop, const UploadOptions& options);

}  // namespace tvl::cloud::transfer
