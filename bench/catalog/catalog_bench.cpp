// Catalog figures: rounds of an ingest of generated JPEGs into a fresh
// catalog, each beside one `exiftool -j` process over the same files, with
// min and median ratios, and `sha256sum` for scale; then a catalog of many
// asset rows inserted directly, timed for catalog_count and the first page
// of catalog_list for typed words (common, rare, none, prefixes while
// typing) under each sort, each list by the plan before the walk that tests
// each row and by today's, warm and cold, cold again after the search
// index's merge, and its file size.
// catalog_count is timed by the trigram look-ups alone ("before") and with
// the count index ("now").
// Usage: bench_catalog [files] [rows]. TVL_BENCH_DIR=<folder> keeps the
// files there and reuses a catalog filled by an earlier run;
// TVL_BENCH_COUNTS_ONLY=1 times the counts alone.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/runtime.h"
#include "db/catalog_search.h"
#include "db/settings.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_query.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time used so far by this process and its finished children, in
// milliseconds: how much of the machine an ingest takes, beside its wall time.
double cpu_ms() {
  auto ms = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return ms(self) + ms(children);
}

// Drops the file's pages from the page cache and answers the share still
// resident afterwards (mincore), so a cold figure says how cold it was.
double evict(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  double resident = 0;
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0) {
        std::size_t n = 0;
        for (unsigned char c : in) n += c & 1;
        resident = static_cast<double>(n) / static_cast<double>(in.size());
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return resident;
}

// Records when each phase first shows up in the progress events.
class PhaseClock : public AppHandle {
 public:
  void emit(EventName, const Json& payload) override {
    std::lock_guard lock(mutex_);
    const std::string phase = payload["phase"];
    if (!first_.contains(phase)) first_[phase] = Clock::now();
  }
  std::optional<Clock::time_point> first(const std::string& phase) {
    std::lock_guard lock(mutex_);
    auto it = first_.find(phase);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

 protected:
  void exit_process(int) override { std::exit(0); }
  void restart_process() override { std::exit(0); }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> first_;
};

void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, int seed) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y * 3 + seed * 7);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
    }
  }
  // Distinct content for every seed: two flat 16x16 blocks carry its bytes.
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 3];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(seed >> (x < 16 ? 0 : 8));
    }
  }
  auto bytes = imaging::encode_jpeg(imaging::DecodedImage::rgb8(w, h, std::move(px)), 90);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

double run_tool(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& files) {
  platform::ChildCommand cmd{program, std::move(args), std::chrono::minutes(30)};
  for (const auto& f : files) cmd.arg(f);
  const auto t = Clock::now();
  auto out = platform::run_child(cmd);
  const double ms = ms_since(t);
  if (!out) fmt::print("  {} could not run: {}\n", program, out.error().full());
  return ms;
}

void ingest_bench(const fs::path& dir, int files) {
  const fs::path photos = dir / "photos";
  const auto gen = Clock::now();
  for (int i = 0; i < files; ++i) {
    write_jpeg(photos / fmt::format("day{}", i / 200) / fmt::format("IMG_{:04}.jpg", i), 1600, 1067, i);
  }
  // On disk before the rounds: else the first round's flush of its
  // derivatives also writes out the generated photos.
  ::sync();
  fmt::print("generated {} JPEGs of 1600x1067 in {:.0f} ms\n", files, ms_since(gen));
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(photos)) {
    if (!e.is_regular_file()) continue;
    paths.push_back(e.path().string());
    bytes += e.file_size();
  }
  fmt::print("  {:.1f} MB in all\n", static_cast<double>(bytes) / 1e6);

  // Rounds of a whole ingest into a fresh catalog and one exiftool -j
  // process over the same files, one after the other, so a busy machine
  // slows both alike.
  const int rounds = std::max(3, std::getenv("TVL_BENCH_ROUNDS") ? std::atoi(std::getenv("TVL_BENCH_ROUNDS")) : 3);
  std::vector<double> ratios;
  std::shared_ptr<db::DbPool> pool;
  PhaseClock app;
  for (int r = 1; r <= rounds; ++r) {
    pool = db::open_pool(dir / fmt::format("ingest-{}.db", r)).value();
    const fs::path store = dir / fmt::format("store-{}", r);
    (void)pool->write(
        [&](db::Connection& c) { return db::upsert_setting(c, "catalog_derivatives_dir", store.string()); });
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto summary = commands::catalog::ingest_root(app, *pool, photos.string());
    const double total = ms_since(start);
    const double cpu = cpu_ms() - cpu_start;
    if (!summary) {
      fmt::print("ingest failed: {}\n", summary.error().full());
      return;
    }
    const double et = run_tool("/usr/bin/exiftool", {"-j", "-q"}, paths);
    ratios.push_back(et / total);
    fmt::print(
        "  round {}: catalog_ingest {:.0f} ms ({:.1f} files/s, {:.1f} ms of processor time a file on {:.1f} cores), "
        "exiftool -j {:.0f} ms ({:.1f} files/s)\n",
        r, total, files / (total / 1000.0), cpu / files, cpu / total, et, files / (et / 1000.0));
    if (r == 1) fmt::print("  summary: {}\n", dump_json(to_json(*summary)));
  }
  std::sort(ratios.begin(), ratios.end());
  fmt::print("catalog_ingest against one exiftool -j process: min {:.2f}x, median {:.2f}x (goal >= 1.0x)\n",
             ratios.front(), ratios[ratios.size() / 2]);
  // Hashing alone on the workers' threads, for scale.
  std::stop_source stop;
  const auto h = Clock::now();
  (void)parallel_for(
      Runtime::global(), paths.size(), stop.get_token(),
      [&](std::size_t i) { (void)commands::catalog::content_hash(paths[i]); },
      commands::catalog::ingest_worker_count());
  fmt::print("  hashing alone on {} threads: {:.0f} ms\n", commands::catalog::ingest_worker_count(), ms_since(h));
  const double sha = run_tool("/usr/bin/sha256sum", {}, paths);
  fmt::print("sha256sum over the same files:  {:.0f} ms ({:.1f} files/s)\n", sha, files / (sha / 1000.0));
  auto again = Clock::now();
  auto second = commands::catalog::ingest_root(app, *pool, photos.string());
  fmt::print("re-ingest, nothing changed: {:.0f} ms (skipped {})\n", ms_since(again),
             second ? std::to_string(second->skipped_unchanged) : second.error().message());
}

void scale_bench(const fs::path& dir, int rows) {
  const fs::path file = dir / "scale.db";
  const bool reuse = fs::exists(file);
  auto pool = db::open_pool(file).value();
  const bool counts_only = std::getenv("TVL_BENCH_COUNTS_ONLY") != nullptr;
  static const char* kNames[] = {"Anna", "Bjorn", "Carla", "Dmitri", "Elif", "Farid", "Greta", "Hugo"};
  double flush_ms = 0;
  const auto t = Clock::now();
  auto filled = pool->write([&](db::Connection& c) -> Status {
    if (reuse) return {};
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    TRY(c.execute("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('uuid:bench', 'Bench', '/')"));
    auto asset =
        TRY(c.prepare("INSERT INTO cat_assets (id, content_hash, capture_at, people, keywords, city, caption) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    auto inst =
        TRY(c.prepare("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
                      "VALUES (?1, 1, ?2, ?3, 5000000, 'original')"));
    for (int i = 1; i <= rows; ++i) {
      const std::string name = fmt::format("IMG_{:07}.jpg", i);
      TRY(asset.bind({std::int64_t{i}, fmt::format("{:064x}", i), std::int64_t{1700000000} + (i * 7919) % 50000000,
                      fmt::format(R"(["{} {}"])", kNames[i % 8], kNames[(i / 8) % 8]),
                      fmt::format(R"(["game {}","team"])", i % 97), i % 3 ? "Oslo" : "Bergen",
                      fmt::format("Match {} of the season", i % 500)}));
      TRY(asset.step());
      TRY(asset.reset());
      TRY(inst.bind({std::int64_t{i}, fmt::format("season/day{}/{}", i / 1000, name), name}));
      TRY(inst.step());
      TRY(inst.reset());
    }
    const auto f = Clock::now();
    TRY(db::catalog::flush_search_index(c));
    flush_ms = ms_since(f);
    TRY(tx.commit());
    TRY(c.exec_batch("ANALYZE;"));
    return {};
  });
  if (!filled) {
    fmt::print("filling failed: {}\n", filled.error().full());
    return;
  }
  if (reuse) {
    fmt::print("\nthe catalog of an earlier run, opened in {:.0f} ms\n", ms_since(t));
  } else {
    fmt::print(
        "\n{} asset rows and instances inserted in {:.0f} ms, of which {:.0f} ms bring the search index up to date\n",
        rows, ms_since(t), flush_ms);
  }
  const fs::path index = db::catalog::search_index_path(file);
  auto reopen = [&](const char* what) {
    pool.reset();
    const auto o = Clock::now();
    pool = db::open_pool(file).value();
    fmt::print("{}: {:.0f} ms\n", what, ms_since(o));
  };
  reopen("open with a current search index");
  pool.reset();
  fs::remove(index);
  reopen("open rebuilding the search index");
  fmt::print("database size: {:.1f} MB, search index: {:.1f} MB\n", static_cast<double>(fs::file_size(file)) / 1e6,
             static_cast<double>(fs::file_size(index)) / 1e6);

  // The terms a photographer types: a name in 23 % of the assets, its
  // prefixes while typing, a city in a third, two words, a rare file name and
  // nothing at all. Each list is the grid's first page of 200, by the plan
  // before the walk that tests each row ("before") and by today's plan.
  using db::catalog::CatalogSort;
  using db::catalog::SearchPath;
  static const char* kTerms[] = {"", "g", "gr", "gre", "greta", "bergen", "greta oslo", "img_0500", "jpg", "zzzq"};
  auto filter_of = [](const char* term, CatalogSort sort) {
    db::catalog::CatalogFilter f;
    if (*term) f.text = term;
    f.sort = sort;
    f.limit = 200;
    return f;
  };
  auto count_of = [&](const db::catalog::CatalogFilter& f, bool count_index = true) {
    return pool->read([&](db::Connection& c) {
      return db::catalog::count_matching(c, f, SearchPath::Index, count_index).value_or(-1);
    });
  };
  auto list_of = [&](const db::catalog::CatalogFilter& f, std::optional<std::int64_t> walk_rows) {
    auto r =
        pool->read([&](db::Connection& c) { return db::catalog::list_matching(c, f, SearchPath::Index, walk_rows); });
    return r ? static_cast<std::int64_t>(r->size()) : -1;
  };
  // The median of five runs after a first that warms the page cache.
  auto warm = [](auto fn) {
    fn();
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      const auto s = Clock::now();
      fn();
      ms.push_back(ms_since(s));
    }
    std::sort(ms.begin(), ms.end());
    return ms[2];
  };
  fmt::print(
      "warm, median of 5 (goal < 50 ms): catalog_count before / now, then catalog_list's first page of 200 before / "
      "now\n");
  fmt::print("  {:14} {:>8} {:>17}   {:>17} {:>17} {:>17} {:>17}\n", "text", "matches", "count ms", "capture-desc",
             "capture-asc", "filename-asc", "filename-desc");
  for (const char* term : kTerms) {
    const auto f = filter_of(term, CatalogSort::CaptureDesc);
    const std::int64_t n = count_of(f);
    const std::int64_t before = count_of(f, false);
    std::string line = fmt::format("  {:14} {:>8} {:>7.1f} / {:>7.1f}  ", fmt::format("\"{}\"", term), n,
                                   warm([&] { return count_of(f, false); }), warm([&] { return count_of(f); }));
    if (before != n) line += fmt::format(" (before counted {}!)", before);
    if (counts_only) {
      fmt::print("{}\n", line);
      continue;
    }
    for (auto sort :
         {CatalogSort::CaptureDesc, CatalogSort::CaptureAsc, CatalogSort::FilenameAsc, CatalogSort::FilenameDesc}) {
      const auto g = filter_of(term, sort);
      line += fmt::format(" {:>7.1f} / {:>7.1f}", warm([&] { return list_of(g, 0); }),
                          warm([&] { return list_of(g, std::nullopt); }));
    }
    fmt::print("{}\n", line);
  }
  // Deeper pages, as the grid loads them while scrolling.
  if (!counts_only) fmt::print("warm, deeper pages of 200, capture-desc, before / now:\n");
  for (const char* term : {"g", "greta", "bergen"}) {
    if (counts_only) break;
    std::string line = fmt::format("  {:14}", fmt::format("\"{}\"", term));
    for (const std::int64_t offset : {2000, 10000, 50000}) {
      auto f = filter_of(term, CatalogSort::CaptureDesc);
      f.offset = offset;
      line += fmt::format("  at {}: {:.1f} / {:.1f}", offset, warm([&] { return list_of(f, 0); }),
                          warm([&] { return list_of(f, std::nullopt); }));
    }
    fmt::print("{}\n", line);
  }
  // The same reads cold: the pool closed, its files out of the page cache,
  // then opened again and each read timed once.
  auto cold = [&] {
    fmt::print("cold, capture-desc (database and search index evicted before each open; goal < 150 ms):\n");
    fmt::print("  {:14} {:>12} {:>9} {:>12} {:>9}   {}\n", "text", "count before", "count now", "list before",
               "list now", "still cached");
    for (const char* term : kTerms) {
      const auto f = filter_of(term, CatalogSort::CaptureDesc);
      double figures[4] = {0, 0, 0, 0};
      double resident = 0;
      for (int which = 0; which < 4; ++which) {
        if (counts_only && which >= 2) break;
        pool.reset();
        for (const auto& p : {file, fs::path(file.string() + "-wal"), index, fs::path(index.string() + "-wal")}) {
          resident = std::max(resident, evict(p));
        }
        pool = db::open_pool(file).value();
        const auto s = Clock::now();
        if (which == 0) count_of(f, false);
        if (which == 1) count_of(f);
        if (which == 2) list_of(f, 0);
        if (which == 3) list_of(f, std::nullopt);
        figures[which] = ms_since(s);
      }
      fmt::print("  {:14} {:>12.1f} {:>9.1f} {:>12.1f} {:>9.1f}   {:.0f} % of a file\n", fmt::format("\"{}\"", term),
                 figures[0], figures[1], figures[2], figures[3], resident * 100);
    }
  };
  cold();
  // As after an ingest that added a tenth of the catalog or more.
  const auto o = Clock::now();
  auto merged = pool->write([&](db::Connection& c) { return db::catalog::compact_search_index(c, rows); });
  fmt::print("the search index merged as after a large ingest ({}) in {:.0f} ms; cold again:\n",
             merged ? (*merged ? "merged" : "not merged") : merged.error().message(), ms_since(o));
  cold();

  // Writers pay for the index: a removal of 500 assets, then the whole volume.
  auto timed = [&](const char* what, auto fn) {
    const auto s = Clock::now();
    auto removed = pool->write(fn);
    fmt::print("  {:52} {:8.0f} ms  ({} assets)\n", what, ms_since(s), removed ? removed->assets : -1);
  };
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 500; ++i) ids.push_back(i * 1000);
  if (std::getenv("TVL_BENCH_KEEP") != nullptr || std::getenv("TVL_BENCH_DIR") != nullptr) return;
  timed("catalog_remove_assets of 500 ids", [&](db::Connection& c) { return db::catalog::remove_assets(c, ids); });
  timed("catalog_forget_volume of the whole catalog",
        [&](db::Connection& c) { return db::catalog::forget_volume(c, 1); });
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const char* kept = std::getenv("TVL_BENCH_DIR");
  const fs::path dir =
      kept != nullptr ? fs::path(kept) : fs::temp_directory_path() / fmt::format("tvl-catalog-bench-{}", ::getpid());
  fs::create_directories(dir);
  if (files > 0) ingest_bench(dir, files);
  scale_bench(dir, rows);
  // TVL_BENCH_KEEP=1 leaves the files for a look at the query plans.
  if (std::getenv("TVL_BENCH_KEEP") == nullptr && kept == nullptr) fs::remove_all(dir);
  return 0;
}
