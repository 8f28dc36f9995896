// The one entry for writing per-file field lists into photos: the native
// writer first, ExifTool runs in parallel chunks for the rest, one outcome
// per request in request order, then the unprotect rule (a written
// XMP-photomech:Tagged of 0, false or no clears the file's protection for
// good). Blocking; call from a blocking worker, never from the interface.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exif/write_records.h"

namespace tvl::exif::write {

// Exactly one outcome per request, in request order; no failure of its own.
std::vector<WriteOutcome> write_batch(const std::string& exiftool, const std::vector<PerFileApply>& requests);

// Copies of the requests the native writer did not take, in request order.
std::vector<PerFileApply> pending_after_native(const std::vector<PerFileApply>& requests,
                                               const std::vector<std::optional<WriteOutcome>>& native);

// How the pending requests are cut for the ExifTool pass.
struct ChunkPlan {
  std::size_t workers = 0;     // W
  std::size_t chunk_size = 0;  // C
  std::size_t chunks = 0;      // N
};
ChunkPlan plan_chunks(std::size_t pending, unsigned processors);

// The native outcomes with the ExifTool outcomes filled into the requests
// that were not taken, in order; surplus ExifTool outcomes are dropped and a
// request left without one gets "no writer produced a result".
std::vector<WriteOutcome> merge_outcomes(const std::vector<PerFileApply>& requests,
                                         std::vector<std::optional<WriteOutcome>> native,
                                         std::vector<WriteOutcome> exiftool);

// True when a field sets XMP-photomech:Tagged (any letter case) to 0, false
// or no (any letter case, surrounding white space ignored).
bool requests_unprotect(std::span<const WriteField> fields);

// For a successful outcome, clears the protection of its file for good;
// a failure to do so turns the outcome into "clear the lock: {}".
void clear_lock_after_write(WriteOutcome& outcome);

}  // namespace tvl::exif::write
