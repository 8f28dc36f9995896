#include "ftp/ftp_error.h"

#include <fmt/format.h>

namespace tvl::ftp {

namespace {
std::string detail_suffix(const std::optional<std::string>& detail) {
  return detail ? fmt::format(" ({})", *detail) : std::string();
}
}  // namespace

std::string FtpError::text() const {
  switch (kind) {
    case FtpErrorKind::Lookup:
      return fmt::format("Couldn't find the server {} (name lookup failed or timed out)", host);
    case FtpErrorKind::Connect:
      if (waited_secs) return fmt::format("Couldn't connect to {}:{}: no answer within {} s", host, port, *waited_secs);
      return fmt::format("Couldn't connect to {}:{}", host, port);
    case FtpErrorKind::NoGreeting:
      return fmt::format("{}:{} accepted the connection but never greeted like an FTP server", host, port);
    case FtpErrorKind::TlsHandshake:
      return fmt::format("The secure (FTPS) handshake with {}:{} failed", host, port);
    case FtpErrorKind::LoginRefused:
      return fmt::format("{} refused the login{} \u2014 check the user name and password", host, detail_suffix(detail));
    case FtpErrorKind::LoginIncomplete:
      return fmt::format("Logging in to {} didn't complete{}", host, detail_suffix(detail));
    case FtpErrorKind::BinaryMode:
      return fmt::format("Logged in to {}, but setting binary transfer mode failed", host);
  }
  return {};
}

ConnectFailure ConnectFailure::typed(FtpError ftp, Error cause) {
  cause.context(ftp.text());
  return ConnectFailure{std::move(cause), std::move(ftp)};
}

ConnectFailure ConnectFailure::plain(Error error) { return ConnectFailure{std::move(error), std::nullopt}; }

}  // namespace tvl::ftp
