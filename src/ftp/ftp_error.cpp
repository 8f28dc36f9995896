/*
 * Words the failures of a connect for the user, and finds the cause named in an error chain. A
 * typed FtpError gets its sentence from text(), and ConnectFailure::typed() lays that sentence
 * over the technical cause. failure_cause() goes the other way and searches a chain for known
 * phrases. Some of those phrases come from text() itself, so rewording a message can change the
 * cause found for it. Nothing is kept between calls.
 */
#include "ftp/ftp_error.h"

#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "ftp/net.h"

namespace tvl::ftp {

namespace {
// Brings its own leading space, so the formats below put no gap before it: "530 Login incorrect"
// becomes " (530 Login incorrect)", and an absent detail leaves the sentence unbroken.
std::string detail_suffix(const std::optional<std::string>& detail) {
  return detail ? fmt::format(" ({})", *detail) : std::string();
}
}  // namespace

// A security refusal outranks the kind: its cases return from the first switch, and None goes on
// to the second. A TlsHandshake error with CertificateExpired therefore speaks of the certificate,
// not of a failed handshake.
std::string FtpError::text() const {
  switch (refusal) {
    case SecurityRefusal::None:
      break;
    case SecurityRefusal::CertificateExpired:
      return "The server's certificate has expired";
    case SecurityRefusal::CertificateForAnotherName:
      return "The server's certificate is for another name";
    case SecurityRefusal::CertificateUntrusted:
      return "The server's certificate is not from a trusted authority";
    case SecurityRefusal::NoTls:
      return fmt::format("{}:{} does not offer FTPS (it refused AUTH TLS), so the login was not sent", host, port);
    case SecurityRefusal::SshAlgorithms:
      return fmt::format("{}:{} offers no SSH encryption settings this app accepts as safe", host, port);
    case SecurityRefusal::SshAlgorithmsNewer:
      return fmt::format(
          "{}:{} offers only SSH encryption settings newer than this program's SSH library knows \u2014 the server "
          "is fine, this program's SSH library is older",
          host, port);
    case SecurityRefusal::HostKeyChanged:
      return "The server's SSH key has changed since the first connection \u2014 this can mean someone is intercepting "
             "the connection";
    case SecurityRefusal::KnownHostsUnreadable:
      return fmt::format(
          "The app's list of remembered SSH server keys (sftp_known_hosts.json in its data folder) is damaged, so "
          "the key of {}:{} can't be checked and nothing was sent \u2014 move that file away to start a new list "
          "(each server's key is then trusted again on its next connection)",
          host, port);
    case SecurityRefusal::FtpAnswered:
      return fmt::format(
          "{}:{} answered as an FTP server, not an SFTP one \u2014 choose the FTP or FTPS transport for this port, or "
          "the server's SFTP port (usually 22)",
          host, port);
    case SecurityRefusal::SshAnswered:
      return fmt::format(
          "{}:{} answered as an SSH (SFTP) server, not an FTP one \u2014 choose the SFTP transport for this port, or "
          "the server's FTP port (usually 21)",
          host, port);
  }
  switch (kind) {
    case FtpErrorKind::Lookup:
      return fmt::format("Couldn't find the server {} (name lookup failed or timed out)", host);
    case FtpErrorKind::Connect:
      // Tested before the waited seconds, since a refusal is an answer. "refused the connection"
      // here and "no answer within" below are phrases cause_of_text() looks for, so they must
      // change together with its lists.
      if (refused) {
        return fmt::format(
            "The server at {}:{} refused the connection \u2014 check the port, and that the server is running and "
            "accepts connections on it",
            host, port);
      }
      if (waited_secs) return fmt::format("Couldn't connect to {}:{}: no answer within {} s", host, port, *waited_secs);
      return fmt::format("Couldn't connect to {}:{}", host, port);
    case FtpErrorKind::NoGreeting:
      return fmt::format("{}:{} accepted the connection but never greeted like an FTP server", host, port);
    case FtpErrorKind::TlsHandshake:
      return fmt::format("The secure (FTPS) handshake with {}:{} failed", host, port);
    // "refused the login" is the phrase that leads cause_of_text() to kCauseLogin. The fixed words
    // of LoginIncomplete do not contain it, so a login that merely broke off is not blamed on the
    // password by them.
    case FtpErrorKind::LoginRefused:
      return fmt::format("{} refused the login{} \u2014 check the user name and password", host, detail_suffix(detail));
    case FtpErrorKind::LoginIncomplete:
      return fmt::format("Logging in to {} didn't complete{}", host, detail_suffix(detail));
    case FtpErrorKind::BinaryMode:
      return fmt::format("Logged in to {}, but setting binary transfer mode failed", host);
  }
  // Both switches name every enumerator and have no default. A new kind without a case would end
  // here with an empty text, and a new refusal without one would get the sentence of its kind.
  return {};
}

namespace {
// The search is case-sensitive, so needles must be written in lower case to match the lowered
// chain.
bool has_any(std::string_view lower, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (lower.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// The first hit wins, so the order of the tests is part of the result: "STOR: 552 Quota exceeded"
// holds both "quota" and ": 552 " and comes out as kCauseQuota. The colon and spaces around a
// reply code keep it from matching inside a longer number, such as 4520. The views returned refer
// to constants, so they outlive the chain.
std::string_view cause_of_text(std::string_view chain) {
  std::string lower(chain);
  // The lambda takes unsigned char because tolower() is undefined for negative values other than
  // EOF, and the bytes of a non-ASCII character, such as the dash in these messages, can be
  // negative as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (has_any(lower, {"quota"})) return kCauseQuota;
  // vsftpd says only that it failed to write when its disk is full.
  if (has_any(lower, {"no space left", "disk is full", "disk full", "insufficient storage", ": 452 ", ": 552 ",
                      "failure writing to local file"}))
    return kCauseDiskFull;
  // Stands before the closed phrases, so a chain with both "timed out" and "connection closed"
  // counts as unanswered.
  if (has_any(lower, {"did not answer in time", "timed out", "no answer within", "no answer for", "stopped answering"}))
    return kCauseUnanswered;
  if (has_any(lower, {"broken pipe", "connection reset", "socket error: disconnected", "ended the sftp session",
                      "session ended", "closed the connection", "control connection is closed", "connection closed",
                      "end of file", "unexpected eof", "connection ended", "ended before its answer"}))
    return kCauseClosed;
  if (has_any(lower, {"refused the connection", "connection refused", "stopped accepting connections"}))
    return kCauseRefused;
  if (has_any(lower, {"refused the login"})) return kCauseLogin;
  if (chain.find(kRenameRefused) != std::string_view::npos) return kCauseRename;
  return {};
}
}  // namespace

std::string_view failure_cause(std::string_view chain) {
  // A failure and what a reconnect then met: the first names what happened
  // (a server killed mid-file closed the connection, then refused the next).
  for (const std::string_view then : {" — reconnecting failed", " — retry after reconnect also failed"}) {
    // "read: connection reset — reconnecting failed: timed out" is cut to "read: connection reset"
    // and gives kCauseClosed; searched whole, "timed out" would win. If the part before the marker
    // names no cause, the search ends with the whole chain.
    if (const auto at = chain.find(then); at != std::string_view::npos) {
      if (const auto cause = cause_of_text(chain.substr(0, at)); !cause.empty()) return cause;
    }
  }
  return cause_of_text(chain);
}

// Compares text, not addresses. An empty cause gives false.
bool is_connection_cause(std::string_view cause) {
  return cause == kCauseUnanswered || cause == kCauseClosed || cause == kCauseRefused;
}

// None stands for a passed check and also for failures without a text of their own, such as a
// revoked certificate, so it must not be read as success. text() then uses the sentence of the
// kind.
SecurityRefusal refusal_of_verify_result(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return SecurityRefusal::CertificateExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SecurityRefusal::CertificateForAnotherName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return SecurityRefusal::CertificateUntrusted;
    default:
      return SecurityRefusal::None;
  }
}

// The text must be built before ftp is moved into the result, or the host could be missing from
// it.
ConnectFailure ConnectFailure::typed(FtpError ftp, Error cause) {
  cause.context(ftp.text());
  return ConnectFailure{std::move(cause), std::move(ftp)};
}

ConnectFailure ConnectFailure::plain(Error error) { return ConnectFailure{std::move(error), std::nullopt}; }

ConnectFailure ConnectFailure::cancelled(std::string step) {
  return plain(Error(std::move(step)).context(std::string(net::kCancelledText)));
}

// Matches what cancelled() builds: no typed error, and kCancelledText outermost. A context added
// on top of it later would hide the cancel.
bool ConnectFailure::is_cancelled() const { return !ftp && error.message() == net::kCancelledText; }

}  // namespace tvl::ftp
