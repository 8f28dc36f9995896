// Child of the crash test: writes two captions into one JPEG in turn through
// the native writer until it is killed. Prints "ready" after the first write.
#include <cstdio>
#include <string>

#include "exif/native_write.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string captions[2] = {argv[2], argv[3]};
  for (unsigned long i = 0;; ++i) {
    std::vector<tvl::exif::PerFileApply> reqs{
        {argv[1], {{"XMP-dc:Description", captions[i % 2], false}, {"XMP-dc:Subject", "k1, k2, k3", true}}}};
    auto out = tvl::exif::native_write::write_batch_native(reqs);
    if (!out[0] || !out[0]->ok) {
      std::fprintf(stderr, "write failed: %s\n", out[0] ? out[0]->error.value_or("").c_str() : "not taken");
      return 1;
    }
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
