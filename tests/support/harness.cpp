#include "support/harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "app/command_table.h"
#include "base/context.h"
#include "base/runtime.h"
#include "platform/checked_path.h"

namespace tvl::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvl-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome() {
  const std::map<std::string, std::string> vars = {{"HOME", ""},
                                                   {"XDG_DATA_HOME", ".local/share"},
                                                   {"XDG_STATE_HOME", ".local/state"},
                                                   {"XDG_CONFIG_HOME", ".config"},
                                                   {"XDG_CACHE_HOME", ".cache"}};
  for (const auto& [name, sub] : vars) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    auto value = sub.empty() ? dir_.path() : dir_.path() / sub;
    std::filesystem::create_directories(value);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedHome::~ScopedHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void RecordingApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
}

std::vector<std::pair<std::string, Json>> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

CommandHarness::CommandHarness() {
  auto opened = Dispatcher::open(app::build_command_table(), state_, app_, [](std::function<void()> fn) {
    Runtime::global().spawn("test-command", std::move(fn));
  });
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().full().c_str());
    std::abort();
  }
  dispatcher_ = std::move(opened).value();
  state_.manage(std::make_shared<platform::PathPolicy>(default_asset_scope()));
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
  Responder responder([promise](bool ok, Json v) { promise->set_value(Answer{ok, std::move(v)}); });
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
