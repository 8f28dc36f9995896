// Child of the backup kill test: on the data folder <data> it keeps one
// thread writing rows while it writes backups with previews into <dest>,
// one after the other. It prints "ready" once the pool is open and
// "done <folder>" after each backup. Ended by its parent's SIGKILL at a
// random moment, or, given <event> and <delay µs>, by its own SIGKILL that
// long after the backups' progress event number <event> (counted from 0):
// the events mark the ends of the snapshot, of each headshot folder and of
// the previews mirror, so the kills land in each step.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "db/pool.h"
#include "features/backup/backup_writer.h"
#include "support/harness.h"

namespace {

class KillingApp : public tvl::AppHandle {
 public:
  KillingApp(int event, long long delay_us) : event_(event), delay_us_(delay_us) {}
  void emit(tvl::EventName, const tvl::Json&) override {
    if (seen_++ != event_) return;
    std::thread([us = delay_us_] {
      std::this_thread::sleep_for(std::chrono::microseconds(us));
      ::raise(SIGKILL);
    }).detach();
  }

 protected:
  void exit_process(int code) override { _exit(code); }
  void restart_process() override { _exit(5); }

 private:
  const int event_;
  const long long delay_us_;
  std::atomic<int> seen_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  const std::filesystem::path data = argv[1];
  const std::filesystem::path dest = argv[2];
  auto pool = tvl::db::open_pool(data / "tarnsvale-local.db");
  if (!pool.ok()) {
    std::fprintf(stderr, "%s\n", pool.error().full().c_str());
    return 3;
  }
  std::thread writer([p = pool.value()] {
    for (;;) {
      (void)p->write([](tvl::db::Connection& c) {
        return c.execute(
            "INSERT INTO settings (key, value) VALUES ('crash_' || hex(randomblob(8)), hex(randomblob(1000)))");
      });
      // A user's pace, not a loop that would starve the snapshot of the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  writer.detach();
  // Backup folders are named by the second: when this second has one, the
  // first backup waits for the next, so it starts right after "ready".
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "Tarnsvale-Backup-%Y%m%d-%H%M%S", &local);
  if (std::filesystem::exists(dest / stamp)) {
    const auto since = now.time_since_epoch();
    std::this_thread::sleep_for(std::chrono::ceil<std::chrono::seconds>(since) - since);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  KillingApp app(argc == 5 ? std::atoi(argv[3]) : -1, argc == 5 ? std::atoll(argv[4]) : 0);
  for (;;) {
    auto r = tvl::features::backup::write_backup(app, *pool.value(), data, dest, true);
    if (!r.ok()) {
      // The next backup waits for a second of its own.
      if (r.error().full().starts_with("backup folder already exists")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::fprintf(stderr, "%s\n", r.error().full().c_str());
      _exit(4);
    }
    std::printf("done %s\n", r->dir.c_str());
    std::fflush(stdout);
  }
}
