/*
 * Asks the file system for its free bytes and words the result. The figure from free_bytes_in may
 * be missing, and disk_full_text then leaves out the suffix that free_space_suffix builds.
 */
#include "platform/free_space.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include "platform/test_hooks.h"

namespace tvl::platform {

std::string size_text(std::uint64_t b) {
  constexpr double kMiB = 1048576.0, kGiB = 1073741824.0;
  const double v = static_cast<double>(b);
  // The unit is chosen before rounding, so 1048575 bytes still reads "1024 KB" and one byte more
  // reads "1.0 MB".
  if (b < 1048576ull) return fmt::format("{:.0f} KB", v / 1024.0);
  if (b < 1073741824ull) return fmt::format("{:.1f} MB", v / kMiB);
  return fmt::format("{:.1f} GB", v / kGiB);
}

std::string free_space_suffix(std::uint64_t bytes) { return " (" + size_text(bytes) + " free)"; }

std::optional<std::uint64_t> free_bytes_in(const std::filesystem::path& folder) {
  if (const auto own = test_free_bytes()) return own;
  struct statvfs st {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes; the cast comes first so the product is computed in
  // 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string disk_full_text(const std::filesystem::path& folder, std::optional<std::uint64_t> free) {
  return fmt::format("the disk holding {} is full{}", folder.string(), free ? free_space_suffix(*free) : "");
}

}  // namespace tvl::platform
