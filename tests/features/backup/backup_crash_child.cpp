// Child of the backup kill test, ended by its parent's SIGKILL at a random
// moment: on the data folder <data> it keeps one thread writing rows while
// it writes backups with previews into <dest>/0, <dest>/1, … It prints
// "ready" once the pool is open and "done <n>" after each backup.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "db/pool.h"
#include "features/backup/backup_writer.h"
#include "support/harness.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path data = argv[1];
  const std::filesystem::path dest = argv[2];
  auto pool = tvl::db::open_pool(data / "tarnsvale-local.db");
  if (!pool.ok()) {
    std::fprintf(stderr, "%s\n", pool.error().full().c_str());
    return 3;
  }
  std::thread writer([p = pool.value()] {
    for (;;) {
      (void)p->write(
          [](tvl::db::Connection& c) { return c.execute("INSERT INTO crash_rows (v) VALUES (randomblob(2000))"); });
      // A user's pace, not a loop that would starve the snapshot of the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  writer.detach();
  std::printf("ready\n");
  std::fflush(stdout);
  tvl::test::RecordingApp app;
  for (int n = 0;; ++n) {
    auto r = tvl::features::backup::write_backup(app, *pool.value(), data, dest / std::to_string(n), true);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().full().c_str());
      _exit(4);
    }
    std::printf("done %d\n", n);
    std::fflush(stdout);
  }
}
