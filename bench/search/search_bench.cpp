// Photo index figures: index_paths over generated JPEGs tagged with
// ExifTool (and the unchanged re-run of folder indexing over them; 0 files
// skips it) and folder indexing into an empty index with the resident size
// after it, then the search over many index rows of real files, per query
// shape: the whole-list search_index beside the first page of
// search_index_page in one run (the median and the slowest of the repeats).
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

#include "common/process_memory.h"
#include "db/pool.h"
#include "features/search/index_files.h"
#include "features/search/index_folder.h"
#include "features/search/search_page.h"
#include "platform/child_spawn.h"
#include "search/generated_rows.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;
using namespace tvl::features::search;
using tvl::bench::status_mib;

constexpr std::string_view kExifTool = "/usr/bin/exiftool";
constexpr int kRepeats = 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool run(const platform::ChildCommand& c) {
  auto r = platform::run_child(c);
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

struct Figures {
  double median = 0;
  double max = 0;
};

// The median and the slowest of the repeats (the machine may be shared),
// each the whole answer as the command sends it: the rows, their file
// check and the JSON text.
template <typename F>
Figures time_of(F answer) {
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    const auto t = Clock::now();
    const std::string text = answer();
    ms.push_back(ms_since(t));
    if (text.empty()) std::abort();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t rows = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tvl-bench-search-{}", ::getpid());
  fs::create_directories(dir);

  if (files > 0) {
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
    auto fresh_pool = db::open_pool(dir / "fresh.db");
    if (!fresh_pool) return fmt::print(stderr, "{}\n", fresh_pool.error().full()), 1;
    t = Clock::now();
    auto fresh = index_folder(**fresh_pool, exiftool_reader(std::string(kExifTool)), (dir / "photos").string(),
                              processing::scan::Recursive::Yes, std::nullopt);
    if (!fresh) return fmt::print(stderr, "{}\n", fresh.error().full()), 1;
    fmt::print("index_folder into an empty index: {} indexed in {:.0f} ms; resident {} MiB after it (peak {} MiB)\n",
               fresh->indexed, ms_since(t), status_mib("VmRSS:"), status_mib("VmHWM:"));
  }

  auto pool = db::open_pool(dir / "search.db");
  if (!pool || !bench::fill_rows(**pool, dir / "rows", rows)) return 1;
  const std::string root = (dir / "rows").string();
  struct Shape {
    const char* label;
    IndexQuery query;
  };
  std::vector<Shape> shapes(9);
  shapes[0].label = "keywords";
  shapes[0].query.keywords = "soccer";
  shapes[1].label = "name and dates";
  shapes[1].query.anywhere = "jane";
  shapes[1].query.date_from = 1690000000 + static_cast<std::int64_t>(rows) * 15;
  shapes[1].query.date_to = 1690000000 + static_cast<std::int64_t>(rows) * 45;
  shapes[2].label = "persons";
  shapes[2].query.persons = "ola berg";
  shapes[3].label = "title";
  shapes[3].query.title = "match 1";
  shapes[4].label = "name and folder";
  shapes[4].query.anywhere = "ola";
  shapes[4].query.folder = root + "/shoot07";
  shapes[5].label = "name, whole root";
  shapes[5].query.anywhere = "ola";
  shapes[5].query.folder = root;
  shapes[6].label = "name (common)";
  shapes[6].query.anywhere = "jane";
  shapes[7].label = "name (no match)";
  shapes[7].query.anywhere = "zzzz";
  shapes[8].label = "all rows";
  shapes[8].query.limit = static_cast<std::uint32_t>(kMaxLimit);
  fmt::print(
      "search over {} indexed photos, {} repeats a shape: search_index (the whole list, default limit; all rows "
      "with limit {}) beside search_index_page's first page of {} with its total (goal: < 20 ms median, < 40 ms max)\n",
      rows, kRepeats, kMaxLimit, kDefaultPageSize);
  fmt::print("  {:<18} {:>6} {:>6}   {:>22}   {:>22}\n", "shape", "hits", "listed", "search_index med / max",
             "first page med / max");
  for (const auto& s : shapes) {
    auto listed = search_index(**pool, s.query);
    auto first = search_index_page(**pool, PageRequest{s.query, std::nullopt, kDefaultPageSize});
    if (!listed || !first) return fmt::print(stderr, "search failed\n"), 1;
    const Figures whole = time_of([&] {
      Json out = Json::array();
      const auto hits = search_index(**pool, s.query);
      for (const auto& h : *hits) out.push_back(to_json(h));
      return out.dump();
    });
    const Figures page = time_of([&] {
      return to_json(view_of(*search_index_page(**pool, PageRequest{s.query, std::nullopt, kDefaultPageSize}))).dump();
    });
    fmt::print("  {:<18} {:>6} {:>6}   {:>9.1f} / {:>6.1f} ms   {:>9.1f} / {:>6.1f} ms\n", s.label, first->total,
               listed->size(), whole.median, whole.max, page.median, page.max);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
