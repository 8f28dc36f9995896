// Delivery destinations (ftp_destinations): the row type every reader uses,
// its JSON form, the input records of create and update with their
// normalisation, and the statements. A destination's password never enters
// the table; it lives in the secrets store under "ftp/<id>". Free functions
// over a connection the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "contract/features/delivery/records.h"
#include "db/connection.h"

namespace tvl::features::delivery {

// The fields create and update share. Update may leave the last three
// out, which keeps their stored values.
struct DestinationInput {
  std::optional<std::int64_t> id;  // update only
  std::string name, host;
  std::int64_t port = 21;
  std::string username;
  std::string remote_path = "/";
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 85, max_file_size_kb = 0;
  bool embed_metadata = true, secure = false;
  std::string transport = "ftp";
  std::int64_t sort_index = 0;
  std::optional<std::int64_t> watermark_preset_id;
  std::string sharpen = "off", filename_pattern, watch_folder;
  std::int64_t filename_seq_start = 1;
  std::string filename_seq_mode = "manual";
  std::optional<std::string> local_copy_dir;
  std::optional<bool> local_copy_dated;
  std::optional<std::int64_t> parallel_uploads;
  std::optional<bool> upload_in_place;
};

Result<DestinationInput> read_new_destination(const Json& j);
Result<DestinationInput> read_update_destination(const Json& j);

// "sftp" and "ftps" (trimmed, any case) stay; anything else is "ftps" when
// `secure`, else "ftp". Plain FTP is never marked secure and FTPS always is.
std::string normalize_transport(std::string_view transport, bool secure);
// "off", "low", "standard" or "high"; nothing for any other text.
std::optional<std::string> sharpen_word(std::string_view text);

Result<FtpDestination> destination_from_row(const db::Row& row);
Result<std::vector<FtpDestination>> list_destinations(db::Connection& conn);
Result<std::optional<FtpDestination>> load_destination(db::Connection& conn, std::int64_t id);

Result<std::int64_t> create_destination(db::Connection& conn, const DestinationInput& input);
Status update_destination(db::Connection& conn, const DestinationInput& input);
// Removes the destination in one transaction; its sequence rows go with it
// and its sends keep their rows with a NULL destination.
Status delete_destination(db::Connection& conn, std::int64_t id);
Status record_test_outcome(db::Connection& conn, std::int64_t id, const std::optional<std::string>& error);

}  // namespace tvl::features::delivery
