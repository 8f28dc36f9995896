// Copies of catalog photos leaving the catalog: a selection into one folder
// as originals from connected drives or as HD previews from the store, one
// file to a chosen path, and the metadata embedded in an exported preview
// (the source file's tags copied, else the catalog's own fields). Blocking;
// called on the blocking pool. Sources are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "features/catalog/catalog_store.h"

namespace tvl::features::catalog_derivatives {

inline constexpr std::size_t kExportErrorCap = 20;

// Writes a copy of `source` into `folder` under `wanted`, or "stem 2.ext",
// "stem 3.ext", ... when the name is taken. The copy is made complete in a
// private sibling and then linked to its name, which fails when another
// writer took the name meanwhile, so two exports never overwrite each other
// and nobody sees half a file. Answers the path written.
Result<std::filesystem::path> copy_unique(const std::filesystem::path& source, const std::filesystem::path& folder,
                                          const std::string& wanted);

// Replaces `dest` by a copy of `source` atomically.
Status copy_replacing(const std::filesystem::path& source, const std::filesystem::path& dest);

// The path of an instance on its volume when the volume is known, online and
// mounted: the mount path without trailing "/", "/", the relative path.
std::optional<std::string> online_instance_path(const std::vector<db::catalog::CatalogVolume>& volumes,
                                                const db::catalog::CatalogFileInstance& instance);

struct ExportCandidate {
  db::catalog::CatalogFileInstance instance;
  std::string path;
};
std::vector<ExportCandidate> export_candidates(const std::vector<db::catalog::CatalogFileInstance>& instances,
                                               const std::vector<db::catalog::CatalogVolume>& volumes);
// The preferred candidate (volume, then folder), else the first.
const ExportCandidate& choose_candidate(const std::vector<ExportCandidate>& candidates,
                                        std::optional<std::int64_t> prefer_volume,
                                        const std::optional<std::string>& prefer_folder);

// The stem of a preview's name: up to the last dot, "photo" without a name.
std::string preview_stem(const std::optional<std::string>& filename);

struct ExportResult {
  std::int64_t files_exported = 0;
  std::int64_t assets_skipped = 0;
  std::vector<std::string> errors;
};

enum class ExportKind { Original, Preview };

Result<ExportResult> export_assets(db::DbPool& pool, const std::vector<std::int64_t>& asset_ids,
                                   const std::filesystem::path& dest, ExportKind kind,
                                   std::optional<std::int64_t> prefer_volume,
                                   const std::optional<std::string>& prefer_folder);

// The ExifTool arguments that write the catalog's fields of an asset into
// `copy`; nothing when there is nothing to write.
struct ExportAssetFields {
  std::optional<std::string> people, keywords;
  std::optional<std::int64_t> capture_at;
  std::optional<std::string> caption, headline, title, city, state, location, creator, event, category, supp_categories,
      personality;
};
std::optional<std::vector<std::string>> bake_arguments(const ExportAssetFields& f, const std::string& copy);

// The source's tags copied into `copy`, else the catalog's fields written.
Status embed_export_metadata(db::DbPool& pool, std::int64_t asset_id, const std::filesystem::path& copy);

}  // namespace tvl::features::catalog_derivatives
