// Headshot download: each requested person's picture fetched without
// credentials into the cache folder "cloud-roster-import", named by the
// person id (a checked id, so never outside the folder), replacing an older
// one. Sequential on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"

namespace tvl::cloud::transfer {

struct HeadshotRequest {
  std::string person_id;
  std::string headshot_url;
};

struct HeadshotDownload {
  std::string person_id;
  std::optional<std::string> file_path;
  std::optional<std::string> error;
};

// The folder is `cache_root`/cloud-roster-import; the default root is the
// application cache folder.
Result<std::vector<HeadshotDownload>> download_headshots(AppHandle& app, const std::vector<HeadshotRequest>& people);
Result<std::vector<HeadshotDownload>> download_headshots_into(AppHandle& app, const std::filesystem::path& cache_root,
                                                              const std::vector<HeadshotRequest>& people);

// The address to fetch for a trimmed headshot value.
std::string headshot_address(const std::string& trimmed, const std::string& photo_base);
// The saved file's extension for an address ("jpg" unless 1 to 5 ASCII
// letters and digits follow the last dot of its last path segment).
std::string headshot_extension(const std::string& address);

}  // namespace tvl::cloud::transfer
