// Kill trials: a child ingests 200 files and is ended at fixed stages of
// placing a file or by SIGKILL at random moments. Afterwards no file under a
// final name is partial, every ledger row names a complete copy, and a
// second run of the frames the ledger does not list brings in the rest.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "db/pool.h"
#include "features/ingest/ledger_store.h"
#include "kill_child.h"
#include "processing/transfer/ingest_run.h"
#include "support/harness.h"

namespace tvl::features::ingest {
namespace {

namespace fs = std::filesystem;
// The largest exit count below is 150, so there must be at least that many files; with fewer the
// child would finish with 0 instead of 77.
constexpr int kFiles = 200;

// The index seeds the generator, so the same i gives the same bytes on each call and a landed file
// can be traced to its frame by content alone. Sizes grow by 97 bytes a file, from 24576 for frame
// 0 to 43879 for frame 199.
std::string content(int i) {
  std::mt19937 gen(static_cast<unsigned>(i));
  std::string s(24 * 1024 + static_cast<std::size_t>(i) * 97, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

using kill::wait_child;

// Passes no mode, so the child takes every card file as a source. Stage "-" with count 0 never
// fires the exit, as hits are counted from 1.
pid_t spawn_child(const fs::path& card, const fs::path& dest, const fs::path& db, const std::string& stage, long n) {
  return kill::spawn_kill_child({card.string(), dest.string(), db.string(), stage, std::to_string(n)});
}

// One card serves all trials of a test, so a trial must leave it whole; each trial gets its own
// destination and database.
class KillTrials : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = dir_.path() / "card";
    fs::create_directories(card_);
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.CR3", i);
      std::ofstream(card_ / name, std::ios::binary) << content(i);
      by_content_[content(i)] = name;
    }
  }

  // Checks one trial's destination and ledger, runs the rest, checks again.
  void check_and_finish(const fs::path& dest, const fs::path& db, const std::string& label) {
    // Call this only once the child is reaped. A child killed early may have made no database, so
    // open_pool has to cope with a path whose folder does not exist yet.
    auto pool = db::open_pool(db);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    auto& p = *pool.value();
    check_landed(dest, label + " after the kill");
    auto rows = p.write([](db::Connection& c) { return c.query("SELECT dest_path FROM ingest_ledger"); });
    ASSERT_TRUE(rows.ok());
    for (const auto& r : *rows) {
      const auto path = r.text_at(0).value_or("");
      EXPECT_TRUE(by_content_.contains(test::read_file(path))) << label << ": ledger row for a partial file " << path;
    }

    // frames and sources share one index, in whatever order the folder lists them. The child sends
    // no capture times, so the look-up gives none either; a time would change the key.
    std::vector<FrameQuery> frames;
    std::vector<std::string> sources;
    for (const auto& e : fs::directory_iterator(card_)) {
      frames.push_back({e.path().filename().string(), std::nullopt, fs::file_size(e.path()), std::nullopt});
      sources.push_back(e.path().string());
    }
    auto verdicts = lookup(p, frames, system_probe());
    ASSERT_TRUE(verdicts.ok());
    processing::transfer::IngestRequest rest;
    rest.dest = dest.string();
    rest.run_id = "rerun";
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // A file that landed before the kill without getting its row is sent again, and has to count
      // as succeeded all the same.
      if ((*verdicts)[k].skip) continue;
      rest.sources.push_back(sources[k]);
      rest.target_names.push_back(frames[k].name);
    }
    processing::transfer::IngestServices services{&p, nullptr, [&p](const auto& r) { return record(p, r); }, nullptr};
    auto out = processing::transfer::ingest_copy_run(rest, services);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->succeeded, rest.sources.size()) << label;

    const auto found = check_landed(dest, label + " after the second run");
    for (const auto& [bytes, name] : by_content_) EXPECT_TRUE(found.contains(name)) << label << ": lost " << name;
    // found is a set and hides a second copy of a frame; the row count shows a frame recorded
    // twice or not at all.
    EXPECT_EQ(count_rows(p), kFiles) << label;
  }

  // Every visible file is a whole copy; answers the frames found. Hidden
  // temporaries are allowed only while a frame is still missing.
  std::set<std::string> check_landed(const fs::path& dest, const std::string& label) {
    std::set<std::string> found;
    std::size_t temps = 0;
    // A child killed early may not have made the destination; nothing has landed then.
    if (!fs::exists(dest)) return found;
    for (const auto& e : fs::directory_iterator(dest)) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".")) {
        ++temps;
        continue;
      }
      auto it = by_content_.find(test::read_file(e.path()));
      EXPECT_NE(it, by_content_.end()) << label << ": partial or foreign file " << name;
      if (it != by_content_.end()) found.insert(it->second);
    }
    // With 199 frames found a temporary is still fine; with 200 it has no missing frame left to
    // belong to.
    if (found.size() == kFiles) {
      EXPECT_EQ(temps, 0u) << label << ": temporaries left beside a complete ingest";
    }
    return found;
  }

  std::int64_t count_rows(db::DbPool& p) {
    auto r = p.write([](db::Connection& c) { return c.query_row("SELECT COUNT(*) FROM ingest_ledger"); });
    return r.ok() && *r ? (**r).int_at(0).value_or(-1) : -1;
  }

  test::TempDir dir_;
  fs::path card_;
  std::map<std::string, std::string> by_content_;
};

TEST_F(KillTrials, AnExitAtEachStageLosesNothing) {
  int trial = 0;
  for (const std::string stage : {"write", "sync", "link"}) {
    for (long n : {1L, 37L, 150L}) {
      const auto dest = dir_.path() / ("dest" + std::to_string(trial));
      const auto db = dir_.path() / ("db" + std::to_string(trial)) / "tarnsvale-local.db";
      ++trial;
      const int status = wait_child(spawn_child(card_, dest, db, stage, n));
      ASSERT_TRUE(WIFEXITED(status));
      // 77 is the fault hook's own exit code; the child's other ends return 0 or 2 to 5, so it
      // proves the stage was reached n times.
      EXPECT_EQ(WEXITSTATUS(status), 77) << stage << " " << n;
      check_and_finish(dest, db, stage + " #" + std::to_string(n));
    }
  }
}

TEST_F(KillTrials, SigkillAtRandomMomentsLosesNothing) {
  // How long a whole run takes here, to spread the kills over it.
  const auto t0 = std::chrono::steady_clock::now();
  wait_child(spawn_child(card_, dir_.path() / "timing", dir_.path() / "timing-db" / "t.db", "-", 0));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 gen(20261216);
  std::uniform_int_distribution<long> delay(0, std::max<long>(full.count(), 1000));
  int killed = 0;
  for (int trial = 0; trial < 14; ++trial) {
    const auto dest = dir_.path() / ("kill" + std::to_string(trial));
    const auto db = dir_.path() / ("kdb" + std::to_string(trial)) / "tarnsvale-local.db";
    const pid_t pid = spawn_child(card_, dest, db, "-", 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
    ::kill(pid, SIGKILL);
    // A child that finished before the signal stays a zombie until this wait, so its pid cannot
    // have passed to another process. Its status then says exited, and it is not counted as
    // killed.
    const int status = wait_child(pid);
    if (WIFSIGNALED(status)) ++killed;
    check_and_finish(dest, db, "kill " + std::to_string(trial));
  }
  // Reported, not checked: a long delay can let a child finish first.
  RecordProperty("killed", killed);
}

}  // namespace
}  // namespace tvl::features::ingest
