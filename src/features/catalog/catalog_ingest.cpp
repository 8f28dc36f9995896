// The catalog ingest: walk a folder without following links, group the
// photos of each folder by stem, tie the folder to its volume and record it
// as a root, skip unchanged groups, read metadata in batches of 400 while
// lanes (one per usable processor) hash and render the groups, write their
// rows in order on a writer thread as they are ready, then clean up
// orphans and forget files of the folder that are gone from the drive.
#include "features/catalog/catalog_ingest.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/cores.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/catalog/records.h"
#include "db/catalog_search.h"
#include "db/settings.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog_internal.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "processing/scan/scan.h"

namespace tvl::commands::catalog {
namespace {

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
    list_.with_locked([&](std::vector<std::string>& list) {
      if (list.size() < kMaxMessages) list.push_back(std::move(m));
    });
  }
  std::vector<std::string> take() {
    return list_.with_locked([](std::vector<std::string>& list) { return std::exchange(list, {}); });
  }

 private:
  Guarded<std::vector<std::string>> list_;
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
  std::int64_t volume_id;
  std::string mount_path;
  std::optional<std::string> exiftool;
  PreviewSettings settings;
  std::filesystem::path store;
  IngestPlan plan;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> skipped_unchanged{0}, new_assets{0}, existing_assets{0}, instances_written{0};
  Messages hash_errors{}, derivative_errors{};
};

// A group's rows, gathered off the writer: the hash, the capture and
// metadata times, the members' sizes, and the derivatives rendered.
struct Prepared {
  std::size_t group = 0;
  std::size_t slot = 0;  // position in its batch
  std::string hash;
  std::optional<std::int64_t> capture_at;
  std::optional<std::int64_t> meta_mtime;
  std::vector<std::pair<std::string, std::int64_t>> members;  // path under the mount, bytes
  std::optional<DerivativeRequest> preview, thumb;            // rendered by this run
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

// Hashing, sizes and derivatives of one group, on a worker; none of it
// waits for the metadata. Derivative files are written unsynced, their
// write-back begun: each chunk of rows flushes them all at once before
// naming them. Nothing when the group is not to be written.
std::optional<Prepared> prepare_group(Shared& s, std::size_t i) {
  const std::uint64_t n = ++s.done;
  const std::uint64_t total = s.groups.size();
  const Group& g = s.groups[i];
  if (n % 10 == 0) emit_progress(s.app, "ingest", n, total, file_name_of(g.primary));
  auto hash = content_hash(g.primary);
  if (!hash) {
    s.hash_errors.add(fmt::format("{}: {}", g.primary, hash.error().message()));
    return std::nullopt;
  }
  Prepared out;
  out.group = i;
  out.hash = std::move(hash).value();
  auto capture = processing::scan::capture_time(g.primary);
  if (!capture && g.secondary != g.primary) capture = processing::scan::capture_time(g.secondary);
  if (capture) out.capture_at = capture->seconds;
  for (const auto& member : g.members) {
    out.members.emplace_back(relative_to_mount(s.mount_path, member.path),
                             size_following_links(member.path).value_or(0));
  }
  // Derivatives an asset of this content already has are kept.
  bool has_thumb = false, has_preview = false;
  auto known = s.pool.read([&](db::Connection& c) -> Status {
    auto found = TRY(db::catalog::asset_by_hash(c, out.hash));
    if (!found) return {};
    auto t = TRY(db::catalog::derivative_path(c, found->id, "thumb"));
    auto p = TRY(db::catalog::derivative_path(c, found->id, "preview"));
    has_thumb = t && is_plain_file(*t);
    has_preview = p && is_plain_file(*p);
    return {};
  });
  if (!known) {
    s.hash_errors.add(fmt::format("{}: {}", g.primary, known.error().message()));
    return std::nullopt;
  }
  if (has_thumb && has_preview) return out;

  const auto tool = is_raw(g.secondary) ? s.exiftool : std::nullopt;
  auto dir = derivative_dir_for(s.store, out.hash);
  if (!dir) {
    s.hash_errors.add(fmt::format("{}: {}", g.primary, dir.error().message()));
    return std::nullopt;
  }
  std::optional<DerivativeRequest> preview, thumb;
  if (!has_preview)
    preview = DerivativeRequest{*dir / (out.hash + "-p.jpg"), s.settings.dim, s.settings.quality,
                                platform::Durability::Batched};
  if (!has_thumb)
    thumb = DerivativeRequest{*dir / (out.hash + "-t.jpg"), kThumbDim, kThumbQuality, platform::Durability::Batched};
  std::optional<std::filesystem::path> alt;
  if (has_preview) alt = *dir / (out.hash + "-p.jpg");
  auto size = render_derivatives(g.secondary, tool, preview, thumb, alt);
  if (!size) {
    s.derivative_errors.add(fmt::format("{}: {}", g.secondary, size.error().message()));
    return out;
  }
  out.preview = std::move(preview);
  out.thumb = std::move(thumb);
  out.size = *size;
  return out;
}

struct RowCounts {
  std::uint64_t new_assets = 0, existing_assets = 0, instances = 0;
};

// One group's rows, inside the batch's transaction.
Status write_group_rows(Shared& s, db::Connection& c, const Prepared& p, const exif::read::CatalogMeta& m,
                        RowCounts& counts) {
  auto found = TRY(db::catalog::asset_by_hash(c, p.hash));
  const std::int64_t asset_id = found ? found->id : TRY(db::catalog::insert_asset(c, p.hash, p.capture_at));
  ++(found ? counts.existing_assets : counts.new_assets);
  if (m.read_ok && !m.is_empty()) TRY(db::catalog::merge_asset_meta(c, asset_id, meta_columns(m)));
  if (p.meta_mtime) TRY(db::catalog::set_meta_mtime(c, asset_id, *p.meta_mtime));
  const Group& g = s.groups[p.group];
  for (std::size_t k = 0; k < g.members.size(); ++k) {
    TRY(db::catalog::upsert_file_instance(c, asset_id, s.volume_id, p.members[k].first, file_name_of(g.members[k].path),
                                          p.members[k].second, g.members[k].role));
    ++counts.instances;
  }
  auto file_bytes = [](const std::filesystem::path& f) { return size_following_links(f.string()).value_or(0); };
  if (p.preview) {
    TRY(db::catalog::upsert_derivative(c, asset_id, "preview", p.preview->target.string(),
                                       file_bytes(p.preview->target), s.settings.dim, s.settings.quality));
  }
  if (p.thumb) {
    TRY(db::catalog::upsert_derivative(c, asset_id, "thumb", p.thumb->target.string(), file_bytes(p.thumb->target),
                                       kThumbDim, kThumbQuality));
  }
  if (p.size) TRY(db::catalog::fill_dimensions(c, asset_id, p.size->first, p.size->second));
  return {};
}

// The rows of prepared groups, in group order, a transaction for every
// `rows_per_commit` of them; a group whose rows fail is rolled back alone
// (a savepoint each) and reported, as a failed group always was.
void write_rows(Shared& s, const std::vector<Prepared>& prepared, const std::vector<exif::read::CatalogMeta>& meta) {
  const std::size_t step = std::max<std::size_t>(1, s.plan.rows_per_commit);
  for (std::size_t start = 0; start < prepared.size(); start += step) {
    const std::size_t end = std::min(prepared.size(), start + step);
    RowCounts counts;
    std::vector<std::string> failed;
    auto committed = s.pool.write([&](db::Connection& c) -> Status {
      auto tx = TRY(c.begin(db::TxMode::Immediate));
      // One flush of the search index for the whole transaction, not two a group.
      db::catalog::DeferredSearchFlush deferred(c);
      for (std::size_t k = start; k < end; ++k) {
        const Prepared& p = prepared[k];
        TRY(c.exec_batch("SAVEPOINT ingest_group"));
        RowCounts mine;
        auto rows = write_group_rows(s, c, p, meta[p.slot], mine);
        if (!rows) {
          TRY(c.exec_batch("ROLLBACK TO ingest_group"));
          logging::warn(kTarget, "catalog group failed: {}", rows.error().full());
          failed.push_back(fmt::format("{}: {}", s.groups[p.group].primary, rows.error().message()));
        } else {
          counts.new_assets += mine.new_assets;
          counts.existing_assets += mine.existing_assets;
          counts.instances += mine.instances;
        }
        TRY(c.exec_batch("RELEASE ingest_group"));
      }
      TRY(deferred.finish());
      return tx.commit();
    });
    if (!committed) {
      logging::warn(kTarget, "catalog rows of {} group(s) failed: {}", end - start, committed.error().full());
      for (std::size_t k = start; k < end; ++k) {
        s.hash_errors.add(fmt::format("{}: {}", s.groups[prepared[k].group].primary, committed.error().message()));
      }
      continue;
    }
    for (auto& f : failed) s.hash_errors.add(std::move(f));
    s.new_assets += counts.new_assets;
    s.existing_assets += counts.existing_assets;
    s.instances_written += counts.instances;
  }
}

// The metadata target of a group: its sidecar when it has one, else the
// RAW of a RAW + JPEG pair, else the photo.
std::string meta_target(const Group& g) {
  const std::string target = exif::write::metadata_target(g.primary);
  return target != g.primary ? target : (g.secondary == g.primary ? g.primary : g.secondary);
}

// A batch of the groups to do: one ExifTool run reads its metadata while
// the lanes hash and render its groups. Once its metadata is read, its
// rows are written in chunks of the groups rendered so far, in group order
// and batches in order, so assets get the ids a run one batch after another
// gives them; the last chunk of a run, written after every render, is
// short.
struct Batch {
  std::vector<std::size_t> owners;
  std::size_t first = 0;  // position of its first group among those to do
  std::vector<exif::read::CatalogMeta> meta;
  std::vector<std::optional<std::int64_t>> meta_mtime;
  std::vector<std::optional<Prepared>> slots;
};

// How far a batch has come, shared by the lanes and the writer.
struct BatchProgress {
  std::size_t groups = 0;
  std::vector<char> rendered;     // per group
  std::size_t rendered_upto = 0;  // groups rendered before the first one not yet
  std::size_t written = 0;        // groups whose rows are written or being written
  bool meta_read = false;
};

struct LaneProgress {
  std::vector<BatchProgress> batches;  // one per Batch
  std::size_t next_read = 0;
  std::size_t reads_running = 0;
  std::size_t next_group = 0;
  std::size_t next_write = 0;
  bool lanes_done = false;
};

// The shared work of one run: ExifTool reads (at most `readers` at a time,
// each taken before any group so the metadata stays ahead of the renders)
// and the groups, claimed in order by a fixed number of lanes. A lane that
// waits on ExifTool leaves its core to that process, so lanes and ExifTool
// processes together never outnumber the lanes. Rows are written by a
// thread of their own: its flushes mostly wait on the disk, and a lane
// doing them would leave its core idle meanwhile.
struct Lanes {
  Lanes(Shared& s, std::vector<Batch>& b) : shared(s), batches(b) {}
  Shared& shared;
  std::vector<Batch>& batches;
  std::size_t total = 0;  // groups to do
  std::size_t readers = 1;
  Guarded<LaneProgress> progress;
  std::condition_variable ready;  // a chunk of rows can be written, or the lanes are done
};

// Whether the next batch to write has rows to write now: a whole chunk, the
// rest of the batch, or what is left once the lanes are done.
bool chunk_ready(const LaneProgress& p, std::size_t rows_chunk) {
  if (p.next_write >= p.batches.size()) return false;
  const BatchProgress& b = p.batches[p.next_write];
  const std::size_t waiting = b.rendered_upto - b.written;
  return b.meta_read && waiting > 0 && (waiting >= rows_chunk || b.rendered_upto == b.groups || p.lanes_done);
}

void read_batch_meta(Shared& s, Batch& b, std::size_t total) {
  b.meta.assign(b.owners.size(), exif::read::CatalogMeta{});
  for (auto& m : b.meta) m.read_ok = false;
  b.meta_mtime.assign(b.owners.size(), std::nullopt);
  if (!s.exiftool) return;
  emit_progress(s.app, "metadata", b.first, total, "");
  std::vector<std::string> targets;
  targets.reserve(b.owners.size());
  for (std::size_t i : b.owners) targets.push_back(meta_target(s.groups[i]));
  auto records = exif::read::read_catalog_meta(*s.exiftool, targets);
  if (!records) {
    logging::warn(kTarget, "catalog meta batch at {} failed: {}", b.first, records.error().message());
    return;
  }
  for (std::size_t k = 0; k < records->size() && k < b.meta.size(); ++k) b.meta[k] = std::move((*records)[k]);
  for (std::size_t k = 0; k < b.meta.size(); ++k) {
    if (b.meta[k].read_ok && !b.meta[k].path.empty()) b.meta_mtime[k] = file_mtime_secs(b.meta[k].path);
  }
}

// The derivatives of groups [from, to) of a batch flushed in one go, then
// their rows written.
void write_groups(Shared& s, Batch& b, std::size_t from, std::size_t to) {
  std::vector<Prepared> prepared;
  for (std::size_t k = from; k < to; ++k) {
    if (!b.slots[k]) continue;
    b.slots[k]->slot = k;
    if (k < b.meta_mtime.size()) b.slots[k]->meta_mtime = b.meta_mtime[k];
    prepared.push_back(std::move(*b.slots[k]));
    b.slots[k].reset();
  }
  if (std::any_of(prepared.begin(), prepared.end(), [](const Prepared& p) { return p.preview || p.thumb; })) {
    if (!platform::sync_file_system(s.store))
      logging::warn(kTarget, "catalog: flushing the previews of a chunk of groups failed: {}", os_error_text(errno));
  }
  write_rows(s, prepared, b.meta);
}

// The writer thread: writes chunks of rows in order as they become ready,
// until the lanes are done and nothing is left to write.
void run_writer(Lanes& l) {
  for (;;) {
    const std::size_t rows_chunk = l.shared.plan.rows_chunk;
    Batch* next = nullptr;
    std::size_t from = 0;
    std::size_t to = 0;
    l.progress.wait_then(
        l.ready, [&](const LaneProgress& p) { return p.lanes_done || chunk_ready(p, rows_chunk); },
        [&](LaneProgress& p) {
          if (!chunk_ready(p, rows_chunk)) return;
          BatchProgress& b = p.batches[p.next_write];
          next = &l.batches[p.next_write];
          from = b.written;
          to = b.rendered_upto;
          b.written = to;
          if (to == b.groups) ++p.next_write;
        });
    if (next == nullptr) return;
    write_groups(l.shared, *next, from, to);
  }
}

// The metadata read of a batch, or group k of it, is done.
void piece_done(Lanes& l, std::size_t batch, std::optional<std::size_t> group) {
  const bool wake = l.progress.with_locked([&](LaneProgress& p) {
    BatchProgress& b = p.batches[batch];
    if (group) {
      b.rendered[*group] = 1;
      while (b.rendered_upto < b.rendered.size() && b.rendered[b.rendered_upto]) ++b.rendered_upto;
    } else {
      b.meta_read = true;
      --p.reads_running;
    }
    return chunk_ready(p, l.shared.plan.rows_chunk);
  });
  if (wake) l.ready.notify_one();
}

// One lane: a metadata read while fewer than `readers` run (or when no
// group is left), else the next group.
void run_lane(Lanes& l, std::stop_source& stop) {
  const std::size_t per_batch = std::max<std::size_t>(1, l.shared.plan.meta_batch);
  for (;;) {
    if (stop.stop_requested()) return;
    if (cancel_requested()) {
      stop.request_stop();
      return;
    }
    std::optional<std::size_t> read;  // a batch
    std::optional<std::size_t> group;
    const bool claimed = l.progress.with_locked([&](LaneProgress& p) {
      const bool groups_left = p.next_group < l.total;
      if (p.next_read < l.batches.size() && (p.reads_running < l.readers || !groups_left)) {
        read = p.next_read++;
        ++p.reads_running;
      } else if (groups_left) {
        group = p.next_group++;
      } else {
        return false;
      }
      return true;
    });
    if (!claimed) return;
    if (read) {
      read_batch_meta(l.shared, l.batches[*read], l.total);
      piece_done(l, *read, std::nullopt);
      continue;
    }
    Batch& b = l.batches[*group / per_batch];
    const std::size_t k = *group % per_batch;
    b.slots[k] = prepare_group(l.shared, b.owners[k]);
    piece_done(l, *group / per_batch, k);
  }
}

// The lanes of a run: one per usable processor, up to 8 (each holds a
// decoded photo or two); ExifTool reads: half of them, at least one.
std::size_t lane_count() { return std::clamp<std::size_t>(usable_cores(), 1, 8); }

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

Result<CatalogIngestSummary> ingest_root(AppHandle& app, db::DbPool& pool, const std::string& root,
                                         const IngestPlan& plan) {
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
  CatalogIngestSummary summary;
  summary.root = root;
  summary.volume_label = info.label;
  summary.files_seen = static_cast<std::int64_t>(walk.files_seen);
  summary.groups = static_cast<std::int64_t>(groups.size());
  if (walk.cancelled) {
    emit_progress(app, "done", 0, 0, "");
    summary.groups = 0;
    summary.cancelled = true;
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
        summary.cancelled = true;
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

  // The groups to do, in batches: ExifTool reads, hashing, rendering and
  // the row writer overlap across the lanes.
  Shared shared{app, pool, groups, volume_id, info.mount_path, exiftool, settings, store, plan};
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (unchanged[i]) {
      ++shared.skipped_unchanged;
    } else {
      todo.push_back(i);
    }
  }
  shared.done = shared.skipped_unchanged.load();
  const std::size_t per_batch = std::max<std::size_t>(1, plan.meta_batch);
  std::vector<Batch> batches((todo.size() + per_batch - 1) / per_batch);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    Batch& batch = batches[b];
    batch.first = b * per_batch;
    batch.owners.assign(todo.begin() + static_cast<std::ptrdiff_t>(batch.first),
                        todo.begin() + static_cast<std::ptrdiff_t>(std::min(todo.size(), batch.first + per_batch)));
    batch.slots.resize(batch.owners.size());
  }
  const std::size_t lanes = lane_count();
  Lanes work{shared, batches};
  work.progress.with_locked([&](LaneProgress& p) {
    for (const Batch& batch : batches) {
      p.batches.push_back(
          BatchProgress{.groups = batch.owners.size(), .rendered = std::vector<char>(batch.owners.size(), 0)});
    }
  });
  work.total = todo.size();
  work.readers = std::min(lanes, plan.meta_readers != 0 ? plan.meta_readers : std::max<std::size_t>(1, lanes / 2));
  std::stop_source stop;
  std::jthread writer = spawn_named_thread("catalog-writer", [&work](std::stop_token) { run_writer(work); });
  auto ran = parallel_for(
      Runtime::global(), lanes, stop.get_token(), [&](std::size_t) { run_lane(work, stop); }, lanes);
  work.progress.with_locked([](LaneProgress& p) { p.lanes_done = true; });
  work.ready.notify_one();
  writer.join();
  // A cancelled run still writes the rows of the groups it rendered, so no
  // derivative file is left unnamed, each with its metadata read first: a
  // group written without it would pass as unchanged on the next ingest.
  // Every lane and the writer have ended: what is left is this thread's.
  std::vector<BatchProgress> left = work.progress.with_locked([](LaneProgress& p) { return std::move(p.batches); });
  for (std::size_t i = 0; i < batches.size(); ++i) {
    Batch& b = batches[i];
    const std::size_t from = left[i].written;
    if (std::none_of(b.slots.begin() + static_cast<std::ptrdiff_t>(from), b.slots.end(),
                     [](const auto& p) { return p.has_value(); }))
      continue;
    if (!left[i].meta_read) read_batch_meta(shared, b, todo.size());
    write_groups(shared, b, from, b.owners.size());
  }
  TRY(std::move(ran));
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

  // Best effort: the index answers the same unmerged, only slower.
  if (auto merged = pool.write([&](db::Connection& c) {
        return db::catalog::compact_search_index(c, static_cast<std::int64_t>(shared.new_assets.load()));
      });
      !merged) {
    logging::warn(kTarget, "catalog: merging the search index failed: {}", merged.error().full());
  }
  emit_progress(app, "done", groups.size(), groups.size(), "");
  summary.new_assets = static_cast<std::int64_t>(shared.new_assets.load());
  summary.existing_assets = static_cast<std::int64_t>(shared.existing_assets.load());
  summary.instances_written = static_cast<std::int64_t>(shared.instances_written.load());
  summary.skipped_unchanged = static_cast<std::int64_t>(shared.skipped_unchanged.load());
  summary.cancelled = cancelled;
  summary.orphans_removed = orphans.assets;
  summary.pruned_missing = static_cast<std::int64_t>(pruned);
  summary.derivative_errors = shared.derivative_errors.take();
  summary.hash_errors = shared.hash_errors.take();
  return summary;
}

}  // namespace tvl::commands::catalog
