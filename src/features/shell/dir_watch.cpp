#include "features/shell/dir_watch.h"

#include <limits>
#include <set>

#include "base/logging.h"
#include "base/text.h"
#include "contract/features/shell/dir_watch.commands.h"
#include "contract/features/shell/records.h"
#include "platform/os_error.h"

namespace tvl::commands {
namespace fs = std::filesystem;

namespace {

// Absolute form of `path` with "." parts, repeated and trailing separators
// removed; ".." is kept, as the kernel resolves it through links.
fs::path absolute_for_watch(const std::string& path) {
  fs::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  return fs::path(DirWatchState::path_key(p.string()));
}

}  // namespace

std::string DirWatchState::path_key(std::string_view path) {
  std::string out;
  const bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() || absolute) out += '/';
      out += part;
    }
    i = j + 1;
  }
  if (out.empty()) return absolute ? "/" : (path.empty() ? "" : ".");
  return out;
}

Result<std::shared_ptr<DirWatchState>> DirWatchState::create(EmitChanged emit, std::chrono::milliseconds debounce) {
  auto handler = [emit = std::move(emit)](Result<std::vector<fs::path>> batch) {
    if (!batch) {
      logging::warn(kDirWatchTarget, "dir watcher error: {}", batch.error().full());
      return;
    }
    for (const auto& payload : dir_changed_payloads(*batch)) {
      try {
        emit(payload);
      } catch (...) {
        // A failed emit is dropped; later batches still go out.
      }
    }
  };
  auto watcher = platform::DirWatcher::create(debounce, std::move(handler));
  if (!watcher) return Error("dir watcher init failed: " + watcher.error().full());
  std::shared_ptr<DirWatchState> state(new DirWatchState());
  state->watched_.with_locked([&](Watched& w) { w.watcher = std::move(watcher).value(); });
  return state;
}

void DirWatchState::limit_to(std::function<bool(const std::string& real)> allowed) {
  watched_.with_locked([&](Watched& w) { w.allowed = std::move(allowed); });
}

Status DirWatchState::subscribe(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(path), ec) || ec) return {};
  fs::path real = fs::canonical(fs::path(path), ec);
  if (ec) return {};
  return watched_.with_locked([&](Watched& w) -> Status {
    // A watch reports changes among the folder's entries, so a folder whose
    // entries are in scope is watched: the home folder itself, whose
    // pattern covers only what lies below it, too.
    if (w.allowed && !w.allowed(real.string()) && !w.allowed((real / "entry").string())) {
      logging::warn(kDirWatchTarget, "refused to watch {}, a folder outside the asset scope", real.string());
      return Error("watch subscribe failed: folder outside the asset scope");
    }
    const std::string key = path_key(path);
    if (auto it = w.subscriptions.find(key); it != w.subscriptions.end()) {
      if (it->second < std::numeric_limits<std::uint64_t>::max()) ++it->second;
      return {};
    }
    if (auto st = w.watcher->watch(absolute_for_watch(path)); !st) {
      return Error("watch subscribe failed: " + st.error().full());
    }
    w.subscriptions.emplace(key, 1);
    return {};
  });
}

void DirWatchState::unsubscribe(const std::string& path) {
  watched_.with_locked([&](Watched& w) {
    auto it = w.subscriptions.find(path_key(path));
    if (it == w.subscriptions.end()) return;
    if (it->second > 1) {
      --it->second;
      return;
    }
    w.subscriptions.erase(it);
    // The folder may be gone already, which dropped its watch.
    [[maybe_unused]] auto ignored = w.watcher->unwatch(absolute_for_watch(path));
  });
}

std::uint64_t DirWatchState::count(const std::string& path) {
  return watched_.with_locked([&](const Watched& w) -> std::uint64_t {
    auto it = w.subscriptions.find(path_key(path));
    return it == w.subscriptions.end() ? 0 : it->second;
  });
}

std::vector<Json> dir_changed_payloads(const std::vector<fs::path>& batch) {
  std::vector<Json> out;
  std::set<fs::path> seen;
  for (const auto& changed : batch) {
    fs::path folder = changed.has_relative_path() ? changed.parent_path() : changed;
    if (folder.empty()) folder = changed;
    if (!seen.insert(folder).second) continue;
    std::string text = folder.string();
    if (!text::is_valid_utf8(text)) continue;
    out.push_back(to_json(DirChangedEvent{.path = std::move(text)}));
  }
  return out;
}

void dir_probe(fs::path path, std::promise<bool> reply) {
  std::error_code ec;
  const bool is_dir = fs::is_directory(path, ec) && !ec;
  // A caller that stopped waiting dropped its future; the value then goes
  // nowhere and this thread ends all the same.
  reply.set_value(is_dir);
}

namespace {

Status dir_watch_subscribe(Call& call, const contract::shell_dir_watch::DirWatchSubscribeArgs& args) {
  // A watch reads nothing but change notices, and what is not a folder is
  // accepted and ignored, so the name is taken as given.
  const std::string path = args.path;
  auto* state = TRY(call.state<DirWatchState>("state"));
  TRY(state->subscribe(path));
  return {};
}

Status dir_watch_unsubscribe(Call& call, const contract::shell_dir_watch::DirWatchUnsubscribeArgs& args) {
  auto path = args.path;
  auto* state = TRY(call.state<DirWatchState>("state"));
  state->unsubscribe(path);
  return {};
}

}  // namespace

void register_dir_watch_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_SHELL_DIR_WATCH); }

}  // namespace tvl::commands
