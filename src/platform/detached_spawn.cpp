/*
 * Starts a program through GLib without waiting for it or returning its pid, and finds an
 * executable by name in the directories of PATH.
 */
#include "platform/detached_spawn.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace tvl::platform {

// Only the program, arguments and working directory of `child` are used; its descriptors, limits
// and process group have no effect here.
Status spawn_detached(const ChildCommand& child) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(child.program.c_str()));
  for (const auto& a : child.args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = child.working_dir.string();
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the child itself, so no caller has to wait for
  // it.
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GError* err = nullptr;
  const bool started =
      g_spawn_async(dir.empty() ? nullptr : dir.c_str(), argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &err);
  if (!started) {
    std::string text = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return Error(std::move(text));
  }
  return {};
}

Result<std::string> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // Empty and relative entries are skipped, so a result is always an absolute path.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return Error(std::string(name) + " is not on PATH");
}

}  // namespace tvl::platform
