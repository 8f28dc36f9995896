// The photo catalog's command family: ingest with its walk, grouping and
// derivatives, metadata refresh, queries, browsing, roots, pruning and
// removal, and the task guard every long catalog task shares. Also the two
// entries other families call: the refresh after metadata writes and the
// one-file preview writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::commands::catalog {

// Brings the catalog's fields and content hashes of the assets behind
// `paths` up to date; blocking. Paths of no catalog asset are ignored.
Status refresh_assets_for_paths(db::DbPool& pool, const std::vector<std::string>& paths);

// Decodes `source` (through ExifTool when given, for a RAW file's embedded
// preview), turns it upright, scales it to `long_edge`, encodes it at
// `quality` with the source's ICC profile and replaces `target` atomically.
// Answers the upright picture's width and height, or the failing step's text.
Result<std::pair<std::uint32_t, std::uint32_t>> write_raw_preview_jpeg(const std::filesystem::path& source,
                                                                       const std::filesystem::path& target,
                                                                       const std::optional<std::string>& exiftool,
                                                                       std::uint32_t long_edge, int quality);

void register_catalog_commands(CommandTable& table);

}  // namespace tvl::commands::catalog
