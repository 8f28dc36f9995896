// The fingerprint of a roster's row set: 64 lowercase hex digits of SHA-256
// over the sorted rows' visible values. Independent of row order; sort
// index, feed baseline and held fields take no part; NULL and "" are the
// same. Each value is length-prefixed so that no text can pass for a
// boundary; the empty set hashes the empty text. Pure, any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "features/rosters/roster_records.h"

namespace tvl::db::roster {

// The fingerprint text of one row (internal form, not stored).
std::string row_fingerprint_text(const RowValues& row);
// Fails only when the digest itself fails (out of memory).
Result<std::string> rows_fingerprint(const std::vector<RowValues>& rows);

}  // namespace tvl::db::roster
