// The readers of the delivery log that answer whole send records (newest
// first with a limit, one time window oldest first), their JSON form, and
// the delivery CSV report: one row per delivered file, each repeating its
// send. Free functions over a connection the caller holds; the CSV writer
// touches only its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/connection.h"
#include "features/delivery/records.h"

namespace tvl::features::delivery {

inline constexpr std::int64_t kAllSends = 9223372036854775807;

// ORDER BY started_at DESC, id DESC; the limit is bound as given (0: none,
// negative: all).
Result<std::vector<SendRecord>> list_sends(db::Connection& conn, std::int64_t limit);
// started_at within the bounds, compared as text, both inclusive; oldest first.
Result<std::vector<SendRecord>> load_sends_in_range(db::Connection& conn, const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to);

// The final component of a path (either separator, trailing ones ignored);
// the whole text when it has none or it is "..".
std::string final_component(std::string_view path);

// The report's text: header, then the rows of each send in list order.
// Cells from outside (names, hosts, paths, errors) are guarded against
// formulas.
std::string delivery_csv(const std::vector<SendRecord>& sends);
// Creates the parent folder (best effort) and replaces the file whole.
Status write_delivery_csv(const std::filesystem::path& out, const std::vector<SendRecord>& sends);

}  // namespace tvl::features::delivery
