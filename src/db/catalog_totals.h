// The number of catalog assets, kept by triggers beside the assets table so
// an unfiltered count answers from one row instead of a scan of a million
// (which takes hundreds of milliseconds when the file is not cached).
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db::catalog {

// Creates the total and its triggers when missing, counting the assets once
// then. Runs on the writer after the migrations (which may rebuild the
// assets table and so drop its triggers).
Status ensure_asset_total(Connection& writer);

// The kept total; nothing when the database has none (opened read-only on a
// full disk before it was made), so the caller counts.
Result<std::optional<std::int64_t>> kept_asset_total(Connection& conn);

}  // namespace tvl::db::catalog
