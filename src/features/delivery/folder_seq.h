// Filename sequence numbers per destination and remote folder
// (ftp_folder_seq): a run of numbers reserved in one transaction so that a
// remote folder never receives the same number twice. Runs on a connection
// the caller holds for the whole reservation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::features::delivery {

// The folder key: white space trimmed, trailing "/" removed ("/" when
// nothing is left), ASCII letters lower-cased.
std::string folder_key(std::string_view remote_dir);

struct SeqReservation {
  std::int64_t destination_id = 0;
  std::vector<std::string> remote_dirs;
  std::int64_t count = 0;
  std::optional<std::int64_t> restart_at;
};

// Answers the first number of the run; every named folder's counter ends at
// or above first + count. A missing destination fails with
// "Query returned no rows"; any failure rolls everything back.
Result<std::int64_t> reserve_seq(db::Connection& conn, const SeqReservation& request);

// Gives back the numbers of a run of `reserved` from `first` that only the
// first `used` were taken of: each named folder's counter (and a continuing
// destination's start) goes back to first + used where it still stands at
// the run's end, that is where no later run was reserved. One transaction.
Status release_seq(db::Connection& conn, std::int64_t destination_id, const std::vector<std::string>& remote_dirs,
                   std::int64_t first, std::int64_t reserved, std::int64_t used);

}  // namespace tvl::features::delivery
