// The search tab's queries through the real bridge, as the page sends them:
// a plain WebSocket client (no TCP_NODELAY of its own, acknowledging as the
// kernel does) calls search_index_page for each query shape over 10,000,
// 100,000 and 300,000 index rows of real (tiny) files with generated tags,
// 20 times a shape (median and slowest). Beside each shape, the former
// search, which scanned the lower-cased texts with LIKE, on the same rows.
// Also the resident size after the rows were written through the triggers.
// The bridge's figure runs until the answer has arrived; this client's own
// parse of it is printed beside it.
// Usage: bench_search_bridge [rows...]
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/runtime.h"
#include "common/bridge_page.h"
#include "common/process_memory.h"
#include "db/pool.h"
#include "features/search/index_rules.h"
#include "features/search/search_commands.h"
#include "features/search/search_page.h"
#include "features/search/search_text.h"
#include "host/bridge.h"
#include "search/generated_rows.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace tvl;
using namespace tvl::features::search;

// The bridge loop runs this many times per shape; the LIKE scan, the in-process page and the
// folder counts run a quarter as often, 5 times.
constexpr int kRepeats = 20;

// Stands in for the app where the dispatcher wants a handle. Events are dropped, and an exit or
// restart ends the process at once through std::_Exit, which runs no destructors and flushes no
// output.
class NoApp : public AppHandle {
 public:
  void emit(EventName, const Json&) override {}

 protected:
  void exit_process(int code) override { std::_Exit(code); }
  void restart_process() override { std::_Exit(0); }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The former search: every condition a LIKE over the lower-cased texts.
std::int64_t like_scan(db::DbPool& pool, const IndexQuery& q) {
  // WHERE 1=1 lets every later condition begin with AND, whichever of them are set. INDEXED BY
  // makes SQLite refuse the statement if it cannot use that index, so a missing index shows up as
  // -1 rather than as a slower plan.
  std::string sql = "SELECT file_path FROM photo_index INDEXED BY idx_photo_index_sort_order WHERE 1=1";
  db::Params params;
  // Adds one condition over a comma-separated column list. The text is bound once, and
  // params.size() right after the push is its 1-based number, shared by all columns: "ola" as the
  // first parameter gives AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 ...) with ?1 = %ola%. An
  // unset text adds nothing.
  const auto like = [&](std::string_view columns, const std::optional<std::string>& text) {
    if (!text) return;
    params.emplace_back("%" + *text + "%");
    sql += " AND (";
    std::string_view rest = columns;
    bool first = true;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      sql += fmt::format("{}{} LIKE ?{}", first ? "" : " OR ", rest.substr(0, comma), params.size());
      first = false;
      // The last column has no comma after it. The loop must end here, since npos + 1 wraps to 0
      // and remove_prefix would then take nothing away, for ever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    sql += ")";
  };
  like("persons_lc,keywords_lc,title_lc,headline_lc,description_lc", q.anywhere);
  like("persons_lc", q.persons);
  // Two parameters are pushed before the SQL is written, so size() - 1 is the lower bound and
  // size() the upper. After a name in ?1 they are ?2 and ?3.
  if (const auto prefix = folder_filter(q)) {
    params.emplace_back(*prefix);
    params.emplace_back(range_upper(*prefix));
    sql += fmt::format(" AND file_path > ?{} AND file_path < ?{}", params.size() - 1, params.size());
  }
  // A photo without a capture time is judged by its mtime, through the same expression that the
  // ORDER BY below sorts by.
  if (q.date_from) {
    params.emplace_back(*q.date_from);
    sql += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", params.size());
  }
  if (q.date_to) {
    params.emplace_back(*q.date_to);
    sql += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", params.size());
  }
  // Does a page's work in two queries: the first 201 rows in order, one more than the page size of
  // 200 used elsewhere here, then a count of all matches. The sum returned only shows that both
  // ran: 10,000 matches give 10,201. A failure gives -1, which is what the caller tests for.
  auto rows = pool.read([&](db::Connection& c) -> Result<std::int64_t> {
    const auto page = TRY(c.query(sql + " ORDER BY COALESCE(capture_at, mtime) DESC, file_path LIMIT 201", params));
    const auto n = TRY(c.query_row("SELECT count(*) FROM (" + sql + ")", params));
    return static_cast<std::int64_t>(page.size()) + (n ? n->int_at(0).value_or(0) : 0);
  });
  return rows ? *rows : -1;
}

// The query as the page sends it: the keys it sets.
Json query_json(const IndexQuery& q) {
  // Starts as an object so that a query with nothing set is sent as {} and not as null. Only these
  // five fields are carried over: a shape that set title, keywords or limit would run without them
  // through the bridge but with them in process.
  Json j = Json::object();
  if (q.anywhere) j["anywhere"] = *q.anywhere;
  if (q.persons) j["persons"] = *q.persons;
  if (q.folder) j["folder"] = *q.folder;
  if (q.date_from) j["date_from"] = *q.date_from;
  if (q.date_to) j["date_to"] = *q.date_to;
  return j;
}

struct Figures {
  double median = 0;
  double max = 0;
};

// Takes a copy, so the caller's order of runs is kept. The list must not be empty. With 20 runs
// the median is the 11th smallest, with 5 runs the 3rd.
Figures summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000, 300000};
  // BENCH_SEARCH_SKIP_LIKE=1 leaves out the former scan (for a profiler).
  const bool skip_like = std::getenv("BENCH_SEARCH_SKIP_LIKE") != nullptr;
  auto ctx = build_context(std::make_unique<InterfaceAssets>(embedded_assets()));
  if (!ctx) return 1;
  for (const std::size_t rows : sizes) {
    // The process id and the row count keep runs and sizes apart; a pass that ends early leaves
    // its folder behind.
    const fs::path dir = fs::temp_directory_path() / fmt::format("tvl-bench-search-bridge-{}-{}", ::getpid(), rows);
    fs::create_directories(dir);
    std::shared_ptr<db::DbPool> pool;
    {
      auto opened = db::open_pool(dir / "search.db");
      if (!opened) return fmt::print(stderr, "{}\n", opened.error().full()), 1;
      pool = std::move(opened).value();
    }
    const auto t = Clock::now();
    if (!bench::fill_rows(*pool, dir / "rows", rows)) return 1;
    const double fill_ms = ms_since(t);
    // Read before the dispatcher and the bridge of this pass exist. Later sizes start from
    // whatever the earlier ones left resident, and the peak printed below covers the whole
    // process, so sizes are best given in ascending order.
    const long rss = bench::status_mib("VmRSS:");
    // The commands are registered before the table is moved into the dispatcher, and the pool is
    // in the state before any command can run. State and app are declared ahead of the dispatcher,
    // so they are destroyed after it.
    CommandTable table;
    register_search_commands(table);
    StateRegistry state;
    state.manage(pool);
    NoApp app;
    auto dispatcher = Dispatcher::open(std::move(table), state, app, [](std::function<void()> fn) {
      Runtime::global().spawn("command", std::move(fn));
    });
    auto bridge = host::Bridge::start(*ctx, {});
    if (!dispatcher || !bridge) return 1;
    (*bridge)->set_dispatcher(dispatcher->get());
    // The client is made once the bridge has its dispatcher. The bridge got only the raw pointer;
    // the local dispatcher keeps ownership and, being declared before the bridge, outlives it.
    net::io_context ioc;
    bench::BridgePage page(ioc, **bridge, false);

    const std::string root = (dir / "rows").string();
    struct Shape {
      std::string label;
      IndexQuery query;
    };
    std::vector<Shape> shapes(9);
    shapes[0] = {"word in every row", {}};
    shapes[0].query.anywhere = "soccer";
    shapes[1] = {"name (28% of rows)", {}};
    shapes[1].query.anywhere = "jane";
    shapes[2] = {"prefix", {}};
    // Found in every 4th row through the team Riverside Raj and in every 13th through the caption:
    // 16 rows of each 52.
    shapes[2].query.anywhere = "riv";
    shapes[3] = {"person", {}};
    shapes[3].query.persons = "ola berg";
    shapes[4] = {"name in a folder", {}};
    shapes[4].query.anywhere = "ola";
    // One of the 50 shoot folders, so the range holds a fiftieth of the rows: 200 of 10,000.
    shapes[4].query.folder = root + "/shoot07";
    shapes[5] = {"name in the root", {}};
    shapes[5].query.anywhere = "ola";
    // Every row lies under this folder, so the condition costs work without narrowing the result.
    shapes[5].query.folder = root;
    shapes[6] = {"name and dates", {}};
    shapes[6].query.anywhere = "jane";
    // Rows are 60 s apart, so these bounds keep the middle half: with 10,000 rows, 150,000 s to
    // 450,000 s after the first, about rows 2,500 to 7,500.
    shapes[6].query.date_from = 1690000000 + static_cast<std::int64_t>(rows) * 15;
    shapes[6].query.date_to = 1690000000 + static_cast<std::int64_t>(rows) * 45;
    shapes[7] = {"caption word (8%)", {}};
    shapes[7].query.anywhere = "riverside";
    shapes[8] = {"no match", {}};
    // No generated text contains this, so the scan never fills its LIMIT and has to test every
    // row.
    shapes[8].query.anywhere = "zzzz";
    fmt::print("{} index rows written in {:.0f} ms; resident {} MiB (peak {} MiB)\n", rows, fill_ms, rss,
               bench::status_mib("VmHWM:"));
    fmt::print("  {:<20} {:>8}   {:>26}   {:>26}   {:>8}   {:>6}\n", "shape", "total", "bridge page med / max (ms)",
               "former LIKE scan med / max", "in-process page", "client parse");
    double worst = 0;
    for (const auto& s : shapes) {
      // A null "after" asks for the first page. The page size must stay equal to the one in the
      // in-process call below, or the two figures no longer compare.
      const Json args = {{"query", query_json(s.query)}, {"after", nullptr}, {"pageSize", 200}};
      Json answer;
      std::vector<double> bridge_ms, like_ms;
      // The clock stops when the answer has arrived, as the page's own
      // (native) parse is quick; this client's parse is timed apart.
      std::vector<double> parse_ms;
      for (int i = 0; i < kRepeats; ++i) {
        const auto t0 = Clock::now();
        const std::string text = page.call_text("search_index_page", args);
        bridge_ms.push_back(ms_since(t0));
        const auto t1 = Clock::now();
        // A text that does not parse becomes an empty Json and is caught by the check for "ok"
        // after the loops. That check sees the last repeat's answer only.
        answer = parse_json(text).value_or(Json());
        parse_ms.push_back(ms_since(t1));
      }
      std::vector<double> direct_ms;
      // The scan and the in-process page take turns, so a busy spell on the machine falls on both.
      for (int i = 0; i < kRepeats / 4; ++i) {
        auto t0 = Clock::now();
        if (!skip_like && like_scan(*pool, s.query) < 0) return 1;
        // Recorded even when the scan is skipped, as a time near zero, because summary needs at
        // least one figure.
        like_ms.push_back(ms_since(t0));
        t0 = Clock::now();
        if (!search_index_page(*pool, PageRequest{s.query, std::nullopt, 200})) return 1;
        direct_ms.push_back(ms_since(t0));
      }
      if (!answer.contains("ok")) return fmt::print(stderr, "{}: {}\n", s.label, answer.dump()), 1;
      const Figures b = summary(bridge_ms), l = summary(like_ms), d = summary(direct_ms);
      // The slowest shape by its median; a single slow run does not count.
      worst = std::max(worst, b.median);
      const bool capped = answer["ok"].value("total_capped", false);
      fmt::print("  {:<20} {:>7}{}   {:>12.1f} / {:>8.1f}   {:>12.1f} / {:>8.1f}   {:>8.1f}   {:>6.1f}\n", s.label,
                 answer["ok"]["total"].get<std::int64_t>(), capped ? "+" : " ", b.median, b.max, l.median, l.max,
                 d.median, summary(parse_ms).median);
    }
    fmt::print("  worst shape's median through the bridge: {:.1f} ms (goal < 20 ms at 300,000)\n", worst);
    // What an exact count of a folder's matches costs: the text table's
    // whole stream of matches, tested against the folder's ids inside SQLite.
    for (const char* word : {"ola", "soccer"}) {
      IndexQuery q;
      q.anywhere = word;
      // The same match string serves all three counts below, so they differ only in how the folder
      // is tested.
      const std::string match = **text_match(q);
      const std::string prefix = folder_prefix(root + "/shoot07");
      std::vector<double> all_ms, folder_ms, joined_ms;
      std::int64_t all = 0, in_folder = 0;
      for (int i = 0; i < kRepeats / 4; ++i) {
        auto t0 = Clock::now();
        auto n = pool->read([&](db::Connection& c) {
          return c.query_row("SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH ?1", {match});
        });
        all_ms.push_back(ms_since(t0));
        // The clock has already stopped here. A failed read leaves the previous count standing and
        // does not end the run.
        if (n && *n) all = (*n)->int_at(0).value_or(0);
        // The mask keeps the low 28 bits of the text table's rowid, which is compared with
        // photo_index ids; this pairing holds only for ids below 2^28.
        t0 = Clock::now();
        n = pool->read([&](db::Connection& c) {
          return c.query_row(
              "SELECT count(*) FROM photo_index_text WHERE photo_index_text MATCH ?1 AND (rowid & 268435455) IN "
              "(SELECT id FROM photo_index WHERE file_path > ?2 AND file_path < ?3)",
              {match, prefix, range_upper(prefix)});
        });
        folder_ms.push_back(ms_since(t0));
        if (n && *n) in_folder = (*n)->int_at(0).value_or(0);
        // The same count by a join: each match's photo row is looked up by id and its path tested,
        // instead of testing against a set of the folder's ids.
        t0 = Clock::now();
        n = pool->read([&](db::Connection& c) {
          return c.query_row(
              "SELECT count(*) FROM photo_index_text t JOIN photo_index p ON p.id = (t.rowid & 268435455) WHERE "
              "photo_index_text MATCH ?1 AND p.file_path > ?2 AND p.file_path < ?3",
              {match, prefix, range_upper(prefix)});
        });
        joined_ms.push_back(ms_since(t0));
      }
      fmt::print(
          "  exact count of \"{}\": {} matches in {:.1f} ms; {} in one folder in {:.1f} ms (by its ids), {:.1f} ms "
          "(each match's row)\n",
          word, all, summary(all_ms).median, in_folder, summary(folder_ms).median, summary(joined_ms).median);
    }
    // The pool and the bridge are still open at this point and close at the end of the pass. With
    // the error code, a failed removal is ignored and does not throw.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // std::_Exit does not flush stdio, so without this line figures still buffered for a pipe or
  // file would be lost. It also skips the destructors of the context and other statics.
  std::fflush(stdout);
  std::_Exit(0);
}
