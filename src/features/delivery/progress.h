// The progress of one send: byte counts of the upload workers turned into
// throttled reports with an estimate of the whole send's bytes, and the sink
// that turns each report into the "ftp-send-progress" event. The tracker is
// not locked itself: the send keeps it behind one mutex and calls every
// function here with that mutex held, so reports never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"

namespace tvl::features::delivery {

inline constexpr std::chrono::milliseconds kProgressInterval{250};
// The progress line of a send that waits for the start's check of what
// earlier sends left on its server.
inline constexpr std::string_view kCheckingEarlierSends = "checking what an earlier send left on the server…";

struct ProgressUpdate {
  std::uint64_t file_idx = 0, files_total = 0, bytes_sent = 0, bytes_total = 0;
  bool done = false;
  // Files waiting to be tried again after a failed try.
  std::uint64_t retrying = 0;
  // Seconds since anything last moved while the send waits on the server; 0: it is not waiting.
  std::uint64_t unanswered_secs = 0;
  bool operator==(const ProgressUpdate&) const = default;
};

struct WorkerSlot {
  bool active = false;
  std::size_t file_index = 0;
  std::uint64_t total = 0;  // bytes of the current transfer, 0 until known
  std::uint64_t sent = 0;
  bool retrying = false;
};

struct ProgressTracker {
  using Callback = std::function<void(const ProgressUpdate&)>;
  using Clock = std::chrono::steady_clock;

  // Reads each file's size once (0 when unreadable); at least one slot.
  ProgressTracker(Callback callback, std::optional<std::chrono::milliseconds> interval,
                  const std::vector<std::string>& file_paths, std::size_t worker_count);

  std::vector<std::uint64_t> sizes;
  std::vector<WorkerSlot> slots;
  Callback callback;
  std::chrono::milliseconds interval;
  std::optional<Clock::time_point> last_emit;
  std::uint64_t emit_count = 0;
  std::uint64_t files_total = 0;
  std::uint64_t files_started = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t done_source_bytes = 0;
  std::uint64_t unanswered_secs = 0;
};

// Reports unless the interval since the last report has not passed (a
// forced report is always made).
void report_progress(ProgressTracker& tracker, bool forced);
// Worker `worker` wrote `transfer_sent` bytes of its current transfer.
void upload_progress(ProgressTracker& tracker, std::size_t worker, std::uint64_t transfer_sent);
// Worker `worker` takes file `file_index`; `transfer_total` is 0 until known.
void start_file(ProgressTracker& tracker, std::size_t worker, std::size_t file_index, std::uint64_t transfer_total);
// A new attempt of the worker's transfer starts counting from zero again.
void restart_transfer(ProgressTracker& tracker, std::size_t worker, std::uint64_t transfer_total);
// The worker waits to try its file again (or has stopped waiting); reported at once.
void mark_retrying(ProgressTracker& tracker, std::size_t worker, bool retrying);
// The worker's file ended; a delivered file feeds the upload-to-source ratio.
void finish_file(ProgressTracker& tracker, std::size_t worker, bool delivered, std::uint64_t uploaded_bytes);
// The send has heard nothing from the server for `secs` (0: it hears again);
// reported at once when it changes.
void mark_unanswered(ProgressTracker& tracker, std::uint64_t secs);
// The progress line of a send waiting on a server that stopped answering.
std::string waiting_text(std::uint64_t unanswered_secs);
// The engine's closing report: everything counted as sent.
ProgressUpdate final_update(const ProgressTracker& tracker);

// Emits "ftp-send-progress" for one send; failures are dropped, since
// progress never fails a send. Read-only once made.
class SendProgressSink {
 public:
  SendProgressSink(AppHandle& app, std::int64_t send_id, std::optional<std::string> token)
      : app_(app), send_id_(send_id), token_(std::move(token)) {}
  // `waiting`: what the send waits for before its first file.
  void emit(const ProgressUpdate& update, std::optional<std::string_view> waiting = std::nullopt) const;

 private:
  AppHandle& app_;
  std::int64_t send_id_;
  std::optional<std::string> token_;
};

}  // namespace tvl::features::delivery
