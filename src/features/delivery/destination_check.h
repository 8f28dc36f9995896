// The connection test of a destination: log in over FTP, explicit FTPS or
// SFTP with the stored password, prove the server answers (NOOP for FTP),
// close, and word a failure for the user with the network diagnosis. The
// check blocks its thread on the network and touches no database. FTPS
// always verifies the certificate chain and host name; SFTP checks the host
// key against the same known-hosts store the sends use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ftp/client.h"
#include "ftp/diagnose.h"
#include "ftp/known_hosts.h"
#include "ftp/sftp.h"

namespace tvl::features::delivery {

// What the test and the sends reach the network with. Registered as shared
// state by tests (local probe, short limits, a private known-hosts store);
// without it the program's defaults apply.
struct DeliveryNetwork {
  ftp::client::FtpTimeouts ftp_timeouts = default_ftp_timeouts();
  ftp::sftp::SftpLimits sftp_limits{};
  // Null: the process-wide store (sftp_known_hosts.json).
  ftp::KnownHosts* known_hosts = nullptr;
  ftp::diagnose::ProbeSettings probe{};
  // The pauses between the tries of a file; none: the engine's own.
  std::optional<std::vector<std::chrono::milliseconds>> retry_backoff;

  // 15 s to connect and 15 s for every reply.
  static ftp::client::FtpTimeouts default_ftp_timeouts();
};

struct CheckTarget {
  std::string host;
  std::int64_t port = 21;
  std::string user;
  std::string password;
  bool sftp = false;
  bool secure = false;
};

Result<void, ftp::ConnectFailure> check_connection(const CheckTarget& target, const DeliveryNetwork& network);

// The user's message for a failed check: a connection-level failure asks
// the network diagnosis first.
std::string check_failure_message(const ftp::ConnectFailure& failure, const DeliveryNetwork& network);

// Headline and detail in one text: the detail's rest after the headline (its
// ": " run skipped) on a second line, or the whole detail when it does not
// start with the headline.
std::string join_failure_text(std::string_view headline, std::string_view detail);

}  // namespace tvl::features::delivery
