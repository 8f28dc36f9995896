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
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/guarded.h"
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

  // What the two threads and the callers share.
  struct Watches {
    std::unordered_map<int, std::vector<fs::path>> names_by_wd;
    std::map<fs::path, int> wd_by_name;
    std::unordered_map<int, Pending> pending;
    std::vector<std::string> errors;
    std::uint64_t seq = 0;
    std::uint64_t changes = 0;  // counts every note and error, so a waiter sees news
    bool os_loop_alive = true;
    bool stopping = false;

    void note_change(int wd, fs::path path, Clock::time_point now) {
      auto [it, fresh] = pending.try_emplace(wd);
      if (fresh) it->second.first_seq = seq++;
      it->second.last = now;
      ++changes;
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
  };

  // Closed after the threads below have joined (members go in reverse order).
  UniqueFd inotify_fd;
  UniqueFd wake_fd;
  std::chrono::milliseconds debounce{0};
  Handler handler;

  Guarded<Watches> watches;
  std::condition_variable cv;

  std::jthread os_thread;
  std::jthread debounce_thread;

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
      watches.with_locked([&](Watches& w) {
        for (char* p = buf; p < buf + n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(p);
          w.handle_event(*ev, now);
          p += sizeof(inotify_event) + ev->len;
        }
      });
      cv.notify_all();
    }
  }

  void fail(std::string text) {
    watches.with_locked([&](Watches& w) {
      w.os_loop_alive = false;
      w.errors.push_back(std::move(text));
      ++w.changes;
    });
    cv.notify_all();
  }

  // A throwing handler loses its batch, never the thread.
  void deliver(Result<std::vector<fs::path>> batch) {
    try {
      handler(std::move(batch));
    } catch (...) {
    }
  }

  // One step of the debounce loop, taken under the lock: stop, errors or a
  // batch to deliver, or the moment to look again (none: at the next change).
  struct Step {
    bool stop = false;
    std::vector<std::string> errors;
    std::vector<fs::path> batch;
    std::optional<Clock::time_point> next_due;
    std::uint64_t changes = 0;
  };

  Step next_step(Watches& w) const {
    Step step;
    step.changes = w.changes;
    if (w.stopping) {
      step.stop = true;
      return step;
    }
    if (!w.errors.empty()) {
      step.errors = std::exchange(w.errors, {});
      return step;
    }
    const auto now = Clock::now();
    std::vector<std::pair<std::uint64_t, std::vector<fs::path>>> due;
    for (auto it = w.pending.begin(); it != w.pending.end();) {
      auto deadline = it->second.last + debounce;
      if (deadline <= now) {
        due.emplace_back(it->second.first_seq, std::move(it->second.changed));
        it = w.pending.erase(it);
      } else {
        step.next_due = step.next_due ? std::min(*step.next_due, deadline) : deadline;
        ++it;
      }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq_no, paths] : due) {
      for (auto& p : paths) step.batch.push_back(std::move(p));
    }
    return step;
  }

  void debounce_loop() {
    for (;;) {
      Step step = watches.with_locked([&](Watches& w) { return next_step(w); });
      if (step.stop) return;
      if (!step.errors.empty()) {
        for (auto& e : step.errors) deliver(Error(std::move(e)));
        continue;
      }
      if (!step.batch.empty()) {
        deliver(std::move(step.batch));
        continue;
      }
      // Nothing due: wait for news (a change, an error, the stop) or for
      // the earliest pending folder to fall due.
      const auto news = [seen = step.changes](const Watches& w) { return w.stopping || w.changes != seen; };
      if (step.next_due) {
        watches.wait_for_then(cv, *step.next_due - Clock::now(), news, [](Watches&) {});
      } else {
        watches.wait_then(cv, news, [](Watches&) {});
      }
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
  impl_->watches.with_locked([](Impl::Watches& w) { w.stopping = true; });
  impl_->cv.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(impl_->wake_fd.get(), &one, sizeof one);
  if (impl_->os_thread.joinable()) impl_->os_thread.join();
  if (impl_->debounce_thread.joinable()) impl_->debounce_thread.join();
}

Status DirWatcher::watch(const fs::path& dir) {
  return impl_->watches.with_locked([&](Impl::Watches& w) -> Status {
    if (!w.os_loop_alive) return Error("the watcher's event thread has stopped");
    int wd = ::inotify_add_watch(impl_->inotify_fd.get(), dir.c_str(), kWatchMask);
    if (wd < 0) return Error(os_error_text(errno));
    auto& names = w.names_by_wd[wd];
    if (std::find(names.begin(), names.end(), dir) == names.end()) names.push_back(dir);
    w.wd_by_name[dir] = wd;
    return {};
  });
}

Status DirWatcher::unwatch(const fs::path& dir) {
  return impl_->watches.with_locked([&](Impl::Watches& w) -> Status {
    auto it = w.wd_by_name.find(dir);
    if (it == w.wd_by_name.end()) return Error("not watched: " + dir.string());
    const int wd = it->second;
    w.wd_by_name.erase(it);
    auto& names = w.names_by_wd[wd];
    std::erase(names, dir);
    if (!names.empty()) {
      // The folder stays watched under its other names; forget what was
      // noted under this one.
      if (auto p = w.pending.find(wd); p != w.pending.end()) {
        std::erase_if(p->second.changed, [&](const fs::path& c) { return c == dir || c.parent_path() == dir; });
      }
      return {};
    }
    w.names_by_wd.erase(wd);
    w.pending.erase(wd);
    if (::inotify_rm_watch(impl_->inotify_fd.get(), wd) != 0) return Error(os_error_text(errno));
    return {};
  });
}

}  // namespace tvl::platform
