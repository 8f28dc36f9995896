// A second backup of an unchanged catalog to the same drive, next to
// `rsync -a` of the same folders (the database, the headshot folders and
// the preview store) into a copy already made, in one run. Both sides first
// make their full copy, untimed; then each repeat times one backup (into a
// new dated folder, the previews mirror brought up to date) and one rsync,
// alternately; every other backup starts without the lists the program kept
// from its last backup, as the first backup after a program start does, and
// reads the earlier manifest. The backup's times include its flush of the
// drive; rsync does not flush. Prints the medians and their ratios.
// Usage: bench_backup [assets] [repeats]
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/app_handle.h"
#include "db/pool.h"
#include "features/backup/backup_sets.h"
#include "features/backup/backup_writer.h"
#include "features/backup/manifest_scan.h"
#include "platform/child_spawn.h"
#include "platform/read_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tvl;

constexpr std::size_t kPreviewBytes = 90'000;
constexpr std::size_t kThumbBytes = 18'000;
constexpr int kHeadshots = 200;

class QuietApp : public AppHandle {
 public:
  void emit(EventName, const Json&) override {}

 protected:
  void exit_process(int code) override { std::exit(code); }
  void restart_process() override { std::exit(1); }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write_random(const fs::path& file, std::size_t bytes, std::mt19937& gen) {
  fs::create_directories(file.parent_path());
  std::string data(bytes, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  std::ofstream(file, std::ios::binary) << data;
}

void fail(const Error& e) {
  fmt::print(stderr, "{}\n", e.full());
  std::exit(1);
}

// The catalog: assets with their two derivatives in the store, headshots.
void make_catalog(db::DbPool& pool, const fs::path& data, int assets) {
  std::mt19937 gen(11);
  const fs::path store = data / "catalog-derivatives";
  auto st = pool.write([&](db::Connection& c) -> Status {
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    for (int i = 1; i <= assets; ++i) {
      const std::string h = fmt::format("{:064x}", 0xbac0 + i);
      TRY(c.execute("INSERT INTO cat_assets (id, content_hash) VALUES (?1, ?2)", {db::Value(i), db::Value(h)}));
      for (const char* kind : {"preview", "thumb"}) {
        const fs::path file =
            store / h.substr(0, 2) / (h + (std::string_view(kind) == "preview" ? "-p.jpg" : "-t.jpg"));
        TRY(c.execute("INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes) VALUES (?1, ?2, ?3, 0)",
                      {db::Value(i), db::Value(kind), db::Value(file.string())}));
      }
    }
    return tx.commit();
  });
  if (!st) fail(st.error());
  for (int i = 1; i <= assets; ++i) {
    const std::string h = fmt::format("{:064x}", 0xbac0 + i);
    write_random(store / h.substr(0, 2) / (h + "-p.jpg"), kPreviewBytes, gen);
    write_random(store / h.substr(0, 2) / (h + "-t.jpg"), kThumbBytes, gen);
  }
  for (int i = 0; i < kHeadshots; ++i) write_random(data / "thumbnails" / fmt::format("{}.jpg", i), kThumbBytes, gen);
  write_random(data / "ref_thumbs" / "1" / "a.jpg", kThumbBytes, gen);
}

double rsync(const fs::path& data, const fs::path& dest) {
  std::vector<std::string> args = {"-a"};
  for (const char* name : {"tarnsvale-local.db", "thumbnails", "ref_thumbs", "catalog-derivatives"}) {
    args.push_back((data / name).string());
  }
  args.push_back(dest.string() + "/");
  const auto t0 = Clock::now();
  auto pid = platform::spawn_tied_child({"/usr/bin/rsync", args});
  if (!pid) fail(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "rsync failed\n");
    std::exit(1);
  }
  return seconds_since(t0);
}

// The newest dated folder is renamed to an older stamp, so the next backup
// need not wait for another second.
void age_newest(const fs::path& dest, int n) {
  fs::path newest;
  for (const auto& e : fs::directory_iterator(dest)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("Tarnsvale-Backup-2") && name > newest.filename().string()) newest = e.path();
  }
  fs::rename(newest, dest / fmt::format("Tarnsvale-Backup-1999{:04}-000000", n));
}

}  // namespace

int main(int argc, char** argv) {
  const int assets = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 9;
  char tmpl[] = "/tmp/tvl-bench-backup-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  const fs::path data = root / "share" / "com.tarnsvale.local";
  fs::create_directories(data);
  auto pool = db::open_pool(data / "tarnsvale-local.db");
  if (!pool) fail(pool.error());
  make_catalog(*pool.value(), data, assets);
  QuietApp app;
  const fs::path drive = root / "drive";
  const fs::path peer = root / "rsync-copy";
  fs::create_directories(peer);

  const auto t0 = Clock::now();
  auto first = features::backup::write_backup(app, *pool.value(), data, drive, true);
  if (!first) fail(first.error());
  const double first_backup = seconds_since(t0);
  const double first_rsync = rsync(data, peer);
  age_newest(drive, 0);

  std::vector<double> ours, after_start, theirs;
  for (int i = 1; i <= 2 * repeats; ++i) {
    const bool fresh = i % 2 == 0;
    if (fresh) features::backup::forget_remembered_backup();
    const auto t = Clock::now();
    auto r = features::backup::write_backup(app, *pool.value(), data, drive, true);
    if (!r) fail(r.error());
    (fresh ? after_start : ours).push_back(seconds_since(t));
    if (r->preview_files != 0) fmt::print(stderr, "the second backup copied {} previews\n", r->preview_files);
    age_newest(drive, i);
    theirs.push_back(rsync(data, peer));
  }
  const double a = median(ours), b = median(theirs), c = median(after_start);
  fmt::print("{} assets ({} store files, {:.0f} MB), {} headshots; first copy: backup {:.2f} s, rsync -a {:.2f} s\n",
             assets, 2 * assets, assets * static_cast<double>(kPreviewBytes + kThumbBytes) / 1e6, kHeadshots,
             first_backup, first_rsync);
  fmt::print("second backup of the unchanged catalog, median of {}: {:.3f} s; rsync -a: {:.3f} s; ratio {:.2f}x\n",
             repeats, a, b, b > 0 ? a / b : 0);
  fmt::print("the same, first backup after a program start: {:.3f} s; ratio {:.2f}x\n", c, b > 0 ? c / b : 0);

  // The earlier manifest's reading alone: the quick scan against the
  // general parser the writer used before.
  fs::path newest;
  for (const auto& e : fs::directory_iterator(drive)) {
    if (e.path().filename().string().starts_with("Tarnsvale-Backup-") && e.path() > newest) newest = e.path();
  }
  const auto text = platform::read_whole_file(newest / "manifest.json");
  if (!text) return 1;
  std::vector<double> scan, parse;
  for (int i = 0; i < 15; ++i) {
    auto t = Clock::now();
    if (!features::backup::scan_manifest(*text)) fmt::print(stderr, "the scan left the manifest to the parser\n");
    scan.push_back(seconds_since(t));
    t = Clock::now();
    if (!features::backup::manifest_from_json(Json::parse(*text, nullptr, false)))
      fmt::print(stderr, "the manifest did not parse\n");
    parse.push_back(seconds_since(t));
  }
  fmt::print("reading the earlier manifest ({} KB): scan {:.2f} ms, JSON parser {:.2f} ms\n", text->size() / 1024,
             median(scan) * 1e3, median(parse) * 1e3);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
