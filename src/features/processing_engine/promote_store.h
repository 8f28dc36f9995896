// The statements of promoting a detected face to an alternate reference of
// its subject: the detection's subject and embedding, the existing alternate
// made from it, the eviction of the oldest alternate and the insert. The
// caller holds the write lock and runs them inside its own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct PromoteCandidate {
  std::optional<std::int64_t> subject_id;
  Blob embedding;
};

// Fails with "detection {id} not found" whatever went wrong with the read.
Result<PromoteCandidate> read_promote_candidate(Connection& conn, std::int64_t detection_id);

// "alternate:detection_id=<id>".
std::string alternate_source(std::int64_t detection_id);

// The subject's reference with exactly that source path, if any.
Result<std::optional<std::int64_t>> find_reference_by_source(Connection& conn, std::int64_t subject_id,
                                                             const std::string& source);

// Deletes the subject's alternate with the lowest quality score (NULL last),
// then the earliest created_at, then the lowest id; answers its id, nothing
// when the subject has none.
Result<std::optional<std::int64_t>> evict_oldest_alternate(Connection& conn, std::int64_t subject_id);

// Inserts the alternate (quality NULL); answers its id.
Result<std::int64_t> insert_alternate_reference(Connection& conn, std::int64_t subject_id, const Blob& embedding,
                                                const std::string& source, std::string_view model_id);

}  // namespace tvl::db
