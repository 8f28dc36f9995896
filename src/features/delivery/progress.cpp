/*
 * Turns the byte counts of the upload workers into throttled reports and passes each report on as
 * an event. A worker's slot is filled by start_file, advanced by upload_progress, set back by
 * restart_transfer for a new attempt and emptied by finish_file. report_progress adds the bytes
 * sent, the rest of the active slots and the files not yet started, scaling source sizes by the
 * ratio seen in delivered files. A worker number beyond the slots changes no slot.
 */
#include "features/delivery/progress.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "contract/features/delivery/records.h"

namespace tvl::features::delivery {
namespace {

// Truncates toward zero; negative gives 0, beyond the range the maximum.
std::uint64_t to_u64(double v) {
  // Written as a negation so that NaN, for which v > 0 is false, also gives 0.
  if (!(v > 0)) return 0;
  // Checked before the cast, because converting a double beyond the integer's range is undefined
  // behaviour.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

ProgressTracker::ProgressTracker(Callback callback_in, std::optional<std::chrono::milliseconds> interval_in,
                                 const std::vector<std::string>& file_paths, std::size_t worker_count)
    : slots(std::max<std::size_t>(worker_count, 1)),
      callback(std::move(callback_in)),
      interval(interval_in.value_or(kProgressInterval)),
      files_total(file_paths.size()) {
  sizes.reserve(file_paths.size());
  for (const auto& p : file_paths) sizes.push_back(file_size(p));
}

void report_progress(ProgressTracker& t, bool forced) {
  if (!t.callback) return;
  const auto now = ProgressTracker::Clock::now();
  // The first report passes whatever the interval, since last_emit is still empty.
  if (!forced && t.last_emit && now - *t.last_emit < t.interval) return;
  t.last_emit = now;
  ++t.emit_count;

  // Upload bytes per source byte over the delivered files: 50 uploaded for 200 of source gives
  // 0.25, so a pending file of 400 adds 100 to the estimate. The clamp limits how far an odd early
  // file can pull it; until source bytes are delivered the ratio is 1.
  const double factor =
      t.done_source_bytes > 0
          ? std::clamp(static_cast<double>(t.done_bytes) / static_cast<double>(t.done_source_bytes), 0.001, 4.0)
          : 1.0;
  double in_flight = 0;
  for (const auto& slot : t.slots) {
    if (!slot.active) continue;
    if (slot.total > 0) {
      // The subtraction is unsigned and would wrap to a huge number if more was sent than
      // announced.
      in_flight += static_cast<double>(slot.sent > slot.total ? 0 : slot.total - slot.sent);
    } else if (slot.file_index < t.sizes.size()) {
      in_flight += factor * static_cast<double>(t.sizes[slot.file_index]);
    }
  }
  double pending_source = 0;
  for (std::size_t j = t.files_started; j < t.sizes.size(); ++j) pending_source += static_cast<double>(t.sizes[j]);
  const std::uint64_t estimate =
      saturating_add(t.bytes_sent, saturating_add(to_u64(in_flight), to_u64(factor * pending_source)));
  std::uint64_t retrying = 0;
  for (const auto& slot : t.slots) retrying += slot.active && slot.retrying ? 1 : 0;
  t.callback(ProgressUpdate{t.files_started, t.files_total, t.bytes_sent, std::max(t.bytes_sent, estimate), false,
                            retrying, t.unanswered_secs});
}

void upload_progress(ProgressTracker& t, std::size_t worker, std::uint64_t transfer_sent) {
  if (worker < t.slots.size()) {
    auto& slot = t.slots[worker];
    // transfer_sent is the running count of this transfer, not an increment: 100 and then 150 adds
    // 100 and then 50. A repeated or lower count adds nothing.
    if (transfer_sent > slot.sent) {
      t.bytes_sent = saturating_add(t.bytes_sent, transfer_sent - slot.sent);
      slot.sent = transfer_sent;
    }
  }
  report_progress(t, false);
}

void start_file(ProgressTracker& t, std::size_t worker, std::size_t file_index, std::uint64_t transfer_total) {
  if (worker >= t.slots.size()) return;
  t.slots[worker] = WorkerSlot{true, file_index, transfer_total, 0};
  // Files may start out of order, so the maximum keeps the count from going back.
  t.files_started = std::max<std::uint64_t>(t.files_started, file_index + 1);
  report_progress(t, false);
}

// bytes_sent keeps what the earlier attempt sent, so bytes sent again count again. Without the
// reset to 0, upload_progress would ignore the new attempt until it passed the old count.
void restart_transfer(ProgressTracker& t, std::size_t worker, std::uint64_t transfer_total) {
  if (worker >= t.slots.size()) return;
  t.slots[worker].total = transfer_total;
  t.slots[worker].sent = 0;
}

void mark_retrying(ProgressTracker& t, std::size_t worker, bool retrying) {
  if (worker >= t.slots.size()) return;
  t.slots[worker].retrying = retrying;
  report_progress(t, true);
}

void finish_file(ProgressTracker& t, std::size_t worker, bool delivered, std::uint64_t uploaded_bytes) {
  if (worker >= t.slots.size()) return;
  auto& slot = t.slots[worker];
  if (delivered) {
    t.done_bytes = saturating_add(t.done_bytes, uploaded_bytes);
    if (slot.file_index < t.sizes.size())
      t.done_source_bytes = saturating_add(t.done_source_bytes, t.sizes[slot.file_index]);
  }
  // Emptied last, since the lines above still read the file index through the slot. The file
  // leaves the in-flight estimate while its bytes stay in bytes_sent.
  slot = WorkerSlot{};
}

void mark_unanswered(ProgressTracker& t, std::uint64_t secs) {
  if (t.unanswered_secs == secs) return;
  t.unanswered_secs = secs;
  report_progress(t, true);
}

std::string waiting_text(std::uint64_t unanswered_secs) {
  return fmt::format("waiting for the server \u2014 no answer for {} s", unanswered_secs);
}

ProgressUpdate final_update(const ProgressTracker& t) {
  return ProgressUpdate{t.files_total, t.files_total, t.bytes_sent, t.bytes_sent, true};
}

void SendProgressSink::emit(const ProgressUpdate& u, std::optional<std::string_view> waiting) const {
  try {
    app_.emit(
        contract::events::kFtpSendProgress,
        to_json(SendProgressEvent{.send_id = send_id_,
                                  .token = token_,
                                  .file_idx = u.file_idx,
                                  .files_total = u.files_total,
                                  .bytes_sent = u.bytes_sent,
                                  .bytes_total = u.bytes_total,
                                  .done = u.done,
                                  .retrying = u.retrying,
                                  .waiting = waiting                 ? std::optional<std::string>(*waiting)
                                             : u.unanswered_secs > 0 ? std::optional(waiting_text(u.unanswered_secs))
                                                                     : std::nullopt}));
  } catch (...) {
    // Progress reporting never fails a send.
  }
}

}  // namespace tvl::features::delivery
