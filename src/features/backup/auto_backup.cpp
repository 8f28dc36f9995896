/*
 * Backs the catalog up to one external drive, found again by its volume identity rather than its
 * mount path. Configuring stores the binding and the schedule as settings; a run reads them back,
 * resolves the drive, checks the interval and then hands over to Run, which decides by signature
 * and preview mirror whether anything changed. Runs that reach that decision end in finish(),
 * which notes the outcome in the settings and then signs the database files. The order matters
 * there, since the settings live in the very database being signed. Pruning follows only a backup
 * that was written without being cancelled.
 */
#include "features/backup/auto_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <system_error>

#include "base/logging.h"
#include "base/os_error.h"
#include "db/settings.h"
#include "features/backup/backup_files.h"
#include "features/backup/backup_sets.h"
#include "features/backup/backup_writer.h"
#include "features/catalog/catalog_internal.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

namespace keys = settings::keys;
constexpr const auto& kEnabled = keys::kAutoBackupEnabled;
constexpr const auto& kVolumeUuid = keys::kAutoBackupVolumeUuid;
constexpr const auto& kVolumeLabel = keys::kAutoBackupVolumeLabel;
constexpr const auto& kRelDir = keys::kAutoBackupRelDir;
constexpr const auto& kIncludePreviews = keys::kAutoBackupIncludePreviews;
constexpr const auto& kInterval = keys::kAutoBackupIntervalHours;
constexpr const auto& kKeep = keys::kAutoBackupKeep;
constexpr const auto& kLastAt = keys::kAutoBackupLastAt;
constexpr const auto& kLastResult = keys::kAutoBackupLastResult;
constexpr const auto& kLastSig = keys::kAutoBackupLastDbSig;
// The signature lives beside the database, not in it: a setting written
// after the backup would change the files it signs, and every run would
// find the database changed.
constexpr std::string_view kSigFile = "auto-backup-signature";

// Covers the write-ahead log as well, because a commit can land there and leave the main file
// untouched. Without a log the text ends in "|-", so a log that appears later also counts as a
// change.
std::string db_signature(const fs::path& data_dir) {
  const fs::path live = data_dir / db::kDbFileName;
  return file_signature(live) + "|" + file_signature(live.string() + "-wal");
}

// An absent or unreadable file gives nothing, which equals no signature, so body() then takes the
// database as changed.
std::optional<std::string> stored_signature(const fs::path& data_dir) {
  auto text = platform::read_whole_file(data_dir / kSigFile, 4096);
  if (!text) return std::nullopt;
  return *text;
}

// Errors are dropped, among them the ordinary case that no signature was stored yet.
void forget_signature(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / kSigFile, ec);
}

// A failed read falls back to the key's own default, so callers get a usable number without
// handling an error.
std::int64_t int_setting(db::DbPool& pool, const settings::I64Key& key) {
  return pool.read([&](db::Connection& c) { return settings::get(c, key); }).value_or(key.fallback);
}

// Only the exact text "1" switches a setting on; an absent row, an empty text or a failed read
// counts as off.
bool on(db::DbPool& pool, const settings::TextKey& key) {
  return read_setting(pool, key) == std::optional<std::string>("1");
}

// The manifest is what tells a complete backup from an interrupted one in prune_backups().
// symlink_status does not follow links, so a link by that name does not count.
bool has_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(folder / kManifestName, ec)) && !ec;
}

AutoBackupRunResult skipped(std::string_view why, const std::optional<fs::path>& dest) {
  AutoBackupRunResult r;
  r.skipped = std::string(why);
  if (dest) r.dest_dir = path_text(*dest);
  return r;
}

// Megabytes here are units of 1048576 bytes: a database of 5242880 bytes reads as "5.0 MB".
std::string backed_up_line(const BackupResult& r, bool previews) {
  std::string line = fmt::format("Backed up — {:.1f} MB database, {} headshot files",
                                 static_cast<double>(r.db_bytes) / 1048576.0, r.headshot_files);
  if (previews) line += fmt::format(", previews {} added / {} removed", r.preview_files, r.preview_removed);
  if (r.cancelled) line += " (previews cancelled partway)";
  return line;
}

// The state of one run. It holds references, dest among them, so it must not outlive the call of
// run_auto_backup() that made it.
struct Run {
  AppHandle& app;
  db::DbPool& pool;
  const fs::path& data_dir;
  bool force;
  const fs::path& dest;
  std::chrono::system_clock::time_point now;

  // Records the signature after this run's own settings writes, so they do
  // not count as a change; when anything else wrote meanwhile, the one
  // from the run's start, so the next run looks again.
  void record_signature(const std::string& at_start, const std::string& before_writes) {
    const std::string sig = before_writes == at_start ? db_signature(data_dir) : at_start;
    // Without it the next run only looks again.
    logging::warn_if_failed(
        cat::kTarget,
        platform::write_file_atomic(data_dir / kSigFile, sig, {.durability = platform::Durability::Unsynced}),
        "storing the catalog's signature");
  }

  Status finish(std::string_view line, const std::string& sig, bool write_at) {
    // Taken before the settings writes below, to tell this run's own changes from others. With A
    // at the start and A here, the writes move the files to B and B is stored, so the next run
    // finds them unchanged. With C here, somebody else wrote in between, A is stored, and the next
    // run sees a difference.
    const std::string before = db_signature(data_dir);
    if (write_at) TRY(write_setting(pool, kLastAt, rfc3339_utc(now)));
    TRY(write_setting(pool, kLastResult, line));
    record_signature(sig, before);
    return {};
  }

  Result<AutoBackupRunResult> body(bool previews, std::int64_t keep) {
    // Signed before the backup begins, so a write that lands while it is copying still differs
    // from this value when finish() compares.
    const std::string sig = db_signature(data_dir);
    // A forced run backs up even when the signatures agree.
    bool changed = force || stored_signature(data_dir) != std::optional<std::string>(sig);
    if (!changed && previews) {
      const fs::path store = TRY(db::catalog_derivatives_dir(pool));
      // Reached only when the database is unchanged. The skip still records the time, so the next
      // unforced run waits out the interval before it looks for the store again.
      if (!is_real_dir(store)) {
        TRY(finish("Preview store not reachable — skipped", sig, true));
        return skipped("preview store not reachable", dest);
      }
      // Previews that changed get a whole new backup: syncing the mirror
      // alone would change what the last backup's manifest vouches for.
      changed = !mirror_up_to_date(store, dest / kPreviewsMirror);
    }
    if (changed) {
      const auto r = TRY(write_backup(app, pool, data_dir, dest, previews));
      // Pruning comes after the new backup is written, so older ones are not given up before a
      // newer one exists. A cancelled run removes nothing.
      const std::uint64_t pruned = r.cancelled ? 0 : prune_backups(dest, keep, now);
      TRY(finish(backed_up_line(r, previews), sig, true));
      return AutoBackupRunResult{.ran = r, .skipped = std::nullopt, .pruned = pruned, .dest_dir = path_text(dest)};
    }
    TRY(finish("Nothing changed — skipped", sig, true));
    return skipped("unchanged", dest);
  }
};

}  // namespace

const VolumeLayer& system_volumes() {
  // Built once on first use and kept for the life of the program, so callers may hold the
  // reference.
  static const VolumeLayer layer{
      [](const std::string& path) { return cat::volume_root_of(path); },
      [](const std::string& root) {
        auto info = cat::volume_info(root);
        return std::pair{info.volume_uuid, info.label};
      },
      [] { return cat::mounted_volumes(); },
  };
  return layer;
}

std::optional<std::string> read_setting(db::DbPool& pool, const settings::TextKey& key) {
  auto v = pool.read([&](db::Connection& c) { return settings::stored_text(c, key); });
  // Three cases read as absent: the read failed, there is no row, or the row holds an empty text.
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

Status write_setting(db::DbPool& pool, const settings::TextKey& key, std::optional<std::string_view> value) {
  return pool.write([&](db::Connection& c) -> Status {
    if (!value) {
      TRY(c.execute("DELETE FROM settings WHERE key = ?1", {db::Value(key.key)}));
      return {};
    }
    return settings::set_text(c, key, value);
  });
}

// Number settings are stored as text too; this is the counterpart of write_setting() for their key
// type.
static Status write_text(db::DbPool& pool, const settings::I64Key& key, std::string_view value) {
  return pool.write([&](db::Connection& c) { return settings::set_text(c, key, value); });
}

std::vector<fs::path> list_backup_dirs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing or unreadable folder gives an empty list, and an error partway ends the walk with
  // what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.size() <= 16 || !name.starts_with(kBackupPrefix)) continue;
    if (!is_real_dir(it->path())) continue;
    out.push_back(it->path());
  }
  // Directory entries come in no set order. prune_backups() deletes from the front of this list,
  // so it depends on the sort by name.
  std::sort(out.begin(), out.end());
  return out;
}

// Nothing means that no drive is bound or that the bound one is not mounted; run_auto_backup()
// reports both as not connected.
std::optional<fs::path> auto_backup_dest(db::DbPool& pool, const VolumeLayer& volumes) {
  const auto uuid = read_setting(pool, kVolumeUuid);
  if (!uuid) return std::nullopt;
  const std::string rel = read_setting(pool, kRelDir).value_or("");
  for (const auto& mount : volumes.mounted()) {
    const auto [id, label] = volumes.identity(mount);
    // An identity starting with "path:" belongs to a volume without one of its own, so it cannot
    // prove that this is the bound drive. Matching the rest by identity finds the drive even when
    // it is mounted under another path.
    if (id.starts_with("path:") || id != *uuid) continue;
    return rel.empty() ? fs::path(mount) : fs::path(mount) / rel;
  }
  return std::nullopt;
}

// With the drive offline, a count of 0 and no mirror mean only that nothing could be looked at, so
// read them together with drive_online.
AutoBackupStatus auto_backup_status(db::DbPool& pool, const VolumeLayer& volumes) {
  const auto dest = auto_backup_dest(pool, volumes);
  AutoBackupStatus s{
      .enabled = on(pool, kEnabled),
      .volume_uuid = read_setting(pool, kVolumeUuid),
      .volume_label = read_setting(pool, kVolumeLabel),
      .rel_dir = read_setting(pool, kRelDir),
      .include_previews = on(pool, kIncludePreviews),
      .interval_hours = int_setting(pool, kInterval),
      .keep = int_setting(pool, kKeep),
      .last_at = read_setting(pool, kLastAt),
      .last_result = read_setting(pool, kLastResult),
      .drive_online = dest.has_value(),
      .dest_dir = std::nullopt,
      .backups_present = 0,
      .mirror_present = false,
  };
  if (dest) {
    s.dest_dir = path_text(*dest);
    s.backups_present = list_backup_dirs(*dest).size();
    s.mirror_present = is_real_dir(*dest / kPreviewsMirror);
  }
  return s;
}

Result<AutoBackupStatus> auto_backup_configure(db::DbPool& pool, const VolumeLayer& volumes, const fs::path& data_dir,
                                               const AutoBackupConfig& input) {
  // Without a destination in the input the existing binding stays and only the switches and
  // numbers below change.
  if (input.dest_dir) {
    // Resolves "." and ".." in the text alone, so the root lookup and the relative path below work
    // on a plain path.
    const fs::path folder = fs::path(*input.dest_dir).lexically_normal();
    if (!folder.is_absolute()) return Error("destination must be an absolute path");
    const std::string root = volumes.root_of(folder.string());
    // The drive holding the data folder is the one a backup protects
    // against, whatever its mount point.
    if (root == "/" || root == volumes.root_of(data_dir.string())) {
      return Error(
          "pick a folder on an external drive — automatic backup binds to the drive, and the internal disk is the "
          "one you're protecting against");
    }
    const auto [id, label] = volumes.identity(root);
    if (id.starts_with("path:") || id.empty()) {
      return Error("couldn't read that drive's identity (network shares can't be bound)");
    }
    std::error_code ec;
    // Created before the first setting is written, so a folder that cannot be made leaves the old
    // binding in place.
    fs::create_directories(folder, ec);
    if (ec) return Error(os_error_text(ec)).context("creating " + path_text(folder));
    // With the root "/Volumes/Disk", the folder "/Volumes/Disk/Backups" is stored as "Backups".
    // The root itself gives ".", stored as an empty text, which auto_backup_dest() reads as the
    // mount itself.
    std::string rel = is_within(folder, root) ? path_text(folder.lexically_relative(root)) : std::string();
    if (rel == ".") rel.clear();
    TRY(write_setting(pool, kVolumeUuid, id));
    TRY(write_setting(pool, kVolumeLabel, label));
    TRY(write_setting(pool, kRelDir, rel));
    TRY(write_setting(pool, kLastSig, std::nullopt));
    // The old signature speaks for a backup on the previous destination. Left in place, the first
    // run to the new one could find the database unchanged and write nothing.
    forget_signature(data_dir);
  }
  // Asks the stored setting, not the input, so a drive bound by an earlier call is enough.
  if (input.enabled && !read_setting(pool, kVolumeUuid)) {
    return Error("choose a drive folder before turning automatic backup on");
  }
  TRY(write_setting(pool, kEnabled, input.enabled ? "1" : "0"));
  TRY(write_setting(pool, kIncludePreviews, input.include_previews ? "1" : "0"));
  // Limits the interval to 0 to 720 hours and, below, the backups kept to 1 to 50; values outside
  // are moved to the nearest limit, not refused.
  TRY(write_text(pool, kInterval, std::to_string(std::clamp<std::int64_t>(input.interval_hours, 0, 720))));
  TRY(write_text(pool, kKeep, std::to_string(std::clamp<std::int64_t>(input.keep, 1, 50))));
  return auto_backup_status(pool, volumes);
}

std::uint64_t prune_backups(const fs::path& folder, std::int64_t keep, std::chrono::system_clock::time_point now) {
  const auto dirs = list_backup_dirs(folder);
  std::vector<fs::path> complete;
  for (const auto& d : dirs) {
    if (has_manifest(d)) complete.push_back(d);
  }
  // At least one complete backup stays, whatever the setting says. With 7 complete ones and keep
  // at 5, the loop removes indices 0 and 1.
  const std::size_t k = keep <= 0 ? 1 : static_cast<std::size_t>(keep);
  std::uint64_t removed = 0;
  if (complete.size() > k) {
    for (std::size_t i = 0; i < complete.size() - k; ++i) {
      std::error_code ec;
      fs::remove_all(complete[i], ec);
      if (!ec) ++removed;
    }
  }
  const auto cutoff = now - std::chrono::hours(1);
  for (const auto& d : dirs) {
    if (has_manifest(d)) continue;
    const auto secs = cat::file_mtime_secs(d);
    // A folder without a manifest may still be in the making, so one changed within the last hour,
    // or whose time cannot be read, is left alone.
    if (!secs || std::chrono::system_clock::from_time_t(static_cast<std::time_t>(*secs)) >= cutoff) continue;
    std::error_code ec;
    fs::remove_all(d, ec);
    if (!ec) ++removed;
  }
  return removed;
}

std::string file_signature(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return "-";
  return fmt::format("{}:{}", size, cat::file_mtime_secs(file).value_or(0));
}

Result<AutoBackupRunResult> run_auto_backup(AppHandle& app, db::DbPool& pool, const VolumeLayer& volumes,
                                            const fs::path& data_dir, bool force) {
  // The early skips here write no setting, so the last recorded time and result stay as they were.
  // A forced run passes the switch and the interval, but still needs the drive.
  if (!force && !on(pool, kEnabled)) return skipped("disabled", std::nullopt);
  const auto dest = auto_backup_dest(pool, volumes);
  if (!dest) return skipped("drive not connected", std::nullopt);
  const bool previews = on(pool, kIncludePreviews);
  const std::int64_t interval = int_setting(pool, kInterval);
  std::int64_t keep = int_setting(pool, kKeep);
  if (keep < 0) keep = 5;
  // One moment serves as the recorded time and as the base of the pruning cutoff, so kLastAt holds
  // the start of a run, not its end.
  const auto now = std::chrono::system_clock::now();
  if (!force) {
    if (auto last = parse_rfc3339(read_setting(pool, kLastAt).value_or(""))) {
      // Whole hours, rounded down: after 23 hours and 59 minutes this is 23, still below an
      // interval of 24. A missing or unparsable time skips the check, and the run goes ahead.
      const auto hours = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() / 3600;
      if (hours < interval) return skipped("recent", dest);
    }
  }
  Run run{app, pool, data_dir, force, *dest, now};
  auto r = run.body(previews, keep);
  // Only the result text is noted here. When write_backup() fails, finish() is not reached and
  // sets no new time, so the interval does not hold back the next attempt.
  if (!r)
    logging::warn_if_failed(cat::kTarget, write_setting(pool, kLastResult, "Failed — " + r.error().full()),
                            "noting the failed backup");
  return r;
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // Succeeds only when the number fills the whole field, so "1:" is refused where two digits
  // belong.
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    if (at + len > s.size()) return false;
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    return ec == std::errc() && end == s.data() + at + len;
  };
  // The length test comes first because the separators are then read by fixed index; 20 characters
  // is the shortest form, ending in "Z".
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  // Fraction digits are stepped over and dropped, so the result has whole seconds.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  int offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    offset_min = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone is refused. A second of 60 is let through for leap seconds, and timegm
  // carries it into the next minute.
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC, so the computer's own time zone plays no part.
  const std::time_t t = ::timegm(&tm);
  // The offset says how far local time is ahead of UTC, so it is subtracted: 21:40 at "+02:00" has
  // an offset of 120 and becomes 19:40 UTC.
  return std::chrono::system_clock::from_time_t(t) - std::chrono::minutes(offset_min);
}

// Writes whole seconds and a fixed "+00:00", a form parse_rfc3339() reads back, as the interval
// check needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tvl::features::backup
