// The catalog command family: argument reading, the task guard around the
// long tasks, blocking work off the runtime's executor, and the answers.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "base/logging.h"
#include "base/query_text.h"
#include "base/runtime.h"
#include "contract/features/catalog/catalog_commands.commands.h"
#include "contract/features/catalog/records.h"
#include "db/settings.h"
#include "exif/catalog_read.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_query.h"
#include "platform/checked_path.h"

namespace tvl::commands::catalog {
namespace {

Result<CatalogIngestSummary> catalog_ingest(Call& call, const contract::catalog_commands::CatalogIngestArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string root = args.root;
  // The guard is a local of the command, not of the closure, so it is held until blocking() has
  // returned the summary.
  TaskGuard guard;
  // A second long task is turned away at once instead of queued. Ingest answers with its own text,
  // kIngestBusy, while the refresh and the prune answer with kTaskBusy.
  if (!guard.taken()) return Error(std::string(kIngestBusy));
  AppHandle& app = call.app();
  // pool and root are copied into the closure, but app is captured by reference and has to outlive
  // the work.
  return blocking("catalog ingest", [&app, pool, root] { return ingest_root(app, *pool, root); });
}

// Raises the shared flag and returns at once. It does not take the task guard, so it can be called
// while an ingest holds it; success means the request was noted, not that a task has stopped.
Status catalog_ingest_cancel(Call&) {
  CATALOG_CANCEL.store(true);
  return {};
}

Result<MetaRefreshSummary> catalog_refresh_metadata(
    Call& call, const contract::catalog_commands::CatalogRefreshMetadataArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto force = args.force;
  TaskGuard guard;
  if (!guard.taken()) return Error(std::string(kTaskBusy));
  AppHandle& app = call.app();
  return blocking("metadata refresh", [&app, pool, force] { return refresh_metadata_all(app, *pool, force); });
}

Result<PruneSummary> catalog_prune_missing(Call& call,
                                           const contract::catalog_commands::CatalogPruneMissingArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto volume_id = args.volume_id;
  auto apply = args.apply;
  TaskGuard guard;
  if (!guard.taken()) return Error(std::string(kTaskBusy));
  AppHandle& app = call.app();
  return blocking("catalog prune", [&app, pool, volume_id, apply] {
    // An apply that was left out counts as false, so a caller has to ask for it outright.
    return prune_missing_files(app, *pool, volume_id, apply.value_or(false));
  });
}

Result<std::int64_t> catalog_count(Call& call, const contract::catalog_commands::CatalogCountArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& filter = args.filter;
  // The filter's texts are checked before the database is read, so a filter that fails the check
  // returns its error without a query being run. catalog_list keeps the same order.
  TRY(db::catalog::check_filter_texts(filter));
  auto n = pool->read([&](db::Connection& c) { return db::catalog::count_matching(c, filter); });
  // TRY is not used for the read because its error has to pass through search_failure, whose
  // result becomes the command's answer.
  if (!n) return query_text::search_failure(kTarget, std::move(n).error());
  return n;
}

// A list column (a JSON array, or one plain text) as the page's list.
std::optional<std::vector<std::string>> list_column(const std::optional<std::string>& column) {
  const Json list = exif::read::list_column_json(column);
  // The null test has to come first, as a JSON null does not convert to a vector. It also lets the
  // page tell a column without a list from an empty list.
  if (list.is_null()) return std::nullopt;
  return list.get<std::vector<std::string>>();
}

Result<std::vector<commands::catalog::CatalogListRow>> catalog_list(
    Call& call, const contract::catalog_commands::CatalogListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& filter = args.filter;
  TRY(db::catalog::check_filter_texts(filter));
  auto found = pool->read([&](db::Connection& c) { return db::catalog::list_matching(c, filter); });
  if (!found) return query_text::search_failure(kTarget, std::move(found).error());
  // The rows belong to this call, so their strings are moved into the answer instead of copied;
  // people and keywords are still column text and are parsed on the way.
  auto& rows = *found;
  std::vector<CatalogListRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    out.push_back({.asset_id = r.asset_id,
                   .filename = std::move(r.filename),
                   .capture_at = r.capture_at,
                   .rating = r.rating,
                   .width = r.width,
                   .height = r.height,
                   .thumb_path = std::move(r.thumb_path),
                   .preview_path = std::move(r.preview_path),
                   .online = r.online,
                   .volumes = std::move(r.volumes),
                   .people = list_column(r.people),
                   .keywords = list_column(r.keywords),
                   .pending_edits = r.pending_edits});
  }
  return out;
}

Result<commands::catalog::CatalogAssetDetail> catalog_asset_detail(
    Call& call, const contract::catalog_commands::CatalogAssetDetailArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.asset_id;
  auto d = TRY(pool->read([&](db::Connection& c) { return db::catalog::load_asset_detail(c, id); }));
  CatalogAssetDetail out;
  out.asset = std::move(d.asset);
  out.instances = std::move(d.instances);
  out.preview_path = std::move(d.preview_path);
  out.pending_edits = d.pending_edits;
  // The stored values come in the order of kMetaKeys.
  CatalogAssetDetailMeta& m = out.meta;
  // Each slot points into out.meta, so value i lands in field i: d.meta[0] goes to caption,
  // d.meta[3] to city. Changing the order here without changing kMetaKeys would still compile, but
  // would put texts in the wrong fields.
  std::optional<std::string>* const slots[] = {&m.caption,  &m.headline,        &m.title,      &m.city,
                                               &m.state,    &m.location,        &m.creator,    &m.event,
                                               &m.category, &m.supp_categories, &m.personality};
  // Stops the build when a key is added or dropped on one side only. It compares counts, so it
  // cannot notice a changed order.
  static_assert(std::size(slots) == std::size(db::catalog::kMetaKeys));
  // Bounded by both lengths: if fewer values were loaded than there are slots, the remaining
  // fields stay empty.
  for (std::size_t i = 0; i < d.meta.size() && i < std::size(slots); ++i) *slots[i] = std::move(d.meta[i]);
  return out;
}

Result<std::vector<db::catalog::CatalogVolume>> catalog_volumes(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // A failed reconcile is logged; the stored volumes are listed anyway.
  auto reconciled = blocking("catalog volumes", [pool]() -> Result<Json> {
    // The failure is logged inside the closure, which then answers null as if it had succeeded. An
    // error in reconciled therefore comes from blocking() itself, and the check after the closure
    // logs that case.
    auto r = reconcile_volumes(*pool);
    if (!r) logging::warn(kTarget, "volume reconcile failed: {}", r.error().full());
    return Json(nullptr);
  });
  logging::warn_if_failed(kTarget, reconciled, "the volume reconcile");
  // Read only after the reconcile has ended, so the list includes what it changed.
  auto volumes = TRY(pool->read([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  return volumes;
}

Result<std::vector<db::catalog::FolderCount>> catalog_folders(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto rows = TRY(pool->read([](db::Connection& c) { return db::catalog::folders(c); }));
  return rows;
}

Result<std::vector<commands::catalog::CatalogSubfolder>> catalog_subfolders(
    Call& call, const contract::catalog_commands::CatalogSubfoldersArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto volume_id = args.volume_id;
  auto parent = args.parent;
  auto rows = TRY(pool->read([&](db::Connection& c) { return db::catalog::subfolders(c, volume_id, parent); }));
  std::vector<CatalogSubfolder> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({.volume_id = volume_id,
                   .path = parent.empty() ? r.name : parent + "/" + r.name,
                   .name = r.name,
                   .asset_count = r.asset_count,
                   .bytes = r.bytes,
                   .has_children = r.has_children});
  }
  return out;
}

Result<std::vector<db::catalog::RootCount>> catalog_roots(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto rows = TRY(pool->read([](db::Connection& c) { return db::catalog::roots(c); }));
  return rows;
}

Result<std::int64_t> catalog_root_remove(Call& call, const contract::catalog_commands::CatalogRootRemoveArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto volume_id = args.volume_id;
  auto rel_path = args.rel_path;
  // Passes on the result of remove_root as it is. Unlike the folder, volume and asset removals
  // below, this command deletes no derivative files.
  return pool->write([&](db::Connection& c) { return db::catalog::remove_root(c, volume_id, rel_path); });
}

Result<db::catalog::CatalogStats> catalog_stats(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto s = TRY(pool->read([](db::Connection& c) { return db::catalog::stats(c); }));
  return s;
}

// Limits that hold whatever the caller asks for: 8000 folders in the whole answer, and eight
// levels below the root.
constexpr std::size_t kMaxScanDirs = 8000;
constexpr std::uint32_t kMaxScanDepth = 8;

// Walks depth first and adds a folder before its children, so a parent comes ahead of its
// subfolders; siblings keep the unsorted order of readdir. rel is the path below the scanned root,
// empty for the root itself, and depth is 1 for the root's direct children.
void scan_level(const std::string& dir, const std::string& rel, std::uint32_t depth, std::uint32_t max_depth,
                std::vector<ScannedDir>& out) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  // A folder that cannot be opened adds no children and raises no error; the scan goes on with its
  // siblings.
  if (!handle) return;
  while (const dirent* e = ::readdir(handle.get())) {
    // The levels share one list, so the limit counts the whole tree. Once it is reached, each
    // level returns at its next entry and the caller gets the shortened list without an error.
    if (out.size() >= kMaxScanDirs) return;
    const std::string name = e->d_name;
    // Besides hidden folders this drops "." and "..", which would otherwise send the recursion
    // back into the same folder or up to its parent.
    if (name.starts_with('.')) continue;
    const std::string path = (std::filesystem::path(dir) / name).string();
    struct stat st {};
    // lstat does not follow links, so a symlink to a folder is skipped. This keeps the walk inside
    // the tree and out of loops made by a link to a parent folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string child_rel = rel.empty() ? name : rel + "/" + name;
    out.push_back({.rel_path = child_rel, .name = name, .depth = depth});
    // With max_depth 2, folders at depth 1 are opened and those at depth 2 are listed but not
    // opened.
    if (depth < max_depth) scan_level(path, child_rel, depth + 1, max_depth, out);
  }
}

Result<std::vector<commands::catalog::ScannedDir>> catalog_scan_dirs(
    Call&, const contract::catalog_commands::CatalogScanDirsArgs& args) {
  const std::string root = args.root;
  auto max_depth = args.max_depth;
  return blocking("scan", [root, max_depth]() -> Result<std::vector<ScannedDir>> {
    struct stat st {};
    // stat follows links here, so the root itself may be a symlink to a folder. A missing root or
    // a plain file is an error, not an empty list.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(fmt::format("not a folder: {}", root));
    std::vector<ScannedDir> out;
    // The depth is brought into 1 to 8: 0 becomes 1, 3 stays 3 and 20 becomes 8.
    scan_level(root, "", 1, max_depth == 0 ? 1 : std::min(max_depth, kMaxScanDepth), out);
    return out;
  });
}

// Deletes the derivative files the removal left without an asset.
Result<RemovalAnswer> removal_answer(db::DbPool& pool, const db::catalog::Removed& r) {
  // The database removal is already done at this point, so an error from this lookup reaches the
  // caller without undoing it.
  const auto store = TRY(db::catalog_derivatives_dir(pool));
  const auto files = static_cast<std::int64_t>(delete_derivative_files(store, r.gone_hashes));
  return RemovalAnswer{.assets_removed = r.assets, .derivative_files_removed = files};
}

Result<commands::catalog::CatalogRemoveFolderResult> catalog_remove_folder(
    Call& call, const contract::catalog_commands::CatalogRemoveFolderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto volume_id = args.volume_id;
  auto folder = args.folder;
  return blocking("catalog remove folder", [pool, volume_id, folder]() -> Result<CatalogRemoveFolderResult> {
    // The files are deleted only after this write has succeeded; a failed write returns here and
    // leaves them in place.
    auto r = TRY(pool->write([&](db::Connection& c) { return db::catalog::remove_folder(c, volume_id, folder); }));
    const auto removed = TRY(removal_answer(*pool, r));
    return CatalogRemoveFolderResult{.folder = folder,
                                     .assets_removed = removed.assets_removed,
                                     .derivative_files_removed = removed.derivative_files_removed};
  });
}

Result<commands::catalog::CatalogForgetVolumeResult> catalog_forget_volume(
    Call& call, const contract::catalog_commands::CatalogForgetVolumeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto volume_id = args.volume_id;
  return blocking("catalog forget volume", [pool, volume_id]() -> Result<CatalogForgetVolumeResult> {
    // The label is fetched before the volume is forgotten, because the answer has to name it.
    auto label = pool->write([&](db::Connection& c) { return db::catalog::volume_label(c, volume_id); });
    if (!label) return Error(fmt::format("volume {}: {}", volume_id, label.error().message()));
    // The result holds an optional: a failed query and a query without a label each get their own
    // message, and both return before anything is removed.
    if (!*label) return Error(fmt::format("volume {}: Query returned no rows", volume_id));
    auto r = TRY(pool->write([&](db::Connection& c) { return db::catalog::forget_volume(c, volume_id); }));
    const auto removed = TRY(removal_answer(*pool, r));
    return CatalogForgetVolumeResult{.volume_label = **label,
                                     .assets_removed = removed.assets_removed,
                                     .derivative_files_removed = removed.derivative_files_removed};
  });
}

Result<commands::catalog::RemovalAnswer> catalog_remove_assets(
    Call& call, const contract::catalog_commands::CatalogRemoveAssetsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto ids = args.asset_ids;
  return blocking("catalog remove", [pool, ids]() -> Result<RemovalAnswer> {
    db::catalog::Removed total;
    // Each chunk is a write of its own, so no single write covers a long list. An empty list skips
    // the loop and removes no assets.
    for (std::size_t start = 0; start < ids.size(); start += db::catalog::kRemoveChunk) {
      // The last chunk is cut to the ids that are left.
      const std::size_t end = std::min(ids.size(), start + db::catalog::kRemoveChunk);
      const std::vector<std::int64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                            ids.begin() + static_cast<std::ptrdiff_t>(end));
      auto r = TRY(pool->write([&](db::Connection& c) { return db::catalog::remove_assets(c, chunk); }));
      total.assets += r.assets;
      // Hashes are gathered over the chunks so that the files are deleted in one pass, after the
      // last write.
      total.gone_hashes.insert(total.gone_hashes.end(), r.gone_hashes.begin(), r.gone_hashes.end());
    }
    return TRY(removal_answer(*pool, total));
  });
}

}  // namespace

// The handlers above have internal linkage, so the table has to be filled from this file, below
// their definitions.
void register_catalog_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CATALOG_COMMANDS); }

}  // namespace tvl::commands::catalog
