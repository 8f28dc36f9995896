// The send engine: one list of photo files delivered to one FTP, FTPS or
// SFTP destination over up to eight connections. The extra connections are
// opened beside the first and log in once it has (a wrong password is tried
// once). Each worker owns one connection and takes the next file from a
// shared counter; a file is sent as it is or rendered to JPEG first (the
// photo's crop and adjustments, the destination's size, sharpening and
// watermark), stored under a temporary
// name and renamed over its remote name once whole (or stored in place where
// the destination says so, and deleted when it fails), copied into the
// local folder and followed by a RAW file's XMP sidecar. Where the transport
// answers by request id (SFTP), a connection sends each file's upload while
// the last file's size check and the rename before it are still to answer;
// over FTP, whose replies come in order, the next file's upload goes out
// behind the last file's rename. A file takes its number and sends its
// rename only once its size check answered, and counts as sent only once
// its rename did. A failed try
// reconnects and tries again after each pause of the backoff, unless the
// server refused it for good (no space, a quota); three failed reconnects in
// a row, on any workers, stop the whole send and the files nobody reached
// come back "not attempted". A cancel stops new files at once and the files
// in flight at their next piece (their temporaries deleted); those come back
// "cancelled", the rest "cancelled before it was sent". A connection still
// opening (the first, an extra one, a new login) stops at the cancel too; a
// send whose first connection it stopped comes back "cancelled", nothing
// sent. Numbered names take their
// number as the file lands, so the delivered files have no gaps. Blocking:
// run it on the blocking pool. The shared state lives for one run; the locks
// are taken one at a time, never nested.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "features/delivery/local_copy.h"
#include "features/delivery/progress.h"
#include "features/delivery/records.h"
#include "ftp/client.h"
#include "ftp/ftp_error.h"
#include "ftp/known_hosts.h"
#include "ftp/sftp.h"
#include "processing/adjust/records.h"
#include "processing/render/render.h"

namespace tvl::features::delivery {

inline constexpr std::string_view kSendTarget = "tarnsvale_local_lib::ftp::send";
inline constexpr std::size_t kMaxConnections = 8;
inline constexpr std::uint32_t kRecipeVersion = 2;
inline constexpr std::string_view kNotAttempted = "not attempted — the server stopped accepting connections";
// The files nobody reached after the server stopped answering (below the
// cause, which the failed files before them share).
inline constexpr std::string_view kNotAttemptedUnanswered = "not attempted — the send stopped before this file";
inline constexpr std::string_view kCancelled = "cancelled";
// Whether a file's error is the user's cancel: a line naming what it left on
// the server may follow.
inline bool is_cancelled_error(std::string_view error) { return error.substr(0, error.find('\n')) == kCancelled; }
inline constexpr std::string_view kCancelledBeforeSent = "cancelled before it was sent";
inline constexpr std::uint32_t kReconnectFailuresToStop = 3;
// The pauses before the second and third try of a file: three tries over about 30 s.
inline const std::vector<std::chrono::milliseconds> kRetryBackoff = {std::chrono::milliseconds(5000),
                                                                     std::chrono::milliseconds(20000)};

struct SendSettings {
  std::string host, username, password, transport, remote_path;
  std::int64_t port = 21;
  std::optional<std::string> exiftool;
  // Where renders copy metadata; a send makes its own when none is given.
  std::shared_ptr<processing::render::ExifToolSessions> exiftool_sessions;
  std::optional<WatermarkPlacement> watermark;
  std::int64_t max_long_edge = 0, jpeg_quality = 85, max_file_size_kb = 0, parallel_uploads = 1;
  bool secure = false, dont_enlarge = false, embed_metadata = false;
  processing::render::SharpenLevel sharpen = processing::render::SharpenLevel::Off;
  // How the transports reach the server.
  ftp::client::FtpTimeouts ftp_timeouts{};
  ftp::sftp::SftpLimits sftp_limits{};
  ftp::KnownHosts* known_hosts = nullptr;  // null: the process-wide store
  // The destination's servers refuse renames: files are stored under their
  // final names, and a failed one is deleted.
  bool upload_in_place = false;
  std::vector<std::chrono::milliseconds> retry_backoff = kRetryBackoff;
  // Handed to the transport's connect: the extra connections of a send
  // wait there, before the password, for the first one's login.
  ftp::LoginHooks login_hooks;

  bool is_sftp() const;
};

// Numbered remote names, numbered as the files land: file i's stem is
// parts[i][0], the number padded to digits[0], parts[i][1], and so on.
struct SeqNames {
  std::int64_t start = 0;
  std::vector<std::int64_t> digits;
  std::vector<std::vector<std::string>> parts;
};
// The stem of file `i` under `number`; "" when the file has no parts.
std::string seq_name(const SeqNames& names, std::size_t i, std::int64_t number);
// `stem` with `extension` after a dot (nothing when the extension is empty).
std::string with_extension(const std::string& stem, const std::string& extension);

// Set from any thread to stop a send; the engine reads it between files and
// while it waits to try a file again.
class CancelFlag {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }
  // For the transports, which stop a file in flight when it is set.
  const std::atomic<bool>* flag() const { return &requested_; }

 private:
  std::atomic<bool> requested_{false};
};

// Reads the answers to the end of an upload sent: the bytes the server holds.
using StoreAnswer = std::function<Result<std::uint64_t>()>;

// One worker's connection, whatever the transport.
class Uploader {
 public:
  virtual ~Uploader() = default;
  // Enters the folder, creating missing levels; a level another connection
  // made meanwhile counts as made.
  virtual Status enter(const std::string& folder) = 0;
  virtual Result<std::uint64_t> upload_file(const std::string& name, const std::filesystem::path& path,
                                            const std::function<void(std::uint64_t)>& progress) = 0;
  virtual Result<std::uint64_t> upload_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                             const std::function<void(std::uint64_t)>& progress) = 0;
  // Sends an upload, answering once its last request (the size check
  // included) is out, where the transport can carry the next file's requests
  // behind it; the function returned reads the answers and says what the
  // upload would have said. Until it is called the uploader is asked only
  // to upload, rename, remove and size files of the same folder. Empty where
  // the transport cannot (upload_file() and upload_bytes() are used).
  virtual Result<StoreAnswer> send_file(const std::string& name, const std::filesystem::path& path,
                                        const std::function<void(std::uint64_t)>& progress) {
    (void)name, (void)path, (void)progress;
    return StoreAnswer();
  }
  virtual Result<StoreAnswer> send_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                         const std::function<void(std::uint64_t)>& progress) {
    (void)name, (void)data, (void)progress;
    return StoreAnswer();
  }
  // Renames a file of the current folder over another.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Sends the rename without waiting for its answer, where the transport
  // can carry other requests behind it; the function returned answers as
  // rename() would. Until it is called the uploader is asked only to upload,
  // rename, remove and size files of the same folder. Empty where the
  // transport cannot (rename() does it).
  virtual std::function<Status()> send_rename(const std::string& from, const std::string& to) {
    (void)from, (void)to;
    return {};
  }
  virtual Status remove(const std::string& name) = 0;
  // Whether the last upload's failure is one that another try meets again.
  virtual bool last_failure_is_final() const = 0;
  // The orderly end (QUIT, SSH disconnect); a dropped uploader just closes.
  virtual void close() = 0;
  // A folder that cannot be entered fails its file without a reconnect.
  virtual bool folder_failure_is_final() const = 0;
  // The size of a file of the current folder; nothing when there is none.
  virtual Result<std::optional<std::uint64_t>> size_of(const std::string& name) = 0;
  // The names of the current folder that are this program's temporaries
  // (is_temporary_name) last changed before `before` (seconds since 1970 UTC).
  virtual Result<std::vector<std::string>> stale_temporaries(std::int64_t before) = 0;
  // An upload in flight stops once `*flag` is set; null: none.
  virtual void watch(const std::atomic<bool>* flag) = 0;
};

// Whether `name` has the form of this program's temporaries: ".", a name,
// ".", 16 hexadecimal digits, ".part".
bool is_temporary_name(std::string_view name);

// A file whose rename from its temporary was sent: recorded before the
// rename goes out, so that a send cut short meanwhile can be asked about.
struct PendingRename {
  std::int64_t id = 0;  // the record's, when it has one
  std::int64_t send_id = 0;
  std::string source_path, remote_dir, temporary, final_name;
  std::uint64_t bytes = 0;
};
enum class RenameFate { Delivered, NotDelivered, Unknown };
// Asks the server what became of each pending rename: the final name holding
// the bytes is a delivered file (its temporary, if still there, is deleted);
// a whole temporary is renamed now; anything else is not delivered, and a
// partial temporary is deleted. Unknown when the server cannot tell.
std::vector<RenameFate> resolve_renames(Uploader& up, const std::vector<PendingRename>& pending);

// How many connections a send of `files` opens: the destination's parallel
// uploads, twice that for many small files where it allows more than one,
// never more than the files nor kMaxConnections.
std::size_t connection_count(std::int64_t parallel_uploads, const std::vector<std::string>& files);

using Connector = std::function<Result<std::unique_ptr<Uploader>, ftp::ConnectFailure>(const SendSettings&)>;
// The real transports: FTP (TLS by the secure switch) or SFTP.
Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> connect_uploader(const SendSettings& settings);

struct SendOptions {
  std::optional<LocalCopy> local_copy;
  std::optional<std::chrono::milliseconds> progress_interval;
  ProgressTracker::Callback on_progress;
  std::function<void(const FileOutcome&)> on_file;
  // Tests wrap the real connector to inject failures; empty: the real one.
  Connector connector;
  std::optional<SeqNames> seq_names;
  // Shared with whoever may cancel the send (the cancel command).
  std::shared_ptr<CancelFlag> cancel;
  // Called before a rename is sent (index of the file, what is renamed).
  std::function<void(std::size_t, const PendingRename&)> on_renaming;
  // Called just before on_file of a file (its source path) cancelled while
  // the server never told whether its rename was done: the recorded rename
  // is to stay, for the next send to ask about.
  std::function<void(const std::string&)> on_rename_unanswered;
  // Renames of earlier sends to this destination that never heard back:
  // asked about before anything is sent; `on_resolved` hears each answer. A
  // file of this send found delivered in the same folder is not sent again.
  std::vector<PendingRename> unresolved;
  std::function<void(const PendingRename&, RenameFate)> on_resolved;
};

struct SendReport {
  std::vector<FileOutcome> outcomes;
  SendRecipe recipe;
  std::optional<std::string> local_copy_dir, local_copy_error;
  std::string status;
  std::uint64_t success_count = 0, failure_count = 0, total_bytes = 0;
  // After a cancel: files stopped in flight, and files never started.
  std::uint64_t cancelled_count = 0, not_attempted_count = 0;
  // Temporaries of earlier sends removed from the folders sent to.
  std::uint64_t stale_temporaries_removed = 0;
  // How many sequence numbers the delivered files took.
  std::int64_t numbers_used = 0;
};

using CropMap = std::map<std::string, processing::adjust::CropRecord>;
using AdjustMap = std::map<std::string, processing::adjust::AdjustRecord>;

// A connect failure keeps its FtpError so that the caller can diagnose it.
using SendFailure = ftp::ConnectFailure;

Result<SendReport, SendFailure> run_ftp_send(const SendSettings& settings, const CropMap& crops,
                                             const AdjustMap& adjustments, const std::vector<std::string>& file_paths,
                                             const std::optional<std::vector<std::string>>& remote_dirs,
                                             const std::optional<std::vector<std::string>>& remote_names,
                                             SendOptions options);

// What goes to the server for one file.
struct PreparedFile {
  std::variant<std::filesystem::path, std::vector<std::uint8_t>> source;
  std::string remote_name;
  // What follows the stem of any name of this file ("jpg" once converted).
  std::string extension;
  bool converted = false;
};
Result<PreparedFile> prepare_for_send(const SendSettings& settings,
                                      const std::optional<processing::adjust::CropRecord>& crop,
                                      const std::optional<processing::adjust::AdjustRecord>& adjust,
                                      const std::string& source_path, const std::optional<std::string>& requested);

// ' /a// b /' -> '/a/b'; blank -> "".
std::string normalize_remote_dir(std::string_view dir);
// Separators and ':' become '-', control codes spaces, runs of '-' and '.'
// one '-', no leading or trailing '-', '.' or white space; may be empty.
std::string sanitize_remote_name(std::string_view name);
// The sidecar's remote name for a requested name: R plus the sidecar's extension.
std::string sidecar_remote_name(std::string_view sidecar_file_name, std::string_view requested);

std::string sharpen_name(processing::render::SharpenLevel level);

}  // namespace tvl::features::delivery
