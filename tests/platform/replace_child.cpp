// Child process of the crash test: replaces one file over and over with
// alternating contents of one fixed size until it is killed. Prints "ready"
// once the first replacement is on disk.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/write_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path target = argv[1];
  const std::size_t size = std::strtoul(argv[2], nullptr, 10);
  const std::string contents[2] = {std::string(size, 'A'), std::string(size, 'B')};
  for (unsigned long i = 0;; ++i) {
    if (!tvl::platform::write_lock::replace_file_atomic(target, contents[i % 2])) return 1;
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
