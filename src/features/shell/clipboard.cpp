#include "features/shell/clipboard.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "contract/features/shell/clipboard.commands.h"
#include "platform/main_loop.h"
#include "platform/system_clipboard.h"

namespace tvl::commands {
namespace {

// A main loop busy for longer than this answers as if there were none.
constexpr std::chrono::seconds kMainThreadWait{5};

Status clipboard_write_text(Call&, const contract::shell_clipboard::ClipboardWriteTextArgs& args) {
  auto text = args.text;
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  const auto caller = std::this_thread::get_id();
  platform::post_to_main([done, caller, text = std::move(text)] {
    // Run on the caller's own thread means there is no desktop loop.
    done->set_value(std::this_thread::get_id() != caller && platform::set_system_clipboard_text(text).ok());
  });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready || !answer.get()) {
    return Error(std::string(kWebviewOnlyText));
  }
  return {};
}

}  // namespace

void register_clipboard_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_SHELL_CLIPBOARD); }

}  // namespace tvl::commands
