#include "base/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvl {
namespace {

// Past this many numbers a probe of each costs more than the message is worth.
constexpr std::size_t kMaxProbed = std::size_t{1} << 20;

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  if (!out_of_descriptors(err)) return fmt::format("{} (os error {})", text, err);
  const auto use = descriptor_use();
  if (use.limit == 0) return fmt::format("{} (os error {}): out of file descriptors, {} open", text, err, use.open);
  return fmt::format("{} (os error {}): out of file descriptors, {} open, limit {}", text, err, use.open, use.limit);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

DescriptorUse descriptor_use() {
  DescriptorUse out;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    out.limit = static_cast<std::size_t>(lim.rlim_cur);
  }
  // The folder listing needs a descriptor of its own, which is then not counted.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    std::size_t n = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    out.open = n > 0 ? n - 1 : 0;
    return out;
  }
  // None free: each number below the limit is asked whether it is open.
  const std::size_t probed = std::min(out.limit == 0 ? kMaxProbed : out.limit, kMaxProbed);
  for (std::size_t fd = 0; fd < probed; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++out.open;
  }
  return out;
}

}  // namespace tvl
