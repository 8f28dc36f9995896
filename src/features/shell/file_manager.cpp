#include "features/shell/file_manager.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "base/logging.h"
#include "platform/detached_spawn.h"
#include "platform/glib_ptr.h"
#include "platform/os_error.h"

namespace tvl::commands {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::shell";
// Long enough for a file manager that the bus starts on demand.
constexpr int kShowItemsTimeoutMs = 10'000;

using platform::GConnectionPtr;
using platform::GErrorPtr;
using platform::GTextPtr;
using platform::GVariantPtr;

std::string error_text(GError* e) { return platform::gerror_text(e); }

// A connection of our own to the session bus, closed after the one call, so
// a bus that comes and goes is found again on the next reveal.
Result<GConnectionPtr> session_bus() {
  GError* raw = nullptr;
  GTextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr err(raw);
  if (!address) return Error(fmt::format("no session bus: {}", error_text(err.get())));
  raw = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GConnectionPtr connection(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw));
  err.reset(raw);
  if (!connection) return Error(fmt::format("session bus: {}", error_text(err.get())));
  return connection;
}

Status show_items(const std::string& uri) {
  auto bus = TRY(session_bus());
  const gchar* uris[] = {uri.c_str(), nullptr};
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw));
  GErrorPtr err(raw);
  if (!reply) return Error(fmt::format("ShowItems: {}", error_text(err.get())));
  return {};
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SubprocessPtr = std::unique_ptr<GSubprocess, ObjectUnref>;

// xdg-open fails at once when no program opens folders; one that is still
// running by then has started a file manager in the foreground.
constexpr auto kOpenerVerdict = std::chrono::seconds(3);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

// GLib's worker thread reaps the child, also when it outlives the wait.
Status open_folder(const std::string& folder) {
  auto program = platform::program_on_path("xdg-open");
  if (!program) return Error(fmt::format("cannot start xdg-open: {}", program.error().message()));
  GError* raw = nullptr;
  SubprocessPtr child(g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &raw,
      program->c_str(), folder.c_str(), nullptr));
  GErrorPtr err(raw);
  if (!child) return Error(fmt::format("cannot start xdg-open: {}", error_text(err.get())));
  const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
  while (g_subprocess_get_identifier(child.get()) != nullptr) {
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(kOpenerPoll);
  }
  // It has ended: the wait returns at once and makes its status readable.
  (void)g_subprocess_wait(child.get(), nullptr, nullptr);
  if (g_subprocess_get_if_exited(child.get()) && g_subprocess_get_exit_status(child.get()) == 0) return {};
  return Error(fmt::format(
      "No file manager could show {}: none answers on the session bus, and xdg-open found no program that opens "
      "folders. Install a file manager, or open the folder yourself.",
      folder));
}

}  // namespace

Status reveal_in_file_manager(const std::string& path) {
  if (path.empty() || path.front() != '/') return Error(fmt::format("cannot reveal {}: not an absolute path", path));
  // The item itself must be there: "a.html/x" must not hand a.html to an opener.
  if (struct stat st{}; ::lstat(path.c_str(), &st) != 0) {
    return Error(fmt::format("cannot reveal {}: {}", path, os_error_text(errno)));
  }
  GError* raw = nullptr;
  GTextPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GErrorPtr err(raw);
  if (!uri) return Error(fmt::format("cannot reveal {}: {}", path, error_text(err.get())));
  auto shown = show_items(uri.get());
  if (shown.ok()) return {};
  logging::info(kTarget, "no file manager answered on the session bus ({}); opening the folder instead",
                shown.error().full());
  return open_folder(std::filesystem::path(path).parent_path().string());
}

}  // namespace tvl::commands
