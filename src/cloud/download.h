// The batch download engine: pre-signed addresses for a gallery's photos in
// batches of 100, each checked against the service's photo hosts, fetched
// with the transfer client and streamed into a temporary file of the
// destination folder, which takes the photo's own name when it is whole,
// never replacing a file (a taken name gets "-1", "-2", ... after its stem).
// Strictly sequential on the caller's thread; cannot be stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"

namespace tvl::cloud::transfer {

inline constexpr std::size_t kDownloadBatch = 100;

struct DownloadResult {
  std::uint64_t downloaded = 0;
  std::vector<std::string> failed;
  std::string dest_dir;
};

Result<DownloadResult> download_photos(AppHandle& app, const std::string& gallery_id,
                                       const std::vector<std::string>& photo_ids, const std::string& dest_dir);

// The last component of a service-given file name ("/", "\" and a drive
// prefix dropped); "photo.jpg" when nothing usable is left.
std::string download_name(const Json& element);

}  // namespace tvl::cloud::transfer
