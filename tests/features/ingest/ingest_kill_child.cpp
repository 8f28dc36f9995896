// A process that ingests a card folder into a destination with the real
// ledger, for the kill trials. With a stage and a count it ends itself
// (_exit, no clean-up) the count-th time that stage of placing a file is
// reached; otherwise it runs until done or killed. Without a mode every
// file of the card is a source; with one, the photos are (their memos and
// sidecars travel with them, sidecars carried), as the ingest dialog sends
// them, and moves an earlier run left half done are finished first. A move
// treats the card as another volume (a camera card), "move-link" as the
// destination's own.
//   ingest_kill_child <card> <dest> <database> <stage or -> <count> [copy|move|move-link]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/pool.h"
#include "features/ingest/ledger_store.h"
#include "imaging/file_kind.h"
#include "processing/transfer/ingest_run.h"
#include "processing/transfer/place_file.h"

namespace fs = std::filesystem;
namespace transfer = tvl::processing::transfer;

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  const std::string stage = argv[4];
  const long count = std::stol(argv[5]);
  const bool groups = argc == 7;
  auto pool = tvl::db::open_pool(argv[3]);
  if (!pool) return 3;
  transfer::IngestRequest req;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    const auto kind = tvl::imaging::file_kind(e.path().string());
    if (groups && kind != tvl::imaging::FileKind::Raster && kind != tvl::imaging::FileKind::Raw) continue;
    req.sources.push_back(e.path().string());
  }
  std::sort(req.sources.begin(), req.sources.end());
  for (const auto& s : req.sources) req.target_names.push_back(fs::path(s).filename().string());
  req.dest = argv[2];
  req.run_id = "kill-trial";
  if (groups) {
    req.mode = std::string(argv[6]).starts_with("move") ? transfer::CarryMode::Move : transfer::CarryMode::Copy;
    req.apply_xmp = true;
  }
  const bool other_volume = groups && std::string(argv[6]) == "move";
  auto hits = std::make_shared<std::atomic<long>>(0);
  transfer::set_fault_hook([stage, count, hits, other_volume](std::string_view s, const fs::path&) {
    if (s == stage && hits->fetch_add(1) + 1 == count) ::_exit(77);
    return other_volume && s == "hard-link" ? EXDEV : 0;
  });
  auto& p = *pool.value();
  if (groups && !tvl::features::ingest::finish_pending_moves(p, req.sources)) return 5;
  transfer::IngestServices services{
      &p, nullptr, [&p](const auto& rows) { return tvl::features::ingest::record(p, rows); },
      [&p](const auto& sources) { return tvl::features::ingest::settle_removals(p, sources); }};
  auto out = transfer::ingest_copy_run(req, services);
  if (!out) return 4;
  std::printf("%llu\n", static_cast<unsigned long long>(out->succeeded));
  return 0;
}
