// Keeping the catalog's copy of metadata and content hashes current: after
// the program writes metadata into files, and on the user's request for the
// whole catalog. A file ExifTool could not read keeps its stored fields.
#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/catalog/records.h"
#include "exif/exiftool.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_ingest.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::commands::catalog {
namespace {

// One asset's work in a refresh, built by choose_files. `primary` is the file whose bytes give the
// content hash, `read_path` the file ExifTool reads; the two differ when a jpeg stands beside a
// raw or when metadata_target names another file.
struct Item {
  std::int64_t asset_id = 0;
  std::string primary;
  std::string read_path;
  std::optional<std::int64_t> read_mtime;
  bool changed = false;
  // True only when metadata_target returns the primary itself: a metadata write then changes the
  // bytes the content hash is made from.
  bool rehash = false;
};

struct VolumeState {
  std::string mount;
  bool online = false;
};

using VolumeMap = std::unordered_map<std::int64_t, VolumeState>;

VolumeMap volume_map(const std::vector<db::catalog::CatalogVolume>& volumes) {
  VolumeMap out;
  for (const auto& v : volumes) out[v.id] = {v.mount_path.value_or(""), v.is_online};
  return out;
}

struct Candidate {
  std::string role;
  std::string path;
};

// Picks the primary and the read file of one asset; nothing without a
// reachable file.
std::optional<Item> choose_files(std::int64_t asset_id, const std::vector<Candidate>& instances) {
  // Looks at the disk now, not at the catalog: a row whose file is gone, or whose path gives an
  // error, drops out here, so the choice of a role may fall through to the next one.
  std::vector<Candidate> found;
  for (const auto& c : instances) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(c.path, ec)) found.push_back(c);
  }
  if (found.empty()) return std::nullopt;
  auto by_role = [&found](std::string_view role) {
    return std::find_if(found.begin(), found.end(), [&](const Candidate& c) { return c.role == role; });
  };
  // With raw, original and jpeg all present the raw is the primary; with only a jpeg,
  // found.begin() is that jpeg and it serves as both files.
  auto primary = by_role("raw");
  if (primary == found.end()) primary = by_role("original");
  if (primary == found.end()) primary = found.begin();
  auto jpeg = by_role("jpeg");
  const std::string jpeg_path = jpeg != found.end() ? jpeg->path : primary->path;
  Item item;
  item.asset_id = asset_id;
  item.primary = primary->path;
  // Two cases, for an asset with a raw R and a jpeg J. If the target of R is another file, that
  // file is read and the hash stays, as the metadata lives outside R. If the target is R itself,
  // the fields are read from J and R is hashed again.
  const std::string target = exif::write::metadata_target(item.primary);
  if (target != item.primary) {
    item.read_path = target;
  } else {
    item.read_path = jpeg_path;
    item.rehash = true;
  }
  return item;
}

std::vector<Candidate> candidates(const VolumeMap& volumes, std::int64_t volume_id, const std::string& rel,
                                  const std::string& role, std::vector<Candidate> into) {
  auto v = volumes.find(volume_id);
  if (v != volumes.end() && v->second.online && !v->second.mount.empty()) {
    into.push_back({role, db::catalog::instance_path(v->second.mount, rel)});
  }
  return into;
}

// Hashes the rehash items on at most four threads.
std::vector<std::optional<std::string>> hash_items(const std::vector<Item>& items) {
  // Each call writes only its own slot, and parallel_for returns after every
  // call: the slots need no lock.
  std::vector<std::optional<std::string>> out(items.size());
  const unsigned n = std::thread::hardware_concurrency();
  const std::size_t workers = n == 0 ? 2 : std::min<std::size_t>(n, 4);
  auto ran = parallel_for(
      Runtime::global(), items.size(), {},
      [&](std::size_t i) {
        // An empty slot therefore means either not asked for or not readable; both make the caller
        // leave the stored hash alone.
        if (!items[i].rehash) return;
        auto h = content_hash(items[i].primary);
        if (!h) return;
        out[i] = std::move(h).value();
      },
      workers);
  // The items left without a hash are hashed again by the next refresh.
  logging::warn_if_failed(kTarget, ran, "hashing the refreshed items");
  return out;
}

}  // namespace

// Goes from paths to asset ids, to one Item per asset, then to fields and hashes, and writes asset
// by asset. A failed store returns at once, and what was written for earlier assets is not undone
// here. Without ExifTool the hashes are still refreshed.
Status refresh_assets_for_paths(db::DbPool& pool, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  std::vector<std::int64_t> assets;
  TRY(pool.write([&](db::Connection& c) -> Status {
    for (const auto& p : paths) {
      for (const auto& v : volumes) {
        if (!v.mount_path || v.mount_path->empty()) continue;
        auto id = db::catalog::asset_at(c, v.id, relative_to_mount(*v.mount_path, p));
        if (!id || !*id) continue;
        // The raw and the jpeg of one asset give the same id; it is kept once, so the asset is
        // read and written once.
        if (std::find(assets.begin(), assets.end(), **id) == assets.end()) assets.push_back(**id);
      }
    }
    return {};
  }));
  const VolumeMap vmap = volume_map(volumes);
  std::vector<Item> items;
  for (auto id : assets) {
    auto instances = TRY(pool.write([&](db::Connection& c) { return db::catalog::file_instances_of_asset(c, id); }));
    std::vector<Candidate> cands;
    for (const auto& inst : instances) cands = candidates(vmap, inst.volume_id, inst.rel_path, inst.role, cands);
    if (auto item = choose_files(id, cands)) items.push_back(std::move(*item));
  }
  if (items.empty()) return {};

  // Stays empty when ExifTool is missing or the read fails, and the loop below then updates hashes
  // only. Otherwise record i is taken for items[i], as the paths were passed in that order.
  std::optional<std::vector<exif::read::CatalogMeta>> records;
  if (auto tool = exiftool_program()) {
    std::vector<std::string> read_paths;
    for (const auto& it : items) read_paths.push_back(it.read_path);
    auto read = exif::read::read_catalog_meta(*tool, read_paths);
    if (read) {
      records = std::move(read).value();
    } else {
      logging::warn(kTarget, "catalog refresh meta read failed: {}", read.error().message());
    }
  }
  const auto hashes = hash_items(items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (hashes[i]) {
      // A hash that another asset already holds is not stored a second time. A failed look-up also
      // leaves the hash as it is, without a message.
      auto holder = pool.write([&](db::Connection& c) { return db::catalog::asset_by_hash(c, *hashes[i]); });
      if (holder && *holder && (*holder)->id != it.asset_id) {
        logging::warn(kTarget, "catalog refresh: hash collision for asset {} — hash kept", it.asset_id);
      } else if (holder) {
        TRY(pool.write([&](db::Connection& c) { return db::catalog::set_content_hash(c, it.asset_id, *hashes[i]); }));
      }
    }
    // A file ExifTool could not read keeps its stored fields: clearing them
    // would lose the catalog's copy of metadata that is still in the file.
    if (records && (*records)[i].read_ok) {
      // Stored with the fields; refresh_metadata_all compares it later and skips the file as
      // current while its time stays the same.
      const auto mtime = file_mtime_secs(it.read_path);
      TRY(pool.write([&](db::Connection& c) {
        return db::catalog::replace_asset_meta(c, it.asset_id, meta_columns((*records)[i]), mtime);
      }));
    }
  }
  return {};
}

// A first pass checks the files on disk and collects the items to read; a second reads them in
// batches and stores them. Unlike refresh_assets_for_paths it cannot do without ExifTool, and
// errors of single files or batches are counted instead of ending the run.
Result<MetaRefreshSummary> refresh_metadata_all(AppHandle& app, db::DbPool& pool, bool force) {
  auto tool = exif::exiftool::resolve_exiftool_path();
  if (!tool) return Error(fmt::format("ExifTool unavailable: {}", tool.error().message()));
  auto volumes = TRY(pool.write([](db::Connection& c) { return db::catalog::list_volumes(c); }));
  const VolumeMap vmap = volume_map(volumes);
  auto rows = TRY(pool.write([](db::Connection& c) { return db::catalog::all_asset_instances(c); }));

  struct Asset {
    std::int64_t id;
    std::optional<std::int64_t> meta_mtime;
    std::vector<Candidate> instances;
  };
  std::vector<Asset> assets;
  for (const auto& r : rows) {
    // The rows come ordered by asset id, so a new id starts a new asset and comparing with the
    // last one is enough.
    if (assets.empty() || assets.back().id != r.asset_id) assets.push_back({r.asset_id, r.meta_mtime, {}});
    assets.back().instances = candidates(vmap, r.volume_id, r.rel_path, r.role, std::move(assets.back().instances));
  }
  const std::uint64_t total = assets.size();
  std::uint64_t refreshed = 0, unchanged = 0, skipped_current = 0, skipped_offline = 0, errors = 0;
  // Unless the run is cancelled, the five counts add up to `total`: each asset ends in exactly one
  // of them.
  auto answer = [&](bool cancelled) {
    const auto n = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    return MetaRefreshSummary{.total = n(total),
                              .refreshed = n(refreshed),
                              .unchanged = n(unchanged),
                              .skipped_current = n(skipped_current),
                              .skipped_offline = n(skipped_offline),
                              .errors = n(errors),
                              .cancelled = cancelled};
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (i % 500 == 0) {
      if (cancel_requested()) {
        emit_progress(app, "done", total, total, "");
        return answer(true);
      }
      emit_progress(app, "check", i, total, "");
    }
    auto item = choose_files(assets[i].id, assets[i].instances);
    if (!item) {
      ++skipped_offline;
      continue;
    }
    item->read_mtime = file_mtime_secs(item->read_path);
    if (!item->read_mtime) {
      ++skipped_offline;
      continue;
    }
    // Any difference counts, an older time too, such as that of a file put back from a backup.
    item->changed = !assets[i].meta_mtime || *assets[i].meta_mtime != *item->read_mtime;
    if (!force && !item->changed) {
      ++skipped_current;
      continue;
    }
    items.push_back(std::move(*item));
  }
  const std::uint64_t w = items.size();
  emit_progress(app, "metadata-refresh", 0, w, "");
  bool cancelled = false;
  // 950 items make the batches 0 to 399, 400 to 799 and 800 to 949. Cancelling is looked for
  // between batches only, so a batch once begun is worked through to its end.
  for (std::size_t start = 0; start < items.size(); start += 400) {
    if (cancel_requested()) {
      cancelled = true;
      break;
    }
    emit_progress(app, "metadata-refresh", start, w, "");
    const std::size_t end = std::min(items.size(), start + 400);
    std::vector<std::string> batch;
    for (std::size_t k = start; k < end; ++k) batch.push_back(items[k].read_path);
    auto records = exif::read::read_catalog_meta(*tool, batch);
    if (!records) {
      logging::warn(kTarget, "metadata refresh batch at {} failed: {}", start, records.error().message());
      // The stored times are not touched, so files that were due because of their time are due
      // again in the next run.
      errors += end - start;
      continue;
    }
    for (std::size_t k = start; k < end; ++k) {
      const Item& it = items[k];
      const auto& rec = (*records)[k - start];
      // An unreadable file is an error that keeps its fields and its time,
      // so the next run reads it again.
      if (!rec.read_ok) {
        ++errors;
        continue;
      }
      auto changed = pool.write([&](db::Connection& c) {
        return db::catalog::update_asset_meta_if_changed(c, it.asset_id, meta_columns(rec));
      });
      if (!changed) {
        ++errors;
      } else {
        ++(*changed ? refreshed : unchanged);
      }
      // Reached with `changed` false only under `force`: the stored time already equals the
      // file's, so hash and time need no write.
      if (!it.changed) continue;
      if (it.rehash) {
        if (auto h = content_hash(it.primary)) {
          pool.write([&](db::Connection& c) {
            auto holder = db::catalog::asset_by_hash(c, *h);
            if (holder && (!*holder || (*holder)->id == it.asset_id))
              logging::warn_if_failed(kTarget, db::catalog::set_content_hash(c, it.asset_id, *h),
                                      "storing the content hash of asset " + std::to_string(it.asset_id));
          });
        }
      }
      // This is the time taken in the first pass, before ExifTool read the file: a file altered
      // since then shows another time and is read again by the next run.
      pool.write([&](db::Connection& c) {
        logging::warn_if_failed(kTarget, db::catalog::set_meta_mtime(c, it.asset_id, *it.read_mtime),
                                "storing the metadata time of asset " + std::to_string(it.asset_id));
      });
    }
  }
  emit_progress(app, "metadata-refresh", w, w, "");
  return answer(cancelled);
}

}  // namespace tvl::commands::catalog
