// Kill trials of a card with RAW+JPEG pairs, voice memos and XMP sidecars,
// copied and moved (from another volume and on one volume): a child ingests it and is ended at a fixed stage
// (write, sync, link, ledger, source removal) or by SIGKILL at a random
// moment; then the re-run the ingest dialog performs goes through the real
// commands (files_ingest_check, the ledger look-up skip, files_ingest of
// the rest). Afterwards every card file has exactly one whole copy at the
// destination, nothing is left half written, and a move leaves the card
// empty. TVL_INGEST_KILLS sets the number of random kills per mode (the
// long run of make crash-state).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "db/pool.h"
#include "kill_child.h"
#include "support/harness.h"

namespace tvl::features::ingest {
namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 8;    // DSC_nnnn.NEF + .JPG + .xmp, every other one with a .WAV
constexpr int kSingles = 8;  // IMG_nnnn.JPG + .WAV

std::string noise(const std::string& seed, std::size_t size) {
  std::mt19937 gen(static_cast<unsigned>(std::hash<std::string>{}(seed)));
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The card: each file's bytes are its own, so a copy names its card file.
std::map<std::string, std::string> card_files() {
  std::map<std::string, std::string> files;
  auto add = [&](const std::string& name, std::size_t size) { files[name] = noise(name, size); };
  for (int i = 1; i <= kPairs; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "DSC_%04d", i);
    add(std::string(stem) + ".NEF", 40'000 + i * 311);
    add(std::string(stem) + ".JPG", 20'000 + i * 197);
    add(std::string(stem) + ".xmp", 900 + i);
    if (i % 2 == 0) add(std::string(stem) + ".WAV", 6'000 + i);
  }
  for (int i = 1; i <= kSingles; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    add(std::string(stem) + ".JPG", 18'000 + i * 211);
    add(std::string(stem) + ".WAV", 5'000 + i * 7);
  }
  return files;
}

bool is_photo(const std::string& name) { return name.ends_with(".JPG") || name.ends_with(".NEF"); }

using kill::wait_child;

pid_t spawn_child(const fs::path& card, const fs::path& dest, const fs::path& db, const std::string& stage, long n,
                  const std::string& mode) {
  return kill::spawn_kill_child({card.string(), dest.string(), db.string(), stage, std::to_string(n), mode});
}

struct Tally {
  int trials = 0;
  int killed = 0;
  int torn = 0;
};

class RerunKillTrials : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    files_ = card_files();
    for (const auto& [name, bytes] : files_) by_content_[bytes] = name;
  }

  fs::path make_card(const std::string& label) {
    const auto card = dir_.path() / label / "DCIM" / "100NIKON";
    fs::create_directories(card);
    for (const auto& [name, bytes] : files_) std::ofstream(card / name, std::ios::binary) << bytes;
    return card;
  }

  // The card files found in `folder` (visible files whose bytes are a card
  // file's); anything else visible is a torn or foreign file.
  std::map<std::string, int> copies_in(const fs::path& folder, const std::string& label, std::size_t* temps) {
    std::map<std::string, int> found;
    if (!fs::exists(folder)) return found;
    for (const auto& e : fs::directory_iterator(folder)) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".")) {
        ++*temps;
        continue;
      }
      auto it = by_content_.find(test::read_file(e.path()));
      EXPECT_NE(it, by_content_.end()) << label << ": partial or foreign file " << name;
      if (it == by_content_.end()) {
        ++torn_;
        continue;
      }
      ++found[it->second];
    }
    return found;
  }

  // The dialog's re-run: the check with the sources, the ledger look-up,
  // the skip of what is whole, then files_ingest of the rest, resuming.
  void rerun(const fs::path& card, const fs::path& dest, const fs::path& db, const std::string& mode,
             const std::string& label) {
    auto pool = db::open_pool(db);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    test::CommandHarness harness;
    harness.state().manage(pool.value());
    harness.grant_folder(dir_.path());

    std::vector<std::string> paths, names;
    Json frames = Json::array();
    for (const auto& [name, bytes] : files_) {
      if (!is_photo(name) || !fs::exists(card / name)) continue;
      paths.push_back((card / name).string());
      names.push_back(name);
      frames.push_back({{"name", name}, {"size", bytes.size()}});
    }
    if (paths.empty()) return;
    const std::string command_mode = mode.starts_with("move") ? "move" : "copy";
    auto check = harness.invoke("files_ingest_check", {{"dest", dest.string()},
                                                       {"targetNames", names},
                                                       {"paths", paths},
                                                       {"mode", command_mode},
                                                       {"applyXmp", true}});
    ASSERT_TRUE(check.ok) << label << ": " << check.error();
    auto verdicts = harness.invoke("ingest_ledger_lookup", {{"frames", frames}});
    ASSERT_TRUE(verdicts.ok) << label << ": " << verdicts.error();
    std::vector<bool> skip(paths.size(), false);
    for (const auto& i : check.value["existing"]) skip[i.get<std::size_t>()] = true;
    for (std::size_t k = 0; k < paths.size(); ++k) skip[k] = skip[k] || verdicts.value[k]["skip"].get<bool>();
    for (const auto& i : check.value["unfinished"]) skip[i.get<std::size_t>()] = false;
    std::vector<std::string> rest_paths, rest_names;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      if (skip[k]) continue;
      rest_paths.push_back(paths[k]);
      rest_names.push_back(names[k]);
    }
    if (rest_paths.empty()) return;
    auto out = harness.invoke("files_ingest", {{"paths", rest_paths},
                                               {"targetNames", rest_names},
                                               {"dest", dest.string()},
                                               {"mode", command_mode},
                                               {"applyXmp", true},
                                               {"runId", "rerun"},
                                               {"xmpOverwrite", false},
                                               {"resume", true}});
    ASSERT_TRUE(out.ok) << label << ": " << out.error();
    EXPECT_EQ(out.value["succeeded"], rest_paths.size()) << label << ": " << out.value.dump();
  }

  void check_trial(const fs::path& card, const fs::path& dest, const fs::path& db, const std::string& mode,
                   const std::string& label) {
    const int torn_before = torn_;
    const int failures_before = failures();
    std::size_t temps = 0;
    auto at_dest = copies_in(dest, label + " after the kill", &temps);
    if (mode != "copy") {
      auto on_card = copies_in(card, label + " card after the kill", &temps);
      for (const auto& [name, bytes] : files_) {
        EXPECT_TRUE(at_dest.contains(name) || on_card.contains(name)) << label << ": lost " << name;
      }
    }
    {
      auto pool = db::open_pool(db);
      ASSERT_TRUE(pool.ok()) << pool.error().full();
      auto rows = pool.value()->write([](db::Connection& c) { return c.query("SELECT dest_path FROM ingest_ledger"); });
      ASSERT_TRUE(rows.ok());
      for (const auto& r : *rows) {
        const auto path = r.text_at(0).value_or("");
        EXPECT_TRUE(by_content_.contains(test::read_file(path))) << label << ": ledger row for a partial file " << path;
      }
    }

    rerun(card, dest, db, mode, label);

    temps = 0;
    at_dest = copies_in(dest, label + " after the re-run", &temps);
    for (const auto& [name, bytes] : files_) {
      EXPECT_EQ(at_dest[name], 1) << label << ": copies of " << name << " at the destination";
    }
    EXPECT_EQ(temps, 0u) << label << ": temporaries left after the re-run";
    if (mode != "copy") {
      std::size_t card_temps = 0;
      const auto left = copies_in(card, label + " card after the re-run", &card_temps);
      EXPECT_TRUE(left.empty()) << label << ": " << left.size() << " file(s) left on the card, first "
                                << (left.empty() ? "" : left.begin()->first);
    }
    if (torn_ > torn_before || failures() > failures_before) ++tally_.torn;
    ++tally_.trials;
  }

  static int failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  void exit_trial(const std::string& mode, const std::string& stage, long n) {
    const std::string label = mode + " " + stage + " #" + std::to_string(n);
    const auto base = dir_.path() / ("t" + std::to_string(next_++));
    const auto card = make_card(base.filename().string() + "-card");
    const auto dest = base / "dest";
    const auto db = base / "db" / "tarnsvale-local.db";
    const int status = wait_child(spawn_child(card, dest, db, stage, n, mode));
    ASSERT_TRUE(WIFEXITED(status)) << label;
    // A copy never removes a source, and a move on one volume gives the
    // file a second name without writing it, so those runs may end first.
    const bool passes =
        !(mode == "copy" && stage == "remove") && !(mode == "move-link" && (stage == "write" || stage == "sync"));
    if (passes) {
      EXPECT_EQ(WEXITSTATUS(status), 77) << label;
    }
    if (WEXITSTATUS(status) == 77) ++tally_.killed;
    check_trial(card, dest, db, mode, label);
  }

  void random_trials(const std::string& mode, int trials, unsigned seed) {
    const auto timing = make_card("timing-" + mode);
    const auto t0 = std::chrono::steady_clock::now();
    wait_child(spawn_child(timing, dir_.path() / ("timing-dest-" + mode), dir_.path() / ("timing-db-" + mode) / "t.db",
                           "-", 0, mode));
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<long> delay(0, std::max<long>(full.count(), 1000));
    for (int k = 0; k < trials; ++k) {
      const std::string label = mode + " kill " + std::to_string(k);
      const auto base = dir_.path() / ("k" + std::to_string(next_++));
      const auto card = make_card(base.filename().string() + "-card");
      const auto dest = base / "dest";
      const auto db = base / "db" / "tarnsvale-local.db";
      const pid_t pid = spawn_child(card, dest, db, "-", 0, mode);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
      ::kill(pid, SIGKILL);
      if (WIFSIGNALED(wait_child(pid))) ++tally_.killed;
      check_trial(card, dest, db, mode, label);
      fs::remove_all(base);
      fs::remove_all(dir_.path() / (base.filename().string() + "-card"));
    }
  }

  void TearDown() override {
    RecordProperty("trials", tally_.trials);
    RecordProperty("killed", tally_.killed);
    RecordProperty("torn", tally_.torn);
    std::printf("%s: %d trials, %d ended mid-run, %d torn\n", GetParam().c_str(), tally_.trials, tally_.killed,
                tally_.torn);
  }

  test::TempDir dir_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> by_content_;
  int next_ = 0;
  int torn_ = 0;
  Tally tally_;
};

TEST_P(RerunKillTrials, AnExitAtEachStageIsFinishedByTheRerun) {
  for (const std::string stage : {"write", "sync", "link", "ledger", "remove"}) {
    for (long n : {1L, 9L}) exit_trial(GetParam(), stage, n);
  }
}

TEST_P(RerunKillTrials, SigkillAtRandomMomentsIsFinishedByTheRerun) {
  const char* kills = std::getenv("TVL_INGEST_KILLS");
  const int trials = kills ? std::max(1, std::atoi(kills)) : 6;
  random_trials(GetParam(), trials, static_cast<unsigned>(std::hash<std::string>{}(GetParam())));
}

// "move" takes the card for another volume (a camera card), "move-link"
// for the destination's own.
INSTANTIATE_TEST_SUITE_P(Modes, RerunKillTrials, ::testing::Values("copy", "move", "move-link"), [](const auto& info) {
  std::string name = info.param;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tvl::features::ingest
