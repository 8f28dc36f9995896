/*
 * Exercises the folder-watching commands on real temporary directories with real inotify watches.
 * A test that needs a watcher builds a Fixture, which hands a DirWatchState to a CommandHarness
 * and has its callback push payloads into a shared Events object that the test thread waits on.
 * The usual path is subscribe, change the folder, wait, compare the paths, and clear Events before
 * the next change so that old arrivals are not counted. Silence is shown by sleeping for kSettle
 * and finding the list empty. The rules for path keys, payload batches and folder probes are
 * tested directly, without a watcher.
 */
#include "features/shell/dir_watch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvl::Json;
using tvl::commands::DirWatchState;
using tvl::test::CommandHarness;
using tvl::test::TempDir;

namespace {

// The "dir-changed" payloads, in the order they were emitted.
class Events {
 public:
  // Runs while the test thread may be blocked in wait_for, hence the lock and the wake-up. A
  // payload without a string `path` makes at() or get() throw.
  void push(const Json& payload) {
    std::lock_guard lock(mutex_);
    paths_.push_back(payload.at("path").get<std::string>());
    cv_.notify_all();
  }
  // Waits until at least `n` events arrived (or a generous limit passed).
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so events that arrived before the call count
    // at once. When the limit passes, the list is returned as it stands, shorter than `n`, and the
    // caller's comparison fails instead of hanging.
    cv_.wait_for(lock, 10s, [&] { return paths_.size() >= n; });
    return paths_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // Call this only when the previous change has been reported: an event still on its way would
  // land in the emptied list and pass for the next change's.
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

// Longer than one quiet period plus scheduling slack: what has not arrived
// by then is not coming.
constexpr auto kSettle = 700ms;

// Number of kernel watches held by every inotify instance of this process.
int kernel_watch_count() {
  // The count covers the whole process, so a test that expects an exact number must hold the only
  // live watcher.
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload keeps a descriptor that cannot be resolved, such as one closed since
    // the listing, from throwing; it is skipped below.
    auto target = fs::read_symlink(fd.path(), ec);
    if (ec || target.string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // fdinfo has one such line per watch: an instance watching two folders adds 2, and an idle
      // instance adds nothing.
      if (line.starts_with("inotify wd:")) ++count;
    }
  }
  return count;
}

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// this returns.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

struct Fixture {
  Fixture() {
    // The callback gets its own copy of the shared_ptr and no pointer to the Fixture, so Events
    // stays alive for as long as the callback does, also during teardown.
    auto state = DirWatchState::create([events = events](const Json& p) { events->push(p); });
    EXPECT_TRUE(state.ok());
    harness.state().manage(std::move(state).value());
  }
  tvl::test::Answer subscribe(const std::string& path) {
    return harness.invoke("dir_watch_subscribe", {{"path", path}});
  }
  tvl::test::Answer unsubscribe(const std::string& path) {
    return harness.invoke("dir_watch_unsubscribe", {{"path", path}});
  }
  // Dereferenced without a check because the constructor has already put the state under the
  // harness's management.
  DirWatchState& state() { return *harness.state().try_get<DirWatchState>(); }

  std::shared_ptr<Events> events = std::make_shared<Events>();
  CommandHarness harness;
};

// Two spellings of one folder share one kernel watch. The subscription count goes 2, 1, 0 while
// the kernel count goes 1, 1, 0, so the watch must survive the first unsubscribe and end with the
// second.
TEST(DirWatch, SharedSubscriptionsWatchOnceAndStopWithTheLast) {
  TempDir dir;
  Fixture f;
  const std::string path = dir.path().string();
  ASSERT_TRUE(f.subscribe(path).ok);
  ASSERT_TRUE(f.subscribe(path + "/").ok);
  EXPECT_EQ(f.state().count(path), 2u);
  EXPECT_EQ(kernel_watch_count(), 1);

  touch(dir.path() / "a.jpg");
  EXPECT_EQ(f.events->wait_for(1), std::vector<std::string>{path});

  auto answer = f.unsubscribe(path);
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(kernel_watch_count(), 1);
  f.events->clear();
  touch(dir.path() / "b.jpg");
  EXPECT_EQ(f.events->wait_for(1), std::vector<std::string>{path});

  ASSERT_TRUE(f.unsubscribe(path).ok);
  EXPECT_EQ(f.state().count(path), 0u);
  EXPECT_EQ(kernel_watch_count(), 0);
  f.events->clear();
  touch(dir.path() / "c.jpg");
  std::this_thread::sleep_for(kSettle);
  EXPECT_TRUE(f.events->now().empty());
}

// Limited to the program's scope patterns: the home folder itself is watched
// (what lies in it is in scope), a folder beside it is not.
TEST(DirWatch, TheHomeFolderItselfIsWatchedAndAFolderBesideItIsNot) {
  TempDir dir;
  // Links in the temporary path are resolved first, so that the home folder used by the pattern
  // and the paths subscribed below have one spelling.
  const fs::path home = fs::canonical(dir.path()) / "home";
  const fs::path beside = fs::canonical(dir.path()) / "card";
  fs::create_directories(home / "Pictures");
  fs::create_directories(beside);
  Fixture f;
  const std::vector<std::string> patterns{"$HOME/**/*"};
  f.state().limit_to([&](const std::string& real) { return tvl::scope_matches(patterns, home.string(), real); });
  for (const fs::path& watched : {home, home / "Pictures"}) {
    EXPECT_TRUE(f.subscribe(watched.string()).ok) << watched;
    EXPECT_EQ(f.state().count(watched.string()), 1u) << watched;
  }
  // Out of scope is an error and leaves no count behind, unlike a path that is no folder, which is
  // accepted and ignored.
  const auto refused = f.subscribe(beside.string());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(f.state().count(beside.string()), 0u);
}

TEST(DirWatch, BurstOfChangesGivesOneEventPerFolder) {
  TempDir root;
  const auto a = root.path() / "a";
  const auto b = root.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  Fixture f;
  ASSERT_TRUE(f.subscribe(a.string()).ok);
  ASSERT_TRUE(f.subscribe(b.string()).ok);
  for (int i = 0; i < 50; ++i) touch(a / ("IMG_" + std::to_string(i) + ".jpg"));
  touch(b / "one.jpg");
  // This returns as soon as two events are in. The sleep after it gives a surplus event, such as a
  // second one for `a`, time to show up in `all`; 51 changes must end as 2 events.
  auto first = f.events->wait_for(2);
  std::this_thread::sleep_for(kSettle);
  auto all = f.events->now();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(std::count(all.begin(), all.end(), a.string()), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), b.string()), 1);
}

TEST(DirWatch, OnlyDirectEntriesCount) {
  TempDir dir;
  // Made before the subscription, because creating it afterwards would itself be a direct change
  // and emit an event.
  fs::create_directories(dir.path() / "sub");
  Fixture f;
  ASSERT_TRUE(f.subscribe(dir.path().string()).ok);
  touch(dir.path() / "sub" / "deep.jpg");
  std::this_thread::sleep_for(kSettle);
  EXPECT_TRUE(f.events->now().empty());

  struct Change {
    const char* label;
    std::function<void()> make;
  };
  touch(dir.path() / "old.jpg");
  // The event for old.jpg must be in before the loop's first clear(), or it could be taken for the
  // rename's.
  f.events->wait_for(1);
  std::this_thread::sleep_for(kSettle);
  // The steps build on each other: old.jpg becomes new.jpg, which then has its mode changed and is
  // removed, so they cannot be reordered freely.
  const Change changes[] = {
      {"rename", [&] { fs::rename(dir.path() / "old.jpg", dir.path() / "new.jpg"); }},
      {"mode change", [&] { fs::permissions(dir.path() / "new.jpg", fs::perms::owner_read); }},
      {"removal", [&] { fs::remove(dir.path() / "new.jpg"); }},
      {"folder created", [&] { fs::create_directories(dir.path() / "made"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.label);
    f.events->clear();
    c.make();
    EXPECT_EQ(f.events->wait_for(1), std::vector<std::string>{dir.path().string()});
  }
}

TEST(DirWatch, DeletedFolderKeepsItsEntryAndTheWatcherGoesOn) {
  TempDir root;
  const auto gone = root.path() / "gone";
  const auto kept = root.path() / "kept";
  fs::create_directories(gone);
  fs::create_directories(kept);
  Fixture f;
  ASSERT_TRUE(f.subscribe(gone.string()).ok);
  ASSERT_TRUE(f.subscribe(kept.string()).ok);
  fs::remove_all(gone);
  std::this_thread::sleep_for(kSettle);
  // The subscription count does not depend on the folder being there: deletion leaves it at 1, and
  // the unsubscribe brings it to 0.
  EXPECT_EQ(f.state().count(gone.string()), 1u);
  EXPECT_TRUE(f.unsubscribe(gone.string()).ok);
  EXPECT_EQ(f.state().count(gone.string()), 0u);

  // The deletion may have emitted events of its own, so the list is emptied before the one for
  // `kept` is awaited.
  f.events->clear();
  touch(kept / "still.jpg");
  EXPECT_EQ(f.events->wait_for(1), std::vector<std::string>{kept.string()});

  // The folder comes back and is watched afresh.
  fs::create_directories(gone);
  ASSERT_TRUE(f.subscribe(gone.string()).ok);
  f.events->clear();
  touch(gone / "back.jpg");
  EXPECT_EQ(f.events->wait_for(1), std::vector<std::string>{gone.string()});
}

TEST(DirWatch, PathsThatAreNotFoldersAreAcceptedAndIgnored) {
  TempDir dir;
  touch(dir.path() / "file.jpg");
  Fixture f;
  for (const auto& path : {dir.path() / "missing", dir.path() / "file.jpg", fs::path("")}) {
    SCOPED_TRACE(path);
    auto answer = f.subscribe(path.string());
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null());
    // Nothing is counted, yet the matching unsubscribe succeeds, so a caller need not know whether
    // its path was a folder.
    EXPECT_EQ(f.state().count(path.string()), 0u);
    EXPECT_TRUE(f.unsubscribe(path.string()).ok);
  }
  EXPECT_EQ(kernel_watch_count(), 0);
  EXPECT_TRUE(f.unsubscribe("/never/subscribed").ok);
}

TEST(DirWatch, RelativePathsAreWatchedFromTheWorkingFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "rel");
  // The working folder belongs to the whole process; it is saved here and put back before the
  // final comparison.
  auto old_cwd = fs::current_path();
  fs::current_path(dir.path());
  Fixture f;
  ASSERT_TRUE(f.subscribe("./rel/").ok);
  EXPECT_EQ(f.state().count("rel"), 1u);
  touch(dir.path() / "rel" / "x.jpg");
  auto events = f.events->wait_for(1);
  fs::current_path(old_cwd);
  // Subscribed as `./rel/` and counted as `rel`, the folder is reported by its absolute path.
  EXPECT_EQ(events, std::vector<std::string>{(dir.path() / "rel").string()});
}

TEST(DirWatch, PathKeys) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Doubled or trailing slashes and `.` pieces do not change a key, while letter case, `..` and a
  // missing leading slash do. `..` cannot simply be cut out of the text, since after a symbolic
  // link it may lead somewhere else.
  const Case cases[] = {
      {"/Photos", "/Photos/", true},
      {"/Photos", "//Photos", true},
      {"/Photos/./2024", "/Photos/2024", true},
      {"/Photos", "/photos", false},
      {"/Photos/../x", "/x", false},
      {"Photos", "./Photos", true},
      {"Photos", "/Photos", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirWatchState::path_key(c.a) == DirWatchState::path_key(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(DirWatch, ArgumentsAreReadBeforeTheSharedState) {
  // No DirWatchState is managed here. The call without `path` still gets the argument error, and
  // only a call with a path gets as far as the missing state.
  CommandHarness h;
  auto missing_path = h.invoke("dir_watch_subscribe", Json::object());
  EXPECT_FALSE(missing_path.ok);
  EXPECT_EQ(missing_path.error(),
            "invalid args `path` for command `dir_watch_subscribe`: command dir_watch_subscribe missing required key "
            "path");
  for (const char* cmd : {"dir_watch_subscribe", "dir_watch_unsubscribe"}) {
    auto no_state = h.invoke(cmd, {{"path", "/tmp"}});
    EXPECT_FALSE(no_state.ok);
    EXPECT_EQ(no_state.error(), std::string("state not managed for field `state` on command `") + cmd +
                                    "`. Register the state at start-up before calling this command.");
  }
}

TEST(DirChangedPayloads, OneParentFolderPerBatch) {
  // x.jpg and y.jpg share /a, and w.jpg adds nothing to the /b that z.jpg already gave. The parent
  // of `/a/.` is /a, and `/` is its own parent. The path with the byte 0xff yields no payload, as
  // that byte cannot occur in UTF-8, which JSON text requires.
  const std::vector<fs::path> batch = {"/a/x.jpg", "/a/y.jpg", "/b/z.jpg", "/a/.", "/", fs::path("/bad\xff/f.jpg"),
                                       "/b/w.jpg"};
  std::vector<std::string> got;
  for (const auto& p : tvl::commands::dir_changed_payloads(batch)) got.push_back(p.at("path").get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"/a", "/b", "/"}));
}

TEST(DirProbe, AnswersWhetherThePathIsAFolder) {
  TempDir dir;
  touch(dir.path() / "file.jpg");
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  struct Case {
    fs::path path;
    bool is_dir;
  };
  const Case cases[] = {{dir.path(), true},
                        {dir.path() / "link", true},
                        {dir.path() / "file.jpg", false},
                        {dir.path() / "missing", false}};
  for (const auto& c : cases) {
    std::promise<bool> reply;
    auto answer = reply.get_future();
    // The probe runs on a detached thread that owns the promise, so a probe that hangs fails the 2
    // s wait below instead of blocking the test.
    std::thread(tvl::commands::dir_probe, c.path, std::move(reply)).detach();
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.is_dir) << c.path;
  }
  // A caller that stopped waiting does not disturb the probe.
  std::promise<bool> reply;
  { auto abandoned = reply.get_future(); }
  // Setting a value on a promise whose future is gone does not throw; an exception leaving the
  // thread would end the program, so a clean join is the check.
  std::thread probe(tvl::commands::dir_probe, dir.path(), std::move(reply));
  probe.join();
}

}  // namespace
