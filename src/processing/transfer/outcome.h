// TransferOutcome: the one answer of the commands that copy, move or rename
// a batch of files. Plain data; its JSON form (every member always present,
// in a fixed order) is described in commands.json beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::processing::transfer {

struct FailedFile {
  std::string source;
  std::string error;
};

struct DiskFull {
  std::string first_source;
  std::uint64_t copied = 0;
  std::uint64_t not_copied = 0;
  std::optional<std::uint64_t> free_bytes;
  std::vector<std::string> not_copied_sources;
};

struct TransferOutcome {
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::vector<FailedFile> failed;
  std::uint64_t renamed = 0;
  std::uint64_t skipped = 0;
  std::string destination_folder;
  std::vector<std::string> final_paths;
  std::vector<std::string> stamped_paths;
  std::uint64_t stamp_refused = 0;
  std::optional<DiskFull> disk_full;
  bool cancelled = false;
  std::vector<std::string> cancelled_sources;
  // Voice memos and sidecars placed as files of their own by this call.
  std::uint64_t companions_landed = 0;
  // Card files of moves cut short earlier whose copies stood, removed now.
  std::uint64_t moves_finished = 0;
  // Files whose rating or focus rows did not follow them (each logged); a
  // move leaves such a file where it was, the rows still keyed to it.
  std::uint64_t carry_failed = 0;
  // A card ingest's copies go into the search index behind its answer: the
  // ticket that ingest_index_wait takes for them. None when nothing landed,
  // and for other transfers.
  std::optional<std::uint64_t> index_ticket;
};

}  // namespace tvl::processing::transfer
