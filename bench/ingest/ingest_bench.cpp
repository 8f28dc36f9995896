// Card-ingest figures: a folder of generated 24-megapixel JPEGs copied into
// a fresh folder by the ingest run, without and with stamping in flight,
// next to `cp -r` and `rsync -a` over the same files in the same run. Each
// copy goes to a folder of its own, in the order cp, rsync, ingest, ingest
// with stamping, ingest with the ledger in a real database, then the
// dialog's way (chunks of 50 and then 200, the ledger, and every copy in the
// search index through ExifTool) with each chunk indexed before the next
// copies and with the indexing behind the copies; the first read warms the
// cache for the others alike. With several rounds each figure is the median
// of its rounds.
// Usage: bench_ingest [files] [megapixels] [rounds]
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/ingest/index_copies.h"
#include "features/ingest/ledger_store.h"
#include "features/ingest/run_indexing.h"
#include "features/search/index_files.h"
#include "imaging/decoded_image.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "processing/transfer/ingest_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;

// Noise at this quality gives about 10 MB a frame, 2 GB for 200.
constexpr int kQuality = 50;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One noisy frame, then each file with a comment of its own after SOI so
// that no two files are alike.
std::uint64_t make_card(const fs::path& card, int files, int megapixels) {
  const std::uint32_t w = static_cast<std::uint32_t>(std::sqrt(megapixels * 1e6 * 1.5));
  const std::uint32_t h = static_cast<std::uint32_t>(megapixels * 1e6 / w);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 gen(7);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(gen());
  auto jpeg = imaging::encode_jpeg(imaging::DecodedImage::rgb8_copy(w, h, pixels), kQuality);
  if (!jpeg) {
    fmt::print(stderr, "{}\n", jpeg.error().full());
    std::exit(1);
  }
  fs::create_directories(card);
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    std::vector<std::uint8_t> bytes = *jpeg;
    const std::string note = fmt::format("frame {}", i);
    std::vector<std::uint8_t> com = {0xFF, 0xFE, 0, static_cast<std::uint8_t>(note.size() + 2)};
    com.insert(com.end(), note.begin(), note.end());
    bytes.insert(bytes.begin() + 2, com.begin(), com.end());
    std::ofstream(card / fmt::format("IMG_{:04}.JPG", i), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    total += bytes.size();
  }
  return total;
}

double run_tool(const std::string& program, std::vector<std::string> args) {
  if (!fs::exists(program)) return -1;
  const auto t0 = Clock::now();
  platform::ChildCommand c{program, std::move(args)};
  c.time_limit = std::chrono::minutes(30);
  auto out = platform::run_child(c);
  if (!out || out->exit_code != 0) return -1;
  return seconds_since(t0);
}

enum class Ledger { None, Recorded };

double run_ingest(const fs::path& card, const fs::path& dest, bool stamp, Ledger ledger = Ledger::None) {
  processing::transfer::IngestRequest r;
  for (const auto& e : fs::directory_iterator(card)) r.sources.push_back(e.path().string());
  std::sort(r.sources.begin(), r.sources.end());
  for (const auto& s : r.sources) r.target_names.push_back(fs::path(s).filename().string());
  r.dest = dest.string();
  r.run_id = "bench";
  if (stamp) {
    processing::transfer::StampPlan plan;
    plan.fields = {{"XMP-dc:Title", "Bench game", false}};
    for (const auto& s : r.sources) plan.original_names.push_back(fs::path(s).filename().string());
    r.stamp = std::move(plan);
  }
  std::shared_ptr<db::DbPool> pool;  // the pool for this run only
  processing::transfer::IngestServices services;
  if (ledger == Ledger::Recorded) {
    auto opened = db::open_pool(dest.string() + "-db/tarnsvale-local.db");
    if (!opened) {
      fmt::print(stderr, "{}\n", opened.error().full());
      std::exit(1);
    }
    pool = std::move(opened).value();
    services.pool = pool.get();
    services.record = [p = pool.get()](const auto& rows) { return features::ingest::record(*p, rows); };
  }
  const auto t0 = Clock::now();
  auto out = processing::transfer::ingest_copy_run(r, services);
  const double secs = seconds_since(t0);
  if (!out || out->succeeded != r.sources.size()) {
    fmt::print(stderr, "ingest failed\n");
    std::exit(1);
  }
  if (stamp && out->stamped_paths.size() != r.sources.size()) fmt::print(stderr, "not every copy was stamped\n");
  return secs;
}

enum class Indexing { BeforeTheNextChunk, BehindTheCopies };

// The dialog's chunks through the copy run with the ledger, and every copy
// indexed: the figure ends once the last copy is in the index.
double run_indexed_ingest(const fs::path& card, const fs::path& dest, Indexing how) {
  const auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool) return -1;
  std::vector<std::string> sources;
  for (const auto& e : fs::directory_iterator(card)) sources.push_back(e.path().string());
  std::sort(sources.begin(), sources.end());
  auto opened = db::open_pool(dest.string() + "-db/tarnsvale-local.db");
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().full());
    std::exit(1);
  }
  std::shared_ptr<db::DbPool> pool = std::move(opened).value();
  processing::transfer::IngestServices services;
  services.pool = pool.get();
  services.record = [p = pool.get()](const auto& rows) { return features::ingest::record(*p, rows); };
  const Result<features::search::TagReader> reader(features::search::exiftool_reader(*exiftool));
  features::ingest::RunIndexing indexing;
  TaskSet tasks(Runtime::global());
  std::size_t failures = 0;
  const auto t0 = Clock::now();
  for (std::size_t at = 0; at < sources.size();) {
    const std::size_t n = std::min<std::size_t>(at == 0 ? 50 : 200, sources.size() - at);
    processing::transfer::IngestRequest r;
    r.sources.assign(sources.begin() + static_cast<std::ptrdiff_t>(at),
                     sources.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (const auto& src : r.sources) r.target_names.push_back(fs::path(src).filename().string());
    r.dest = dest.string();
    r.run_id = "bench";
    r.exiftool = *exiftool;
    auto out = processing::transfer::ingest_copy_run(r, services);
    if (!out || out->succeeded != n) {
      fmt::print(stderr, "ingest failed\n");
      std::exit(1);
    }
    if (how == Indexing::BeforeTheNextChunk) {
      failures += features::ingest::index_copies(*pool, reader, out->final_paths).has_value() ? 1 : 0;
    } else {
      indexing.queue(tasks, r.run_id, out->final_paths, [&pool, &reader](const std::vector<std::string>& copies) {
        return features::ingest::index_copies(*pool, reader, copies);
      });
    }
    at += n;
  }
  failures += indexing.wait("bench", std::nullopt).size();
  const double secs = seconds_since(t0);
  tasks.join();
  if (failures > 0) fmt::print(stderr, "{} chunk(s) not indexed\n", failures);
  return secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty() || v.front() < 0) return -1;
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int megapixels = argc > 2 ? std::atoi(argv[2]) : 24;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  char pattern[] = "/tmp/tvl-bench-ingest-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const auto card = root / "card";
  const std::uint64_t bytes = make_card(card, files, megapixels);
  fmt::print("{} files of {} MP, {:.2f} GB, {} round(s)\n", files, megapixels, bytes / 1e9, rounds);

  std::vector<double> cps, cp_syncs, rsyncs, plains, stampeds, ledgers, indexed_before, indexed_behind;
  for (int k = 0; k < rounds; ++k) {
    const auto out = root / fmt::format("round{}", k);
    fs::create_directories(out);
    cps.push_back(run_tool("/usr/bin/cp", {"-r", "--", card.string(), (out / "cp").string()}));
    // cp leaves its files to the kernel's write-back; the ingest syncs each
    // copy before it counts, so cp followed by sync is the fair measure.
    const auto t_sync = Clock::now();
    const double cp_only = run_tool("/usr/bin/cp", {"-r", "--", card.string(), (out / "cp-sync").string()});
    cp_syncs.push_back(cp_only < 0 || run_tool("/usr/bin/sync", {}) < 0 ? -1 : seconds_since(t_sync));
    rsyncs.push_back(run_tool("/usr/bin/rsync", {"-a", "--", card.string() + "/", (out / "rsync").string()}));
    plains.push_back(run_ingest(card, out / "ingest", false));
    stampeds.push_back(run_ingest(card, out / "stamped", true));
    ledgers.push_back(run_ingest(card, out / "ledger", false, Ledger::Recorded));
    indexed_before.push_back(run_indexed_ingest(card, out / "indexed-before", Indexing::BeforeTheNextChunk));
    indexed_behind.push_back(run_indexed_ingest(card, out / "indexed-behind", Indexing::BehindTheCopies));
    fs::remove_all(out);
  }
  const double cp = median(cps), cp_sync = median(cp_syncs);
  auto line = [&](const char* name, double secs) {
    if (secs < 0) {
      fmt::print("{:<24} not run\n", name);
    } else {
      fmt::print("{:<24} {:7.2f} s  {:7.1f} MB/s  {:5.2f}x cp  {:5.2f}x cp+sync\n", name, secs, bytes / 1e6 / secs,
                 cp > 0 ? cp / secs : 0.0, cp_sync > 0 ? secs / cp_sync : 0.0);
    }
  };
  line("cp -r", cp);
  line("cp -r, then sync", cp_sync);
  line("rsync -a", median(rsyncs));
  line("ingest", median(plains));
  line("ingest, stamped", median(stampeds));
  line("ingest, with ledger", median(ledgers));
  line("chunks, index each first", median(indexed_before));
  line("chunks, index behind", median(indexed_behind));
  fs::remove_all(root);
  return 0;
}
