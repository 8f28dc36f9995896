// The FTP and explicit-FTPS client: a logged-in control connection in binary
// mode (connect), the remote folder made current with missing levels created
// (enter_remote_dir), and one local file stored with byte progress
// (stor_file). Every call blocks the calling thread; an FtpConnection is owned
// by one thread at a time. Connect failures are typed as FtpError; later
// failures carry a context naming the step. Passwords are never logged and
// never appear in an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  // Control reads after the greeting.
  std::chrono::milliseconds reply{30000};
  // Control writes, and the connect, reads and writes of data connections.
  std::chrono::milliseconds transfer{60000};
};

// One reply of the server: its code and its lines as received, without line ends.
struct Reply {
  int code = 0;
  std::string text;
};

class FtpConnection {
 public:
  FtpConnection(FtpConnection&&) noexcept;
  FtpConnection& operator=(FtpConnection&&) noexcept;
  ~FtpConnection();

  bool is_secure() const;

  struct State;  // the open control connection

 private:
  friend ConnectResult<FtpConnection> connect(const std::string&, std::int64_t, const std::string&, const std::string&,
                                              bool, const FtpTimeouts&);
  friend Status enter_remote_dir(FtpConnection&, std::string_view);
  friend Result<std::uint64_t> stor_file(FtpConnection&, std::string_view, const std::filesystem::path&,
                                         const std::function<void(std::uint64_t)>&);
  explicit FtpConnection(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// What one address of `addresses` may take of the TCP phase's `total`:
// min(total, max(total / addresses, 3 s)).
std::chrono::milliseconds per_attempt_budget(std::chrono::milliseconds total, std::size_t addresses);

// Connects, upgrades to TLS when `secure`, logs in and sets TYPE I.
ConnectResult<FtpConnection> connect(const std::string& host, std::int64_t port, const std::string& user,
                                     const std::string& password, bool secure, const FtpTimeouts& timeouts = {});

// Makes `path` the remote working folder, creating missing levels. A relative
// path is taken from the folder the login started in.
Status enter_remote_dir(FtpConnection& connection, std::string_view path);

// Stores the local file under `remote_name` in the current folder, in pieces
// of 8192 bytes; `on_progress` receives the running total before each piece
// is written. Answers the bytes sent.
Result<std::uint64_t> stor_file(FtpConnection& connection, std::string_view remote_name,
                                const std::filesystem::path& local_path,
                                const std::function<void(std::uint64_t)>& on_progress);

}  // namespace tvl::ftp::client
