/*
 * Renders previews again on several workers that share one RegenerateRun. regenerate_all hands out
 * item indexes; regenerate_item checks whether the preview on disk and its recorded settings are
 * current, finds a reachable source file, renders it into the store and then records size and
 * settings in the database. The workers meet only in the run's atomic counters and the pool, and
 * the row is written only after a render that succeeded.
 */
#include "features/catalog/catalog_regenerate.h"

#include <sys/stat.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "features/catalog/catalog.h"
#include "imaging/file_kind.h"
#include "processing/thumbnails/render.h"

namespace tvl::commands::catalog {

std::optional<std::filesystem::path> find_reachable_instance(
    const std::vector<RegenerateInstance>& instances, std::string_view role,
    const std::unordered_map<std::int64_t, MountState>& volumes) {
  for (const auto& inst : instances) {
    if (inst.role != role) continue;
    auto v = volumes.find(inst.volume_id);
    if (v == volumes.end() || !v->second.online) continue;
    std::filesystem::path full = db::catalog::instance_path(v->second.mount_path, inst.rel_path);
    if (is_plain_file(full)) return full;
  }
  return std::nullopt;
}

void regenerate_item(RegenerateRun& run, std::size_t i) {
  const std::uint64_t n = ++run.done;
  if (n % 25 == 0) emit_progress(run.app, "regenerate", n, run.items.size(), "");
  const RegenerateItem& item = run.items[i];
  // The hash names the preview file and its directory, so its form is checked before a path is
  // built from it.
  if (!db::catalog::is_content_hash(item.content_hash)) {
    ++run.errors;
    return;
  }
  const auto target = preview_file(run.store, item.content_hash);
  // An empty gen_dim or gen_quality equals no setting, so an asset without recorded settings is
  // rendered; so is one whose row matches but whose file is gone.
  if (!run.force && item.gen_dim == std::int64_t{run.settings.dim} && item.gen_quality == run.settings.quality &&
      is_plain_file(target)) {
    ++run.skipped_current;
    return;
  }
  std::optional<std::filesystem::path> source;
  // A jpeg is taken before an original, and a raw comes last; the role counts for more than the
  // order of the instances.
  for (const char* role : {"jpeg", "original", "raw"}) {
    source = find_reachable_instance(item.instances, role, run.volumes);
    if (source) break;
  }
  if (!source) {
    ++run.skipped_offline;
    return;
  }
  auto dir = derivative_dir_for(run.store, item.content_hash);
  if (!dir) {
    logging::warn(kTarget, "regenerate dir: {}", dir.error().full());
    ++run.errors;
    return;
  }
  const auto tool = imaging::file_kind(source->string()) == imaging::FileKind::Raw ? run.exiftool : std::nullopt;
  auto written =
      processing::thumbnails::write_raw_preview_jpeg(*source, target, tool, run.settings.dim, run.settings.quality);
  if (!written) {
    // fetch_add gives the count before this error, so these messages stop once 25 errors of
    // whatever kind have been counted.
    if (run.errors.fetch_add(1) < 25)
      logging::warn(kTarget, "regenerate {}: {}", source->string(), written.error().message());
    return;
  }
  struct stat st {};
  const std::int64_t bytes = ::stat(target.c_str(), &st) == 0 ? st.st_size : 0;
  auto recorded = run.pool.write([&](db::Connection& c) -> Status {
    TRY(db::catalog::upsert_derivative(c, item.asset_id, "preview", target.string(), bytes, run.settings.dim,
                                       run.settings.quality));
    return db::catalog::touch_asset(c, item.asset_id);
  });
  // A preview whose row was not written is not regenerated: the row still
  // holds the old settings, and the next run renders it again.
  if (!recorded) {
    if (run.errors.fetch_add(1) < 25) {
      logging::warn(kTarget, "regenerate {}: {}", source->string(), recorded.error().message());
    }
    return;
  }
  ++run.regenerated;
}

void regenerate_all(RegenerateRun& run) {
  // GCC 12 takes stop_source's constructor, which hands the new object to
  // its own member's constructor by reference, for a read of it before it
  // is made (a false positive inside <stop_token>).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::stop_source stop;
#pragma GCC diagnostic pop
  auto ran = parallel_for(
      Runtime::global(), run.items.size(), stop.get_token(),
      [&](std::size_t i) {
        // An item handed out after the user cancelled returns here without work and leaves the
        // counters as they are.
        if (cancel_requested()) {
          stop.request_stop();
          return;
        }
        regenerate_item(run, i);
      },
      ingest_worker_count());
  logging::warn_if_failed(kTarget, ran, "regenerating the catalog's items");
}

}  // namespace tvl::commands::catalog
