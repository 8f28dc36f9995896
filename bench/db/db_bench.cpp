// Database costs that start-up and commands pay: migrating a fresh file to
// the current schema, reopening an up-to-date one, a settings read through a
// reader slot, and a settings upsert through the writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "db/pool.h"
#include "db/settings.h"

namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps two runs at the same time off each other's files.
fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("tvl-db-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void remove_db(const fs::path& p) {
  // SQLite keeps its write-ahead log and shared-memory file beside the database, so all three go
  // together; a name that does not exist is no error for fs::remove.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(p.string() + suffix));
}

void BM_OpenFresh(benchmark::State& state) {
  fs::path p = scratch("fresh.db");
  for (auto _ : state) {
    // Deleting the last round's files stays off the clock. The pool is local to the loop body, so
    // letting go of it is timed along with the open.
    state.PauseTiming();
    remove_db(p);
    state.ResumeTiming();
    auto pool = tvl::db::open_pool(p);
    if (!pool.ok()) state.SkipWithError(pool.error().full().c_str());
  }
  remove_db(p);
}
BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond);

void BM_OpenUpToDate(benchmark::State& state) {
  fs::path p = scratch("current.db");
  // The first open, before the loop, creates and migrates the file, which leaves only reopening to
  // be timed.
  remove_db(p);
  (void)tvl::db::open_pool(p);
  for (auto _ : state) {
    auto pool = tvl::db::open_pool(p);
    if (!pool.ok()) state.SkipWithError(pool.error().full().c_str());
  }
  remove_db(p);
}
BENCHMARK(BM_OpenUpToDate)->Unit(benchmark::kMillisecond);

std::shared_ptr<tvl::db::DbPool> shared_pool() {
  // A function-local static is initialized once even when several benchmark threads arrive
  // together; the others wait for it.
  static std::shared_ptr<tvl::db::DbPool> pool = [] {
    fs::path p = scratch("shared.db");
    remove_db(p);
    return tvl::db::open_pool(p).value();
  }();
  return pool;
}

void BM_SettingRead(benchmark::State& state) {
  auto pool = shared_pool();
  for (auto _ : state) {
    auto v = pool->read([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "match_threshold"); });
    benchmark::DoNotOptimize(v);
  }
}
// Wall time counts here because a thread waiting for its turn uses no processor time.
BENCHMARK(BM_SettingRead)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_SettingUpsert(benchmark::State& state) {
  auto pool = shared_pool();
  std::int64_t n = 0;
  for (auto _ : state) {
    auto st =
        pool->write([&](tvl::db::Connection& c) { return tvl::db::upsert_setting(c, "bench", std::to_string(++n)); });
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SettingUpsert);

}  // namespace

BENCHMARK_MAIN();
