// The command dispatcher: one fixed table of command names and handlers,
// filled by each family's register_<family>_commands(). dispatch_command()
// may be entered from any thread; asynchronous commands run on the runtime,
// synchronous ones inside the call. Every invocation is answered exactly once,
// except force_quit and app_restart, which end the process.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/state.h"

namespace tvl {

// Accepts exactly one answer; later answers are dropped.
class Responder {
 public:
  using Fn = std::function<void(bool ok, Json value)>;
  explicit Responder(Fn fn) : fn_(std::make_shared<Inner>(std::move(fn))) {}

  void resolve(Json value) const { answer(true, std::move(value)); }
  void reject(const std::string& message) const { answer(false, Json(message)); }

 private:
  struct Inner {
    explicit Inner(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, Json value) const {
    if (!fn_->answered.exchange(true)) fn_->fn(ok, std::move(value));
  }
  std::shared_ptr<Inner> fn_;  // shared by copies of one invocation's responder
};

struct Invocation {
  std::string cmd;
  Json args = Json::object();
  Responder responder;
};

// What a handler sees of its invocation: the arguments, the shared state and
// the application handle. Argument failures carry the dispatcher's texts.
class Call {
 public:
  Call(std::string cmd, Json args, StateRegistry& state, AppHandle& app)
      : cmd_(std::move(cmd)), args_(std::move(args)), state_(state), app_(app) {}

  const std::string& command() const { return cmd_; }
  const Json& payload() const { return args_; }
  AppHandle& app() const { return app_; }
  // The whole registry, for work that looks state up at the moment of use.
  StateRegistry& state_registry() const { return state_; }

  // Shared state of type T, declared under the parameter name `field`.
  template <typename T>
  Result<T*> state(std::string_view field) const {
    if (T* s = state_.try_get<T>()) return s;
    return state_missing(field);
  }

  // Shared state of type T that may be missing: null when not registered.
  template <typename T>
  T* try_state() const {
    return state_.try_get<T>();
  }

  // Required argument `name` (snake_case), read from its camelCase key, or
  // from `alias` when the command also takes that spelling (the dispatcher
  // refuses both at once).
  template <typename T>
  Result<T> req(std::string_view name, std::string_view alias = {}) const {
    std::string key = camel_key(name);
    const Json* v = find_either(key, alias);
    if (v == nullptr) return missing(name);
    auto r = FromJson<T>::read(*v);
    if (!r) return arg_error(key, r.error().message());
    return std::move(r).value();
  }

  // Optional argument: missing and null are both absent.
  template <typename T>
  Result<std::optional<T>> opt(std::string_view name, std::string_view alias = {}) const {
    std::string key = camel_key(name);
    const Json* v = find_either(key, alias);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = FromJson<T>::read(*v);
    if (!r) return arg_error(key, r.error().message());
    return std::optional<T>(std::move(r).value());
  }

  // A text argument that holds a JSON document of type T (kept as text):
  // refused, naming its key, when the text does not read as one.
  template <typename T>
  Result<std::string> req_json_text(std::string_view name) const {
    std::string text = TRY(req<std::string>(name));
    TRY(checked_json_text<T>(name, text));
    return text;
  }
  template <typename T>
  Result<std::optional<std::string>> opt_json_text(std::string_view name) const {
    auto text = TRY(opt<std::string>(name));
    if (text) TRY(checked_json_text<T>(name, *text));
    return text;
  }

  // A text argument that must be one of `allowed` (a described enum). Any
  // other is refused with `refusal` ("{}" standing for the text) when given,
  // else with the reader's "unknown variant" text.
  Result<std::string> req_one_of(std::string_view name, std::span<const std::string_view> allowed,
                                 std::string_view refusal = {}) const;
  Result<std::optional<std::string>> opt_one_of(std::string_view name, std::span<const std::string_view> allowed,
                                                std::string_view refusal = {}) const;
  // A list of texts, each one of `allowed`: the first other is refused
  // naming the argument, its index and the text.
  Result<std::vector<std::string>> req_each_one_of(std::string_view name,
                                                   std::span<const std::string_view> allowed) const;
  Result<std::optional<std::vector<std::string>>> opt_each_one_of(std::string_view name,
                                                                  std::span<const std::string_view> allowed) const;

  // The refusal of argument `name` when absent, for one that another
  // argument's value makes required.
  Error missing(std::string_view name) const;
  // The same, saying which text of which argument requires it.
  Error missing_when(std::string_view name, std::string_view other, std::string_view text) const;

  static std::string camel_key(std::string_view snake);

 private:
  const Json* find(const std::string& key) const;
  template <typename T>
  Status checked_json_text(std::string_view name, const std::string& text) const {
    const std::string key = camel_key(name);
    auto st = check_json_text<T>(key, text);
    if (!st) return arg_error(key, st.error().message());
    return {};
  }
  // The value under `key`, else under `alias`, which then names the key in
  // an error.
  const Json* find_either(std::string& key, std::string_view alias) const;
  Error arg_error(const std::string& key, const std::string& inner) const;
  Result<std::vector<std::string>> checked_variants(std::string_view name, std::vector<std::string> values,
                                                    std::span<const std::string_view> allowed) const;
  Result<std::string> checked_variant(std::string_view name, std::string value,
                                      std::span<const std::string_view> allowed, std::string_view refusal) const;
  Error state_missing(std::string_view field) const;

  std::string cmd_;
  Json args_;
  StateRegistry& state_;
  AppHandle& app_;
};

// The refusal of an answer of `command` that holds a described text outside
// its set: the handler's fault, named, never sent on.
inline Error answer_text_error(std::string_view command, const TextFault& fault) {
  std::string set;
  for (std::string_view a : fault.allowed) set += fmt::format("{}`{}`", set.empty() ? "" : ", ", a);
  return Error(fmt::format("{} answered `{}` in `{}`, which is not one of its described texts ({})", command,
                           fault.text, fault.where, set));
}

// The JSON of a handler's typed answer. The generated table names `T`, the
// type the command's description answers, so a handler that returns any other
// type (the JSON it built itself) does not compile. A record that holds a
// described text (at any depth) has it checked against its set first.
template <typename T, typename R>
Result<Json> answer_of(std::string_view command, R&& answer) {
  static_assert(std::is_same_v<std::remove_cvref_t<R>, Result<T>>,
                "the handler must return the Result of the type its description answers");
  if (!answer) return std::move(answer).error();
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    if constexpr (holds_described_texts<T>()) {
      if (auto fault = answer_text_fault(answer.value())) return answer_text_error(command, *fault);
    }
    // A record whose family writes its answer's text itself (found beside
    // the record): written from the record, never held as a tree.
    if constexpr (requires(T && v) { write_answer_json(std::move(v)); }) {
      return write_answer_json(std::move(answer).value());
    }
    return answer_json(std::move(answer).value());
  }
}

// The JSON of a text answer (or of a text or nothing) its description limits
// to `allowed`: the compiler holds the handler to a text, this to one of
// those; any other is a fault of the handler, answered as an error that
// names it, never sent on.
template <typename R>
Result<Json> answer_one_of(R&& answer, std::span<const std::string_view> allowed) {
  using Answer = std::remove_cvref_t<R>;
  static_assert(
      std::is_same_v<Answer, Result<std::string>> || std::is_same_v<Answer, Result<std::optional<std::string>>>,
      "the handler must return the Result of the type its description answers");
  if (!answer) return std::move(answer).error();
  if constexpr (std::is_same_v<Answer, Result<std::optional<std::string>>>) {
    // A set's text or nothing: nothing is answered as null.
    auto text = std::move(answer).value();
    if (!text) return Json(nullptr);
    return answer_one_of(Result<std::string>(std::move(*text)), allowed);
  } else {
    auto checked = one_of(std::move(answer).value(), allowed);
    if (!checked) return Error("the answer is not one of its described texts: " + checked.error().message());
    return Json(std::move(checked).value());
  }
}

enum class CommandKind { Async, Sync, ForceQuit };

using CommandFn = std::function<Result<Json>(Call&)>;

// One argument key a command takes, as the page sends it (camelCase), and
// the one other spelling it may come under instead (never both at once).
struct ArgKey {
  std::string_view key;
  bool required;
  std::string_view alias{};
};

// A command as its family's description declares it. When `checked`, the
// dispatcher refuses a key outside `keys` and a missing required one before
// the handler runs, so a misspelt key is never dropped without a word.
struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandFn handler;
  std::span<const ArgKey> keys{};
  bool checked = false;
};

// The refusal for arguments that break a command's declared keys, or
// nothing when they keep to them.
std::optional<std::string> argument_key_fault(const CommandEntry& command, const Json& args);

// Filled by the registration functions at start-up, then fixed and read
// concurrently without a lock. A name the lookup could never match (not
// snake_case ASCII of kMinNameLength to kMaxNameLength characters) or one
// already taken is not added but recorded; check() reports every such entry,
// and the dispatcher is never built from a table that fails it.
class CommandTable {
 public:
  static constexpr std::size_t kMinNameLength = 8;
  static constexpr std::size_t kMaxNameLength = 46;

  void add(CommandEntry desc);
  void add_all(std::vector<CommandEntry> specs);
  [[nodiscard]] Status check() const;
  const CommandEntry* find(std::string_view name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

  // snake_case ASCII: lower-case words of letters and digits joined by single
  // underscores, starting with a letter, within the length bounds.
  static bool well_formed(std::string_view name);

 private:
  std::unordered_map<std::string, CommandEntry> by_name_;
  std::vector<std::string> refused_;
};

// Runs asynchronous command bodies; the runtime by default.
using TaskSpawner = std::function<void(std::function<void()>)>;

class Dispatcher {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Fails, and start-up with it, when the table refused an entry.
  static Result<std::unique_ptr<Dispatcher>> open(CommandTable table, StateRegistry& state, AppHandle& app,
                                                  TaskSpawner spawn);
  // Reached through open() only.
  Dispatcher(Key, CommandTable table, StateRegistry& state, AppHandle& app, TaskSpawner spawn);

  // False when the name is not in the table; the caller then rejects the
  // invocation with not_found_text().
  bool dispatch_command(Invocation inv);
  static std::string not_found_text(std::string_view name);

  StateRegistry& state() { return state_; }
  const CommandTable& table() const { return table_; }

 private:
  void run(const CommandEntry& desc, Invocation& inv);

  CommandTable table_;
  StateRegistry& state_;
  AppHandle& app_;
  TaskSpawner spawn_;
};

}  // namespace tvl
