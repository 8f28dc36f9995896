#include "app/app_run.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/process_end.h"
#include "base/runtime.h"
#include "base/shared_flags.h"
#include "base/text.h"
#include "db/pool.h"
#include "features/shell/dir_watch.h"
#include "host/host.h"
#include "host/single_instance.h"
#include "host/window.h"
#include "menu/app_menu.h"
#include "platform/checked_path.h"
#include "platform/paths.h"

namespace tvl {
namespace {

constexpr std::size_t kContextStack = 8u << 20;
constexpr int kFatalStatus = 101;
constexpr std::string_view kTarget = "tarnsvale_local_lib";
// The running program may still be starting when a second start reaches it.
constexpr std::chrono::milliseconds kHandOverDeadline{10000};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  run_process_end();
  std::fflush(nullptr);
  std::_Exit(kFatalStatus);
}

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // What it throws (a context or socket that cannot be opened) is answered
  // by the start's own failure, not by the end of the process.
  try {
    job->result = build_context(std::make_unique<InterfaceAssets>(embedded_assets()));
  } catch (const std::exception& e) {
    job->result = Result<AppContext>(Error(e.what()));
  } catch (...) {
    job->result = Result<AppContext>(Error("an unknown exception"));
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context_thread, &job) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::string why = job.result ? job.result->error().full() : "no context";
    std::fprintf(stderr, "building the application context failed: %s\n", why.c_str());
    std::_Exit(kFatalStatus);
  }
  return std::move(*job.result).value();
}

// The desktop's token for this start: the startup ID (X11) or the
// activation token (Wayland) the launcher set, when any.
std::string startup_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

// A start while another runs on the same folders hands its paths over and
// ends, before anything of the desktop is loaded; the first start keeps the
// listener that takes such hand-overs.
std::unique_ptr<host::InstanceListener> claim_or_hand_over(const std::vector<std::string>& to_open, bool headless) {
  const auto folder = paths::local_data_dir();
  // No folder to share: the start fails later for want of a data folder.
  if (!folder) return nullptr;
  auto claim = host::claim_instance(*folder);
  if (!claim) fatal("starting failed: " + claim.error().full());
  if (auto* listener = std::get_if<std::unique_ptr<host::InstanceListener>>(&*claim)) return std::move(*listener);
  const auto& running = std::get<host::InstanceRunning>(*claim);
  if (auto sent = host::hand_over(running, to_open, kHandOverDeadline, startup_token()); !sent.ok()) {
    fatal(fmt::format("{} is already running, but {}", kProductName, sent.error().full()));
  }
  std::printf("%s is already running: %zu path(s) handed to it\n", std::string(kProductName).c_str(), to_open.size());
  if (headless) {
    // One program serves one catalog: a second address would be a second
    // writer, so a headless start leaves the running one alone.
    std::printf(
        "No second address is served: use the open window, or the address the running program printed "
        "when it was started with --headless; to start without a window, quit it first.\n");
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

// Paths given to this start or handed over by a later one: the page opens
// them and is told they are waiting. Opening is reading: they are granted
// for reading only, never as a place to write into.
void take_paths_to_open(host::Host& app, StateRegistry& state, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto* pending = state.try_get<PendingOpen>();
  if (pending == nullptr) return;
  for (const auto& p : paths) app.ops().file_scope().allow_read_tree(p);
  static_assert(PendingOpen::kCap == platform::PathGrants::kCap);
  if (const std::size_t dropped = pending->add(paths); dropped > 0) {
    logging::warn(kTarget, "{} path(s) waiting to be opened were dropped: at most {} wait for the page", dropped,
                  PendingOpen::kCap);
  }
  logging::info(kTarget, "{} path(s) to open", paths.size());
  app.emit(contract::events::kPendingOpen, nullptr);
}

// glibc gives each thread that allocates under contention an arena of its
// own, up to eight a core, and keeps what they free: browsing's decoders on
// the blocking pool grew the heap by half again and kept it. Four arenas
// hold it near its working size without slowing the catalog ingest (two
// did slow it).
constexpr int kMallocArenas = 4;

// Quit must never hang on a busy writer: past this the process ends with
// the log not folded in (nothing is lost; the next start reads the log).
constexpr std::chrono::seconds kCloseCatalogBound{3};

void close_catalog(StateRegistry& state) {
  const auto started = std::chrono::steady_clock::now();
  // The background tasks stop first, so none starts on a closed catalog; one
  // that does not end in time finds the catalog closed.
  state.tasks().stop();
  if (!state.tasks().join_until(started + kCloseCatalogBound))
    logging::warn(kTarget, "quitting: a background task is still running");
  auto* pool = state.try_get<db::DbPool>();
  if (pool == nullptr) return;
  if (auto closed = pool->close_at_exit(started + kCloseCatalogBound); !closed.ok()) {
    logging::warn(kTarget, "quitting: the catalog was not closed within {} s ({}); its write-ahead log stays beside it",
                  kCloseCatalogBound.count(), closed.error().full());
  } else {
    logging::info(kTarget, "quitting: the catalog is closed");
  }
}

[[noreturn]] void refuse(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), problem.c_str(), app::usage_text(program).c_str());
  std::exit(2);
}

}  // namespace

void app_run(int argc, char** argv) {
  // Before any thread starts; a MALLOC_ARENA_MAX the user set wins.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
  // The name it was started by is outside text too, printed in every refusal.
  const std::string program =
      text::escape_controls(std::filesystem::path(argc > 0 ? argv[0] : "tarnsvale_local").filename().string());
  const app::CommandLine line = app::parse_command_line(std::vector<std::string>(argv + (argc > 0), argv + argc));
  switch (line.action) {
    case app::CommandLine::Action::Help:
      std::fputs(app::usage_text(program).c_str(), stdout);
      std::exit(0);
    case app::CommandLine::Action::Version:
      std::printf("%s %s\n", std::string(kProductName).c_str(), std::string(kVersion).c_str());
      std::exit(0);
    case app::CommandLine::Action::Refuse:
      refuse(program, line.problem);
    case app::CommandLine::Action::Run:
      break;
  }
  bool headless = line.headless;
  std::vector<std::string> skipped;
  const std::vector<std::string> to_open = host::paths_to_open(line.paths, &skipped);
  for (const auto& s : skipped)
    std::fprintf(stderr, "not opened (nothing there, or not a UTF-8 name): %s\n", s.c_str());
  static std::unique_ptr<host::InstanceListener> instance = claim_or_hand_over(to_open, headless);
  if (!headless && !host::display_available()) headless = true;
  if (!headless && !host::init_desktop(&argc, &argv)) {
    // Said before logging starts: without it a refused display is a silent
    // start without a window.
    std::fprintf(stderr, "the display could not be opened: running without a window\n");
    headless = true;
  }
  if (headless) {
    // Quit signals are taken by the main thread only, so block them before
    // any other thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);

  const auto log_file = paths::log_file_path();
  if (log_file) {
    // The state folder and its logs folder are the user's alone.
    paths::ensure_private_dir(log_file->parent_path().parent_path());
    paths::ensure_private_dir(log_file->parent_path());
  }
  logging::init_from_environment(log_file);
  static AppContext ctx = context_on_big_stack();

  // One set of path rules and grants for the commands, the host's dialogs
  // and drops, and the asset route.
  auto paths = std::make_shared<platform::PathPolicy>(ctx.security.asset_scope);
  host::BridgeOptions options;
  options.paths = paths;
  auto bridge = host::Bridge::start(ctx, std::move(options));
  if (!bridge) fatal("building the application failed: " + bridge.error().full());
  static host::Host app(ctx, std::move(bridge).value(), std::vector<std::string>(argv, argv + argc),
                        headless ? host::DisplayMode::Headless : host::DisplayMode::Desktop, paths);
  static StateRegistry state;
  state.manage(std::move(paths));
  auto opened = Dispatcher::open(app::build_command_table(), state, app,
                                 [](std::function<void()> fn) { Runtime::global().spawn("command", std::move(fn)); });
  if (!opened) fatal("building the application failed: " + opened.error().full());
  static std::unique_ptr<Dispatcher> dispatcher = std::move(opened).value();

  app.before_exit = [] { close_catalog(state); };
  menu::install_app_menu(app, state);
  app_setup(app, state);
  app.on_close_requested = [] {
    auto* busy = state.try_get<VorlinkActive>();
    if (busy && busy->value.load()) {
      app.emit(contract::events::kConfirmQuit, nullptr);
      return;
    }
    app.exit(0);
  };
  if (auto* watch = state.try_get<commands::DirWatchState>()) {
    watch->limit_to([](const std::string& real) { return app.bridge().serves_folder(real); });
  }
  take_paths_to_open(app, state, to_open);
  if (instance) {
    // A start from the launcher hands nothing over: it only raises the window.
    auto listening = instance->listen([](host::Handover handed) {
      take_paths_to_open(app, state, handed.paths);
      host::present_window(handed.activation);
    });
    if (!listening.ok()) logging::warn(kTarget, "a second start will not reach this one: {}", listening.error().full());
  }
  app.bridge().set_dispatcher(dispatcher.get());
  app.bridge().set_host_ops([](const std::string& op, const Json& args) { return app.host_op(op, args); });
  logging::info(kTarget, "serving the interface at {}", app.bridge().http_origin());
  int code = app.run();
  app.finish();
  run_process_end();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tvl
