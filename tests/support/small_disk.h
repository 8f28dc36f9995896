// A small tmpfs mounted for one test, to run code on a full disk. Mounting
// needs CAP_SYS_ADMIN; where it is refused, mounted() is false and the test
// skips with skip_reason().
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/harness.h"

namespace tvl::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& skip_reason() const { return reason_; }
  const std::filesystem::path& path() const { return dir_.path(); }

  // Writes a filler file until the disk refuses more; free_space() removes it.
  void fill();
  void free_space();

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace tvl::test
