// Reading a file that a stored record names (a watermark's image, a
// derivative) to send it to a phone. The record is outside input: the file
// is opened once without following a final link or waiting on a FIFO, must
// be a regular file that is none of the program's private files under
// another name, and at most `cap` bytes; the bytes come from that same
// descriptor. Thread-safe; each call owns its descriptor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace tvl::features::catalog_sync {

inline constexpr std::uint64_t kMaxWatermarkImageBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxDerivativeBytes = std::uint64_t{64} << 20;

// Fails with the reason (kept for the log, never sent with the bytes).
Result<std::string> read_stored_file(const std::filesystem::path& path, std::uint64_t cap);

// `path` resolved, when it lies inside `root` resolved; fails otherwise.
Result<std::filesystem::path> resolved_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace tvl::features::catalog_sync
