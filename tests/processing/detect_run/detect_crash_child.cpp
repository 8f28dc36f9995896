// Child of the detection kill test, killed with SIGKILL at random moments by
// its parent: loads the engine from <models dir>, then runs the detection of
// job 1 in the database <db path> again and again, printing "ready" once the
// engine is loaded and "run <n>" after each finished run.
//   detect_crash_child <db path> <models dir> <onnx runtime library>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/state.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "processing/detect_run/run.h"
#include "support/harness.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  using tvl::face::local::loader::LocalEngine;
  ::unsetenv(tvl::face::local::loader::kFaceDetectorVar);
  auto pool = tvl::db::open_pool(argv[1]);
  if (!pool) return 3;
  auto engine = LocalEngine::load({argv[2], argv[3], {}, {}});
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().full().c_str());
    return 4;
  }
  tvl::StateRegistry state;
  state.manage(*pool);
  LocalEngine::manage(state, *engine);
  tvl::test::RecordingApp app;
  std::puts("ready");
  std::fflush(stdout);
  for (long n = 1;; ++n) {
    auto run = tvl::processing::detect::run_detect_job(app, state, **pool, 1);
    if (!run) {
      std::fprintf(stderr, "%s\n", run.error().full().c_str());
      return 5;
    }
    std::printf("run %ld\n", n);
    std::fflush(stdout);
  }
}
