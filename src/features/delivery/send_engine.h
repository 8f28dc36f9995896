// The send engine: one list of photo files delivered to one FTP, FTPS or
// SFTP destination over up to eight connections. Each worker owns one
// connection and takes the next file from a shared counter; a file is sent
// as it is or rendered to JPEG first (the photo's crop and adjustments, the
// destination's size, sharpening and watermark), stored under its remote
// name, copied into the local folder and followed by a RAW file's XMP
// sidecar. A failed file reconnects once and tries again; three failed
// reconnects in a row, on any workers, stop the whole send and the files
// nobody reached come back "not attempted". Blocking: run it on the blocking
// pool. The shared state lives for one run; the locks are taken one at a
// time, never nested.
#pragma once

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

struct SendSettings {
  std::string host, username, password, transport, remote_path;
  std::int64_t port = 21;
  std::optional<std::string> exiftool;
  std::optional<WatermarkSpec> watermark;
  std::int64_t max_long_edge = 0, jpeg_quality = 85, max_file_size_kb = 0, parallel_uploads = 1;
  bool secure = false, dont_enlarge = false, embed_metadata = false;
  processing::render::SharpenLevel sharpen = processing::render::SharpenLevel::Off;
  // How the transports reach the server.
  ftp::client::FtpTimeouts ftp_timeouts{};
  ftp::sftp::SftpLimits sftp_limits{};
  ftp::KnownHosts* known_hosts = nullptr;  // null: the process-wide store

  bool is_sftp() const;
};

// One worker's connection, whatever the transport.
class Uploader {
 public:
  virtual ~Uploader() = default;
  // FTP enters (creating missing levels) and reports a failure; SFTP makes
  // the folders best effort and never fails here.
  virtual Status enter(const std::string& folder) = 0;
  virtual Result<std::uint64_t> upload_file(const std::string& name, const std::filesystem::path& path,
                                            const std::function<void(std::uint64_t)>& progress) = 0;
  virtual Result<std::uint64_t> upload_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                             const std::function<void(std::uint64_t)>& progress) = 0;
  // The orderly end (QUIT, SSH disconnect); a dropped uploader just closes.
  virtual void close() = 0;
  // A folder that cannot be entered fails its file without a reconnect.
  virtual bool folder_failure_is_final() const = 0;
};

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
};

struct SendReport {
  std::vector<FileOutcome> outcomes;
  SendRecipe recipe;
  std::optional<std::string> local_copy_dir, local_copy_error;
  std::string status;
  std::uint64_t success_count = 0, failure_count = 0, total_bytes = 0;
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
bool is_jpeg_name(std::string_view path);

// The records as a recipe holds them, and back.
CropRecord recipe_crop(const processing::adjust::CropRecord& crop);
AdjustRecord recipe_adjust(const processing::adjust::AdjustRecord& adjust);
processing::adjust::CropRecord render_crop(const CropRecord& crop);
processing::adjust::AdjustRecord render_adjust(const AdjustRecord& adjust);
std::optional<processing::render::WatermarkSpec> render_watermark(const std::optional<WatermarkSpec>& wm);
std::string sharpen_name(processing::render::SharpenLevel level);

}  // namespace tvl::features::delivery
