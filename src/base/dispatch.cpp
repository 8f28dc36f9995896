#include "base/dispatch.h"

#include <cassert>
#include <cctype>
#include <exception>

#include "base/logging.h"

namespace tvl {
namespace {
constexpr std::string_view kTarget = "tarnsvale_local_lib::dispatch";
constexpr std::size_t kMinNameLength = 8;
constexpr std::size_t kMaxNameLength = 46;
}  // namespace

std::string Call::camel_key(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      upper_next = !out.empty();
      continue;
    }
    out += upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper_next = false;
  }
  return out;
}

const Json* Call::find(const std::string& key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Call::arg_error(const std::string& key, const std::string& inner) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, inner));
}

Error Call::state_missing(std::string_view field) const {
  return Error(fmt::format(
      "state not managed for field `{}` on command `{}`. Register the state at start-up before calling this command.",
      field, cmd_));
}

void CommandTable::add(CommandSpec desc) {
  assert(desc.name.size() >= kMinNameLength && desc.name.size() <= kMaxNameLength);
  [[maybe_unused]] bool inserted = by_name_.emplace(std::string(desc.name), desc).second;
  assert(inserted && "command names are unique");
}

void CommandTable::add_all(std::vector<CommandSpec> specs) {
  for (auto& s : specs) add(std::move(s));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : by_name_) out.push_back(k);
  return out;
}

Dispatcher::Dispatcher(CommandTable table, StateRegistry& state, AppHandle& app, TaskSpawner spawn)
    : table_(std::move(table)), state_(state), app_(app), spawn_(std::move(spawn)) {}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void Dispatcher::run(const CommandSpec& desc, Invocation& inv) {
  Call call(std::move(inv.cmd), std::move(inv.args), state_, app_);
  try {
    auto result = desc.handler(call);
    if (result.ok()) {
      inv.responder.resolve(std::move(result).value());
    } else {
      inv.responder.reject(result.error().message());
    }
  } catch (const std::exception& e) {
    logging::error(kTarget, "command {} failed: {}", call.command(), e.what());
    inv.responder.reject(fmt::format("{} failed: {}", call.command(), e.what()));
  } catch (...) {
    logging::error(kTarget, "command {} failed with an unknown exception", call.command());
    inv.responder.reject(fmt::format("{} failed", call.command()));
  }
}

bool Dispatcher::dispatch_command(Invocation inv) {
  const CommandSpec* desc = table_.find(inv.cmd);
  logging::trace(kTarget, "dispatch {}{}", inv.cmd, desc == nullptr ? " (not found)" : "");
  if (desc == nullptr) return false;
  switch (desc->kind) {
    case CommandKind::ForceQuit:
      app_.exit(0);
    case CommandKind::Sync:
      run(*desc, inv);
      return true;
    case CommandKind::Async:
      spawn_([this, desc, inv = std::move(inv)]() mutable { run(*desc, inv); });
      return true;
  }
  return true;
}

}  // namespace tvl
