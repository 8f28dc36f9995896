// Child program of the child-lifetime test: starts a stay-open ExifTool
// session from a thread that then ends, and a one-off ExifTool run that
// waits on a FIFO nobody writes (a write that has not finished yet), prints
// "ready" and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/child_spawn.h"
#include "processing/thumbnails/exiftool_session.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string exiftool = argv[1];
  const std::string fifo = argv[2];
  const std::string missing = argv[3];
  // The answer is "no embedded preview"; the session stays open for reuse.
  std::thread([&] { (void)tvl::processing::thumbnails::raw_preview_via_session(exiftool, missing, 0); }).join();
  std::thread([&] {
    tvl::platform::ChildCommand run{exiftool, {"-@", fifo}};
    (void)tvl::platform::run_child(run);
  }).detach();
  std::puts("ready");
  std::fflush(stdout);
  while (true) ::pause();
}
