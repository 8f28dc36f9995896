/*
 * Runs a finished chunk's copies through the search index and boils the result down to one
 * optional message, which is logged and also returned.
 */
#include "features/ingest/index_copies.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace tvl::features::ingest {
namespace {

constexpr std::string_view kIndexTarget = "tarnsvale_local_lib::commands::processing";

}  // namespace

std::optional<std::string> index_copies(db::DbPool& pool, const Result<search::TagReader>& read,
                                        const std::vector<std::string>& copies) {
  if (copies.empty()) return std::nullopt;
  std::optional<std::string> failure;
  if (!read) {
    failure = fmt::format("the copies are not in the search index: {}", read.error().message());
  } else if (const auto taken = search::index_paths(pool, *read, copies); taken < copies.size()) {
    // With 10 copies and 7 taken, the message reads "3 of 10 copies"; a full count leaves the
    // failure unset.
    failure = fmt::format("{} of {} copies are not in the search index (the log says why)", copies.size() - taken,
                          copies.size());
  }
  if (failure) logging::error(kIndexTarget, "ingest: {}", *failure);
  return failure;
}

}  // namespace tvl::features::ingest
