/*
 * Mounts a size-limited tmpfs over the object's own temporary folder, fills it through one file
 * and detaches it at the end; a refused mount leaves only its reason.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tvl::test {

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tvl-small-disk", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    reason_ = std::string("mounting a small tmpfs is not allowed here: ") + std::strerror(errno);
  }
}

// This body runs before dir_ is destroyed, so the mount goes before its folder does. MNT_DETACH
// works even while files are open.
SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

// Call it only when mounted() is true.
void SmallDisk::fill() {
  const auto filler = dir_.path() / "filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Large writes first, then single bytes, so not even one block is left.
  for (std::size_t chunk : {std::size_t{65536}, std::size_t{4096}, std::size_t{1}}) {
    std::vector<char> buf(chunk, 'x');
    while (::write(fd, buf.data(), buf.size()) > 0) {
    }
  }
  ::close(fd);
}

void SmallDisk::free_space() { ::unlink((dir_.path() / "filler").c_str()); }

}  // namespace tvl::test
