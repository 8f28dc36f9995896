/*
 * Tries out a destination by logging in and closing again, and turns a failure into text for the
 * user. The two protocols have separate checks behind one entry point, and both report the same
 * failure type. The caller passes that failure on to the message function, which may probe the
 * network and so can block as well.
 */
#include "features/delivery/destination_check.h"

#include "base/unicode.h"

namespace tvl::features::delivery {

using ftp::ConnectFailure;

ftp::client::FtpTimeouts DeliveryNetwork::default_ftp_timeouts() {
  ftp::client::FtpTimeouts t;
  t.connect = std::chrono::seconds(15);
  t.read = std::chrono::seconds(15);
  t.reply = std::chrono::seconds(15);
  return t;
}

namespace {

Result<void, ConnectFailure> check_sftp(const CheckTarget& target, const DeliveryNetwork& network) {
  // Checked before the port is narrowed to 16 bits, where 65536 would turn into 0.
  if (target.port < 0 || target.port > 65535) {
    ftp::FtpError e{ftp::FtpErrorKind::Connect, target.host, target.port, std::nullopt, std::nullopt};
    e.over_ssh = true;
    return ConnectFailure::typed(std::move(e), Error("invalid port " + std::to_string(target.port)));
  }
  ftp::KnownHosts* store = network.known_hosts;
  // The shared store is opened only if none was installed. Failing to open it ends the test before
  // any connection is made.
  if (store == nullptr) {
    auto shared = ftp::default_known_hosts();
    if (!shared) return ConnectFailure::plain(std::move(shared).error().context("opening the SSH host key store"));
    store = shared.value();
  }
  // Connecting includes the login, so success leaves nothing to do but close.
  auto client = ftp::sftp::SftpClient::connect(target.host, static_cast<std::uint16_t>(target.port), target.user,
                                               target.password, *store, network.sftp_limits);
  if (!client) return std::move(client).error();
  ftp::sftp::SftpClient::close(std::move(client).value());
  return {};
}

Result<void, ConnectFailure> check_ftp(const CheckTarget& target, const DeliveryNetwork& network) {
  if (unicode::trim_white_space(target.host).empty()) return ConnectFailure::plain(Error("host is empty"));
  auto conn =
      ftp::client::connect(target.host, target.port, target.user, target.password, target.secure, network.ftp_timeouts);
  if (!conn) return std::move(conn).error();
  auto noop = ftp::client::command(*conn, "NOOP");
  if (!noop) return ConnectFailure::plain(std::move(noop).error().context("NOOP failed"));
  // Only code 200 passes; another reply fails the test and carries the server's own words.
  if (noop->code != 200) {
    return ConnectFailure::plain(Error("the server answered " + noop->text).context("NOOP failed"));
  }
  // A server that closes without answering QUIT has still proved it works.
  (void)ftp::client::command(*conn, "QUIT");
  return {};
}

}  // namespace

Result<void, ConnectFailure> check_connection(const CheckTarget& target, const DeliveryNetwork& network) {
  return target.sftp ? check_sftp(target, network) : check_ftp(target, network);
}

std::string check_failure_message(const ConnectFailure& failure, const DeliveryNetwork& network) {
  // Stays unknown for refused connects and for failures above the connection level, which skips
  // the probe.
  auto connectivity = ftp::diagnose::Connectivity::Unknown;
  // A refused connect is the server's own answer: no probe is needed to know the network works.
  if (failure.ftp && failure.ftp->is_connect_level() && !failure.ftp->refused) {
    connectivity = ftp::diagnose::diagnose_connection(network.probe);
  }
  const auto message = ftp::diagnose::connect_failure_message(failure, connectivity);
  // A headline that says the failure's own text in other words (with a
  // hint after it) takes the rest of the chain below it, not the text again.
  if (failure.ftp && !message.message.starts_with(message.detail)) {
    const std::string own = failure.ftp->text();
    if (message.message.starts_with(own) && message.detail.starts_with(own)) {
      std::string_view rest = std::string_view(message.detail).substr(own.size());
      while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
      // With own text "timed out", headline "timed out, check the host" and detail "timed out: no
      // route", the result is the headline and then "no route" on its own line.
      return rest.empty() ? message.message : message.message + "\n" + std::string(rest);
    }
  }
  return join_failure_text(message.message, message.detail);
}

std::string join_failure_text(std::string_view headline, std::string_view detail) {
  if (detail.starts_with(headline)) {
    // "login failed" with "login failed: denied" gives "login failed" and "denied" on two lines.
    // Identical texts give the headline alone.
    auto rest = detail.substr(headline.size());
    while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
    if (rest.empty()) return std::string(headline);
    return std::string(headline) + "\n" + std::string(rest);
  }
  return std::string(headline) + "\n" + std::string(detail);
}

}  // namespace tvl::features::delivery
