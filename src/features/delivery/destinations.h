// Delivery destinations (ftp_destinations): the row type every reader uses,
// its JSON form, the normalisation of the create and update records, and
// the statements. A destination's password never enters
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

// "sftp" and "ftps" (trimmed, any case) stay; anything else is "ftps" when
// `secure`, else "ftp". Plain FTP is never marked secure and FTPS always is.
std::string normalize_transport(std::string_view transport, bool secure);
// "off", "low", "standard" or "high"; nothing for any other text.
std::optional<std::string> sharpen_word(std::string_view text);

Result<FtpDestination> destination_from_row(const db::Row& row);
Result<std::vector<FtpDestination>> list_destinations(db::Connection& conn);
Result<std::optional<FtpDestination>> load_destination(db::Connection& conn, std::int64_t id);

Result<std::int64_t> create_destination(db::Connection& conn, const NewDestination& input);
// An absent local_copy_dir, local_copy_dated, parallel_uploads or
// upload_in_place keeps the stored value.
Status update_destination(db::Connection& conn, const DestinationUpdate& input);
// Removes the destination in one transaction; its sequence rows go with it
// and its sends keep their rows with a NULL destination.
Status delete_destination(db::Connection& conn, std::int64_t id);
Status record_test_outcome(db::Connection& conn, std::int64_t id, const std::optional<std::string>& error);

// A stored password goes only to the server and account it was saved for on
// this machine: saving it (or the user's edit of the destination) records
// that target beside it, and a row changed any other way (a restored
// catalog) must have its password entered again. A password stored before
// targets were kept takes the destination as it is at its first use.
std::string password_target(const FtpDestination& dest);
Result<std::string> password_for(const FtpDestination& dest);
// Stores the password with the destination's target, in one write.
Status save_password(const FtpDestination& dest, std::string_view password);
// Records the destination's target for its stored password, if it has one.
Status retarget_password(const FtpDestination& dest);
// Removes the password and its target.
Status forget_password(std::int64_t destination_id);

}  // namespace tvl::features::delivery
