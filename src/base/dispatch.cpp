/*
 * Looks commands up by name in a table that rejects bad entries at registration, checks the sent
 * argument keys, runs the handler and turns its outcome into an answer. Control enters at
 * dispatch_command(), which finds the entry and calls run() either in place or inside a spawned
 * task. run() checks keys first, then moves the command and arguments into a Call, from which the
 * handler reads typed values. Registration must be complete before open(), which refuses a table
 * with any recorded fault and then owns it. Spawned tasks hold pointers to the dispatcher and its
 * table entry, so both must outlive them.
 */
#include "base/dispatch.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "base/logging.h"
#include "base/text.h"

namespace tvl {
namespace {
constexpr std::string_view kDispatchTarget = "tarnsvale_local_lib::dispatch";

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
}  // namespace

std::string Call::camel_key(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      // An underscore raises the next letter only once something has been written: color_label
      // becomes colorLabel, while _label becomes label. Doubled and trailing underscores simply
      // vanish.
      upper_next = !out.empty();
      continue;
    }
    // toupper() is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    out += upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper_next = false;
  }
  return out;
}

const Json* Call::find(const std::string& key) const {
  // Arguments that are not an object hold no keys, so req() reports the key as missing and opt()
  // reads it as absent.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

const Json* Call::find_either(std::string& key, std::string_view alias) const {
  const Json* v = find(key);
  // A null under the main key gives way to the alias. If the alias is not there either, that null
  // is still returned, so req() passes it to the JSON reader instead of reporting a missing key.
  if ((v != nullptr && !v->is_null()) || alias.empty()) return v;
  std::string other(alias);
  const Json* w = find(other);
  if (w == nullptr) return v;
  // The caller's key changes to the spelling actually found, so a later read error names what the
  // sender wrote.
  key = std::move(other);
  return w;
}

Result<std::string> Call::req_one_of(std::string_view name, std::span<const std::string_view> allowed,
                                     std::string_view refusal) const {
  std::string value = TRY(req<std::string>(name));
  return checked_variant(name, std::move(value), allowed, refusal);
}

Result<std::optional<std::string>> Call::opt_one_of(std::string_view name, std::span<const std::string_view> allowed,
                                                    std::string_view refusal) const {
  auto value = TRY(opt<std::string>(name));
  // An absent argument leaves before the set check and is never refused as an unknown text.
  if (!value) return value;
  return std::optional<std::string>(TRY(checked_variant(name, std::move(*value), allowed, refusal)));
}

Result<std::vector<std::string>> Call::req_each_one_of(std::string_view name,
                                                       std::span<const std::string_view> allowed) const {
  return checked_variants(name, TRY(req<std::vector<std::string>>(name)), allowed);
}

Result<std::optional<std::vector<std::string>>> Call::opt_each_one_of(std::string_view name,
                                                                      std::span<const std::string_view> allowed) const {
  auto values = TRY(opt<std::vector<std::string>>(name));
  if (!values) return values;
  return std::optional<std::vector<std::string>>(TRY(checked_variants(name, std::move(*values), allowed)));
}

Result<std::vector<std::string>> Call::checked_variants(std::string_view name, std::vector<std::string> values,
                                                        std::span<const std::string_view> allowed) const {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::find(allowed.begin(), allowed.end(), values[i]) != allowed.end()) continue;
    // The first bad item ends the check, so moving it out of the list loses nothing. Indexes count
    // from 0: a bad second item is reported as "[1]: ...".
    return arg_error(camel_key(name),
                     fmt::format("[{}]: {}", i, one_of(std::move(values[i]), allowed).error().message()));
  }
  return values;
}

Result<std::string> Call::checked_variant(std::string_view name, std::string value,
                                          std::span<const std::string_view> allowed, std::string_view refusal) const {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return value;
  // A given refusal is the whole message, without the "invalid args" prefix. Its format is only
  // checked at run time, so a malformed placeholder throws here, and only when a text is refused.
  if (!refusal.empty()) return Error(fmt::format(fmt::runtime(refusal), value));
  return arg_error(camel_key(name), one_of(std::move(value), allowed).error().message());
}

Error Call::missing(std::string_view name) const {
  const std::string key = camel_key(name);
  // argument_key_fault() builds this same sentence itself, as it runs before a Call exists; a
  // change of wording belongs in both.
  return arg_error(key, fmt::format("command {} missing required key {}", cmd_, key));
}

Error Call::missing_when(std::string_view name, std::string_view other, std::string_view text) const {
  const std::string key = camel_key(name);
  return arg_error(key, fmt::format("command {} missing required key {} (required when `{}` is \"{}\")", cmd_, key,
                                    camel_key(other), text));
}

Error Call::arg_error(const std::string& key, const std::string& inner) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, inner));
}

Error Call::state_missing(std::string_view field) const {
  return Error(fmt::format(
      "state not managed for field `{}` on command `{}`. Register the state at start-up before calling this command.",
      field, cmd_));
}

bool CommandTable::well_formed(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
  if (name.front() < 'a' || name.front() > 'z' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_') {
      // Looking one back is in bounds, because the first character was already found to be a
      // letter.
      if (name[i - 1] == '_') return false;
    } else if (!lower_or_digit(name[i])) {
      return false;
    }
  }
  return true;
}

void CommandTable::add(CommandEntry desc) {
  if (!well_formed(desc.name)) {
    refused_.push_back(fmt::format("command name `{}` is not snake_case ASCII of {} to {} characters", desc.name,
                                   kMinNameLength, kMaxNameLength));
    return;
  }
  if (!desc.handler) {
    refused_.push_back(fmt::format("command `{}` has no handler", desc.name));
    return;
  }
  // The entry is copied, not moved, since its name is still needed for the message below. On a
  // duplicate the first registration stays in the table. The map key owns its text, but the name
  // and keys inside the entry are views whose storage must outlive the table.
  if (!by_name_.emplace(std::string(desc.name), desc).second) {
    refused_.push_back(fmt::format("command name `{}` is registered twice", desc.name));
  }
}

Status CommandTable::check() const {
  if (refused_.empty()) return {};
  std::string all;
  for (const auto& r : refused_) all += (all.empty() ? "" : "; ") + r;
  return Error(fmt::format("the command table is unsound: {}", all));
}

void CommandTable::add_all(std::vector<CommandEntry> specs) {
  for (auto& s : specs) add(std::move(s));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // No registered name falls outside these bounds, so an overlong name is turned away before a
  // string is built from it.
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : by_name_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::unique_ptr<Dispatcher>> Dispatcher::open(CommandTable table, StateRegistry& state, AppHandle& app,
                                                     TaskSpawner spawn) {
  // This must come before the table is moved into the dispatcher; any recorded refusal stops
  // construction.
  TRY(table.check());
  return std::make_unique<Dispatcher>(Key(), std::move(table), state, app, std::move(spawn));
}

// The constructor is public so that make_unique can reach it, but Key is private, which keeps
// outside code from naming the argument it needs.
Dispatcher::Dispatcher(Key, CommandTable table, StateRegistry& state, AppHandle& app, TaskSpawner spawn)
    : table_(std::move(table)), state_(state), app_(app), spawn_(std::move(spawn)) {}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// Keys that differ only in case and underscores, as color_label and colorLabel.
std::string loose_key(std::string_view key) {
  std::string out;
  for (char ch : key) {
    // Hyphens go too, so color-label, color_label and colorLabel all reduce to colorlabel.
    if (ch == '_' || ch == '-') continue;
    out.push_back(text::ascii_lower(ch));
  }
  return out;
}

}  // namespace

std::optional<std::string> argument_key_fault(const CommandEntry& command, const Json& args) {
  if (!command.checked) return std::nullopt;
  if (!args.is_object()) return fmt::format("command {} takes an object of arguments", command.name);
  // Unknown keys are looked for before missing ones, so a misspelt required key is reported under
  // the spelling sent, with a hint, and not as missing.
  for (const auto& [key, value] : args.items()) {
    const bool known = std::any_of(command.keys.begin(), command.keys.end(), [&](const ArgKey& k) {
      return k.key == key || (!k.alias.empty() && k.alias == key);
    });
    if (known) continue;
    std::string hint;
    for (const ArgKey& k : command.keys) {
      if (loose_key(k.key) == loose_key(key)) hint = fmt::format(" (did you mean {}?)", k.key);
    }
    // Without a near match the hint lists the main spelling of every key taken. A command that
    // takes none gets no hint.
    if (hint.empty() && !command.keys.empty()) {
      std::string list;
      for (const ArgKey& k : command.keys) list += (list.empty() ? "" : ", ") + std::string(k.key);
      hint = fmt::format(" (it takes {})", list);
    }
    return fmt::format("invalid args `{}` for command `{}`: command {} does not take the key {}{}", key, command.name,
                       command.name, key, hint);
  }
  for (const ArgKey& k : command.keys) {
    // Only presence counts here: a key holding null satisfies a required argument, and judging the
    // value is left to the handler's read.
    const bool has_key = args.find(std::string(k.key)) != args.end();
    const bool has_alias = !k.alias.empty() && args.find(std::string(k.alias)) != args.end();
    if (has_key && has_alias) {
      return fmt::format("invalid args `{}` for command `{}`: command {} takes {} or {}, not both", k.key, command.name,
                         command.name, k.key, k.alias);
    }
    // The test for both spellings stands above this line so that it covers optional keys too. An
    // alias alone satisfies a required key.
    if (!k.required || has_alias) continue;
    if (!has_key) {
      return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", k.key, command.name,
                         command.name, k.key);
    }
  }
  return std::nullopt;
}

void Dispatcher::run(const CommandEntry& desc, Invocation& inv) {
  // The check needs the arguments in place, so it precedes the move into the Call.
  if (auto fault = argument_key_fault(desc, inv.args)) {
    logging::warn(kDispatchTarget, "{}", *fault);
    inv.responder.reject(*fault);
    return;
  }
  // From here inv.cmd and inv.args are moved from; messages below take the name from the Call, and
  // only the responder of inv is still used.
  Call call(std::move(inv.cmd), std::move(inv.args), state_, app_);
  try {
    auto result = desc.handler(call);
    if (result.ok()) {
      inv.responder.resolve(std::move(result).value());
    } else {
      inv.responder.reject(result.error().message());
    }
  } catch (const std::exception& e) {
    logging::error(kDispatchTarget, "command {} failed: {}", call.command(), e.what());
    inv.responder.reject(fmt::format("{} failed: {}", call.command(), e.what()));
  } catch (...) {
    logging::error(kDispatchTarget, "command {} failed with an unknown exception", call.command());
    inv.responder.reject(fmt::format("{} failed", call.command()));
  }
}

bool Dispatcher::dispatch_command(Invocation inv) {
  const CommandEntry* desc = table_.find(inv.cmd);
  logging::trace(kDispatchTarget, "dispatch {}{}", inv.cmd, desc == nullptr ? " (not found)" : "");
  // Nothing has been answered at this point. The invocation was taken by value, so the caller
  // needs its own copy of the responder to reject with; copies share the one-answer flag.
  if (desc == nullptr) return false;
  switch (desc->kind) {
    case CommandKind::ForceQuit:
      app_.exit(0);
    case CommandKind::Sync:
      run(*desc, inv);
      return true;
    case CommandKind::Async:
      // The task owns the invocation, as this call returns before the work need be done. It is
      // mutable because run() moves out of it.
      spawn_([this, desc, inv = std::move(inv)]() mutable { run(*desc, inv); });
      return true;
  }
  return true;
}

}  // namespace tvl
