/*
 * Stores upload destinations in the database and their passwords in the secret store. Create and
 * update pass their input through one normalizing step, so both write the same forms, and reads go
 * through one row reader. Each password is kept beside a record of the server and account it was
 * saved for, and is handed out only while the destination still matches that record. The database
 * functions do not touch the secret store, so a caller that changes or deletes a destination must
 * also call the matching password function.
 */
#include "features/delivery/destinations.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/unicode.h"
#include "features/delivery/delivery_internal.h"
#include "secrets/store.h"

namespace tvl::features::delivery {
namespace {

// destination_from_row reads these columns by position, 0 to 29. A new column belongs at the end,
// with its index added there; inserting one in the middle shifts those after it.
constexpr std::string_view kSelect =
    "SELECT id, name, host, port, username, remote_path, max_long_edge, jpeg_quality, embed_metadata, "
    "password_present, last_tested_at, last_test_ok, last_test_error, sort_index, created_at, updated_at, "
    "watermark_preset_id, secure, dont_enlarge, max_file_size_kb, sharpen, filename_pattern, watch_folder, "
    "filename_seq_start, filename_seq_mode, transport, local_copy_dir, local_copy_dated, parallel_uploads, "
    "upload_in_place FROM ftp_destinations";

// Create defaults the keys that update may leave out, which keep their stored values there.
template <typename T>
std::optional<T> kept_unless_given(const T& v) {
  return v;
}
// The more specialized overload, chosen for fields that are already optional, so they are not
// wrapped twice and an absent value stays absent.
template <typename T>
std::optional<T> kept_unless_given(const std::optional<T>& v) {
  return v;
}

// The stored values of an input, bound in the column order of the statements.
template <typename Input>
db::Params normalized(const Input& in, std::int64_t sort_index) {
  // The secure column is derived from this result, not from the input flag, so the two columns
  // agree.
  const std::string transport = normalize_transport(in.transport, in.secure);
  // Anything but the exact lower-case word "continue" is stored as "manual".
  const std::string mode = unicode::trim_white_space(in.filename_seq_mode) == "continue" ? "continue" : "manual";
  std::optional<std::string> local_dir = kept_unless_given(in.local_copy_dir);
  if (local_dir) local_dir = unicode::trim_white_space(*local_dir);
  std::optional<std::int64_t> uploads = kept_unless_given(in.parallel_uploads);
  // Kept within 1 to 8: 0 becomes 1 and 20 becomes 8. An absent value stays absent, so an update
  // keeps the stored one.
  if (uploads) uploads = std::clamp<std::int64_t>(*uploads, 1, 8);
  // The 23 values bind to ?1 to ?23 in both statements, so a change of order here must be made in
  // both. The remote path is stored untrimmed, an unknown sharpen word becomes "off" and a
  // negative sequence start becomes 0.
  return {unicode::trim_white_space(in.name),
          unicode::trim_white_space(in.host),
          in.port,
          unicode::trim_white_space(in.username),
          in.remote_path,
          in.max_long_edge,
          in.jpeg_quality,
          in.embed_metadata,
          sort_index,
          db::Value(in.watermark_preset_id),
          transport == "ftps",
          in.dont_enlarge,
          in.max_file_size_kb,
          sharpen_word(in.sharpen).value_or("off"),
          unicode::trim_white_space(in.filename_pattern),
          unicode::trim_white_space(in.watch_folder),
          std::max<std::int64_t>(in.filename_seq_start, 0),
          mode,
          transport,
          db::Value(local_dir),
          db::Value(kept_unless_given(in.local_copy_dated)),
          db::Value(uploads),
          db::Value(in.upload_in_place)};
}

// NULL gives an empty optional; a value of a wrong type is still an error.
Result<std::optional<std::string>> opt_text_col(const db::Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(text_col(row, i)));
}

}  // namespace

// An explicit "sftp" or "ftps" wins, in any letter case. For other text, "ftp" and blank included,
// the flag decides: "ftp" with the flag set gives "ftps".
std::string normalize_transport(std::string_view transport, bool secure) {
  std::string t = text::ascii_lower(unicode::trim_white_space(transport));
  if (t == "sftp" || t == "ftps") return t;
  return secure ? "ftps" : "ftp";
}

// Blank means "off". An unknown word gives nothing, which lets the caller reject it or pick a
// default.
std::optional<std::string> sharpen_word(std::string_view text) {
  const std::string t = text::ascii_lower(unicode::trim_white_space(text));
  if (t.empty()) return "off";
  for (const char* word : {"off", "low", "standard", "high"}) {
    if (t == word) return t;
  }
  return std::nullopt;
}

// Stops at the first column of the wrong type, so a partly filled destination is never returned.
// Flags are stored as integers, and nonzero means true.
Result<FtpDestination> destination_from_row(const db::Row& r) {
  FtpDestination d;
  d.id = TRY(int_col(r, 0));
  d.name = TRY(text_col(r, 1));
  d.host = TRY(text_col(r, 2));
  d.port = TRY(int_col(r, 3));
  d.username = TRY(text_col(r, 4));
  d.remote_path = TRY(text_col(r, 5));
  d.max_long_edge = TRY(int_col(r, 6));
  d.jpeg_quality = TRY(int_col(r, 7));
  d.embed_metadata = TRY(int_col(r, 8)) != 0;
  d.password_present = TRY(int_col(r, 9)) != 0;
  d.last_tested_at = TRY(opt_text_col(r, 10));
  d.last_test_ok = TRY(int_col(r, 11)) != 0;
  d.last_test_error = TRY(opt_text_col(r, 12));
  d.sort_index = TRY(int_col(r, 13));
  d.created_at = TRY(text_col(r, 14));
  d.updated_at = TRY(text_col(r, 15));
  // A NULL preset leaves the field unset, meaning no watermark preset.
  if (!r.is_null(16)) d.watermark_preset_id = TRY(int_col(r, 16));
  d.secure = TRY(int_col(r, 17)) != 0;
  d.dont_enlarge = TRY(int_col(r, 18)) != 0;
  d.max_file_size_kb = TRY(int_col(r, 19));
  d.sharpen = TRY(text_col(r, 20));
  d.filename_pattern = TRY(text_col(r, 21));
  d.watch_folder = TRY(text_col(r, 22));
  d.filename_seq_start = TRY(int_col(r, 23));
  d.filename_seq_mode = TRY(text_col(r, 24));
  d.transport = TRY(text_col(r, 25));
  d.local_copy_dir = TRY(text_col(r, 26));
  d.local_copy_dated = TRY(int_col(r, 27)) != 0;
  d.parallel_uploads = TRY(int_col(r, 28));
  d.upload_in_place = TRY(int_col(r, 29)) != 0;
  return d;
}

Result<std::vector<FtpDestination>> list_destinations(db::Connection& conn) {
  auto rows = TRY(conn.query(std::string(kSelect) + " ORDER BY sort_index ASC, name ASC"));
  std::vector<FtpDestination> out;
  out.reserve(rows.size());
  // One unreadable row fails the whole list; it is not skipped.
  for (const auto& row : rows) out.push_back(TRY(destination_from_row(row)));
  return out;
}

Result<std::optional<FtpDestination>> load_destination(db::Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(std::string(kSelect) + " WHERE id = ?1", {id}));
  // An id without a row is an empty result, not an error, so callers must test for it.
  if (!row) return std::optional<FtpDestination>{};
  return std::optional<FtpDestination>(TRY(destination_from_row(*row)));
}

Result<std::int64_t> create_destination(db::Connection& conn, const NewDestination& input) {
  // The password and test columns are not named here and take the table's defaults. The last value
  // may be absent on create too, so it falls back to 0.
  TRY(conn.execute(
      "INSERT INTO ftp_destinations (name, host, port, username, remote_path, max_long_edge, jpeg_quality, "
      "embed_metadata, sort_index, watermark_preset_id, secure, dont_enlarge, max_file_size_kb, sharpen, "
      "filename_pattern, watch_folder, filename_seq_start, filename_seq_mode, transport, local_copy_dir, "
      "local_copy_dated, parallel_uploads, upload_in_place) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, COALESCE(?23, 0))",
      normalized(input, input.sort_index.value_or(0))));
  // Belongs to this connection's latest insert, so no other insert may run on it in between.
  return conn.last_insert_rowid();
}

Status update_destination(db::Connection& conn, const DestinationUpdate& input) {
  // The id goes in last and becomes ?24, after the shared values.
  auto params = normalized(input, input.sort_index);
  params.emplace_back(input.id);
  // COALESCE keeps the stored value where the input left one out. An empty local_copy_dir is not
  // NULL, so it does clear the folder. The watermark preset has no such fallback: leaving it out
  // removes it.
  TRY(conn.execute(
      "UPDATE ftp_destinations SET name = ?1, host = ?2, port = ?3, username = ?4, remote_path = ?5, "
      "max_long_edge = ?6, jpeg_quality = ?7, embed_metadata = ?8, sort_index = ?9, watermark_preset_id = ?10, "
      "secure = ?11, dont_enlarge = ?12, max_file_size_kb = ?13, sharpen = ?14, filename_pattern = ?15, "
      "watch_folder = ?16, filename_seq_start = ?17, filename_seq_mode = ?18, transport = ?19, "
      "local_copy_dir = COALESCE(?20, local_copy_dir), local_copy_dated = COALESCE(?21, local_copy_dated), "
      "parallel_uploads = COALESCE(?22, parallel_uploads), upload_in_place = COALESCE(?23, upload_in_place), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?24",
      params));
  return {};
}

Status delete_destination(db::Connection& conn, std::int64_t id) {
  // One transaction covers both deletes, so the folder counters never go without their
  // destination. The password stays until forget_password is called.
  auto tx = TRY(conn.begin());
  TRY(conn.execute("DELETE FROM ftp_folder_seq WHERE destination_id = ?1", {id}));
  TRY(conn.execute("DELETE FROM ftp_destinations WHERE id = ?1", {id}));
  return tx.commit();
}

Status record_test_outcome(db::Connection& conn, std::int64_t id, const std::optional<std::string>& error) {
  // No error means the test passed: the flag is set and the text of an earlier failure is
  // overwritten with NULL.
  TRY(
      conn.execute("UPDATE ftp_destinations\n"
                   "             SET last_tested_at = CURRENT_TIMESTAMP,\n"
                   "                 last_test_ok = ?1,\n"
                   "                 last_test_error = ?2,\n"
                   "                 updated_at = CURRENT_TIMESTAMP\n"
                   "             WHERE id = ?3",
                   {!error.has_value(), db::Value(error), id}));
  return {};
}

namespace {

// Names the secret that holds the target, one per destination id, next to the password's own
// entry.
std::string target_key(std::int64_t destination_id) { return fmt::format("ftp-target/{}", destination_id); }

}  // namespace

// Host, port and user name on separate lines. A change to one of them makes the saved password no
// longer match; a change of remote path or transport does not.
std::string password_target(const FtpDestination& dest) {
  return fmt::format("{}\n{}\n{}", dest.host, dest.port, dest.username);
}

// Fails when no password is stored or when it was saved for another target.
Result<std::string> password_for(const FtpDestination& dest) {
  std::string password = TRY(secrets::require_ftp_password(dest.id));
  const std::string target = password_target(dest);
  const auto saved = secrets::get(target_key(dest.id));
  // A password with no target beside it is bound to the destination's present target on first use,
  // and later calls compare against that.
  if (!saved) {
    TRY(secrets::set(target_key(dest.id), target));
  } else if (*saved != target) {
    // Reached after an edit of host, port or user name, until save_password or retarget_password
    // stores the new target.
    return Error(fmt::format(
        "the password of destination {} was saved for another server or account — enter it again to use it for "
        "{}@{}:{}",
        dest.name, dest.username, dest.host, dest.port));
  }
  return password;
}

Status save_password(const FtpDestination& dest, std::string_view password) {
  const std::string key = secrets::ftp_key(dest.id);
  const std::string target_name = target_key(dest.id);
  const std::string target = password_target(dest);
  // Password and target go in one update, so that a new password is not left beside an old target.
  return secrets::update({{key, password}, {target_name, target}});
}

Status retarget_password(const FtpDestination& dest) {
  // Without a stored password there is nothing to bind, so no target is written and the call
  // succeeds.
  if (!secrets::has_ftp_password(dest.id)) return {};
  return secrets::set(target_key(dest.id), password_target(dest));
}

Status forget_password(std::int64_t destination_id) {
  // The password goes first. If that fails, its target stays, and the pair still matches.
  TRY(secrets::clear_ftp_password(destination_id));
  return secrets::remove(target_key(destination_id));
}

}  // namespace tvl::features::delivery
