// FtpError: the typed failure of a connect and login, shared by the FTP, FTPS
// and SFTP transports so that one set of user texts and one diagnosis serve
// all three. A failed connect comes back as a ConnectFailure: the error chain
// (the FtpError text outermost, its cause behind it) plus the typed value.
// Plain values; safe to move between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tvl::ftp {

// The order is relied on: kinds up to TlsHandshake are connect-level failures.
enum class FtpErrorKind {
  Lookup = 0,
  Connect = 1,
  NoGreeting = 2,
  TlsHandshake = 3,
  LoginRefused = 4,
  LoginIncomplete = 5,
  BinaryMode = 6,
};

// A connect the client refused for the user's safety, or a server that
// answered in another protocol, each with its own text; the kind of the
// FtpError stays that of the stage (TlsHandshake, Connect, NoGreeting).
enum class SecurityRefusal {
  None,
  CertificateExpired,
  CertificateForAnotherName,
  CertificateUntrusted,
  HostKeyChanged,
  // The FTP server refused AUTH TLS: it offers no FTPS, and the login is not
  // sent in the clear.
  NoTls,
  // The SSH server and the client share no algorithm the client takes as safe.
  SshAlgorithms,
  // The SSH server offers only algorithms newer than the client's SSH
  // library knows: the server is fine.
  SshAlgorithmsNewer,
  // The file of remembered SSH host keys cannot be read, so no key can be
  // checked; nothing is sent.
  KnownHostsUnreadable,
  // An SFTP destination reached a server that greeted as FTP.
  FtpAnswered,
  // An FTP destination reached a server that greeted as SSH.
  SshAnswered,
};

struct FtpError {
  FtpErrorKind kind = FtpErrorKind::Connect;
  std::string host;
  std::int64_t port = 0;
  // The server's reply, for the two login kinds: its lines as received.
  std::optional<std::string> detail;
  // Whole seconds waited when the failure was a time-out.
  std::optional<std::uint64_t> waited_secs;
  SecurityRefusal refusal = SecurityRefusal::None;
  // A Connect whose far end refused it (a reset): the network works, the port has no server.
  bool refused = false;
  // The failure of an SFTP connect: its network hints name SSH, the protocol a firewall would block.
  bool over_ssh = false;
  // The server took the TCP connection before the failure: a time-out after
  // it is a server that stopped answering, not one the network cannot reach.
  bool accepted = false;

  // The user text of the failure.
  std::string text() const;
  bool is_connect_level() const { return static_cast<int>(kind) <= static_cast<int>(FtpErrorKind::TlsHandshake); }
};

// A failed connect: `error` is the whole chain; `ftp` is set when the
// outermost entry of that chain is an FtpError.
struct ConnectFailure {
  Error error;
  std::optional<FtpError> ftp;

  // Wraps `cause` under the FtpError's text.
  static ConnectFailure typed(FtpError ftp, Error cause);
  // A failure that is not an FtpError ("building TLS connector", "starting SFTP", ...).
  static ConnectFailure plain(Error error);
  // A connect ended by its LoginHooks' cancel during `step`: "cancelled"
  // outermost, the step behind it.
  static ConnectFailure cancelled(std::string step);
  bool is_cancelled() const;
};

// What a connect tells its caller about its login, so that several
// connections to one server can open side by side while only one of them
// tries a password that may be wrong. `before` is asked once the server is
// reached, before the password goes out: false gives up without sending it.
// `after` hears that the password was taken. Either may be empty. Once
// `*cancel` is raised, every step of the connect (the TCP connect, the
// greeting or key exchange, TLS, the login, opening SFTP) ends within about
// 50 ms as "cancelled", leaving nothing open; the flag must outlive the
// connect. Null: only the steps' own time limits end them.
struct LoginHooks {
  std::function<bool()> before;
  std::function<void()> after;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// What a failed transfer or connect came to, in the user's words: the
// headline of a failed file, shared by FTP, FTPS and SFTP so that the same
// happening reads the same on each. The technical chain goes below it.
inline constexpr std::string_view kCauseUnanswered = "the server stopped answering";
inline constexpr std::string_view kCauseRefused = "the server refused the connection";
inline constexpr std::string_view kCauseDiskFull = "the server's disk is full";
inline constexpr std::string_view kCauseQuota = "the account's quota is full";
inline constexpr std::string_view kCauseClosed = "the server closed the connection";
inline constexpr std::string_view kCauseLogin = "the server refused the login \u2014 check the user name and password";
inline constexpr std::string_view kCauseRename =
    "the server refused to rename the uploaded file \u2014 if it never allows renames, choose \"Upload in place\" for "
    "this destination";
// The context of a rename the server answered with a refusal: the only
// chain that gives kCauseRename.
inline constexpr std::string_view kRenameRefused = "the server refused to rename the uploaded file to ";
// One of the causes above for an error chain (its full() text), the most
// telling first (a full disk behind a broken pipe is a full disk); empty
// when the chain names none of them.
std::string_view failure_cause(std::string_view chain);
// Whether the cause is the connection's rather than the server's answer: a
// server that never answered a step cannot have refused it.
bool is_connection_cause(std::string_view cause);

// The refusal that an OpenSSL certificate verification result stands for.
SecurityRefusal refusal_of_verify_result(long verify_result);

}  // namespace tvl::ftp
