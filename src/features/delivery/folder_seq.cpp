/*
 * Hands out runs of filename numbers per destination and remote folder, and takes back the unused
 * end of a run. Both functions first turn the folders into sorted, distinct keys, so two spellings
 * of one folder share one counter. A reservation finds one start that is free in every named
 * folder and moves each counter to the run's end. A release moves a counter back only while it
 * still stands at that end, so it needs the same folders, first number and reserved count as the
 * reservation.
 */
#include "features/delivery/folder_seq.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/unicode.h"

namespace tvl::features::delivery {

// "  /Photos/Day1// " gives "/photos/day1", and both "" and "///" give "/". Leading slashes stay,
// so "a" and "/a" are two different keys.
std::string folder_key(std::string_view remote_dir) {
  const std::string trimmed = unicode::trim_white_space(remote_dir);
  const auto end = trimmed.find_last_not_of('/');
  if (end == std::string::npos) return std::string(1, '/');
  return text::ascii_lower(std::string_view(trimmed).substr(0, end + 1));
}

namespace {

// Stops at the largest value, since signed overflow is undefined. Callers pass a b of zero or
// more, so only the upper end needs a check.
std::int64_t saturating_add_i64(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

Result<std::int64_t> reserve_seq(db::Connection& conn, const SeqReservation& request) {
  std::vector<std::string> keys;
  for (const auto& dir : request.remote_dirs) keys.push_back(folder_key(dir));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  auto tx = TRY(conn.begin(db::TxMode::Deferred));
  auto dest = TRY(conn.query_row("SELECT filename_seq_start, filename_seq_mode FROM ftp_destinations WHERE id = ?1",
                                 {request.destination_id}));
  if (!dest) return Error("Query returned no rows");
  const auto start = dest->int_at(0);
  const auto mode = dest->text_at(1);
  if (!start || !mode) return Error("Invalid column type at index: 0");

  const bool restart = request.restart_at.has_value();
  // Without a restart the run begins at the highest of the destination's start and the folders'
  // counters. With a start of 1 and counters 5 and 9, first is 9, and a count of 3 leaves both
  // counters at 12.
  std::int64_t first = restart ? std::max<std::int64_t>(*request.restart_at, 0) : *start;
  if (!restart) {
    for (const auto& key : keys) {
      auto row = TRY(conn.query_row("SELECT next_seq FROM ftp_folder_seq WHERE destination_id = ?1 AND remote_dir = ?2",
                                    {request.destination_id, key}));
      if (row) first = std::max(first, row->int_at(0).value_or(first));
    }
  }
  const std::int64_t next = saturating_add_i64(first, std::max<std::int64_t>(request.count, 0));

  for (const auto& key : keys) {
    // A restart writes the counter as it is, even downwards; otherwise MAX keeps a counter from
    // ever moving back.
    TRY(conn.execute(restart ? "INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT (destination_id, remote_dir) DO UPDATE SET next_seq = excluded.next_seq, "
                               "updated_at = CURRENT_TIMESTAMP"
                             : "INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT (destination_id, remote_dir) DO UPDATE SET next_seq = "
                               "MAX(next_seq, excluded.next_seq), updated_at = CURRENT_TIMESTAMP",
                     {request.destination_id, key, next}));
  }
  // In this mode the destination's start follows the run, so a folder without a counter row goes
  // on from there.
  if (*mode == "continue") {
    TRY(conn.execute(restart ? "UPDATE ftp_destinations SET filename_seq_start = ?1, updated_at = CURRENT_TIMESTAMP "
                               "WHERE id = ?2"
                             : "UPDATE ftp_destinations SET filename_seq_start = MAX(filename_seq_start, ?1), "
                               "updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                     {next, request.destination_id}));
  }
  TRY(tx.commit());
  return first;
}

Status release_seq(db::Connection& conn, std::int64_t destination_id, const std::vector<std::string>& remote_dirs,
                   std::int64_t first, std::int64_t reserved, std::int64_t used) {
  std::vector<std::string> keys;
  for (const auto& dir : remote_dirs) keys.push_back(folder_key(dir));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const std::int64_t end = saturating_add_i64(first, std::max<std::int64_t>(reserved, 0));
  const std::int64_t back = saturating_add_i64(first, std::max<std::int64_t>(used, 0));
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  for (const auto& key : keys) {
    // For first 10, reserved 5 and used 2, a counter at 15 goes back to 12, while one at 18 stays.
    TRY(
        conn.execute("UPDATE ftp_folder_seq SET next_seq = ?1, updated_at = CURRENT_TIMESTAMP WHERE destination_id = "
                     "?2 AND remote_dir = ?3 AND next_seq = ?4",
                     {back, destination_id, key, end}));
  }
  TRY(
      conn.execute("UPDATE ftp_destinations SET filename_seq_start = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2 "
                   "AND filename_seq_mode = 'continue' AND filename_seq_start = ?3",
                   {back, destination_id, end}));
  return tx.commit();
}

}  // namespace tvl::features::delivery
