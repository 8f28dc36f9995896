// The /asset/ route: serves a local file named by a percent-encoded absolute
// path when it lies inside the asset scope. Pure request-to-response logic;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::host {

struct AssetScope {
  std::vector<std::string> patterns;
  std::string home;
  // Files and folders never served, whatever the patterns say (the secrets,
  // the database, the credential key, the web view's data).
  std::vector<std::string> denied_files;
  std::vector<std::string> denied_trees;
  // The application's caches, served whatever their files are called.
  std::vector<std::string> cache_trees;
};

// The scope of this run: the context's patterns, limited to media files
// (raster, RAW, video, audio) and the application's caches, with the
// application's private files denied.
AssetScope make_asset_scope(const std::vector<std::string>& patterns);

struct AssetReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_range;  // for 206 and 416
  std::uint64_t total_size = 0;
  // For a whole-file answer of a large file the body stays empty and the
  // caller streams `file_path` instead.
  std::string file_path;
};

// Decodes %XX once; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view s);

// `encoded_path` is what follows "/asset" in the request target (with its
// leading "/"), `range` the Range header if any.
AssetReply serve_asset(std::string_view encoded_path, std::optional<std::string_view> range, const AssetScope& scope);

}  // namespace tvl::host
