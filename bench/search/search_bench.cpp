// Photo index figures: index_paths over generated JPEGs tagged with
// ExifTool (and the unchanged re-run of folder indexing over them), then
// search_index latency over many generated rows, per query shape (the
// median and the slowest of the repeats), against the goal of 50 ms a query.
// The whole-root shape is a folder that holds every row: the planner, which
// cannot tell a wide folder from a narrow one, takes the path range there and
// sorts.
// Usage: bench_search [files] [rows]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/pool.h"
#include "exif/child_process.h"
#include "features/search/index_files.h"
#include "features/search/index_folder.h"
#include "features/search/search_query.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;
using namespace tvl::features::search;

constexpr std::string_view kExifTool = "/usr/bin/exiftool";
constexpr int kRepeats = 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool run(const exif::Command& c) {
  auto r = exif::run_child(c);
  if (!r.ok() || r->exit_code != 0) {
    fmt::print(stderr, "{} failed\n", c.program);
    return false;
  }
  return true;
}

// One tagged seed photo copied `n` times into `dir`.
std::vector<std::string> make_photos(const fs::path& dir, std::size_t n) {
  fs::create_directories(dir);
  const fs::path ppm = dir / "seed.ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n640 480\n255\n";
    for (int i = 0; i < 640 * 480; ++i) out.put(static_cast<char>(i & 0xFF)).put('\x40').put('\x80');
  }
  const fs::path seed = dir / "seed.jpg";
  if (!run({"/usr/bin/cjpeg", {"-quality", "85", "-outfile", seed.string(), ppm.string()}})) return {};
  if (!run({std::string(kExifTool),
            {"-q", "-overwrite_original", "-XMP-iptcExt:PersonInImage=Jane Doe", "-XMP-iptcExt:PersonInImage+=Ola Berg",
             "-XMP-dc:Title=Cup final", "-XMP-dc:Subject=soccer", "-EXIF:DateTimeOriginal=2024:05:06 10:00:00", "--",
             seed.string()}}))
    return {};
  fs::remove(ppm);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = dir / fmt::format("IMG_{:05}.jpg", i);
    fs::copy_file(seed, p, fs::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }
  fs::remove(seed);
  return paths;
}

bool fill_rows(db::DbPool& pool, std::size_t rows) {
  static const char* kNames[] = {"Jane Doe", "Ola Berg", "Ann Lee", "Kai Moe", "Liv Sand", "Per Holm", "Ida Vik"};
  auto st = pool.write([&](db::Connection& conn) -> Status {
    db::Transaction tx = TRY(conn.begin());
    auto stmt = TRY(conn.prepare(
        "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, persons, "
        "keywords, title, preserved_name_lc) VALUES (?1, ?2, 1000, ?3, lower(?4), 'soccer', lower(?5), ?4, 'soccer', "
        "?5, '')"));
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string person = fmt::format("{}, {}", kNames[i % 7], kNames[(i / 7) % 7]);
      TRY(stmt.bind({fmt::format("/bench/shoot{:03}/game{:02}/IMG_{:06}.jpg", i % 500, i % 20, i),
                     static_cast<std::int64_t>(1700000000 + i), static_cast<std::int64_t>(1690000000 + i * 60), person,
                     fmt::format("Match {}", i % 97)}));
      TRY(stmt.step());
      TRY(stmt.reset());
    }
    return tx.commit();
  });
  if (!st) fmt::print(stderr, "filling rows: {}\n", st.error().full());
  return st.ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t rows = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tvl-bench-search-{}", ::getpid());
  fs::create_directories(dir);

  {
    auto pool = db::open_pool(dir / "index.db");
    if (!pool) return fmt::print(stderr, "{}\n", pool.error().full()), 1;
    const auto paths = make_photos(dir / "photos", files);
    if (paths.size() != files) return 1;
    auto t = Clock::now();
    const auto written = index_paths(**pool, std::string(kExifTool), paths);
    const double index_ms = ms_since(t);
    fmt::print("index_paths: {} of {} photos in {:.0f} ms ({:.2f} ms a photo)\n", written, files, index_ms,
               index_ms / static_cast<double>(files));
    t = Clock::now();
    auto again = index_folder(**pool, exiftool_reader(std::string(kExifTool)), (dir / "photos").string(),
                              processing::scan::Recursive::Yes, std::nullopt);
    if (!again) return fmt::print(stderr, "{}\n", again.error().full()), 1;
    fmt::print("index_folder unchanged re-run: {} skipped in {:.0f} ms\n", again->skipped_unchanged, ms_since(t));
  }

  auto pool = db::open_pool(dir / "search.db");
  if (!pool || !fill_rows(**pool, rows)) return 1;
  struct Shape {
    const char* label;
    IndexQuery query;
  };
  std::vector<Shape> shapes(5);
  shapes[0].label = "name (common)";
  shapes[0].query.anywhere = "jane";
  shapes[1].label = "name (no match)";
  shapes[1].query.anywhere = "zzzz";
  shapes[2].label = "name + folder + dates";
  shapes[2].query.anywhere = "ola";
  shapes[2].query.folder = "/bench/shoot042";
  shapes[2].query.date_from = 1690000000;
  shapes[2].query.date_to = 1695000000;
  shapes[3].label = "name + whole root";
  shapes[3].query.anywhere = "ola";
  shapes[3].query.folder = "/bench";
  shapes[4].label = "persons column";
  shapes[4].query.persons = "ida vik";
  fmt::print("search_index over {} rows (goal: under 50 ms a query):\n", rows);
  for (const auto& s : shapes) {
    // The rows name no real files, so the file check costs one failed stat
    // a row, as it would for an unplugged drive.
    auto matched = (*pool)->read([&](db::Connection& conn) { return query_index(conn, s.query); });
    if (!matched) return fmt::print(stderr, "{}\n", matched.error().full()), 1;
    const std::size_t hits = matched->size();
    // The median of the repeats: the machine may be shared.
    std::vector<double> ms;
    for (int i = 0; i < kRepeats; ++i) {
      const auto t = Clock::now();
      if (auto found = search_index(**pool, s.query); !found)
        return fmt::print(stderr, "{}\n", found.error().full()), 1;
      ms.push_back(ms_since(t));
    }
    std::sort(ms.begin(), ms.end());
    fmt::print("  {:<24} {:>5} rows  median {:.1f} ms, slowest {:.1f} ms a query\n", s.label, hits, ms[ms.size() / 2],
               ms.back());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
