/*
 * Runs the application in one of two modes and ends or restarts its process. run() hands over to
 * the desktop window, or prints the launch address and waits for a signal. Operations the page
 * requests go to the HostOps object made in the constructor, while emit() sends events the other
 * way through the bridge.
 */
#include "host/host.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/logging.h"
#include "base/process_end.h"
#include "host/window.h"
#include "platform/detached_spawn.h"
#include "platform/os_error.h"

namespace tvl::host {
namespace {
constexpr std::string_view kHostTarget = "tarnsvale_local_lib::host";
}

// ctx is kept by reference and must outlive the host. ops_ is the last member, so the others are
// set when HostOps receives *this.
Host::Host(const AppContext& ctx, std::unique_ptr<Bridge> bridge, std::vector<std::string> argv, DisplayMode mode,
           std::shared_ptr<platform::PathPolicy> paths)
    : ctx_(ctx),
      bridge_(std::move(bridge)),
      argv_(std::move(argv)),
      mode_(mode),
      ops_(std::make_unique<HostOps>(ctx, *this, mode == DisplayMode::Desktop ? PickerKind::Native : PickerKind::InPage,
                                     std::move(paths))) {}

void Host::emit(EventName event, const Json& payload) { bridge_->emit(event.str(), payload); }

void Host::finish() {
  // The flag is static, so the call happens once per process. before_exit must not reach finish()
  // again: the nested call_once would deadlock.
  static std::once_flag once;
  std::call_once(once, [this] {
    if (before_exit) before_exit();
  });
}

void Host::exit_process(int code) {
  finish();
  run_process_end();
  // _Exit runs no destructors or exit handlers and leaves stdio buffers unwritten, so they are
  // flushed here.
  std::fflush(nullptr);
  std::_Exit(code);
}

void Host::restart_process() {
  run_process_end();
  std::fflush(nullptr);
  // The new instance must not inherit the listening socket or any other handle.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
  // Reached only when execv fails; on success it does not return.
  logging::error(kHostTarget, "restart failed: {}", platform::os_error_text(errno));
  std::_Exit(0);
}

Status open_link(const std::string& url) {
  auto program = platform::program_on_path("xdg-open");
  if (!program) return Error("no default application to open the link");
  platform::ChildCommand child;
  child.program = *program;
  child.args = {url};
  // Not tied to this program, and reaped by GLib: nothing waits for it.
  if (!platform::spawn_detached(child)) return Error("no default application to open the link");
  return {};
}

// Judged from the environment alone, without connecting; an empty variable counts as unset.
bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int Host::run() {
  if (mode_ == DisplayMode::Desktop) return run_desktop_window(ctx_, bridge_->launch_url(), *this);
  std::printf("%s\n", bridge_->launch_url().c_str());
  // Output to a pipe is fully buffered, and the wait below may last the whole run.
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  int sig = 0;
  // sigwait needs these signals blocked in every thread beforehand, or their default action ends
  // the process first.
  sigwait(&set, &sig);
  logging::info(kHostTarget, "signal {}: quitting", sig);
  return 0;
}

}  // namespace tvl::host
