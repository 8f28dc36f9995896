// The full-text upgrade of the photo index on a catalog of N rows: the time
// it takes, the space it was estimated to need, how much the file grew and
// the largest the write-ahead log got, sampled as it runs.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "db/connection.h"
#include "db/migrations.h"

namespace {

namespace fs = std::filesystem;

// A failed stat counts as 0, which lets the sampler poll the log even while no such file exists.
std::uint64_t file_bytes(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int fail(const std::string& what, const tvl::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.full().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--prepare-only")) {
    std::fprintf(stderr, "usage: bench_migration_fill <folder> <rows> [--prepare-only]\n");
    return 2;
  }
  const fs::path path = fs::path(argv[1]) / "catalog.db";
  const fs::path wal = path.string() + "-wal";
  // Text that is no number reads as 0; the recursive insert below still yields its first row then.
  const long rows = std::strtol(argv[2], nullptr, 10);
  // A catalog left by an earlier run would be opened as it is, with its migrations and rows, so it
  // goes first.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  {
    // The block closes this connection before the file is measured and opened again.
    auto conn = tvl::db::Connection::open(path, tvl::db::OpenMode::ReadWriteCreate);
    if (!conn) return fail("open", conn.error());
    if (auto st = conn->exec_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = OFF"); !st)
      return fail("wal", st.error());
    // Stopping after the first 95 migrations leaves the later ones for the timed run.
    if (auto run = tvl::db::run_migrations(*conn, tvl::db::migrations().first(95)); !run)
      return fail("95", run.error());
    // Names, keywords and captions as a season of team photos holds them.
    auto st = conn->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons, persons_lc, keywords, keywords_lc, "
        "title, title_lc, description, description_lc, preserved_name_lc) SELECT "
        "'/media/photos/Shoots/2024/Game ' || (i / 500) || '/IMG_' || i || '.jpg', 1700000000 + i, 4000000, "
        "1700000000 + i * 7, 'Player' || (i % 911) || ' Surname' || (i % 577) || ', Coach' || (i % 41), "
        "'player' || (i % 911) || ' surname' || (i % 577) || ', coach' || (i % 41), "
        "'soccer, u' || (i % 17) || ', riverside, league' || (i % 23), 'soccer, u' || (i % 17) || ', riverside, "
        "league' "
        "|| (i % 23), 'Game ' || (i / 500), 'game ' || (i / 500), 'Second half at the riverside pitch, frame ' || i || "
        "' of the match against team ' || (i % 61), 'second half at the riverside pitch, frame ' || i || "
        "' of the match against team ' || (i % 61), 'img_' || i || '.cr3' FROM n",
        {static_cast<std::int64_t>(rows)});
    // Row 1000, for example, lies in "Game 2" and names Player89 Surname423 and Coach16 (1000
    // modulo 911, 577 and 41).
    if (!st) return fail("rows", st.error());
    (void)conn->query_row("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // The catalog before its upgrade, for a start of the program to upgrade.
  if (argc == 4) return 0;
  // The truncating checkpoint has moved the rows from the log into the file, so the file alone is
  // the baseline.
  const std::uint64_t before = file_bytes(path);
  auto conn = tvl::db::Connection::open(path, tvl::db::OpenMode::ReadWrite);
  if (!conn) return fail("reopen", conn.error());
  // The estimate has to come before the migrations run, while they are still pending.
  auto estimate = tvl::db::estimated_growth(*conn, tvl::db::migrations());
  if (!estimate) return fail("estimate", estimate.error());

  std::atomic<bool> running{true}, filling{false};
  // Only the sampler writes these peaks, so a plain compare and store is enough.
  std::atomic<std::uint64_t> peak_wal{0}, peak_total{0}, peak_fill_wal{0};
  // No return may come between here and the join: destroying a thread that is still joinable ends
  // the process.
  std::thread sampler([&] {
    while (running) {
      const std::uint64_t w = file_bytes(wal);
      const std::uint64_t t = w + file_bytes(path);
      if (w > peak_wal) peak_wal = w;
      // The flag is set at the first step the migrations report and never cleared, so this peak
      // covers everything from then on.
      if (filling && w > peak_fill_wal) peak_fill_wal = w;
      if (t > peak_total) peak_total = t;
      // A peak shorter than this pause can be missed, so the printed peaks are lower bounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto run =
      tvl::db::run_migrations(*conn, tvl::db::migrations(), [&](const tvl::db::MigrationStep&) { filling = true; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The time is already taken, so the sampler's last sleep is not in it. The join comes before the
  // error check, so that both ways out leave no thread running.
  running = false;
  sampler.join();
  if (!run) return fail("migrate", run.error());
  const std::uint64_t after = file_bytes(path);
  // Divides by 1024 * 1024: 3145728 bytes print as 3.0.
  const auto mb = [](std::uint64_t b) { return static_cast<double>(b) / 1048576.0; };
  std::printf(
      "rows=%ld seconds=%.1f file_before_mb=%.1f file_after_mb=%.1f growth_mb=%.1f peak_wal_mb=%.1f "
      "peak_wal_while_filling_mb=%.1f "
      "peak_file_and_wal_growth_mb=%.1f estimated_mb=%.1f\n",
      rows, seconds, mb(before), mb(after), mb(after - before), mb(peak_wal), mb(peak_fill_wal),
      mb(peak_total - before), mb(*estimate));
  return 0;
}
