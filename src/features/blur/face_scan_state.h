// The process-wide state of the face focus scan: the running and cancel
// flags, the preview hold (a count that stops at 0) and the ingest throttle
// (a flag), and the pause rule the scan's workers follow. Thread-safe: plain
// atomics; only the running flag and the hold count need a read-modify-write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tvl::features::blur {

class FaceScanState {
 public:
  static FaceScanState& global();

  // Takes the running flag; false when a scan already holds it.
  bool try_start() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return false;
    cancel_.store(false);
    return true;
  }
  void finish() { running_.store(false); }
  bool running() const { return running_.load(); }

  void cancel() { cancel_.store(true); }
  bool cancelled() const { return cancel_.load(); }

  void set_preview_hold(bool active) {
    if (active) {
      hold_.fetch_add(1);
      return;
    }
    std::uint64_t now = hold_.load();
    while (now > 0 && !hold_.compare_exchange_weak(now, now - 1)) {
    }
  }
  std::uint64_t preview_holds() const { return hold_.load(); }

  void set_ingest_throttle(bool active) { throttle_.store(active); }
  bool ingest_throttled() const { return throttle_.load(); }

  // Worker 0 never pauses; 1 and 2 give way to an open preview; 3 and
  // above to a preview or a running card ingest.
  bool must_pause(std::size_t worker) const {
    if (worker == 0) return false;
    if (preview_holds() > 0) return true;
    return worker >= 3 && ingest_throttled();
  }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> hold_{0};
  std::atomic<bool> throttle_{false};
};

// Releases the running flag on every way out of a scan.
class RunningScan {
 public:
  explicit RunningScan(FaceScanState& state) : state_(state) {}
  ~RunningScan() { state_.finish(); }
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;

 private:
  FaceScanState& state_;
};

}  // namespace tvl::features::blur
