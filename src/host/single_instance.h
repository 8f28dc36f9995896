// One running program per data folder. The first start takes an exclusive
// lock in the (0700) state folder and listens on a Unix socket beside it; a
// later start with the same folders finds the lock taken, hands its paths
// to the running program over that socket and exits, so a file manager's
// "Open with" never opens a second window on the same database.
//
// The listener runs on Asio on a thread of its own ("instance-listen"): it
// answers only peers of this user (SO_PEERCRED), a few at a time, each read
// whole within a deadline and at most kMaxHandoverBytes, and calls
// `on_paths` on that thread for each hand-over. The lock is held until the
// process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace tvl::host {

inline constexpr std::size_t kMaxHandoverBytes = 1u << 20;
inline constexpr std::size_t kMaxHandoverPaths = 10000;

// What a later start hands over: its paths, and the desktop's startup ID
// (X11) or activation token (Wayland) of that start, with which the window
// is raised and the launcher's busy cursor ends; empty when it had none.
struct Handover {
  std::vector<std::string> paths;
  std::string activation;
};

// The first start: holds the lock, and listens once `listen` is called.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Binds the socket and starts the listening thread. `on_paths` gets each
  // hand-over (paths absolute, UTF-8, as the other start sent them) on that
  // thread.
  Status listen(std::function<void(Handover)> on_paths);

  struct Impl;
  explicit InstanceListener(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A later start: another process holds the lock.
struct InstanceRunning {
  std::filesystem::path socket;
};

using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, InstanceRunning>;

// Takes the lock in `folder` (created 0700 when missing). Fails only when
// the folder or the lock file cannot be made.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder);

// Sends `paths` (and this start's `activation` token, when any) to the
// running program and waits for its answer; retries the connection until
// `deadline` passes (the running program may still be starting). Fails with
// the reason when no answer came.
Status hand_over(const InstanceRunning& running, const std::vector<std::string>& paths,
                 std::chrono::milliseconds deadline, const std::string& activation = {});

// The paths of a command line as the running program should get them:
// arguments that are not options, made absolute against the current folder,
// normalised; an argument that names nothing or is not UTF-8 is left out
// and named in `skipped`.
std::vector<std::string> paths_to_open(const std::vector<std::string>& args, std::vector<std::string>* skipped);

}  // namespace tvl::host
