/*
 * Answers how much room a destination has, writes a buffer out in full and words the error of an
 * upload that failed twice. The free-space answer climbs from a path that may not exist yet to an
 * existing ancestor, then asks statvfs about that one. Nothing is kept between calls.
 */
#include "features/delivery/send_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "platform/test_hooks.h"

namespace tvl::features::delivery {

std::filesystem::path nearest_existing_dir(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (;;) {
    struct stat st {};
    // Any stat failure, not just a missing entry, moves the search one level up. A plain file that
    // exists is returned as it is.
    if (::stat(current.c_str(), &st) == 0) return current;
    if (!current.has_parent_path()) return current;
    std::filesystem::path parent = current.parent_path();
    // The root is its own parent, so without this test the loop would never end at "/".
    if (parent.empty() || parent == current) return current;
    current = std::move(parent);
  }
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  DiskSpace space;
  // The browser tests' own free space, as platform::free_bytes_in answers it.
  space.free_bytes = platform::test_free_bytes().value_or(static_cast<std::uint64_t>(vfs.f_bavail) *
                                                          static_cast<std::uint64_t>(vfs.f_frsize));
  // Never 0, so a caller can divide by it.
  space.cluster_size = vfs.f_frsize != 0 ? static_cast<std::uint64_t>(vfs.f_frsize) : 1;
  return space;
}

std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& path) {
  auto space = disk_space(nearest_existing_dir(path));
  if (!space) return std::nullopt;
  return space->free_bytes;
}

std::error_code write_all_to(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted call wrote nothing, so it is repeated from the same offset.
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    // If 4 of 10 bytes were taken, the next call offers the other 6.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Error retry_after_reconnect_error(std::string_view first_failure, Error retry) {
  // The same chain twice says nothing more the second time; one that differs
  // only in its last detail (the system's error: a reset, then a broken pipe)
  // adds only that detail.
  const std::string again = retry.full();
  if (again == first_failure)
    return Error(std::string(first_failure) + " — retry after reconnect also failed the same way");
  // Without a ": " rfind gives npos, which min cuts to the length, so the whole chain is its own
  // stem.
  const auto stem = [](std::string_view chain) { return chain.substr(0, std::min(chain.size(), chain.rfind(": "))); };
  const std::string_view first_stem = stem(first_failure);
  // With "put: reset" and then "put: broken pipe" both stems are "put", and only "broken pipe",
  // from offset 3 + 2, is added.
  if (first_stem.size() < first_failure.size() && first_stem == stem(again) && !first_stem.empty()) {
    return Error(fmt::format("{} — retry after reconnect also failed the same way ({})", first_failure,
                             std::string_view(again).substr(first_stem.size() + 2)));
  }
  return Error(std::string(first_failure) + " — retry after reconnect also failed: " + again);
}

}  // namespace tvl::features::delivery
