// The sequence numbers a card ingest takes for its photos, handed out by the
// program in one write transaction, so that two runs started together never
// take the same numbers. "global" numbering keeps its next number in the
// profile's `seqStart` inside the setting ingest_profiles; "folder"
// numbering keeps one per destination folder in ingest_folder_seq.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::features::ingest {

struct CardSeqRequest {
  std::string mode;  // "global" or "folder"
  std::string key;   // the profile's name, or the destination folder
  std::int64_t start = 1;
  // The stored number the page read before it showed `start`: when it is
  // still stored, `start` holds as chosen (a restart included); when
  // another run took numbers since, the run starts past them.
  std::optional<std::int64_t> seen;
  std::int64_t count = 0;
};

// Answers the first number of the run; the stored next number becomes
// first + count.
Result<std::int64_t> reserve_card_seq(db::Connection& conn, const CardSeqRequest& request);

}  // namespace tvl::features::ingest
