/*
 * Hands small shell requests from the interface to shared state, the file manager or the
 * application object. The handlers keep nothing themselves: the flag and the list of waiting paths
 * come from the call's registered state, and a failed lookup ends the command with that error.
 */
#include "features/shell/shell.h"

#include "base/shared_flags.h"
#include "contract/features/shell/records.h"
#include "contract/features/shell/shell.commands.h"
#include "features/shell/file_manager.h"
#include "platform/checked_path.h"

namespace tvl::commands {
namespace {

Status set_vorlink_active(Call& call, const contract::shell::SetVorlinkActiveArgs& args) {
  auto* flag = TRY(call.state<VorlinkActive>("vorlink"));
  bool active = args.active;
  flag->value.exchange(active);
  return {};
}

Result<std::vector<commands::PendingOpenEntry>> get_pending_open(Call& call) {
  auto* pending = TRY(call.state<PendingOpen>("pending"));
  std::vector<std::filesystem::path> taken;
  // Swapping with an empty list hands out each waiting path once, and the folder checks below run
  // after the lock is released.
  pending->paths.with_locked([&](std::vector<std::filesystem::path>& waiting) { taken.swap(waiting); });
  std::vector<PendingOpenEntry> out;
  for (const auto& p : taken) {
    std::error_code ec;
    const bool is_dir = std::filesystem::is_directory(p, ec);
    // A path that cannot be examined, such as one deleted meanwhile, is still returned, with
    // is_dir false.
    out.push_back({.path = p.string(), .is_dir = !ec && is_dir});
  }
  return out;
}

Status shell_reveal_in_finder(Call& call, const contract::shell::ShellRevealInFinderArgs& args) {
  const auto raw = args.path;
  // A relative path keeps the reveal's own refusal text.
  const bool absolute = !raw.empty() && raw.front() == '/';
  const std::string path = absolute ? TRY(platform::check_path(call, "path", raw, platform::PathUse::Item)).str() : raw;
  TRY(reveal_in_file_manager(path));
  return {};
}

Status app_restart(Call& call) { call.app().restart(); }

// force_quit never reaches a handler: the dispatcher ends the process itself.
Status force_quit(Call& call) { call.app().exit(0); }

}  // namespace

void register_shell_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_SHELL); }

}  // namespace tvl::commands
