// The SFTP client: one password-authenticated SFTP session over SSH
// (libssh for the connection, our own SFTP version 3 requests over its
// channel, several in flight at once). Connect failures are typed as FtpError like the FTP
// client's. Host keys are trusted on first use and checked on every later
// connect against a KnownHosts store. The calling thread drives the session:
// every call blocks until it is done (start_upload_* until their requests
// are sent, start_rename until its request is queued to go out with the next
// one; their answers kept as they come for the matching finish call), and a client is used by one thread at a time.
// Several clients may run side by side on their own threads. After a failure that ends the session (the server gone, a
// time limit), the next upload logs in once more, as the FTP client does; a KnownHosts store given to connect must
// outlive the client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ftp/ftp_error.h"
#include "ftp/known_hosts.h"

namespace tvl::ftp::sftp {

inline constexpr const char* kLogTarget = "tarnsvale_local_lib::ftp::sftp";
inline constexpr std::size_t kUploadChunk = 131072;

struct SftpLimits {
  // The whole SSH connect: lookup, TCP, identification, key exchange.
  std::chrono::milliseconds connect{20000};
  // The password authentication.
  std::chrono::milliseconds login{20000};
  // The session ends when nothing moves for this long: a server that stops
  // answering in the middle of a file fails it at this one limit.
  std::chrono::milliseconds inactivity{60000};
};

class SftpClient {
 public:
  using Progress = std::function<void(std::uint64_t)>;

  // Connects, checks the host key against the process-wide store, logs in
  // with the password and starts SFTP. The current folder is "/".
  static Result<SftpClient, ConnectFailure> connect(const std::string& host, std::uint16_t port,
                                                    const std::string& user, const std::string& password,
                                                    const LoginHooks& hooks = {});
  static Result<SftpClient, ConnectFailure> connect(const std::string& host, std::uint16_t port,
                                                    const std::string& user, const std::string& password,
                                                    KnownHosts& known_hosts, const SftpLimits& limits = {},
                                                    const LoginHooks& hooks = {});

  SftpClient(SftpClient&&) noexcept;
  SftpClient& operator=(SftpClient&&) noexcept;
  // Ends the TCP connection without an SSH disconnect.
  ~SftpClient();

  // Creates each level of `path` and makes it the folder uploads go into; a
  // level that cannot be made but exists as a folder (made by another
  // connection a moment ago) counts as made. Fails when a level is neither;
  // a lost session skips the folders, and the new login after it creates
  // them. A relative path is taken from the folder the server starts the
  // session in.
  Status make_dirs(const std::string& path);
  // Renames `from` over `to` in the current folder; a `to` that exists is
  // replaced (deleted first where the server's rename does not replace).
  Status rename(const std::string& from, const std::string& to);
  // A rename sent whose answer has not been read yet.
  struct RenameTicket {
    std::uint32_t id = 0;
    std::uint64_t login = 0;  // the session it went out on
    std::string source, target;
  };
  // Sends a rename as rename() does without waiting for its answer, so that
  // the next file's requests follow it at once (it leaves in the same packet
  // as the next request, or when finish_rename() waits); finish_rename()
  // reads the answer, which the client keeps as it comes in meanwhile.
  Result<RenameTicket> start_rename(const std::string& from, const std::string& to);
  // What rename() would have answered; an error when the session it went
  // out on ended before its answer came (whether the server did it is then
  // not known).
  Status finish_rename(const RenameTicket& ticket);
  // Deletes `name` in the current folder.
  Status remove(const std::string& name);
  // Whether the server refused the last upload for a reason that sending it
  // again does not mend: no space, a quota, a right it refuses, or a file it
  // removed after the upload.
  bool last_upload_refused_for_good() const;
  // Streams the local file to `remote_name` in the current folder; progress
  // after each 131072-byte chunk and at the end.
  Status upload_file(const std::string& remote_name, const std::filesystem::path& local_path, const Progress& progress);
  Status upload_bytes(const std::string& remote_name, std::span<const std::uint8_t> data, const Progress& progress);
  // An upload whose requests are all sent and whose last answers (the
  // writes', the sync's, the close's and the size check's) are still to come.
  struct UploadTicket {
    std::uint64_t login = 0;  // the session it went out on
    std::string remote;
    std::deque<std::pair<std::uint32_t, std::size_t>> writes;  // id, bytes
    std::optional<std::uint32_t> sync_id;
    std::uint32_t close_id = 0, stat_id = 0;
    std::uint64_t total = 0;
  };
  // As upload_file() and upload_bytes(), but done once the last request is
  // sent: the next file's requests may follow at once. finish_upload() reads
  // the answers and says what the upload would have said; an error when the
  // session it went out on ended first.
  Result<UploadTicket> start_upload_file(const std::string& remote_name, const std::filesystem::path& local_path,
                                         const Progress& progress);
  Result<UploadTicket> start_upload_bytes(const std::string& remote_name, std::span<const std::uint8_t> data,
                                          const Progress& progress);
  Status finish_upload(UploadTicket& ticket);
  // The size of `name` in the current folder; nothing when there is no such file.
  Result<std::optional<std::uint64_t>> size_of(const std::string& name);
  // The entries of the current folder with their modification times
  // (seconds since 1970 UTC, 0 when the server gave none); at most 200,000.
  struct Entry {
    std::string name;
    std::int64_t mtime = 0;
  };
  Result<std::vector<Entry>> list_folder();
  // An upload in flight stops within 50 ms once `*flag` is set, also while a
  // stalled server takes nothing, and its handle is closed (waited for 1 s;
  // a session whose close does not get through is given up, and nothing
  // after the cancel logs in again). Every other wait, a rename's answer
  // among them, ends within 1 s of the cancel when nothing comes, and a new
  // login after a lost session stops at it as a connect stops at its
  // LoginHooks' cancel. The flag
  // must outlive the client's uploads; null: none.
  void set_abort_flag(const std::atomic<bool>* flag);
  // Sends an SSH disconnect and releases the client.
  static void close(SftpClient client);

  const std::string& current_folder() const { return current_folder_; }
  // "SHA256:..." of the server's host key.
  const std::string& host_key_fingerprint() const { return fingerprint_; }
  // The remote path an upload of `remote_name` goes to.
  std::string remote_path_for(const std::string& remote_name) const;

  struct Session;

 private:
  SftpClient(std::unique_ptr<Session> session, std::string fingerprint);

  // What it takes to log in again.
  struct Login {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    KnownHosts* known_hosts = nullptr;
    SftpLimits limits;
  };
  // One new login in place of a session that ended; nothing when it is alive.
  Status reopen_if_lost();

  // Reads the next bytes of an upload into `buffer`; 0 at the end.
  using Source = std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t capacity)>;
  Result<UploadTicket> start_upload(const std::string& remote_name, const Source& source, const Progress& progress);
  // A step of an upload begins: no refusal yet, the cancel flag watched
  // (until the session's Unwatch ends the step).
  Session& begin_upload_step();
  // Marks a refusal that sending again does not mend, and says a full disk
  // where the server's free space shows it.
  Error storage_failure(Error e);
  // The free blocks of the current folder's disk, where the server tells.
  std::optional<std::uint64_t> free_space();

  std::unique_ptr<Session> session_;
  std::string current_folder_ = "/";
  std::string fingerprint_;
  Login login_;
  bool refused_for_good_ = false;
  const std::atomic<bool>* abort_ = nullptr;
  // Counts the logins: a ticket of an earlier session has no answer here.
  std::uint64_t login_count_ = 0;
};

}  // namespace tvl::ftp::sftp
