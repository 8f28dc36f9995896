// The FTP and explicit-FTPS client: a logged-in control connection in binary
// mode (connect), the remote folder made current with missing levels created
// (enter_remote_dir, which takes a folder another connection made a moment
// ago as made), one local file stored with byte progress (stor_file), and
// renames and deletes in that folder. Every call blocks the calling thread and each of its waits
// ends at a deadline; an FtpConnection is owned by one thread at a time.
// Connect failures are typed as FtpError; later failures carry the step and
// the reason (the server's own reply when it gave one) in their outermost
// text. A failed upload never leaves the connection out of step: it either
// reads the server's pending reply or drops the control connection, and the
// next upload logs in again. Commands whose replies do not depend on each
// other go in one write (a rename's RNFR and RNTO; a size check and the
// passive command that opens the next file's data connection ahead); a
// server that mishandles that is sent one command at a time. Passwords are
// never logged and never appear in an error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ftp/channel.h"
#include "ftp/ftp_error.h"

namespace tvl::ftp::client {

inline constexpr const char* kLogTarget = "tarnsvale_local_lib::ftp::client";

struct FtpTimeouts {
  // The name lookup, and separately the whole TCP connect phase.
  std::chrono::milliseconds connect{15000};
  // Control reads until the greeting has been read.
  std::chrono::milliseconds read{15000};
  // Each control reply after the greeting.
  std::chrono::milliseconds reply{30000};
  // Each wait of a control write, and the connect, handshake, each write and
  // the close of a data connection.
  std::chrono::milliseconds transfer{60000};
};

// One reply of the server: its code and its lines as received, without line ends.
struct Reply {
  int code = 0;
  std::string text;
};

// A rename sent whose replies have not been asked for yet.
struct RenameTicket {
  std::uint64_t serial = 0;
  std::string from, to;
};

class FtpConnection {
 public:
  FtpConnection(FtpConnection&&) noexcept;
  FtpConnection& operator=(FtpConnection&&) noexcept;
  ~FtpConnection();

  bool is_secure() const;
  // The TLS version of the control connection ("TLSv1.3"), "none" in the clear.
  std::string tls_version() const;

  struct State;  // the open control connection and what it takes to open it again

 private:
  friend Result<FtpConnection, ConnectFailure> connect(const std::string&, std::int64_t, const std::string&,
                                                       const std::string&, bool, const FtpTimeouts&, const LoginHooks&);
  friend Status enter_remote_dir(FtpConnection&, std::string_view);
  friend Result<std::uint64_t> stor_file(FtpConnection&, std::string_view, const std::filesystem::path&,
                                         const std::function<void(std::uint64_t)>&);
  friend Result<std::uint64_t> stor_bytes(FtpConnection&, std::string_view, std::span<const std::uint8_t>,
                                          const std::function<void(std::uint64_t)>&);
  friend Result<Reply> command(FtpConnection&, std::string_view);
  friend Status rename_file(FtpConnection&, std::string_view, std::string_view);
  friend Result<std::optional<RenameTicket>> start_rename(FtpConnection&, std::string_view, std::string_view);
  friend Status finish_rename(FtpConnection&, const RenameTicket&);
  friend Status delete_file(FtpConnection&, std::string_view);
  friend bool upload_refused_for_good(const FtpConnection&);
  friend Result<std::optional<std::uint64_t>> remote_size(FtpConnection&, std::string_view);
  friend Result<std::optional<std::int64_t>> remote_mtime(FtpConnection&, std::string_view);
  friend Result<std::vector<std::string>> list_names(FtpConnection&);
  friend void set_abort_flag(FtpConnection&, const std::atomic<bool>*);
  explicit FtpConnection(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// What one address of `addresses` may take of the TCP phase's `total`:
// min(total, max(total / addresses, 3 s)).
std::chrono::milliseconds per_attempt_budget(std::chrono::milliseconds total, std::size_t addresses);

// Connects, upgrades to TLS when `secure`, logs in and sets TYPE I.
Result<FtpConnection, ConnectFailure> connect(const std::string& host, std::int64_t port, const std::string& user,
                                              const std::string& password, bool secure,
                                              const FtpTimeouts& timeouts = {}, const LoginHooks& hooks = {});

// Makes `path` the remote working folder, creating missing levels. A relative
// path is taken from the folder the login started in.
Status enter_remote_dir(FtpConnection& connection, std::string_view path);

// Stores the local file under `remote_name` in the current folder. The file
// is read in pieces of 8192 bytes and sent in larger writes; `on_progress`
// receives the running total at each piece boundary once those bytes are
// written. Afterwards the remote size is checked (SIZE, or MLST) where the
// server offers it, and the next upload's data connection is opened in the
// same round trip. Answers the bytes sent.
Result<std::uint64_t> stor_file(FtpConnection& connection, std::string_view remote_name,
                                const std::filesystem::path& local_path,
                                const std::function<void(std::uint64_t)>& on_progress);

// Stores bytes held in memory under `remote_name`, as stor_file does a file.
Result<std::uint64_t> stor_bytes(FtpConnection& connection, std::string_view remote_name,
                                 std::span<const std::uint8_t> data,
                                 const std::function<void(std::uint64_t)>& on_progress);

// Renames `from` to `to` in the current folder (RNFR, RNTO); servers that
// allow overwrites replace an existing `to`. Logs in again first when the
// connection fell out of step.
Status rename_file(FtpConnection& connection, std::string_view from, std::string_view to);
// Sends a rename as rename_file() does without reading its replies, so that
// the next command (the next file's STOR) follows at once; the connection
// reads them, in order, before the reply of whatever it sends next, and
// finish_rename() answers what rename_file() would have. Nothing is sent
// (the caller renames with rename_file()) unless this login has already
// had a command sent behind another answered.
Result<std::optional<RenameTicket>> start_rename(FtpConnection& connection, std::string_view from, std::string_view to);
// An error when the connection the rename went out on ended before its
// replies came (whether the server did it is then not known).
Status finish_rename(FtpConnection& connection, const RenameTicket& ticket);
// Deletes `name` in the current folder (DELE), logging in again first when
// the connection fell out of step.
Status delete_file(FtpConnection& connection, std::string_view name);
// Whether the server refused the last upload for a reason that sending it
// again does not mend: no space, a quota, a name or a right it refuses.
bool upload_refused_for_good(const FtpConnection& connection);

// The size of `name` in the current folder (SIZE, or MLST); nothing when the
// server says there is no such file. Fails when the server offers neither.
Result<std::optional<std::uint64_t>> remote_size(FtpConnection& connection, std::string_view name);
// The modification time of `name` (MDTM) in seconds since 1970 UTC; nothing
// when there is no such file.
Result<std::optional<std::int64_t>> remote_mtime(FtpConnection& connection, std::string_view name);
// The names in the current folder, hidden ones included where the server
// lists them (NLST -a); at most 200,000 names.
Result<std::vector<std::string>> list_names(FtpConnection& connection);
// An upload in flight stops once `*flag` is set: its data connection's
// connect, handshake or write within 50 ms, a data connection reset so that
// the server sees the transfer aborted. Clean-up after it (the server's
// answer, a new login to delete the temporary) is held short, and every
// wait for a reply ends within 1 s of the cancel; once a short new login
// for the clean-up has failed, no other is tried. A new login under way
// when the cancel comes (other than the clean-up's) stops at it as a
// connect stops at its LoginHooks' cancel. The flag must outlive the connection's
// calls; null: none.
void set_abort_flag(FtpConnection& connection, const std::atomic<bool>* flag);

// Sends one command line (no line break allowed) and reads its reply within
// the reply time-out. A failure to send or to read leaves the connection
// out of step; the caller then drops it.
Result<Reply> command(FtpConnection& connection, std::string_view line);

}  // namespace tvl::ftp::client
