// The automatic backup through the real commands, with a fake external
// drive (a folder the volume layer reports as a mounted volume with an
// identity): binding, the run's decisions, pruning and failures.
#include "features/backup/auto_backup.h"

#include <fmt/format.h>

#include <chrono>
#include <regex>
#include <thread>

#include "backup_fixture.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::features::backup::test {
namespace {

// Sends the backup commands through the fixture and checks their JSON replies, the settings rows
// and the folders on disk. SetUp installs a volume layer that treats one temporary folder as a
// drive of its own, and plugged_ decides whether that drive is listed as mounted. A test first
// binds the drive with configure and then calls run, which writes a backup, names a reason for
// skipping or fails. A last test covers the time format that the stored check time uses.
class AutoBackup : public BackupTest {
 protected:
  void SetUp() override {
    // The base goes first: the drive folder lies under its out_ path, and the layer is handed to
    // its harness.
    BackupTest::SetUp();
    drive_ = out_.path() / "drive";
    fs::create_directories(drive_);
    auto layer = std::make_shared<VolumeLayer>();
    layer->root_of = [this](const std::string& p) { return is_within(p, drive_) ? drive_.string() : std::string("/"); };
    layer->identity = [this](const std::string& root) {
      return root == drive_.string() ? std::pair<std::string, std::string>{"uuid:FAKE-1", "Field Drive"}
                                     : std::pair<std::string, std::string>{"path:" + root, "Internal Disk"};
    };
    // plugged_ is read at each call, so a test can unplug the drive later without installing a new
    // layer.
    layer->mounted = [this] {
      return plugged_ ? std::vector<std::string>{"/", drive_.string()} : std::vector<std::string>{"/"};
    };
    harness_.state().manage(layer);
  }
  static bool is_within(const std::string& p, const fs::path& folder) {
    // The added slash keeps a sibling such as drive2 from counting as inside drive.
    return p == folder.string() || p.starts_with(folder.string() + "/");
  }
  Json configure(Json changes) {
    Json input = {
        {"enabled", true}, {"dest_dir", nullptr}, {"include_previews", false}, {"interval_hours", 0}, {"keep", 5}};
    // Given keys replace the defaults and the others are still sent, so a call that leaves out
    // dest_dir sends null for it and enabled as true.
    for (auto& [k, v] : changes.items()) input[k] = v;
    return ok("auto_backup_configure", {{"input", input}});
  }
  Json run(bool force) { return ok("auto_backup_run", {{"force", force}}); }
  std::string setting(const std::string& key) {
    return text(fmt::format("SELECT value FROM settings WHERE key = '{}'", key));
  }
  fs::path dest() const { return drive_ / "Backups"; }

  fs::path drive_;
  bool plugged_ = true;
};

TEST_F(AutoBackup, BindsAFakeDriveAndReportsIt) {
  Json bad = {
      {"enabled", true}, {"dest_dir", "relative"}, {"include_previews", false}, {"interval_hours", 0}, {"keep", 5}};
  EXPECT_EQ(fails("auto_backup_configure", {{"input", bad}}), "destination must be an absolute path");
  // This folder is beside the fake drive, not in it, so root_of gives "/" and the identity is that
  // of the internal disk.
  bad["dest_dir"] = (out_.path() / "internal").string();
  EXPECT_TRUE(fails("auto_backup_configure", {{"input", bad}}).starts_with("pick a folder on an external drive"));
  // Null is refused here because no drive has been bound yet; once one is, a configure with null
  // is accepted.
  bad["dest_dir"] = nullptr;
  EXPECT_EQ(fails("auto_backup_configure", {{"input", bad}}),
            "choose a drive folder before turning automatic backup on");

  const Json s = configure({{"dest_dir", dest().string()}, {"interval_hours", 1000}, {"keep", 0}});
  EXPECT_EQ(s["volume_uuid"], "uuid:FAKE-1");
  EXPECT_EQ(s["volume_label"], "Field Drive");
  EXPECT_EQ(s["rel_dir"], "Backups");
  // Out-of-range values are clamped, not refused: 1000 hours becomes 720, and keep 0 becomes 1.
  EXPECT_EQ(s["interval_hours"], 720);
  EXPECT_EQ(s["keep"], 1);
  EXPECT_TRUE(s["drive_online"].get<bool>());
  EXPECT_EQ(s["dest_dir"], dest().string());
  plugged_ = false;
  // Without the mount there is no current path to report, but the binding stays, so the drive's
  // identity is still returned.
  const Json off = ok("auto_backup_status");
  EXPECT_FALSE(off["drive_online"].get<bool>());
  EXPECT_TRUE(off["dest_dir"].is_null());
  EXPECT_EQ(off["volume_uuid"], "uuid:FAKE-1");
  EXPECT_EQ(run(false)["skipped"], "drive not connected");
}

TEST_F(AutoBackup, RunsWhenDueSkipsUnchangedAndPrunes) {
  configure({{"dest_dir", dest().string()}, {"enabled", false}});
  EXPECT_EQ(run(false)["skipped"], "disabled");
  // dest_dir goes out as null, and the drive bound by the call above stays in use: the run below
  // writes to it.
  configure({{"keep", 3}});
  // Four complete backups from earlier days, an interrupted one from two
  // hours ago and one from half an hour ago.
  const auto now = fs::file_time_type::clock::now();
  // The manifest is what makes these count as complete; the two folders created below have none.
  for (int d = 1; d <= 4; ++d)
    write_bytes(dest() / fmt::format("Tarnsvale-Backup-2026010{}-120000", d) / "manifest.json", "{}");
  const fs::path stale = dest() / "Tarnsvale-Backup-20260105-120000";
  const fs::path fresh = dest() / "Tarnsvale-Backup-20260106-120000";
  fs::create_directories(stale);
  fs::create_directories(fresh);
  // The age of an interrupted backup is taken from its modification time, so it is set after the
  // folder exists. The limit lies between the two ages: two hours is pruned, half an hour is kept.
  fs::last_write_time(stale, now - std::chrono::hours(2));
  fs::last_write_time(fresh, now - std::chrono::minutes(30));

  const Json r = run(false);
  ASSERT_TRUE(r["ran"].is_object()) << r.dump();
  // The new backup makes five complete ones, and keep is 3, so those of the 1st and 2nd go.
  EXPECT_EQ(r["pruned"], 3);  // two of five complete ones and the stale folder
  EXPECT_FALSE(fs::exists(dest() / "Tarnsvale-Backup-20260101-120000"));
  EXPECT_FALSE(fs::exists(dest() / "Tarnsvale-Backup-20260102-120000"));
  EXPECT_TRUE(fs::exists(dest() / "Tarnsvale-Backup-20260103-120000"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(std::regex_search(setting("auto_backup_last_result"),
                                std::regex("^Backed up — [0-9]+\\.[0-9] MB database, 4 headshot files")))
      << setting("auto_backup_last_result");
  // Three complete backups and the fresh interrupted one, so this count includes folders without a
  // manifest.
  EXPECT_EQ(ok("auto_backup_status")["backups_present"], 4);

  // Nothing written since: unchanged, with a new check time.
  EXPECT_EQ(run(false)["skipped"], "unchanged");
  EXPECT_EQ(setting("auto_backup_last_result"), "Nothing changed — skipped");
  // The interval counts from the last check.
  configure({{"interval_hours", 24}, {"keep", 3}});
  // Moves the last check to 23 hours ago, one hour short of the 24 that make a run due.
  exec(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'auto_backup_last_at'",
                   rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(23))));
  EXPECT_EQ(run(false)["skipped"], "recent");
  // A forced run writes even so (another second, so another folder name).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Force overrides the interval that held back the run just above.
  EXPECT_TRUE(run(true)["ran"].is_object());
}

TEST_F(AutoBackup, FailureIsRecordedAndBusyIsNoError) {
  configure({{"dest_dir", dest().string()}, {"include_previews", true}});
  // The mirror's place is taken by a file.
  write_bytes(dest() / "Tarnsvale-Previews", "not a folder");
  const std::string before = setting("auto_backup_last_at");
  const std::string e = fails("auto_backup_run", {{"force", false}});
  EXPECT_TRUE(e.starts_with("creating " + (dest() / "Tarnsvale-Previews").string())) << e;
  EXPECT_EQ(setting("auto_backup_last_result"), "Failed — " + e);
  // The interval counts from this time, so a failure must not move it, or the next attempt would
  // be put off.
  EXPECT_EQ(setting("auto_backup_last_at"), before);
  // The failed backup left no folder behind.
  EXPECT_EQ(ok("auto_backup_status")["backups_present"], 0);

  // Stands in for a running catalog job. The flag is global, so it is cleared right after the
  // call, before any check, and cannot leak into other tests.
  commands::catalog::CATALOG_RUNNING = true;
  const Json busy = run(false);
  commands::catalog::CATALOG_RUNNING = false;
  EXPECT_EQ(busy["skipped"], "busy");
  EXPECT_TRUE(busy["dest_dir"].is_null());
}

TEST(Rfc3339, ReadsOffsetsAndFractions) {
  const auto a = parse_rfc3339("2026-12-16T21:40:00+00:00");
  const auto b = parse_rfc3339("2026-12-16T22:40:00.25+01:00");
  const auto c = parse_rfc3339("2026-12-16T21:40:00Z");
  ASSERT_TRUE(a && b && c);
  // 22:40 at +01:00 is 21:40 UTC, so the two differ by a quarter of a second, which the cast to
  // whole seconds cuts to 0. An ignored offset would give 3600.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count(), 0);
  EXPECT_EQ(*a, *c);
  // UTC is written as +00:00, although Z is accepted when reading.
  EXPECT_EQ(rfc3339_utc(*a), "2026-12-16T21:40:00+00:00");
  EXPECT_FALSE(parse_rfc3339("yesterday"));
  // A time without an offset names no definite instant, so it is rejected and not taken as UTC.
  EXPECT_FALSE(parse_rfc3339("2026-12-16T21:40:00"));
}

}  // namespace
}  // namespace tvl::features::backup::test
