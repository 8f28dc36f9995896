// Re-rendering previews after the preview settings changed, for the
// regeneration command of the catalog derivatives: one shared run over the
// assets, skipping previews already made at the current settings and
// assets whose files are all offline. A preview whose row cannot be
// written afterwards counts as an error, so the next run renders it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/app_handle.h"
#include "features/catalog/catalog_internal.h"

namespace tvl::commands::catalog {

struct RegenerateInstance {
  std::string role;
  std::int64_t volume_id = 0;
  std::string rel_path;
};

struct RegenerateItem {
  std::int64_t asset_id = 0;
  std::string content_hash;
  std::optional<std::int64_t> gen_dim, gen_quality;
  std::vector<RegenerateInstance> instances;
};

struct MountState {
  std::string mount_path;
  bool online = false;
};

struct RegenerateRun {
  AppHandle& app;
  db::DbPool& pool;
  std::vector<RegenerateItem> items;
  bool force = false;
  PreviewSettings settings;
  std::unordered_map<std::int64_t, MountState> volumes;
  std::optional<std::string> exiftool;
  std::filesystem::path store;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> skipped_current{0}, skipped_offline{0}, errors{0}, regenerated{0};
};

// The first existing regular file among the instances of `role` on online volumes.
std::optional<std::filesystem::path> find_reachable_instance(
    const std::vector<RegenerateInstance>& instances, std::string_view role,
    const std::unordered_map<std::int64_t, MountState>& volumes);

// One item of the run (item i); reads nothing but the run and the files.
void regenerate_item(RegenerateRun& run, std::size_t i);

// Every item on the ingest's number of workers, until done or cancelled.
void regenerate_all(RegenerateRun& run);

}  // namespace tvl::commands::catalog
