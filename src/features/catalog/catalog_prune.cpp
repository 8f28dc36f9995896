// Finding catalogued files that are gone from their drive, and forgetting
// them on request. A volume is checked only when its drive is connected
// and is the same drive (probed afresh, not from the cache): an unplugged
// or swapped drive is offline, never missing.
#include <fmt/format.h>

#include <unordered_map>

#include "base/logging.h"
#include "contract/features/catalog/records.h"
#include "db/settings.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::commands::catalog {

Result<PruneSummary> prune_missing_files(AppHandle& app, db::DbPool& pool, std::optional<std::int64_t> volume_id,
                                         bool apply) {
  // The volumes as they stand are pruned either way.
  logging::warn_if_failed(kTarget, reconcile_volumes(pool), "reconciling the volumes before a prune");
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  std::uint64_t volumes_checked = 0, instances_checked = 0;
  Json skipped = Json::array();
  std::vector<std::int64_t> missing;
  bool cancelled = false;
  for (const auto& v : volumes) {
    if (cancelled) break;
    if (volume_id && v.id != *volume_id) continue;
    if (!v.mount_path || !v.is_online) {
      skipped.push_back(v.label + ": not connected");
      continue;
    }
    const std::string& mount = *v.mount_path;
    // Probed now: a cached answer could belong to another card that was
    // mounted at the same place before.
    if (auto id = volume_identity_now(mount)) {
      if (*id != v.volume_uuid) {
        skipped.push_back(v.label + ": a different drive is mounted at " + mount);
        continue;
      }
    } else if (v.volume_uuid != "path:" + mount) {
      skipped.push_back(v.label + ": could not confirm drive identity");
      continue;
    }
    auto rows = TRY(pool.write([&](db::Connection& c) { return db::catalog::volume_instances(c, v.id); }));
    if (rows.empty()) continue;
    ++volumes_checked;
    std::unordered_map<std::string, bool> parent_missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i % 500 == 0) {
        if (cancel_requested()) {
          cancelled = true;
          break;
        }
        emit_progress(app, "check", i, rows.size(), v.label);
      }
      ++instances_checked;
      const std::string& rel = rows[i].rel_path;
      const std::size_t slash = rel.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
      auto memo = parent_missing.find(parent);
      if (memo == parent_missing.end()) {
        const bool gone = !parent.empty() && path_is_missing(db::catalog::instance_path(mount, parent));
        memo = parent_missing.emplace(parent, gone).first;
      }
      if (memo->second || path_is_missing(db::catalog::instance_path(mount, rel))) missing.push_back(rows[i].id);
    }
  }
  std::int64_t removed = 0, assets_removed = 0;
  std::uint64_t files_removed = 0;
  if (apply && !cancelled && !missing.empty()) {
    auto out = TRY(pool.write([&](db::Connection& c) { return db::catalog::prune_instances(c, missing); }));
    const auto store = TRY(db::catalog_derivatives_dir(pool));
    removed = out.instances;
    assets_removed = out.assets;
    files_removed = delete_derivative_files(store, out.gone_hashes);
  }
  emit_progress(app, "done", instances_checked, instances_checked, "");
  return PruneSummary{.volumes_checked = static_cast<std::int64_t>(volumes_checked),
                      .volumes_skipped = std::move(skipped),
                      .instances_checked = static_cast<std::int64_t>(instances_checked),
                      .missing = static_cast<std::int64_t>(missing.size()),
                      .removed = removed,
                      .assets_removed = assets_removed,
                      .derivative_files_removed = static_cast<std::int64_t>(files_removed),
                      .cancelled = cancelled,
                      .dry_run = !apply};
}

}  // namespace tvl::commands::catalog
