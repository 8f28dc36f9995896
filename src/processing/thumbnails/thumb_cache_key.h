// The identity of one cached render: a SipHash-1-3 (zero key) of the source
// path text, its modification time in milliseconds, its size and the size
// limit, written as sixteen hex digits plus ".jpg" (the cache file name).
// Pure apart from the one status read of thumb_cache_key(); any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::processing::thumbnails {

inline constexpr std::uint32_t kThumbLimit = 512;
inline constexpr std::uint32_t kPreviewLimit = 2560;
inline constexpr std::string_view kThumbsDir = "browse-thumbs";
inline constexpr std::string_view kPreviewsDir = "browse-previews";

struct ThumbCacheKey {
  std::string text;  // "0123456789abcdef.jpg"
  std::int64_t mtime_ms = 0;
  std::uint64_t file_size = 0;
};

// SipHash-1-3 with both key halves zero.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// The key text of a path text at a given state; pure.
std::string thumb_cache_key_text(std::string_view path_text, std::int64_t mtime_ms, std::uint64_t file_size,
                                 std::uint32_t limit);

// Last-write time in whole milliseconds (truncated), 0 before 1970.
std::int64_t mtime_ms_of(const struct stat& st);

// Reads the file's status once (following links); "stat {path}: {reason}".
Result<ThumbCacheKey> thumb_cache_key(const std::string& path_text, std::uint32_t limit);

}  // namespace tvl::processing::thumbnails
