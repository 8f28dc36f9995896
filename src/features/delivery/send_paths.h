// Small file-system helpers of a send, also used before other free-space
// checks: the nearest existing folder of a path, the volume's free space,
// the plain byte writer of a local copy, and the text of an upload that
// failed again after one reconnect. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace tvl::features::delivery {

struct DiskSpace {
  std::uint64_t free_bytes = 0;    // available to this user (quotas honoured)
  std::uint64_t cluster_size = 1;  // the allocation unit, at least 1
};

// The path itself when it exists, else its nearest existing ancestor, else
// the topmost ancestor reached ("/" for an absolute path).
std::filesystem::path nearest_existing_dir(const std::filesystem::path& path);
// Nothing when the volume of `path` cannot be queried (it does not exist).
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path);

// Writes all of `data` to the open file `fd` (a short write goes on where it
// stopped); answers the errno of a failed write.
std::error_code write_all_to(int fd, std::span<const std::uint8_t> data);

// "<first> — retry after reconnect also failed: <retry chain>", or "… also
// failed the same way" when the retry's chain is the first one.
Error retry_after_reconnect_error(std::string_view first_failure, Error retry);

}  // namespace tvl::features::delivery
