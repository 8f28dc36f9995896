/*
 * Checks the selection and the stored editor path in turn, each failed check returning its own
 * message, and starts the program detached only after all have passed.
 */
#include "features/fileops/open_in_app.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/detached_spawn.h"

namespace tvl::features::fileops {

Status open_in_app(const std::optional<std::string>& editor, const std::vector<std::string>& paths) {
  // Nothing selected counts as success, even with no editor set, because this test comes first.
  if (paths.empty()) return {};
  if (paths.size() > kMaxOpenInApp) {
    return Error(fmt::format("That's {} photos — narrow the selection to {} or fewer to open them in another app",
                             paths.size(), kMaxOpenInApp));
  }
  const std::string program = editor ? unicode::trim_white_space(*editor) : std::string();
  if (program.empty()) {
    return Error("No editing app set — choose one in Settings ▸ General ▸ Browse (Edit in another app)");
  }
  auto refuse = [&](const std::string& why) { return Error(fmt::format("Couldn't launch {}: {}", program, why)); };
  // A bare program name is refused here, since stat below would look it up in the working
  // directory.
  if (program.front() != '/') return refuse("the editing app must be given by its full path");
  struct stat st {};
  // stat follows links, so a link to an executable regular file passes and a dangling one is
  // refused here.
  if (::stat(program.c_str(), &st) != 0) return refuse(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a program file");
  if (::access(program.c_str(), X_OK) != 0) return refuse("not an executable program (" + os_error_text(errno) + ")");
  platform::ChildCommand child;
  child.program = program;
  child.args = paths;
  if (auto started = platform::spawn_detached(child); !started) return refuse(started.error().message());
  return {};
}

}  // namespace tvl::features::fileops
