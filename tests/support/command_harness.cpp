// The command harness runs the program's whole command table, so it lives
// apart from the basic helpers: only tests that drive commands link it.
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/command_table.h"
#include "base/context.h"
#include "base/runtime.h"
#include "platform/checked_path.h"
#include "support/harness.h"

namespace tvl::test {

CommandHarness::CommandHarness(Grants grants) {
  auto opened = Dispatcher::open(app::build_command_table(), state_, app_, [](std::function<void()> fn) {
    Runtime::global().spawn("test-command", std::move(fn));
  });
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().full().c_str());
    std::abort();
  }
  dispatcher_ = std::move(opened).value();
  state_.manage(std::make_shared<platform::PathPolicy>(default_asset_scope()));
  if (grants == Grants::Everything) grant_folder("/");
}

void CommandHarness::grant_folder(const std::filesystem::path& folder) {
  state_.try_get<platform::PathPolicy>()->grants().allow_tree(folder.string());
}

void CommandHarness::grant_file(const std::filesystem::path& file) {
  state_.try_get<platform::PathPolicy>()->grants().allow_file(file.string());
}

Answer CommandHarness::invoke(const std::string& cmd, Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Responder responder([promise](bool ok, Json v) {
    // An answer written as text in advance reads back as the page reads it.
    if (auto text = prewritten_text(v)) v = parse_json(*text).value();
    promise->set_value(Answer{ok, std::move(v)});
  });
  if (!dispatcher_->dispatch_command(Invocation{cmd, std::move(args), responder})) {
    responder.reject(Dispatcher::not_found_text(cmd));
  }
  return future.get();
}

Answer CommandHarness::invoke_text(const std::string& cmd, const std::string& args_json) {
  auto parsed = parse_json(args_json);
  if (!parsed) return Answer{false, Json(parsed.error().message())};
  return invoke(cmd, std::move(parsed).value());
}

}  // namespace tvl::test
