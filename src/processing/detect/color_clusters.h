// A category's kit colours as clusters: the learned samples of each category
// merged greedily into at most four clusters by red-mean distance, and the
// declared kit colours of a job appended with full weight. The result feeds
// the colour parts of the match decision. The builders are pure; the loader
// reads the database on a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/match_store.h"
#include "db/team_kit_store.h"
#include "processing/detect/pick_by_color.h"

namespace tvl::processing::detect {

// Clusters per category from (category, colour, count) rows; a category with
// no row has no entry. Each list is ordered by sample count, largest first.
CategoryClusters build_color_clusters(std::span<const tvl::db::ColorSampleCount> rows);

// The clusters of the given categories from the stored samples; an empty
// list gives an empty map without a query.
tvl::Result<CategoryClusters> load_category_color_clusters(tvl::db::Connection& conn,
                                                           std::span<const std::int64_t> category_ids);

// Appends each declared kit colour of a job to its category's list as a
// cluster of 20 samples (no small-sample penalty).
void merge_job_kit(CategoryClusters& clusters, const tvl::db::KitMap& kit);

}  // namespace tvl::processing::detect
