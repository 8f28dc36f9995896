#include "platform/dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/runtime.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Entries directly inside the folder; the folder's own removal or move; no
// events for files that were already unlinked.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

struct DirWatcher::Impl {
  struct Pending {
    std::uint64_t first_seq = 0;  // orders folders in a batch by their first change
    Clock::time_point last;
    std::vector<fs::path> changed;
  };

  // Closed after the threads below have joined (members go in reverse order).
  UniqueFd inotify_fd;
  UniqueFd wake_fd;
  std::chrono::milliseconds debounce{0};
  Handler handler;

  std::mutex mutex;
  std::condition_variable cv;
  std::unordered_map<int, std::vector<fs::path>> names_by_wd;  // guarded by mutex
  std::map<fs::path, int> wd_by_name;                          // guarded by mutex
  std::unordered_map<int, Pending> pending;                    // guarded by mutex
  std::vector<std::string> errors;                             // guarded by mutex
  std::uint64_t seq = 0;                                       // guarded by mutex
  bool os_loop_alive = true;                                   // guarded by mutex
  bool stopping = false;                                       // guarded by mutex

  std::jthread os_thread;
  std::jthread debounce_thread;

  // Called with the lock held.
  void note_change(int wd, fs::path path, Clock::time_point now) {
    auto [it, fresh] = pending.try_emplace(wd);
    if (fresh) it->second.first_seq = seq++;
    it->second.last = now;
    auto& list = it->second.changed;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
  }

  void handle_event(const inotify_event& ev, Clock::time_point now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: every watched folder may have changed. "dir/."
      // names the folder as an entry of itself.
      for (const auto& [wd, names] : names_by_wd) {
        for (const auto& name : names) note_change(wd, name / ".", now);
      }
      return;
    }
    auto it = names_by_wd.find(ev.wd);
    if (it == names_by_wd.end()) return;
    if (ev.mask & IN_IGNORED) {
      // The kernel dropped the watch (folder deleted or unmounted).
      for (const auto& name : it->second) wd_by_name.erase(name);
      names_by_wd.erase(it);
      return;
    }
    for (const auto& name : it->second) {
      if (ev.len > 0 && ev.name[0] != '\0') {
        note_change(ev.wd, name / ev.name, now);
      } else {
        note_change(ev.wd, name, now);  // the folder itself went away or moved
      }
    }
  }

  void os_loop() {
    alignas(inotify_event) char buf[16 * 1024];
    pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(os_error_text(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(inotify_fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail(os_error_text(errno));
        return;
      }
      const auto now = Clock::now();
      std::lock_guard lock(mutex);
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        handle_event(*ev, now);
        p += sizeof(inotify_event) + ev->len;
      }
      cv.notify_all();
    }
  }

  void fail(std::string text) {
    std::lock_guard lock(mutex);
    os_loop_alive = false;
    errors.push_back(std::move(text));
    cv.notify_all();
  }

  // A throwing handler loses its batch, never the thread.
  void deliver(Result<std::vector<fs::path>> batch) {
    try {
      handler(std::move(batch));
    } catch (...) {
    }
  }

  void debounce_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return;
      if (!errors.empty()) {
        auto taken = std::move(errors);
        errors.clear();
        lock.unlock();
        for (auto& e : taken) deliver(Error(std::move(e)));
        lock.lock();
        continue;
      }
      if (pending.empty()) {
        cv.wait(lock);
        continue;
      }
      const auto now = Clock::now();
      auto next_due = Clock::time_point::max();
      std::vector<std::pair<std::uint64_t, std::vector<fs::path>>> due;
      for (auto it = pending.begin(); it != pending.end();) {
        auto deadline = it->second.last + debounce;
        if (deadline <= now) {
          due.emplace_back(it->second.first_seq, std::move(it->second.changed));
          it = pending.erase(it);
        } else {
          next_due = std::min(next_due, deadline);
          ++it;
        }
      }
      if (due.empty()) {
        cv.wait_until(lock, next_due);
        continue;
      }
      std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<fs::path> batch;
      for (auto& [seq_no, paths] : due) {
        for (auto& p : paths) batch.push_back(std::move(p));
      }
      lock.unlock();
      deliver(std::move(batch));
      lock.lock();
    }
  }
};

DirWatcher::DirWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DirWatcher>> DirWatcher::create(std::chrono::milliseconds debounce, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->debounce = debounce;
  impl->handler = std::move(handler);
  impl->inotify_fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify_fd.valid()) return Error(os_error_text(errno));
  impl->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake_fd.valid()) return Error(os_error_text(errno));
  Impl* raw = impl.get();
  // The watcher owns the threads from the first one on, so a second thread
  // that cannot start still finds the first one stopped and joined.
  std::unique_ptr<DirWatcher> watcher(new DirWatcher(std::move(impl)));
  try {
    raw->os_thread = spawn_named_thread("dir-watch-os-loop", [raw](std::stop_token) { raw->os_loop(); });
    raw->debounce_thread = spawn_named_thread("dir-watch-debouncer", [raw](std::stop_token) { raw->debounce_loop(); });
  } catch (const std::system_error& e) {
    return Error(std::string("starting the folder watcher: ") + e.what());
  }
  return watcher;
}

DirWatcher::~DirWatcher() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(impl_->wake_fd.get(), &one, sizeof one);
  if (impl_->os_thread.joinable()) impl_->os_thread.join();
  if (impl_->debounce_thread.joinable()) impl_->debounce_thread.join();
}

Status DirWatcher::watch(const fs::path& dir) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->os_loop_alive) return Error("the watcher's event thread has stopped");
  int wd = ::inotify_add_watch(impl_->inotify_fd.get(), dir.c_str(), kWatchMask);
  if (wd < 0) return Error(os_error_text(errno));
  auto& names = impl_->names_by_wd[wd];
  if (std::find(names.begin(), names.end(), dir) == names.end()) names.push_back(dir);
  impl_->wd_by_name[dir] = wd;
  return {};
}

Status DirWatcher::unwatch(const fs::path& dir) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->wd_by_name.find(dir);
  if (it == impl_->wd_by_name.end()) return Error("not watched: " + dir.string());
  const int wd = it->second;
  impl_->wd_by_name.erase(it);
  auto& names = impl_->names_by_wd[wd];
  std::erase(names, dir);
  if (!names.empty()) {
    // The folder stays watched under its other names; forget what was noted
    // under this one.
    if (auto p = impl_->pending.find(wd); p != impl_->pending.end()) {
      std::erase_if(p->second.changed, [&](const fs::path& c) { return c == dir || c.parent_path() == dir; });
    }
    return {};
  }
  impl_->names_by_wd.erase(wd);
  impl_->pending.erase(wd);
  if (::inotify_rm_watch(impl_->inotify_fd.get(), wd) != 0) return Error(os_error_text(errno));
  return {};
}

}  // namespace tvl::platform
