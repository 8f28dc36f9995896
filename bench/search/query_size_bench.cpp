// What a search costs by the size of its text, over the photo index of
// `rows` generated photos: 10 words, the cap of 64, 10,000 and 800,000
// words and a 7.9 MB text, each through the request's JSON (as the page
// sends it, held within the bridge's message cap) and then search_index_page;
// the median and slowest of each part, whether it was refused, and the peak
// resident size after each: beyond the message the JSON holds, the search
// adds nothing that grows with the text. Goals: the one at the cap answers within
// 50 ms at 100,000 photos, those over it are refused within 20 ms.
// Usage: bench_search_query_size [rows]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/process_memory.h"
#include "contract/features/search/records.h"
#include "db/pool.h"
#include "features/search/search_page.h"
#include "search/generated_rows.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;
using namespace tvl::features::search;
using tvl::bench::status_mib;

constexpr int kRepeats = 10;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// `n` words from the generated names, as a user might paste them.
std::string words(std::size_t n) {
  static const char* kWords[] = {"jane", "ola", "ann", "kai", "liv", "per", "ida", "doe", "berg", "lee"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += std::string(kWords[i % 10]) + " ";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tvl-bench-query-size-{}", ::getpid());
  fs::create_directories(dir);
  auto pool = db::open_pool(dir / "search.db");
  if (!pool || !bench::fill_rows(**pool, dir / "rows", rows)) return 1;
  struct Shape {
    const char* label;
    std::string text;
  };
  const Shape shapes[] = {
      {"10 words", words(10)},
      {"64 words (the cap)", words(64)},
      {"10,000 words", words(10000)},
      {"800,000 words", words(800000)},
      {"7.9 MB in one word", std::string(7'900'000, 'a')},
  };
  fmt::print(
      "search_index_page by the size of its text over {} indexed photos, {} repeats each (the request's JSON "
      "parsed, then the search); resident {} MiB after filling\n",
      rows, kRepeats, status_mib("VmRSS:"));
  fmt::print("  {:<20} {:>10} {:>10}   {:>18}   {:>18}   {}\n", "text", "bytes", "answer", "JSON med / max",
             "search med / max", "peak resident");
  for (const auto& s : shapes) {
    const std::string request = Json{{"anywhere", s.text}}.dump();
    std::vector<double> parse_ms, search_ms;
    std::string answer;
    for (int i = 0; i < kRepeats; ++i) {
      auto t = Clock::now();
      auto query = from_json<IndexQuery>(Json::parse(request));
      parse_ms.push_back(ms_since(t));
      t = Clock::now();
      auto page = search_index_page(**pool, PageRequest{*query, std::nullopt, kDefaultPageSize});
      search_ms.push_back(ms_since(t));
      answer = page ? fmt::format("{} hits", page->total) : "refused";
    }
    std::sort(parse_ms.begin(), parse_ms.end());
    std::sort(search_ms.begin(), search_ms.end());
    fmt::print("  {:<20} {:>10} {:>10}   {:>7.1f} / {:>6.1f} ms   {:>7.1f} / {:>6.1f} ms   {} MiB\n", s.label,
               s.text.size(), answer, parse_ms[parse_ms.size() / 2], parse_ms.back(), search_ms[search_ms.size() / 2],
               search_ms.back(), status_mib("VmHWM:"));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
