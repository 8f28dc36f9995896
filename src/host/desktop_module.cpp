/*
 * Finds, checks and publishes the desktop module, and forwards desktop calls to the functions in
 * its table. init_desktop() loads the module if none is in use, starts it and only then stores the
 * table in g_entry, which the other calls read. Without a module the window call answers 1, a
 * dialog counts as cancelled, and the raise, error and progress calls do nothing.
 */
#include "host/desktop_module.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

#include "base/logging.h"

namespace tvl::host {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::host::desktop";

std::atomic<const DesktopEntry*> g_entry{nullptr};

using EntryFn = const DesktopEntry* (*)();

}  // namespace

// A module beside the program wins over the installed one; with neither present the first path
// stays, so the error names it. For a program in /usr/bin the installed folder normalises to
// /usr/lib/tarnsvale-veverur.
Result<const DesktopEntry*> load_desktop_module() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("the program's own path is unreadable: " + ec.message());
  auto file = exe.parent_path() / kDesktopModuleFile;
  // An installed program keeps its module in its private library folder.
  if (const auto installed = (exe.parent_path() / kInstalledLibDir / kDesktopModuleFile).lexically_normal();
      !std::filesystem::exists(file, ec) && std::filesystem::exists(installed, ec)) {
    file = installed;
  }
  // RTLD_NOW: a module that needs a function the program lacks fails here,
  // with its name, rather than in the middle of a click.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Error("the desktop module " + file.string() + " did not load: " + (why ? why : "unknown error"));
  }
  auto entry_fn = reinterpret_cast<EntryFn>(::dlsym(handle, kDesktopEntrySymbol));
  const DesktopEntry* entry = entry_fn ? entry_fn() : nullptr;
  // The number is read from a table that may be laid out differently, so abi has to stay the first
  // member of DesktopEntry.
  if (entry == nullptr || entry->abi != kDesktopModuleAbi) {
    ::dlclose(handle);
    return Error("the desktop module " + file.string() + " does not match this program; rebuild it with the program");
  }
  // The handle is left open: the table's functions are the module's code and are called for the
  // rest of the run.
  return entry;
}

// The pointer is kept, so the table must not be null and must outlive all use. The release store
// pairs with the acquire loads elsewhere: a thread that sees the pointer sees the filled table.
void use_desktop_entry(const DesktopEntry* entry) {
  g_entry.store(entry, std::memory_order_release);
  platform::set_main_loop_driver(entry->loop);
  platform::set_system_clipboard_setter(entry->set_clipboard_text);
}

bool desktop_module_loaded() { return g_entry.load(std::memory_order_acquire) != nullptr; }

bool init_desktop(int* argc, char*** argv) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry == nullptr) {
    auto loaded = load_desktop_module();
    if (!loaded) {
      logging::warn(kTarget, "{}", loaded.error().full());
      return false;
    }
    entry = *loaded;
  }
  if (!entry->init(argc, argv)) return false;
  use_desktop_entry(entry);
  return true;
}

int run_desktop_window(const AppContext& ctx, const std::string& url, Host& host) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry == nullptr) {
    logging::error(kTarget, "no desktop module: the window cannot open");
    return 1;
  }
  return entry->run_window(ctx, url, host);
}

// This slot, like those for errors and progress, may be null; init, run_window and run_dialog are
// called unchecked and must be set.
void present_window(const std::string& activation) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry != nullptr && entry->present_window != nullptr) entry->present_window(activation.c_str());
}

void show_start_error(const std::string& title, const std::string& message) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry != nullptr && entry->show_error != nullptr) entry->show_error(title.c_str(), message.c_str());
}

void show_start_progress(const std::string& title, const std::string& text, double fraction) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry != nullptr && entry->show_progress != nullptr) entry->show_progress(title.c_str(), text.c_str(), fraction);
}

std::optional<std::vector<std::string>> run_dialog(const DialogRequest& req) {
  const DesktopEntry* entry = g_entry.load(std::memory_order_acquire);
  if (entry == nullptr) return std::nullopt;
  return entry->run_dialog(req);
}

}  // namespace tvl::host
