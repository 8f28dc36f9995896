// The commands of the catalog derivatives family: argument reading, the
// catalog task guard around the long tasks, blocking work off the
// executor, and the answers.
#include "features/catalog_derivatives/commands.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/runtime.h"
// clang-format off
// The edits' reader before the generated argument readers, which read the edits.
#include "features/catalog_derivatives/pending_store.h"
// clang-format on
#include "contract/features/catalog_derivatives/commands.commands.h"
#include "contract/features/catalog_derivatives/records.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/export.h"
#include "features/catalog_derivatives/flush.h"
#include "features/catalog_derivatives/store.h"
#include "platform/checked_path.h"

namespace tvl::features::catalog_derivatives {
namespace {

namespace cat = commands::catalog;
using cat::blocking;

// A folder the user chose to write into: a path below it must pass the
// write rule, which admits only what a dialog granted.
Result<std::string> write_folder(const Call& call, std::string_view name, const std::string& folder) {
  // The probe name only gives the rule a path below the folder to judge: for "/out" it checks
  // "/out/.tvl-write-check". Nothing is created here, and the answer is the folder as it was
  // given.
  TRY(platform::check_path(call, name, folder + "/.tvl-write-check", platform::PathUse::Write));
  return folder;
}

// The pool is fetched before blocking() is entered, so a missing state is answered as an error
// without starting any work. The other handlers follow the same order.
Result<features::catalog_derivatives::PreviewStoreInfo> catalog_store_info(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return blocking("store info", [pool] { return store_info(*pool); });
}

Result<features::catalog_derivatives::PreviewStats> catalog_preview_stats(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return blocking("preview stats", [pool] { return preview_stats(*pool); });
}

Result<features::catalog_derivatives::PreviewEstimate> catalog_estimate_previews(
    Call& call, const contract::catalog_derivatives_commands::CatalogEstimatePreviewsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The lambda holds its own copy of the argument instead of a reference into args.
  const std::string root = args.root;
  AppHandle& app = call.app();
  return blocking("estimate", [&app, pool, root] { return estimate_previews(app, *pool, root); });
}

Result<features::catalog_derivatives::RegenerateSummary> catalog_regenerate_previews(
    Call& call, const contract::catalog_derivatives_commands::CatalogRegeneratePreviewsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const bool force = args.force;
  // The guard is a local of the handler, not of the lambda, so it is held until blocking() has
  // returned its result. If another catalog task holds it, the command answers kTaskBusy and
  // starts nothing.
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  AppHandle& app = call.app();
  return blocking("regenerate", [&app, pool, force] { return regenerate_previews(app, *pool, force); });
}

Result<features::catalog_derivatives::MoveStoreSummary> catalog_move_derivatives(
    Call& call, const contract::catalog_derivatives_commands::CatalogMoveDerivativesArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // Checked before the guard is taken, so a refused destination is reported as such even while
  // another task is running, and never occupies the task slot.
  const std::string dest = TRY(write_folder(call, "dest", args.dest));
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  AppHandle& app = call.app();
  return blocking("move", [&app, pool, dest] { return move_store(app, *pool, dest); });
}

// Saves the edits within a single pool write and passes on the count that save_edits returns. It
// takes no task guard, so a running catalog task doesn't make it answer kTaskBusy.
Result<std::int64_t> catalog_save_edits(Call& call,
                                        const contract::catalog_derivatives_commands::CatalogSaveEditsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto asset_id = args.asset_id;
  const auto edits = args.edits;
  return blocking("save edits", [pool, asset_id, edits]() -> Result<std::int64_t> {
    const auto n = TRY(pool->write([&](db::Connection& c) { return save_edits(c, asset_id, edits); }));
    return n;
  });
}

Result<features::catalog_derivatives::FlushResult> catalog_flush_pending(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // Write-back shares the one guard with regenerating and moving previews, so these three commands
  // exclude each other.
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  AppHandle& app = call.app();
  return blocking("write-back", [&app, pool] { return flush_pending_edits(app, *pool); });
}

Result<features::catalog_derivatives::PendingCounts> catalog_pending_count(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The explicit return type is needed because TRY leaves the lambda early with an error, while
  // the normal path returns the plain counts.
  return blocking("pending count", [pool]() -> Result<features::catalog_derivatives::PendingCounts> {
    return TRY(pool->read([](db::Connection& conn) { return pending_counts(conn); }));
  });
}

Result<std::vector<features::catalog_derivatives::PendingEditRow>> catalog_pending_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return blocking("pending list", [pool] { return pool->read([](db::Connection& c) { return pending_list(c); }); });
}

// All ids go to discard_edits in one pool write; the answer is the number it reports.
Result<std::int64_t> catalog_discard_edits(
    Call& call, const contract::catalog_derivatives_commands::CatalogDiscardEditsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto ids = args.ids;
  return blocking("discard edits", [pool, ids]() -> Result<std::int64_t> {
    return TRY(pool->write([&](db::Connection& c) { return discard_edits(c, ids); }));
  });
}

// The reachable files of the assets, for the re-read after keeping the files' versions.
Result<std::vector<std::string>> reachable_paths(db::DbPool& pool, const std::vector<std::int64_t>& asset_ids) {
  // The volumes are listed once for all assets, so every instance is judged against the same view
  // of what is online.
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  std::vector<std::string> paths;
  for (const auto id : asset_ids) {
    auto instances = TRY(pool.write([&](db::Connection& c) { return db::catalog::file_instances_of_asset(c, id); }));
    for (const auto& inst : instances) {
      // Gives no path when the instance can't be placed on an online volume; such instances are
      // skipped, not treated as errors.
      auto path = online_instance_path(volumes, inst);
      std::error_code ec;
      // The error_code overload answers false on failure instead of throwing, so a file that is
      // gone or unreadable is left out. An asset with a raw and a jpeg on disk contributes two
      // paths.
      if (path && std::filesystem::is_regular_file(*path, ec)) paths.push_back(std::move(*path));
    }
  }
  return paths;
}

Result<std::int64_t> catalog_resolve_conflicts(
    Call& call, const contract::catalog_derivatives_commands::CatalogResolveConflictsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto asset_ids = args.asset_ids;
  const bool apply = args.apply;
  return blocking("resolve conflicts", [pool, asset_ids, apply]() -> Result<std::int64_t> {
    // Approving changes only the stored edits: it returns at once and no file is read again.
    if (apply) return TRY(pool->write([&](db::Connection& c) { return approve_conflicts(c, asset_ids); }));
    // Conflicts are dropped before the files are read again, and in a separate write. When none
    // was dropped, the catalog is left alone and the re-read is skipped.
    const auto n = TRY(pool->write([&](db::Connection& c) { return drop_conflicts(c, asset_ids); }));
    if (n == 0) return n;
    const auto paths = TRY(reachable_paths(*pool, asset_ids));
    // The drop is already stored at this point, so a failed re-read is only logged and the caller
    // still gets the number of dropped conflicts.
    if (auto r = cat::refresh_assets_for_paths(*pool, paths); !r) {
      logging::warn(cat::kTarget, "conflict revert re-read failed: {}", r.error().full());
    }
    return n;
  });
}

Result<features::catalog_derivatives::ExportResult> catalog_export_assets(
    Call& call, const contract::catalog_derivatives_commands::CatalogExportAssetsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto ids = args.asset_ids;
  const auto kind_text = args.kind;
  // One of the described texts.
  const ExportKind kind = kind_text == "original" ? ExportKind::Original : ExportKind::Preview;
  const std::string dest = TRY(write_folder(call, "dest_dir", args.dest_dir));
  const auto prefer_volume = args.prefer_volume_id;
  const auto prefer_folder = args.prefer_folder;
  // Captures by copy: the pool as a pointer, and the ids, folder and preferences as values of the
  // lambda's own.
  return blocking("catalog export", [=]() -> Result<ExportResult> {
    return TRY(export_assets(*pool, ids, dest, kind, prefer_volume, prefer_folder));
  });
}

// Copies one file to a chosen path and, when an asset is named, adds that asset's metadata to the
// copy. Order matters: the source is checked before any folder is created, and the metadata goes
// in last because it needs the finished copy. A missing source therefore leaves no empty folders
// behind.
Status catalog_export_file(Call& call, const contract::catalog_derivatives_commands::CatalogExportFileArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string src = args.src_path;
  const std::string dest = args.dest_path;
  const auto asset_id = args.asset_id;
  return blocking("export", [=]() -> Status {
    if (!cat::is_plain_file(src)) return Error("source not found: " + src);
    const std::filesystem::path parent = std::filesystem::path(dest).parent_path();
    std::error_code ec;
    // Creates every missing level, for "/out/a/b.jpg" the folder "/out/a". Folders that already
    // exist are not an error.
    std::filesystem::create_directories(parent, ec);
    if (ec) return Error(fmt::format("creating {}: {}", parent.string(), os_error_text(ec)));
    if (auto copied = copy_replacing(src, dest); !copied) {
      return Error(fmt::format("copy to {}: {}", dest, copied.error().message()));
    }
    // Without an asset id the export is a plain copy. With one, the metadata is written to dest,
    // never to src, and a failure is only logged: the copy stays in place and the command still
    // succeeds.
    if (asset_id) {
      if (auto embedded = embed_export_metadata(*pool, *asset_id, dest); !embedded) {
        logging::warn(cat::kTarget, "export metadata embed failed (asset {}): {}", *asset_id, embedded.error().full());
      }
    }
    return {};
  });
}

}  // namespace

// The handlers above sit in an unnamed namespace and can't be named from another source file, so
// the table has to be filled from here.
void register_catalog_derivatives_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_CATALOG_DERIVATIVES_COMMANDS);
}

}  // namespace tvl::features::catalog_derivatives
