// The /asset/ route: serves a local file named by a percent-encoded absolute
// path when it lies inside the asset scope. The file is opened once, checked
// on its descriptor and served from that descriptor. Touches the file
// system: call it from the blocking pool, never from a socket thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/checked_path.h"
#include "platform/unique_fd.h"

namespace tvl::host {

struct AssetScope {
  std::vector<std::string> patterns;
  std::string home;
  // The application's caches, served whatever their files are called; every
  // other file of the application's own folders is never served.
  std::vector<std::string> cache_trees;
  // Holds what the user opened, picked or dropped during this run; may be
  // null. Shared with the commands' path checks.
  std::shared_ptr<const platform::PathPolicy> paths;
};

// The scope of this run: the context's patterns and the folders granted
// during the run, limited to media files (raster, RAW, video, audio) and the
// application's caches, with the application's private files denied.
AssetScope make_asset_scope(const std::vector<std::string>& patterns,
                            std::shared_ptr<const platform::PathPolicy> paths = nullptr);

// What the request asks beside its path.
struct AssetRequest {
  std::optional<std::string> range;          // the Range header
  std::optional<std::string> if_none_match;  // the If-None-Match header
  bool head_only = false;                    // no body for a whole-file answer
};

struct AssetReply {
  int status = 200;  // 304 when the page's copy is still the file's
  std::string content_type;
  std::string body;
  std::optional<std::string> content_range;  // for 206 and 416
  std::uint64_t total_size = 0;
  // Validators of a served file, from its identity and modification time:
  // a file written again (a turned photo) gets a new ETag, so the page's
  // cached copy is never shown for it.
  std::string etag;
  std::string last_modified;
  // For a whole-file answer of a large file the body stays empty and the
  // caller streams from this descriptor, the one that was checked.
  platform::UniqueFd file;
};

// The headers every /asset/ answer carries: the content may never run as a
// page of the bridge's origin.
inline constexpr std::string_view kAssetPolicy = "sandbox";

// Decodes %XX once; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view s);

// `encoded_path` is what follows "/asset" in the request target (with its
// leading "/"). An If-None-Match naming the file's current ETag answers 304
// with no body, before any range.
AssetReply serve_asset(std::string_view encoded_path, const AssetRequest& request, const AssetScope& scope);

// The strong ETag of the open file `fd` whose status is `st`: a keyed hash
// of its device, inode, size, modification time in nanoseconds and first
// and last few kilobytes. Nothing when the file cannot be read.
std::optional<std::string> asset_etag(int fd, const struct stat& st);

// True when the folder `real` (a resolved absolute path) lies where assets
// may be served from: inside the scope and outside the private folders.
bool folder_in_scope(const AssetScope& scope, const std::string& real);

// The media type of content beginning with `head`: images by their
// signature, common audio and video containers, otherwise
// application/octet-stream. Never a type a browser would run.
std::string media_type_of(std::string_view head);

}  // namespace tvl::host
