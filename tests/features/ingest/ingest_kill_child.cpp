// A process that ingests every file of a card folder into a destination
// with the real ledger, for the kill trials. With a stage and a count it
// ends itself (_exit, no clean-up) the count-th time that stage of placing a
// file is reached; otherwise it runs until done or killed.
//   ingest_kill_child <card> <dest> <database> <stage or -> <count>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/pool.h"
#include "features/ingest/ledger_store.h"
#include "processing/transfer/ingest_run.h"
#include "processing/transfer/place_file.h"

namespace fs = std::filesystem;
namespace transfer = tvl::processing::transfer;

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string stage = argv[4];
  const long count = std::stol(argv[5]);
  auto pool = tvl::db::open_pool(argv[3]);
  if (!pool) return 3;
  transfer::IngestRequest req;
  for (const auto& e : fs::directory_iterator(argv[1])) req.sources.push_back(e.path().string());
  std::sort(req.sources.begin(), req.sources.end());
  for (const auto& s : req.sources) req.target_names.push_back(fs::path(s).filename().string());
  req.dest = argv[2];
  req.run_id = "kill-trial";
  if (stage != "-") {
    auto hits = std::make_shared<std::atomic<long>>(0);
    transfer::set_fault_hook([stage, count, hits](std::string_view s, const fs::path&) {
      if (s == stage && hits->fetch_add(1) + 1 == count) ::_exit(77);
      return 0;
    });
  }
  auto& p = *pool.value();
  transfer::IngestServices services{&p, nullptr,
                                    [&p](const auto& rows) { return tvl::features::ingest::record(p, rows); }};
  auto out = transfer::ingest_copy_run(req, services);
  if (!out) return 4;
  std::printf("%llu\n", static_cast<unsigned long long>(out->succeeded));
  return 0;
}
