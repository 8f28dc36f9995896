#include "host/host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <cstdlib>

#include "app/logging.h"
#include "host/window.h"

extern char** environ;

namespace tvl::host {
namespace {
constexpr std::string_view kTarget = "tarnsvale_local_lib::host";
}

Host::Host(const AppContext& ctx, std::unique_ptr<Bridge> bridge, std::vector<std::string> argv)
    : ctx_(ctx), bridge_(std::move(bridge)), argv_(std::move(argv)) {}

void Host::emit(const std::string& event, const Json& payload) { bridge_->emit(event, payload); }

void Host::exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void Host::restart_process() {
  std::fflush(nullptr);
  // The new instance must not inherit the listening socket or any other handle.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
  logging::error(kTarget, "restart failed: {}", std::strerror(errno));
  std::_Exit(0);
}

Status open_link(const std::string& url) {
  static constexpr std::string_view kAllowed[] = {"http://", "https://", "mailto:", "tel:"};
  bool ok = false;
  for (auto p : kAllowed) ok = ok || url.rfind(p, 0) == 0;
  if (!ok) return Error("refused to open a link of this kind");
  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    return Error("no default application to open the link");
  }
  // Reap the child in the background; its result is not reported.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Result<Json> Host::host_op(const std::string& op, const Json& args) {
  if (op == "app.version") return Json(ctx_.version);
  if (op == "app.name") return Json(ctx_.package.name);
  if (op == "app.identifier") return Json(ctx_.identifier);
  if (op == "shell.open") {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) return Error("missing field `url`");
    TRY(open_link(args["url"].get<std::string>()));
    return Json(nullptr);
  }
  if (op == "process.exit") {
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    exit(code);
  }
  if (op == "process.restart") restart();
  return Error("not supported by this host");
}

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int Host::run(DisplayMode mode) {
  if (mode == DisplayMode::Desktop) return run_desktop_window(ctx_, bridge_->launch_url(), *this);
  std::printf("%s\n", bridge_->launch_url().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  int sig = 0;
  sigwait(&set, &sig);
  logging::info(kTarget, "signal {}: quitting", sig);
  return 0;
}

}  // namespace tvl::host
