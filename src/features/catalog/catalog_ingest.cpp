// The catalog ingest: walk a folder without following links, group the
// photos of each folder by stem, tie the folder to its volume and record it
// as a root, skip unchanged groups, read metadata in batches of 400, ingest
// the groups on a few workers, then clean up orphans and forget files of
// the folder that are gone from the drive.
#include "features/catalog/catalog_ingest.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "db/settings.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog_internal.h"
#include "imaging/file_kind.h"
#include "processing/scan/scan.h"

namespace tvl::commands::catalog {
namespace {

constexpr std::size_t kMetaBatch = 400;
constexpr std::size_t kMaxMessages = 200;
constexpr std::size_t kMaxLoggedWalkErrors = 20;

struct Member {
  std::string path;
  std::string role;
};

struct Group {
  std::string primary;
  std::string secondary;
  std::vector<Member> members;
};

// Appends a message while the list holds fewer than 200.
class Messages {
 public:
  void add(std::string m) {
    std::lock_guard lock(mutex_);
    if (list_.size() < kMaxMessages) list_.push_back(std::move(m));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::move(list_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> list_;  // guarded by mutex_
};

std::string stem_key(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  return text::ascii_lower(stem);
}

void walk_error(Walk& walk, const std::string& what) {
  ++walk.errors;
  if (walk.errors <= kMaxLoggedWalkErrors) logging::warn(kTarget, "catalog walk could not read an entry: {}", what);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Walk walk_root(AppHandle& app, const std::string& root, WalkReport report) {
  Walk walk;
  const auto barriers = walk_barriers(root);
  std::vector<std::string> pending{root};
  while (!pending.empty() && !walk.cancelled) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) {
      walk_error(walk, fmt::format("{}: {}", dir, std::strerror(errno)));
      continue;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle.get());
      if (entry == nullptr) {
        if (errno != 0) walk_error(walk, fmt::format("{}: {}", dir, std::strerror(errno)));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = (std::filesystem::path(dir) / std::string(name)).string();
      if (!text::is_valid_utf8(name)) {
        // Never converted lossily: such a file could not be found again.
        walk_error(walk, fmt::format("{}: the name is not valid UTF-8", text::to_utf8_lossy(path)));
        continue;
      }
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        walk_error(walk, fmt::format("{}: {}", path, std::strerror(errno)));
        continue;
      }
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (std::find(barriers.begin(), barriers.end(), st.st_dev) == barriers.end()) pending.push_back(path);
        continue;
      }
      if (!S_ISREG(st.st_mode) || name.starts_with('.')) continue;
      if (imaging::file_kind(path) == imaging::FileKind::Other) continue;
      ++walk.files_seen;
      if (report == WalkReport::Progress && walk.files_seen % 1000 == 0) {
        emit_progress(app, "scan", walk.files_seen, 0, "");
        if (cancel_requested()) {
          walk.cancelled = true;
          walk.groups.clear();
          break;
        }
      }
      walk.groups[{dir, stem_key(name)}].push_back(path);
    }
  }
  return walk;
}

namespace {

bool is_raw(const std::string& path) { return imaging::file_kind(path) == imaging::FileKind::Raw; }

std::vector<Group> form_groups(Walk& walk) {
  std::vector<Group> out;
  out.reserve(walk.groups.size());
  for (auto& [key, paths] : walk.groups) {
    std::sort(paths.begin(), paths.end());  // one folder: the names' byte order
    Group g;
    const bool has_raw = std::any_of(paths.begin(), paths.end(), is_raw);
    const bool has_other = std::any_of(paths.begin(), paths.end(), [](const auto& p) { return !is_raw(p); });
    const bool pair = has_raw && has_other;
    for (auto& p : paths) g.members.push_back({p, pair ? (is_raw(p) ? "raw" : "jpeg") : "original"});
    auto first_raw = std::find_if(paths.begin(), paths.end(), is_raw);
    auto first_other = std::find_if(paths.begin(), paths.end(), [](const auto& p) { return !is_raw(p); });
    g.primary = first_raw != paths.end() ? *first_raw : paths.front();
    g.secondary = first_other != paths.end() ? *first_other : g.primary;
    out.push_back(std::move(g));
  }
  walk.groups.clear();
  return out;
}

std::optional<std::int64_t> size_following_links(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// What the workers of one run share.
struct Shared {
  AppHandle& app;
  db::DbPool& pool;
  const std::vector<Group>& groups;
  const std::vector<char>& unchanged;
  const std::vector<exif::read::CatalogMeta>& meta;
  std::int64_t volume_id;
  std::string mount_path;
  std::optional<std::string> exiftool;
  PreviewSettings settings;
  std::filesystem::path store;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> skipped_unchanged{0}, new_assets{0}, existing_assets{0}, instances_written{0};
  Messages hash_errors{}, derivative_errors{};
};

// The group's database and derivative work after hashing; errors fail the group.
Status ingest_hashed(Shared& s, const Group& g, const exif::read::CatalogMeta& m, const std::string& hash, bool& is_new,
                     std::uint64_t& written) {
  auto capture = processing::scan::capture_time(g.primary);
  if (!capture && g.secondary != g.primary) capture = processing::scan::capture_time(g.secondary);
  std::optional<std::int64_t> capture_at;
  if (capture) capture_at = capture->seconds;
  const std::int64_t asset_id = TRY(s.pool.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto found = TRY(db::catalog::asset_by_hash(c, hash));
    if (found) return found->id;
    is_new = true;
    return db::catalog::insert_asset(c, hash, capture_at);
  }));
  if (m.read_ok && !m.is_empty()) {
    TRY(s.pool.write([&](db::Connection& c) { return db::catalog::merge_asset_meta(c, asset_id, meta_columns(m)); }));
  }
  if (m.read_ok && !m.path.empty()) {
    if (auto t = file_mtime_secs(m.path)) {
      TRY(s.pool.write([&](db::Connection& c) { return db::catalog::set_meta_mtime(c, asset_id, *t); }));
    }
  }
  for (const auto& member : g.members) {
    const std::string rel = relative_to_mount(s.mount_path, member.path);
    const std::int64_t bytes = size_following_links(member.path).value_or(0);
    TRY(s.pool.write([&](db::Connection& c) {
      return db::catalog::upsert_file_instance(c, asset_id, s.volume_id, rel, file_name_of(member.path), bytes,
                                               member.role);
    }));
    ++written;
  }
  bool has_thumb = false, has_preview = false;
  TRY(s.pool.write([&](db::Connection& c) -> Status {
    auto t = TRY(db::catalog::derivative_path(c, asset_id, "thumb"));
    auto p = TRY(db::catalog::derivative_path(c, asset_id, "preview"));
    has_thumb = t && is_plain_file(*t);
    has_preview = p && is_plain_file(*p);
    return {};
  }));
  if (has_thumb && has_preview) return {};

  const auto tool = is_raw(g.secondary) ? s.exiftool : std::nullopt;
  const auto dir = TRY(derivative_dir_for(s.store, hash));
  std::optional<DerivativeRequest> preview, thumb;
  if (!has_preview) preview = DerivativeRequest{dir / (hash + "-p.jpg"), s.settings.dim, s.settings.quality};
  if (!has_thumb) thumb = DerivativeRequest{dir / (hash + "-t.jpg"), kThumbDim, kThumbQuality};
  std::optional<std::filesystem::path> alt;
  if (has_preview) alt = dir / (hash + "-p.jpg");
  auto size = render_derivatives(g.secondary, tool, preview, thumb, alt);
  if (!size) {
    s.derivative_errors.add(fmt::format("{}: {}", g.secondary, size.error().message()));
    return {};
  }
  auto file_bytes = [](const std::filesystem::path& p) { return size_following_links(p.string()).value_or(0); };
  if (preview) {
    TRY(s.pool.write([&](db::Connection& c) {
      return db::catalog::upsert_derivative(c, asset_id, "preview", preview->target.string(),
                                            file_bytes(preview->target), s.settings.dim, s.settings.quality);
    }));
  }
  if (thumb) {
    TRY(s.pool.write([&](db::Connection& c) {
      return db::catalog::upsert_derivative(c, asset_id, "thumb", thumb->target.string(), file_bytes(thumb->target),
                                            kThumbDim, kThumbQuality);
    }));
  }
  TRY(s.pool.write(
      [&](db::Connection& c) { return db::catalog::fill_dimensions(c, asset_id, size->first, size->second); }));
  return {};
}

void ingest_group(Shared& s, std::size_t i) {
  const std::uint64_t n = ++s.done;
  const std::uint64_t total = s.groups.size();
  const Group& g = s.groups[i];
  if (s.unchanged[i]) {
    ++s.skipped_unchanged;
    if (n % 10 == 0) emit_progress(s.app, "ingest", n, total, "(unchanged)");
    return;
  }
  if (n % 10 == 0) emit_progress(s.app, "ingest", n, total, file_name_of(g.primary));
  auto hash = content_hash(g.primary);
  if (!hash) {
    s.hash_errors.add(fmt::format("{}: {}", g.primary, hash.error().message()));
    return;
  }
  bool is_new = false;
  std::uint64_t written = 0;
  auto outcome = ingest_hashed(s, g, s.meta[i], *hash, is_new, written);
  if (!outcome) {
    logging::warn(kTarget, "catalog group failed: {}", outcome.error().full());
    s.hash_errors.add(fmt::format("{}: {}", g.primary, outcome.error().message()));
    return;
  }
  ++(is_new ? s.new_assets : s.existing_assets);
  s.instances_written += written;
}

// Reads the metadata of the groups that are not unchanged, in batches.
std::vector<exif::read::CatalogMeta> read_group_meta(AppHandle& app, const std::string& exiftool,
                                                     const std::vector<Group>& groups,
                                                     const std::vector<char>& unchanged) {
  std::vector<exif::read::CatalogMeta> slots(groups.size());
  for (auto& slot : slots) slot.read_ok = false;
  std::vector<std::size_t> owners;
  std::vector<std::string> chosen;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (unchanged[i]) continue;
    const Group& g = groups[i];
    const std::string target = exif::write::metadata_target(g.primary);
    owners.push_back(i);
    chosen.push_back(target != g.primary ? target : (g.secondary == g.primary ? g.primary : g.secondary));
  }
  for (std::size_t start = 0; start < chosen.size(); start += kMetaBatch) {
    if (cancel_requested()) break;
    emit_progress(app, "metadata", start, chosen.size(), "");
    const std::size_t end = std::min(chosen.size(), start + kMetaBatch);
    std::vector<std::string> batch(chosen.begin() + static_cast<std::ptrdiff_t>(start),
                                   chosen.begin() + static_cast<std::ptrdiff_t>(end));
    auto records = exif::read::read_catalog_meta(exiftool, batch);
    if (!records) {
      logging::warn(kTarget, "catalog meta batch at {} failed: {}", start, records.error().message());
      continue;
    }
    for (std::size_t k = 0; k < records->size(); ++k) slots[owners[start + k]] = std::move((*records)[k]);
  }
  return slots;
}

Json summary_json(const std::string& root, const std::string& label, std::uint64_t files_seen, std::uint64_t groups) {
  Json j = Json::object();
  j["root"] = root;
  j["volume_label"] = label;
  j["files_seen"] = files_seen;
  j["groups"] = groups;
  for (const char* k : {"new_assets", "existing_assets", "instances_written", "skipped_unchanged"}) j[k] = 0;
  j["cancelled"] = false;
  j["orphans_removed"] = 0;
  j["pruned_missing"] = 0;
  j["derivative_errors"] = Json::array();
  j["hash_errors"] = Json::array();
  return j;
}

std::uint64_t prune_after_ingest(db::DbPool& pool, const std::filesystem::path& store, const std::string& root,
                                 const std::string& mount, std::int64_t volume_id, const std::vector<Group>& groups) {
  if (!lies_under(mount, root)) {
    logging::warn(kTarget, "catalog prune: skipped, {} is not under {}", root, mount);
    return 0;
  }
  const std::string scope = relative_to_mount(mount, root);
  std::unordered_set<std::string> seen;
  for (const auto& g : groups) {
    for (const auto& m : g.members) seen.insert(relative_to_mount(mount, m.path));
  }
  auto rows = pool.write([&](db::Connection& c) {
    std::string trimmed = scope;
    while (trimmed.ends_with('/')) trimmed.pop_back();
    return db::catalog::instances_under(c, volume_id, trimmed);
  });
  if (!rows) {
    logging::warn(kTarget, "catalog prune after ingest failed: {}", rows.error().full());
    return 0;
  }
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) {
    if (!seen.contains(r.rel_path) && path_is_missing(db::catalog::instance_path(mount, r.rel_path))) {
      ids.push_back(r.id);
    }
  }
  if (ids.empty()) return 0;
  auto removed = pool.write([&](db::Connection& c) { return db::catalog::prune_instances(c, ids); });
  if (!removed) {
    logging::warn(kTarget, "catalog prune after ingest failed: {}", removed.error().full());
    return 0;
  }
  const std::uint64_t files = delete_derivative_files(store, removed->gone_hashes);
  logging::info(kTarget,
                "catalog prune: forgot {} file(s) no longer on the drive under '{}' ({} asset(s), {} preview file(s))",
                removed->instances, scope, removed->assets, files);
  return static_cast<std::uint64_t>(removed->instances);
}

}  // namespace

Result<Json> ingest_root(AppHandle& app, db::DbPool& pool, const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(fmt::format("not a folder: {}", root));
  emit_progress(app, "scan", 0, 0, root);
  Walk walk = walk_root(app, root, WalkReport::Progress);
  std::vector<Group> groups = form_groups(walk);

  const std::string volume_root = volume_root_of(root);
  const VolumeInfo info = volume_info(volume_root);
  const std::int64_t volume_id = TRY(pool.write([&](db::Connection& c) {
    return db::catalog::upsert_volume(c, info.volume_uuid, info.label, info.mount_path, info.total_bytes);
  }));
  std::string rel_root = lies_under(info.mount_path, root) ? relative_to_mount(info.mount_path, root) : "";
  while (rel_root.starts_with('/')) rel_root.erase(0, 1);
  while (rel_root.ends_with('/')) rel_root.pop_back();
  auto recorded = pool.write([&](db::Connection& c) {
    return db::catalog::record_root(c, volume_id, rel_root, rel_root.empty() ? info.label : rel_root);
  });
  if (!recorded) {
    logging::warn(kTarget, "catalog: could not record root {}: {}", dump_json(Json(rel_root)), recorded.error().full());
  }
  Json summary = summary_json(root, info.label, walk.files_seen, groups.size());
  if (walk.cancelled) {
    emit_progress(app, "done", 0, 0, "");
    summary["groups"] = 0;
    summary["cancelled"] = true;
    return summary;
  }

  const auto exiftool = exiftool_program();
  const PreviewSettings settings = preview_settings(pool);
  const auto store = TRY(db::catalog_derivatives_dir(pool));

  auto known_rows = TRY(pool.write([&](db::Connection& c) { return db::catalog::known_instances(c, volume_id); }));
  std::unordered_map<std::string, std::int64_t> known;
  for (const auto& k : known_rows) {
    if (is_plain_file(k.thumb_path) && is_plain_file(k.preview_path)) known[k.rel_path] = k.bytes;
  }
  std::vector<char> unchanged(groups.size(), 0);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i % 500 == 0) {
      if (cancel_requested()) {
        emit_progress(app, "done", groups.size(), groups.size(), "");
        summary["cancelled"] = true;
        return summary;
      }
      emit_progress(app, "check", i, groups.size(), "");
    }
    if (known.empty()) continue;
    unchanged[i] = std::all_of(groups[i].members.begin(), groups[i].members.end(), [&](const Member& m) {
      auto it = known.find(relative_to_mount(info.mount_path, m.path));
      if (it == known.end()) return false;
      auto size = size_following_links(m.path);
      return size && *size == it->second;
    });
  }

  std::vector<exif::read::CatalogMeta> meta = exiftool ? read_group_meta(app, *exiftool, groups, unchanged)
                                                       : std::vector<exif::read::CatalogMeta>(groups.size());
  if (!exiftool) {
    for (auto& m : meta) m.read_ok = false;
  }

  Shared shared{app, pool, groups, unchanged, meta, volume_id, info.mount_path, exiftool, settings, store};
  std::stop_source stop;
  TRY(parallel_for(
      Runtime::global(), groups.size(), stop.get_token(),
      [&](std::size_t i) {
        if (cancel_requested()) {
          stop.request_stop();
          return;
        }
        ingest_group(shared, i);
      },
      ingest_worker_count()));
  const bool cancelled = cancel_requested();

  auto junk = pool.write([](db::Connection& c) { return db::catalog::delete_appledouble_instances(c); });
  if (!junk) {
    logging::warn(kTarget, "AppleDouble cleanup failed: {}", junk.error().full());
  } else if (*junk > 0) {
    logging::info(kTarget, "catalog: removed {} AppleDouble junk instances", *junk);
  }
  auto orphans = TRY(pool.write([](db::Connection& c) { return db::catalog::delete_orphan_assets(c); }));
  delete_derivative_files(store, orphans.gone_hashes);

  std::uint64_t pruned = 0;
  if (cancelled) {
    logging::info(kTarget, "catalog prune: skipped, the run was cancelled");
  } else if (walk.errors > 0) {
    logging::warn(kTarget,
                  "catalog prune: skipped, {} entries could not be read — a walk with holes can't tell deleted from "
                  "unreadable",
                  walk.errors);
  } else if (walk.files_seen == 0) {
    logging::info(kTarget, "catalog prune: skipped, the walk found no photos");
  } else {
    pruned = prune_after_ingest(pool, store, root, info.mount_path, volume_id, groups);
  }

  emit_progress(app, "done", groups.size(), groups.size(), "");
  summary["new_assets"] = shared.new_assets.load();
  summary["existing_assets"] = shared.existing_assets.load();
  summary["instances_written"] = shared.instances_written.load();
  summary["skipped_unchanged"] = shared.skipped_unchanged.load();
  summary["cancelled"] = cancelled;
  summary["orphans_removed"] = orphans.assets;
  summary["pruned_missing"] = pruned;
  summary["derivative_errors"] = shared.derivative_errors.take();
  summary["hash_errors"] = shared.hash_errors.take();
  return summary;
}

}  // namespace tvl::commands::catalog
