// The running application's host: the bridge, the process services the
// interface may ask for (version, identifier, open link, exit, restart) and
// the main loop in desktop or headless mode. Created once by the run routine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/context.h"
#include "host/bridge.h"
#include "host/host_ops.h"

namespace tvl::host {

enum class DisplayMode { Desktop, Headless };

class Host : public AppHandle {
 public:
  // `paths` holds the grants of the dialogs and drops; the commands check
  // their paths against the same object.
  Host(const AppContext& ctx, std::unique_ptr<Bridge> bridge, std::vector<std::string> argv, DisplayMode mode,
       std::shared_ptr<platform::PathPolicy> paths);

  void emit(EventName event, const Json& payload) override;

  // The framework services over the socket ({id, op, args}).
  Result<Json> host_op(const std::string& op, const Json& args) { return ops_->run(op, args); }
  HostOps& ops() { return *ops_; }

  Bridge& bridge() { return *bridge_; }

  // Runs the main loop until the process ends; answers the exit code.
  int run();

  // Set by the desktop window when the user asks to close it; the handler
  // decides whether the process ends.
  std::function<void()> on_close_requested;
  // Run once before the process ends (quit, a signal, the window closed):
  // what must reach the disk whole, within a bound of its own.
  std::function<void()> before_exit;
  // Runs before_exit once; a second caller waits for the first.
  void finish();

 protected:
  void exit_process(int code) override;
  void restart_process() override;

 private:
  const AppContext& ctx_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::string> argv_;
  DisplayMode mode_;
  std::unique_ptr<HostOps> ops_;
};

// Opens an address in the default application (through xdg-open); callers
// check it with link_allowed() first.
Status open_link(const std::string& url);

// True when a display server is reachable for a desktop window.
bool display_available();

}  // namespace tvl::host
