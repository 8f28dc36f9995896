// The ingest ledger on a real database: recording batches, and the lookup's
// verdicts with stand-in disks for unplugged and swapped drives.
#include "features/ingest/ledger_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "contract/features/ingest/records.h"
#include "db/pool.h"
#include "support/harness.h"

namespace tvl::features::ingest {
namespace {

namespace fs = std::filesystem;
using processing::transfer::frame_key;
using processing::transfer::LedgerEntry;

// Each test gets a new database and a plain folder, drive_, that plays the mounted drive.
// drive_online_ and drive_id_ set what the probe says of it, so a drive can be unplugged or
// swapped without touching a file.
class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    drive_ = (dir_.path() / "drive").string();
    fs::create_directories(drive_);
  }

  std::string file(const std::string& name) {
    const auto p = fs::path(drive_) / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  void put(const std::vector<LedgerEntry>& rows) {
    auto st = record(*pool_, rows);
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // Inserts straight into the table, past record, to get a row with backfilled set to 1; it names
  // no volume.
  void backfilled(const std::string& key, const std::string& path) {
    ASSERT_TRUE(pool_
                    ->write([&](db::Connection& c) {
                      return c.execute(
                          "INSERT INTO ingest_ledger (frame_key, dest_path, backfilled) VALUES (?1, ?2, 1)",
                          {key, path});
                    })
                    .ok());
  }
  std::int64_t rows() {
    auto r = pool_->write([](db::Connection& c) { return c.query_row("SELECT COUNT(*) FROM ingest_ledger"); });
    return r.ok() && *r ? (**r).int_at(0).value_or(-1) : -1;
  }

  // The drive's mount point is `drive_`; what is mounted there and whether
  // it answers are the test's to say.
  VolumeProbe probe() {
    // Three answers in order: the mount point of a path, whether that mount point is online, and
    // the identity of what is mounted there. Anything outside drive_ belongs to "/", which is
    // always online.
    return VolumeProbe{[this](const std::string& p) { return p.starts_with(drive_) ? drive_ : std::string("/"); },
                       [this](const std::string& root) { return root != drive_ || drive_online_; },
                       [this](const std::string&) { return drive_id_; }};
  }
  std::vector<LedgerVerdict> look(const std::vector<FrameQuery>& frames) {
    auto v = lookup(*pool_, frames, probe());
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().full());
    return v.ok() ? std::move(v).value() : std::vector<LedgerVerdict>{};
  }

  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  std::string drive_;
  bool drive_online_ = true;
  std::optional<std::string> drive_id_ = "uuid:card-a";
};

// The default volume equals the default drive_id_, so a plain entry counts as being on the
// connected drive. The last field, the card file a move still has to remove, stays empty, so these
// rows owe no removal.
LedgerEntry entry(const std::string& key, const std::string& path, std::optional<std::string> volume = "uuid:card-a",
                  std::optional<std::int32_t> subsec = std::nullopt) {
  return LedgerEntry{key, path, "run", std::move(volume), "win:0A1B2C3D", subsec, std::nullopt};
}

// A new frame arriving at a path drops the rows other frames had there: new.jpg replaces both the
// old.jpg row and the backfilled one, leaving a count of 1. The same key and path again only
// refreshes the row, which keeps its id and takes volume uuid:card-b and sub-second 5.
TEST_F(Ledger, RecordingReplacesAnotherFrameAndUpdatesTheSameInPlace) {
  const auto path = file("IMG.JPG");
  put({entry("old.jpg|1|10", path)});
  backfilled("old.jpg|1|", path);
  put({entry("new.jpg|2|20", path)});
  EXPECT_EQ(rows(), 1);
  auto first = pool_->write([](db::Connection& c) { return c.query_row("SELECT id, frame_key FROM ingest_ledger"); });
  ASSERT_TRUE(first.ok() && *first);
  put({entry("new.jpg|2|20", path, "uuid:card-b", 5)});
  auto again = pool_->write([](db::Connection& c) {
    return c.query_row("SELECT id, dest_volume_uuid, capture_subsec_ms, backfilled FROM ingest_ledger");
  });
  ASSERT_TRUE(again.ok() && *again);
  EXPECT_EQ((**again).int_at(0), (**first).int_at(0));
  EXPECT_EQ((**again).text_at(1), "uuid:card-b");
  EXPECT_EQ((**again).int_at(2), 5);
  EXPECT_EQ((**again).int_at(3), 0);
}

TEST_F(Ledger, AFailedBatchLeavesNoTrace) {
  ASSERT_TRUE(pool_
                  ->write([](db::Connection& c) {
                    return c.exec_batch(
                        "CREATE TRIGGER refuse BEFORE INSERT ON ingest_ledger WHEN NEW.dest_path LIKE '%bad%' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
                  })
                  .ok());
  // The good entry comes first so that its insert has gone through when the trigger refuses the
  // second; the count of 0 then shows the whole batch rolled back. In the other order there would
  // be nothing to undo.
  EXPECT_FALSE(record(*pool_, {entry("a|1|1", file("good.jpg")), entry("b|1|1", file("bad.jpg"))}).ok());
  EXPECT_EQ(rows(), 0);
}

TEST_F(Ledger, VerdictsFollowTheRules) {
  const auto present = file("present.jpg");
  const std::string gone = drive_ + "/gone.jpg";
  // setup fills an emptied ledger; online and now_mounted are what the probe then answers. In
  // expected the first two flags are hit and skip, then comes the path; the fourth flag is true
  // where the copy was seen on its drive, the fifth where an ingest row's drive is away.
  struct Case {
    const char* label;
    std::function<void()> setup;
    FrameQuery frame;
    bool online = true;
    std::optional<std::string> now_mounted = "uuid:card-a";
    LedgerVerdict expected;
  };
  const FrameQuery img{"IMG_1.JPG", 1700000000, 100, std::nullopt};
  const std::string key = frame_key("IMG_1.JPG", 1700000000, 100);
  // Backfilled rows are keyed by lower-case name and capture time with the size left empty, so
  // this key is spelled out by hand.
  const std::string short_key = "img_1.jpg|1700000000|";
  // A recorded sub-second of 750 rules out a frame with 250, but not one without any. An absent
  // drive still means skip for an ingest row, but not for a backfilled one. A uuid identity must
  // match what is mounted; a path identity is held against the mount point alone, so finding
  // uuid:card-b there does not put it offline.
  const std::vector<Case> cases = {
      {"nothing recorded", [] {}, img, true, "uuid:card-a", {}},
      {"copy present",
       [&] { put({entry(key, present)}); },
       img,
       true,
       "uuid:card-a",
       {true, true, present, true, false, false, false}},
      {"names differ only in case",
       [&] { put({entry(frame_key("ÄRE.JPG", 5, 1), present)}); },
       {"äre.jpg", 5, 1, std::nullopt},
       true,
       "uuid:card-a",
       {true, true, present, true, false, false, false}},
      {"sub-seconds differ",
       [&] { put({entry(key, present, "uuid:card-a", 750)}); },
       {"IMG_1.JPG", 1700000000, 100, 250},
       true,
       "uuid:card-a",
       {}},
      {"frame without sub-seconds",
       [&] { put({entry(key, present, "uuid:card-a", 750)}); },
       img,
       true,
       "uuid:card-a",
       {true, true, present, true, false, false, false}},
      {"drive unplugged",
       [&] { put({entry(key, present)}); },
       img,
       false,
       "uuid:card-a",
       {true, true, present, false, true, false, false}},
      {"another drive under the same mount point",
       [&] { put({entry(key, present)}); },
       img,
       true,
       "uuid:card-b",
       {true, true, present, false, true, false, false}},
      {"copy deleted from a connected drive",
       [&] { put({entry(key, gone)}); },
       img,
       true,
       "uuid:card-a",
       {true, false, gone, false, false, false, false}},
      {"backfilled row found by the short key",
       [&] { backfilled(short_key, present); },
       img,
       true,
       "uuid:card-a",
       {true, true, present, true, false, false, true}},
      {"no capture time never meets a backfilled row",
       [&] { backfilled(short_key, present); },
       {"IMG_1.JPG", std::nullopt, 100, std::nullopt},
       true,
       "uuid:card-a",
       {}},
      {"ingest row offline wins over a backfilled copy",
       [&] {
         // Goes in before the backfilled row, because record drops other keys' rows for the same
         // path. uuid:other does not match the mounted uuid:card-a, so this row is offline and
         // decides the verdict, though the backfilled row names a copy that can be seen.
         put({entry(key, present, "uuid:other")});
         backfilled(short_key, present);
       },
       img,
       true,
       "uuid:card-a",
       {true, true, present, false, true, false, false}},
      {"backfilled row on an unplugged drive",
       [&] { backfilled(short_key, present); },
       img,
       false,
       "uuid:card-a",
       {true, false, present, false, false, false, false}},
      {"a path identity is offline only when its mount point is gone",
       [&] { put({entry(key, present, "path:" + drive_)}); },
       img,
       true,
       "uuid:card-b",
       {true, true, present, true, false, false, false}},
      {"a path identity whose mount point no longer holds the path",
       [&] { put({entry(key, present, "path:/media/old")}); },
       img,
       true,
       std::nullopt,
       {true, true, present, false, true, false, false}},
  };
  for (const auto& c : cases) {
    // The cases share one database and mostly one key, so a row left from the case before would
    // change the next verdict.
    ASSERT_TRUE(pool_->write([](db::Connection& conn) { return conn.execute("DELETE FROM ingest_ledger"); }).ok());
    c.setup();
    drive_online_ = c.online;
    drive_id_ = c.now_mounted;
    const auto v = look({c.frame});
    ASSERT_EQ(v.size(), 1u) << c.label;
    EXPECT_EQ(to_json(v[0]), to_json(c.expected)) << c.label;
  }
}

TEST_F(Ledger, ACopyGoneFromAConnectedDriveIsForgotten) {
  const std::string gone = drive_ + "/gone.jpg";
  const auto key = frame_key("IMG_2.JPG", std::nullopt, 7);
  put({entry(key, gone)});
  const FrameQuery f{"IMG_2.JPG", std::nullopt, 7, std::nullopt};
  // The look-up that finds the copy gone also deletes the row, so the first call is a hit and the
  // second is not.
  EXPECT_TRUE(look({f})[0].hit);
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(look({f})[0].hit);
  // On an unplugged drive nothing is pruned.
  put({entry(key, gone)});
  // The file is just as absent now, but an unplugged drive can come back with it, so the row stays
  // and the frame is skipped.
  drive_online_ = false;
  EXPECT_TRUE(look({f})[0].skip);
  EXPECT_EQ(rows(), 1);
}

TEST_F(Ledger, AStoredSubSecondOutOfRangeFailsTheLookup) {
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    // 1 << 40 is 1099511627776, past the 32 bits a LedgerEntry holds, so it has to
                    // be written by SQL. Cut to 32 bits it would read as 0, an ordinary
                    // sub-second; the look-up must fail instead and leave the row in place.
                    return c.execute(
                        "INSERT INTO ingest_ledger (frame_key, dest_path, capture_subsec_ms) VALUES (?1, ?2, ?3)",
                        {frame_key("A.JPG", 1, 1), file("A.JPG"), std::int64_t{1} << 40});
                  })
                  .ok());
  EXPECT_FALSE(lookup(*pool_, {{"A.JPG", 1, 1, std::nullopt}}, probe()).ok());
  EXPECT_EQ(rows(), 1);
}

// After a cut between a move's ledger rows and its removals: a card file
// goes only while its recorded copy holds the same bytes; one whose copy
// differs or is gone stays; one on a card that is not connected is kept
// owed; one the starting run handles itself is left to it.
TEST_F(Ledger, PendingMovesFinishOnlyWhereTheCopyHoldsTheSameBytes) {
  const auto card = dir_.path() / "card";
  fs::create_directories(card);
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  struct Case {
    const char* label;
    std::string source_text, copy_text;  // empty copy_text: no copy
    bool card_connected;
    bool in_this_run;
    // still_owed is about the row in ingest_pending_removals, not the file: where the copy differs
    // or is gone, the card file stays but its removal is no longer owed.
    bool source_left, still_owed;
  };
  const Case cases[] = {
      {"the copy holds the same bytes", "frame", "frame", true, false, false, false},
      {"the copy differs", "frame", "frame, edited", true, false, true, false},
      {"the copy is gone", "frame", "", true, false, true, false},
      {"the card is not connected", "frame", "frame", false, false, true, true},
      {"the run about to start takes it", "frame", "frame", true, true, true, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The "unplugged" folder is never made, which is how a card that is not connected looks here.
    const auto folder = c.card_connected ? card : dir_.path() / "unplugged";
    const auto source = folder / ("IMG_" + std::to_string(k) + ".JPG");
    const auto copy = fs::path(drive_) / ("IMG_" + std::to_string(k++) + ".JPG");
    if (c.card_connected) write(source, c.source_text);
    if (!c.copy_text.empty()) write(copy, c.copy_text);
    // The source path in the last field is what makes put record a removal as owed.
    LedgerEntry row{
        "img|" + std::to_string(k), copy.string(), "run", std::nullopt, std::nullopt, std::nullopt, source.string()};
    put({row});
    const std::vector<std::string> run =
        c.in_this_run ? std::vector<std::string>{source.string()} : std::vector<std::string>{};
    auto removed = finish_pending_moves(*pool_, run, std::chrono::milliseconds(500));
    ASSERT_TRUE(removed.ok()) << removed.error().full();
    EXPECT_EQ(*removed, c.source_left || !c.card_connected ? 0u : 1u);
    if (c.card_connected) {
      EXPECT_EQ(fs::exists(source), c.source_left);
    }
    if (!c.copy_text.empty()) {
      EXPECT_EQ(test::read_file(copy), c.copy_text) << "the copy is never touched";
    }
    auto owed = pool_->write([&](db::Connection& conn) {
      return conn.query_row("SELECT COUNT(*) FROM ingest_pending_removals WHERE source_path = ?1", {source.string()});
    });
    ASSERT_TRUE(owed.ok() && *owed);
    EXPECT_EQ((**owed).int_at(0).value_or(-1), c.still_owed ? 1 : 0);
    // Clears what the last two cases leave owed. Without it, a case added after them would also
    // remove the last one's card file, and its count would be one too high.
    ASSERT_TRUE(settle_removals(*pool_, {source.string()}).ok());
  }
}

}  // namespace
}  // namespace tvl::features::ingest
