#include "features/shell/file_manager.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/logging.h"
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

// xdg-open from an absolute folder of PATH; never from the current folder.
Result<std::string> find_xdg_open() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return Error("xdg-open is not on PATH");
}

// Started and left to run: GLib reaps it through an intermediate child.
Status open_folder(const std::string& folder) {
  auto program = find_xdg_open();
  if (!program) return Error(fmt::format("cannot start xdg-open: {}", program.error().message()));
  gchar* argv[] = {program->data(), const_cast<gchar*>(folder.c_str()), nullptr};
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GError* raw = nullptr;
  bool started = g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &raw);
  GErrorPtr err(raw);
  if (!started) return Error(fmt::format("cannot start xdg-open: {}", error_text(err.get())));
  return {};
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
