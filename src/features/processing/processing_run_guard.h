// One long run per job at a time. A detection, embed or jersey reindex run
// holds a RunGuard for its job while it works; a second start for the same
// job is refused with a clear text instead of racing the first over the
// job's detections and files. Runs of different jobs go ahead side by side.
// Thread-safe: the table of running jobs is shared by every thread and kept
// behind one lock; the guard frees its job when destroyed.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/guarded.h"

namespace tvl::commands::processing {

class [[nodiscard]] RunGuard {
 public:
  // Claims `job_id` for a run named `what` (shown to the user, e.g.
  // "Face detection"); refused while another run holds the job.
  static Result<RunGuard> acquire(std::int64_t job_id, std::string_view what) {
    return table().with_locked([&](Running& running) -> Result<RunGuard> {
      if (auto it = running.find(job_id); it != running.end()) {
        return Error(fmt::format("{} is already running for job {}; wait for it to finish", it->second, job_id));
      }
      running.emplace(job_id, std::string(what));
      return RunGuard(job_id);
    });
  }

  RunGuard(RunGuard&& other) noexcept : job_id_(std::exchange(other.job_id_, std::nullopt)) {}
  RunGuard& operator=(RunGuard&& other) noexcept {
    if (this != &other) {
      release();
      job_id_ = std::exchange(other.job_id_, std::nullopt);
    }
    return *this;
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() { release(); }

 private:
  using Running = std::map<std::int64_t, std::string>;  // job -> the run's name
  static Guarded<Running>& table() {
    static Guarded<Running> t;
    return t;
  }

  explicit RunGuard(std::int64_t job_id) : job_id_(job_id) {}
  void release() {
    if (!job_id_) return;
    table().with_locked([&](Running& running) { running.erase(*job_id_); });
    job_id_.reset();
  }

  std::optional<std::int64_t> job_id_;  // empty once moved from or released
};

}  // namespace tvl::commands::processing
