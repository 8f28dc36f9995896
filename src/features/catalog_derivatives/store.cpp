/*
 * Reports on the folder of rendered previews, estimates its size for a photo folder, and rebuilds
 * or moves it. The folder in use comes from a database setting, and cat_derivatives holds a full
 * path per file, so a move must change both together. The estimate renders a spread of samples
 * into a temporary folder and scales up their average, while regeneration collects assets,
 * instances and volumes into one run for the catalog code. Moving goes strictly in the order copy,
 * switch, delete, which keeps the old store complete until the database points to the new one.
 */
#include "features/catalog_derivatives/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "contract/features/catalog_derivatives/records.h"
#include "db/settings.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_regenerate.h"
#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/export.h"
#include "imaging/file_kind.h"
#include "platform/paths.h"

namespace tvl::features::catalog_derivatives {
namespace {

namespace fs = std::filesystem;
namespace cat = commands::catalog;

// Upper limit on the photos rendered for one estimate, however large the folder is.
constexpr std::size_t kMaxSamples = 24;
// The move looks for a cancel request and reports progress at files 0, 50, 100 and so on.
constexpr std::uint64_t kMoveProgressEvery = 50;

// Without a roaming data folder there is no default, and store_info then reports is_default as
// false.
std::optional<fs::path> default_store() {
  auto roaming = paths::roaming_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "catalog-derivatives";
}

// Component by component, so a trailing separator makes no difference.
bool same_path(const fs::path& a, const fs::path& b) {
  // Works on the text of the paths alone: links and ".." are not resolved, and the folders need
  // not exist.
  auto strip = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p)
      if (!c.empty()) parts.push_back(c.string());
    return parts;
  };
  return strip(a) == strip(b);
}

// True when the components of `outer` start `inner`. Whole components are compared, so
// /data/store2 is not inside /data/store. Equal paths also count as inside, which is why
// check_destination tests same_path first and gives that case its own message.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;
    while (i != inner.end() && i->empty()) ++i;
    // Running out of `inner` first means it is the shorter path, so it can't lie below `outer`.
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

// Stops at one character, so the root "/" survives. switch_store adds the separator itself and
// needs roots without one.
std::string trimmed_root(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// A missing or unreadable file counts as 0 bytes, which estimate_previews takes as a failed
// sample.
std::int64_t size_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

Result<PreviewStoreInfo> store_info(db::DbPool& pool) {
  const fs::path dir = TRY(db::catalog_derivatives_dir(pool));
  const auto fallback = default_store();
  // Files and bytes are added up from the database rows of every kind, not from the folder.
  auto totals = TRY(pool.read(
      [](db::Connection& c) { return c.query_row("SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM cat_derivatives"); }));
  // The error_code form makes a missing or unreadable folder report exists = false instead of
  // throwing.
  std::error_code ec;
  return PreviewStoreInfo{.dir = dir.string(),
                          .is_default = fallback && same_path(*fallback, dir),
                          .exists = fs::is_directory(dir, ec),
                          .files = totals ? totals->int_at(0).value_or(0) : 0,
                          .bytes = totals ? totals->int_at(1).value_or(0) : 0};
}

Result<PreviewStats> preview_stats(db::DbPool& pool) {
  const auto settings = cat::preview_settings(pool);
  auto counts = TRY(pool.write([&](db::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
    auto total = TRY(c.query_row("SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview'"));
    // Both values must equal the current settings. A row where either is NULL counts in the total
    // but not here, since a comparison with NULL is never true.
    auto matching = TRY(
        c.query_row("SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview' AND gen_dim = ?1 AND gen_quality = ?2",
                    {static_cast<std::int64_t>(settings.dim), settings.quality}));
    return std::pair{total->int_at(0).value_or(0), matching->int_at(0).value_or(0)};
  }));
  return PreviewStats{.total = counts.first,
                      .matching = counts.second,
                      .preview_dim = settings.dim,
                      .preview_quality = settings.quality};
}

std::vector<std::size_t> sample_positions(std::size_t groups) {
  // With 100 groups the step is 4 and the positions are 0, 4, up to 92, which is 24 of them; with
  // 30 groups the step is 1 and the first 24 are taken. The minimum of 1 matters for small
  // folders: 10 / 24 is 0, and a step of 0 would pick position 0 again and again.
  const std::size_t step = std::max<std::size_t>(1, groups / kMaxSamples);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < groups && out.size() < kMaxSamples; i += step) out.push_back(i);
  return out;
}

Result<PreviewEstimate> estimate_previews(AppHandle& app, db::DbPool& pool, const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Error("not a folder: " + root);
  const auto settings = cat::preview_settings(pool);
  cat::Walk walk = cat::walk_root(app, root, cat::WalkReport::Quiet);
  const auto is_raw = [](const std::string& p) { return imaging::file_kind(p) == imaging::FileKind::Raw; };
  std::vector<std::string> sources;
  for (auto& [key, files] : walk.groups) {
    // Sorting makes the choice the same on each run. The first file that is not raw stands for the
    // group; a raw file is used only when the group has nothing else.
    std::sort(files.begin(), files.end());
    auto other = std::find_if_not(files.begin(), files.end(), is_raw);
    sources.push_back(other != files.end() ? *other : files.front());
  }
  if (sources.empty()) return Error("no supported photos found in " + root);
  const auto picks = sample_positions(sources.size());
  const auto exiftool = cat::exiftool_program();

  // A private folder of a name nobody can guess or take first.
  std::string pattern = (fs::temp_directory_path(ec) / "tvl-estimate-XXXXXX").string();
  // mkdtemp writes the real name over the X characters, so `pattern` holds the path of the new
  // folder afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return Error(os_error_text(errno));
  const fs::path temp = pattern;

  // Atomic because the workers below add to them at the same time.
  std::atomic<std::int64_t> preview_sum{0}, thumb_sum{0}, successes{0};
  // parallel_for takes a stop token, but nothing requests a stop here, so this source never ends
  // the sampling early.
  std::stop_source never;
  auto ran = parallel_for(
      Runtime::global(), picks.size(), never.get_token(),
      [&](std::size_t i) {
        const std::string& source = sources[picks[i]];
        // The index in the name keeps workers apart: sample 3 writes 3-p.jpg and 3-t.jpg.
        const fs::path p = temp / fmt::format("{}-p.jpg", i), t = temp / fmt::format("{}-t.jpg", i);
        auto rendered = cat::render_derivatives(
            source, is_raw(source) ? exiftool : std::nullopt, cat::DerivativeRequest{p, settings.dim, settings.quality},
            cat::DerivativeRequest{t, cat::kThumbDim, cat::kThumbQuality}, std::nullopt);
        if (rendered) {
          const auto pb = size_of(p);
          // Only samples with a preview on disk enter the sums, so a photo that can't be rendered
          // doesn't pull the average down.
          if (pb > 0) {
            preview_sum += pb;
            thumb_sum += size_of(t);
            ++successes;
          }
        }
        // Removed at once, so the temporary folder holds little more than the samples being
        // rendered at the moment.
        std::error_code ignored;
        fs::remove(p, ignored);
        fs::remove(t, ignored);
      },
      cat::ingest_worker_count());
  // Comes before the result of the run is checked, so the folder is also removed when the run
  // failed.
  fs::remove_all(temp, ec);
  TRY(std::move(ran));
  // Also protects the divisions below from a zero divisor.
  if (successes == 0) return Error("could not generate sample previews from " + root);
  // Whole-number averages. With 200 groups, an average preview of 300000 bytes and an average
  // thumbnail of 20000, the estimate is 200 * 320000 = 64000000 bytes.
  const std::int64_t avg_p = preview_sum / successes, avg_t = thumb_sum / successes;
  const auto groups = static_cast<std::int64_t>(sources.size());
  return PreviewEstimate{.files_seen = static_cast<std::int64_t>(walk.files_seen),
                         .groups = groups,
                         .sampled = static_cast<std::int64_t>(successes.load()),
                         .avg_preview_bytes = avg_p,
                         .avg_thumb_bytes = avg_t,
                         .est_total_bytes = groups * (avg_p + avg_t),
                         .preview_dim = settings.dim,
                         .preview_quality = settings.quality};
}

Result<RegenerateSummary> regenerate_previews(AppHandle& app, db::DbPool& pool, bool force) {
  const auto settings = cat::preview_settings(pool);
  const auto exiftool = cat::exiftool_program();
  const fs::path store = TRY(db::catalog_derivatives_dir(pool));
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  // The LEFT JOIN keeps assets that have no preview yet, while assets without a file instance drop
  // out. The loop below relies on ORDER BY a.id to find the rows of one asset together.
  auto rows = TRY(pool.write([](db::Connection& c) {
    return c.query(
        "SELECT a.id, a.content_hash, i.role, i.volume_id, i.rel_path, d.gen_dim, d.gen_quality FROM cat_assets a "
        "JOIN cat_file_instances i ON i.asset_id = a.id LEFT JOIN cat_derivatives d ON d.asset_id = a.id AND "
        "d.kind = 'preview' ORDER BY a.id");
  }));
  cat::RegenerateRun run{app, pool, {}, force, settings, {}, exiftool, store};
  // A volume that is not mounted is kept with an empty path and its online flag.
  for (const auto& v : volumes) run.volumes[v.id] = {v.mount_path.value_or(""), v.is_online};
  for (const auto& r : rows) {
    const std::int64_t id = r.int_at(0).value_or(0);
    // A new id opens a new item, and further rows only add instances: ids 7, 7, 9 give two items,
    // the first with two instances.
    if (run.items.empty() || run.items.back().asset_id != id) {
      const auto dim = r.int_at(5), quality = r.int_at(6);
      // Size and quality are passed on as a pair or not at all, so a half-filled row looks like a
      // preview of unknown settings.
      const bool known = dim && quality;
      run.items.push_back(
          {id, r.text_at(1).value_or(""), known ? dim : std::nullopt, known ? quality : std::nullopt, {}});
    }
    run.items.back().instances.push_back(
        {r.text_at(2).value_or(""), r.int_at(3).value_or(0), r.text_at(4).value_or("")});
  }
  // The counters inside `run` are filled by this call, so the summary must be read from them
  // afterwards.
  cat::regenerate_all(run);
  const std::uint64_t total = run.items.size();
  cat::emit_progress(app, "regenerate", total, total, "");
  const auto n = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  return RegenerateSummary{.total = n(total),
                           .regenerated = n(run.regenerated.load()),
                           .skipped_offline = n(run.skipped_offline.load()),
                           .skipped_current = n(run.skipped_current.load()),
                           .errors = n(run.errors.load()),
                           .cancelled = cat::cancel_requested(),
                           .preview_dim = settings.dim,
                           .preview_quality = settings.quality};
}

namespace {

MoveStoreSummary move_answer(std::uint64_t files, std::uint64_t bytes, const fs::path& old_dir, const fs::path& dest,
                             bool cancelled, bool old_removed) {
  return MoveStoreSummary{.files_moved = static_cast<std::int64_t>(files),
                          .bytes_moved = static_cast<std::int64_t>(bytes),
                          .old_dir = old_dir.string(),
                          .new_dir = dest.string(),
                          .cancelled = cancelled,
                          .old_removed = old_removed};
}

// The tests on the path text come first, so a refused path creates nothing. A missing destination
// is created here, and it stays if a later step fails.
Status check_destination(const fs::path& old_dir, const fs::path& dest) {
  if (!dest.is_absolute()) return Error("destination must be an absolute path");
  if (same_path(old_dir, dest)) return Error("that's already the store's location");
  if (inside(dest, old_dir) || inside(old_dir, dest)) {
    return Error("destination can't be inside the current store (or vice versa)");
  }
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as a folder.
  if (::stat(dest.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return Error("creating " + dest.string());
  } else if (!S_ISDIR(st.st_mode)) {
    return Error("destination is not a folder");
  }
  std::error_code ec;
  fs::directory_iterator it(dest, ec);
  if (ec) return Error(os_error_text(ec));
  // A default-made iterator is the end, so any entry at all, hidden ones included, refuses the
  // folder. The copy step replaces files of the same name, so the destination has to start empty.
  if (it != fs::directory_iterator()) return Error("destination folder isn't empty — pick (or create) an empty folder");
  return {};
}

std::vector<fs::path> store_files(const fs::path& old_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A store folder that doesn't exist gives an empty list; the move then only switches the
  // database.
  if (!fs::is_directory(old_dir, ec)) return out;
  for (fs::recursive_directory_iterator it(old_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    // The error is cleared because the loop condition would otherwise end the walk at this entry.
    if (ec) {
      ec.clear();
      continue;
    }
    // Links are neither copied nor, since remove_copied works from this list, deleted.
    if (!fs::is_directory(status) && !fs::is_symlink(status)) out.push_back(it->path());
  }
  return out;
}

Status switch_store(db::DbPool& pool, const fs::path& old_dir, const fs::path& dest) {
  // With old root /a/old (6 characters) and new root /b/new, the path /a/old/x/1.jpg keeps its
  // text from character 7 on, "/x/1.jpg", and becomes /b/new/x/1.jpg. The test includes the
  // separator, so /a/old2/x is left alone.
  const std::string old_root = trimmed_root(old_dir.string()), new_root = trimmed_root(dest.string());
  return pool.write([&](db::Connection& c) -> Status {
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    // Characters on both sides (length and substr count characters on text).
    TRY(
        c.execute("UPDATE cat_derivatives SET file_path = ?2 || substr(file_path, length(?1) + 1) "
                  "WHERE substr(file_path, 1, length(?1) + 1) IN (?1 || '/', ?1 || '\\')",
                  {old_root, new_root}));
    TRY(settings::set_text(c, settings::keys::kCatalogDerivativesDir, dest.string()));
    return tx.commit();
  });
}

// Deletes the copied originals, then every folder left empty below the old
// store and the store itself; true when the old folder is gone.
bool remove_copied(const fs::path& old_dir, const std::vector<fs::path>& files) {
  std::error_code ec;
  // An error here does not stop the loop. A file that can't be deleted keeps its folder in place,
  // so the function then answers false.
  for (const auto& f : files) fs::remove(f, ec);
  std::vector<fs::path> dirs;
  for (fs::recursive_directory_iterator it(old_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so links to folders are excluded explicitly. The folders are
    // collected first and removed after the walk, so the iterator never loses the folder it stands
    // in.
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  }
  // Deepest first, so a folder's empty subfolders go before it.
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.string() > b.string(); });
  // rmdir refuses a folder that still holds something, which protects files that were never
  // copied.
  for (const auto& d : dirs) ::rmdir(d.c_str());
  return ::rmdir(old_dir.c_str()) == 0;
}

}  // namespace

Result<MoveStoreSummary> move_store(AppHandle& app, db::DbPool& pool, const fs::path& dest) {
  const fs::path old_dir = TRY(db::catalog_derivatives_dir(pool));
  TRY(check_destination(old_dir, dest));
  // This one list drives both the copying and the later deletion, so a file added to the old store
  // meanwhile is not deleted.
  const auto files = store_files(old_dir);
  const std::uint64_t n = files.size();
  cat::emit_progress(app, "move-store", 0, n, "");
  std::vector<fs::path> copied;
  std::uint64_t bytes = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k % kMoveProgressEvery == 0) {
      // The rows and the setting are still untouched here, so the old store simply stays in use
      // and only the copies are removed. Cancelling has no effect after the last of these checks.
      if (cat::cancel_requested()) {
        std::error_code ignored;
        for (const auto& c : copied) fs::remove(c, ignored);
        cat::emit_progress(app, "move-store", n, n, "");
        return move_answer(0, 0, old_dir, dest, true, false);
      }
      cat::emit_progress(app, "move-store", k, n, "");
    }
    const fs::path& file = files[k];
    // The path below the root must stay the same, because switch_store exchanges only the root
    // part of each stored path.
    const fs::path target = dest / file.lexically_relative(old_dir);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Error(os_error_text(ec));
    // Synced before the switch, so a crash after it never finds a copy missing.
    if (auto c = copy_replacing(file, target); !c) return std::move(c).error().context("copying " + file.string());
    // Both sizes are read from disk after the copy; a difference ends the move before anything is
    // switched or deleted.
    const auto from = fs::file_size(file, ec);
    if (ec) return Error(os_error_text(ec));
    const auto to = fs::file_size(target, ec);
    if (ec) return Error(os_error_text(ec));
    if (from != to) return Error("size mismatch copying " + file.string());
    copied.push_back(target);
    bytes += from;
  }
  // The turning point: an error up to here leaves the database on the old folder with its files in
  // place.
  TRY(switch_store(pool, old_dir, dest));
  // The new store is already in use, so leftovers in the old folder are reported through
  // old_removed and not as an error.
  const bool old_removed = remove_copied(old_dir, files);
  cat::emit_progress(app, "move-store", n, n, "");
  return move_answer(n, bytes, old_dir, dest, false, old_removed);
}

}  // namespace tvl::features::catalog_derivatives
