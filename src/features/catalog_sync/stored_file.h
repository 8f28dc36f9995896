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

// Fails with the reason (no path in it).
Result<std::string> read_stored_file(const std::filesystem::path& path, std::uint64_t cap);

// The same for a file that must lie inside the folder `root`: where the
// opened descriptor really is (whatever links the path went through) must
// be below `root` resolved, or it fails with "outside the store".
Result<std::string> read_stored_file_inside(const std::filesystem::path& root, const std::filesystem::path& path,
                                            std::uint64_t cap);

}  // namespace tvl::features::catalog_sync
