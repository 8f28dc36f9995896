// The rows of `photo_crops` and `photo_adjustments`: single-row and
// IN-list reads in chunks of 500, the upserts and the clears. Every
// function runs on a connection the caller holds (the pool's writer); the
// loaders lock it themselves and read any failure as no record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"
#include "processing/adjust/records.h"

namespace tvl::features::edits {

using processing::adjust::AdjustRecord;
using processing::adjust::CropRecord;

inline constexpr std::size_t kChunk = 500;

// One row of the adjustment column list, by position.
Result<AdjustRecord> read_adjust_row(const db::Row& row);
Result<CropRecord> read_crop_row(const db::Row& row);

Result<std::optional<CropRecord>> get_crop(db::Connection& c, const std::string& path);
Result<std::optional<AdjustRecord>> get_adjustments(db::Connection& c, const std::string& path);
Result<std::map<std::string, CropRecord>> get_crops(db::Connection& c, const std::vector<std::string>& paths);
Result<std::map<std::string, AdjustRecord>> get_adjustments(db::Connection& c, const std::vector<std::string>& paths);

Status set_crop(db::Connection& c, const std::string& path, const CropRecord& crop);
Status set_adjustments(db::Connection& c, const std::string& path, const AdjustRecord& adjust);
// One transaction per chunk; answers the number of paths written.
Result<std::int64_t> set_adjustments(db::Connection& c, const std::vector<std::string>& paths,
                                     const AdjustRecord& adjust);
Status clear_crop(db::Connection& c, const std::string& path);
Status clear_adjustments(db::Connection& c, const std::string& path);
// Each chunk commits by itself; answers the rows deleted.
Result<std::int64_t> clear_adjustments(db::Connection& c, const std::vector<std::string>& paths);

// What renderers use: none for no row, an unreadable row or a failed read.
std::optional<CropRecord> load_crop(db::DbPool& pool, const std::string& path);
std::optional<AdjustRecord> load_adjustments(db::DbPool& pool, const std::string& path);

}  // namespace tvl::features::edits
