/*
 * Opens the file first and judges the open descriptor afterwards: location, identity and size all
 * describe what was really opened, so a path that changes later has no effect on the answer. Both
 * public readers share one checker and differ only in whether they give it a root.
 */
#include "features/catalog_sync/stored_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/open_file.h"
#include "platform/private_paths.h"
#include "platform/read_file.h"

namespace tvl::features::catalog_sync {
namespace fs = std::filesystem;

namespace {

Result<std::string> read_checked(const fs::path& path, std::uint64_t cap, const fs::path* root) {
  struct stat st {};
  auto fd = TRY(platform::open_regular_file(path, &st));
  if (root != nullptr) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(*root, ec);
    if (ec) return Error(fmt::format("the store cannot be resolved: {}", ec.message()));
    // Asks where the descriptor points, not where the path claimed to. With the root /data/store,
    // an opened /data/store/a/b.jpg gives a/b.jpg and passes, while /data/other/b.jpg gives
    // ../other/b.jpg and is refused.
    const fs::path opened = fs::read_symlink(platform::fd_path(fd), ec);
    if (ec) return Error(ec.message());
    const auto rel = opened.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return Error("outside the store");
  }
  if (platform::is_private_identity(st)) return Error("one of this program's own files");
  if (static_cast<std::uint64_t>(st.st_size) > cap) return Error(fmt::format("larger than {} bytes", cap));
  // The file may grow after its size was taken, so the read gets the cap as well.
  auto bytes = platform::read_rest(fd, cap);
  if (!bytes) return Error(bytes.error().text());
  return std::move(bytes).value();
}

}  // namespace

Result<std::string> read_stored_file(const fs::path& path, std::uint64_t cap) {
  return read_checked(path, cap, nullptr);
}

Result<std::string> read_stored_file_inside(const fs::path& root, const fs::path& path, std::uint64_t cap) {
  return read_checked(path, cap, &root);
}

}  // namespace tvl::features::catalog_sync
