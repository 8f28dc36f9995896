// shell_reveal_in_finder on a private session bus (the suite runs this
// program under dbus-run-session): a fake file manager owns
// org.freedesktop.FileManager1 and records its ShowItems calls; without one,
// a stub xdg-open on PATH records the folder it was asked to open.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "support/harness.h"

namespace tvl {
namespace {

using namespace std::chrono_literals;

// Has to agree with on_call's unpacking: an array of strings and a string go in, nothing comes
// out. GDBus checks the arguments of incoming calls against it, which is why on_call unpacks them
// without checks.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

struct ShowItemsCall {
  std::vector<std::string> uris;
  std::string startup_id;
};

// Owns the file manager's bus name on its own connection and answers on its
// own thread until destroyed.
class FakeFileManager {
 public:
  // All bus work is done synchronously before thread_ starts, so the object and the name request
  // are settled when the constructor returns and a test can invoke the command at once.
  FakeFileManager() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address == nullptr) {
      ADD_FAILURE() << "no session bus: " << err->message;
      g_error_free(err);
      // Leaves thread_ unstarted and connection_ null; the destructor tests for both.
      return;
    }
    // GDBus delivers calls for an object on the context that was thread-default when the object
    // was registered. Without this push they would go to the default context, which no loop runs
    // here, and on_call would never be reached.
    g_main_context_push_thread_default(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of its own, not the shared one from g_bus_get_sync, keeps the fake apart from
    // the command under test and lets the destructor close it.
    connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &err);
    g_free(address);
    if (connection_ != nullptr) {
      info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      // Requested only after the object is registered, so a caller that finds the name on the bus
      // finds the object behind it too.
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    // Reports a failed connection or a failed name request; the request is made only on a working
    // connection, so `err` is set by one of them at most.
    if (err != nullptr) {
      ADD_FAILURE() << "fake file manager: " << err->message;
      g_error_free(err);
    }
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  // The order matters: on_call uses this object from the loop thread, so the loop is stopped and
  // the thread joined before the connection, the interface description and the context are
  // released.
  ~FakeFileManager() {
    // Queues the quit as a source on context_, so it takes effect even if the thread has not
    // entered g_main_loop_run yet. A direct g_main_loop_quit at that moment would be lost, because
    // running the loop marks it as running again.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.joinable()) thread_.join();
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Hands out a copy made under the lock, since on_call may append from the loop thread at the
  // same time.
  std::vector<ShowItemsCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeFileManager*>(self);
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // The `&s` strings are borrowed from `params` and are copied into the call below; the iterator
    // for the array is allocated here and must be freed.
    g_variant_get(params, "(as&s)", &iter, &startup);
    ShowItemsCall call;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(iter);
    call.startup_id = startup;
    {
      // Recorded before the reply goes out, so whoever has waited for the reply already finds the
      // call in calls().
      std::lock_guard lock(fake->mutex_);
      fake->calls_.push_back(std::move(call));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ShowItemsCall> calls_;
};

// Sets (or, with nullopt, clears) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again, not left behind as an empty string.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// An xdg-open that writes its arguments, one a line, to `log`.
void write_stub(const std::filesystem::path& dir, const std::filesystem::path& log) {
  std::filesystem::create_directories(dir);
  auto stub = dir / "xdg-open";
  // The log is written under a `.part` name and then moved into place, so wait_for_file, which
  // only looks for existence, cannot read half of it. mv is called by its full path because the
  // tests reduce PATH to the stub's folder.
  std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log.string() << ".part' && /bin/mv '" << log.string()
                      << ".part' '" << log.string() << "'\n";
  ::chmod(stub.c_str(), 0755);
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
  // Polls every 20 ms for at most 10 s. The nullopt after that equals no text, so the caller's
  // comparison fails instead of hanging.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (std::filesystem::exists(path)) return test::read_file(path);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(ShellReveal, TheFileManagerOnTheBusShowsTheFileSelected) {
  test::TempDir dir;
  // The stub is reachable here as well, so a command that also ran xdg-open would give itself away
  // by the log.
  write_stub(dir.path() / "bin", dir.path() / "xdg-open.log");
  ScopedEnv path("PATH", (dir.path() / "bin").string());
  FakeFileManager fake;
  test::CommandHarness h;
  // The item itself must exist: a name below a file is refused before any
  // opener sees it (see the path rules' tests).
  const std::string file = (dir.path() / "Game 1" / "IMG #1%.jpg").string();
  std::filesystem::create_directories(dir.path() / "Game 1");
  std::ofstream(file) << "jpeg";
  auto a = h.invoke("shell_reveal_in_finder", {{"path", file}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  // In the URI a blank becomes %20, `#` becomes %23 and `%` becomes %25, while the slashes stay.
  // An unescaped `#` would end the path and start a fragment.
  EXPECT_EQ(calls[0].uris, (std::vector<std::string>{"file://" + dir.path().string() + "/Game%201/IMG%20%231%25.jpg"}));
  EXPECT_EQ(calls[0].startup_id, "");
  // An xdg-open started in the background would need a moment to leave its log, so its absence is
  // checked only after a pause.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "xdg-open.log")) << "xdg-open ran as well";
}

TEST(ShellReveal, WithoutAFileManagerXdgOpenGetsTheFolder) {
  struct Case {
    const char* label;
    std::optional<std::string> bus;  // nullopt keeps the private session bus
  } cases[] = {
      {"session bus without a file manager", std::nullopt},
      {"no session bus", "unix:path=/nonexistent/tvl-bus"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto log = dir.path() / "xdg-open.log";
    write_stub(dir.path() / "bin", log);
    ScopedEnv path("PATH", (dir.path() / "bin").string());
    // Filled only in the case that replaces the bus address, and undone at the end of each pass.
    std::optional<ScopedEnv> bus;
    if (c.bus) bus.emplace("DBUS_SESSION_BUS_ADDRESS", *c.bus);
    test::CommandHarness h;
    std::filesystem::create_directories(dir.path() / "a folder");
    std::ofstream(dir.path() / "a folder" / "desktop.log") << "log";
    auto a = h.invoke("shell_reveal_in_finder", {{"path", (dir.path() / "a folder" / "desktop.log").string()}});
    ASSERT_TRUE(a.ok) << c.label << ": " << a.error();
    EXPECT_TRUE(a.value.is_null()) << c.label;
    // The argument is the containing folder, not the file. The stub prints one argument a line, so
    // a path split at its blank would show up as two lines.
    EXPECT_EQ(wait_for_file(log), (dir.path() / "a folder").string() + "\n") << c.label;
  }
}

TEST(ShellReveal, WithNoFileManagerAtAllTheRevealSaysSo) {
  test::TempDir dir;
  // What xdg-open does where no program opens folders: it gives up at once, with 3.
  std::filesystem::create_directories(dir.path() / "bin");
  const auto stub = dir.path() / "bin" / "xdg-open";
  std::ofstream(stub) << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  ::chmod(stub.c_str(), 0755);
  ScopedEnv path("PATH", (dir.path() / "bin").string());
  // With no bus to ask, the outcome rests on the stub, which does start but fails; that is a
  // different error from xdg-open missing on PATH.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tvl-bus");
  std::filesystem::create_directories(dir.path() / "shoot");
  std::ofstream(dir.path() / "shoot" / "a.jpg") << "jpeg";
  test::CommandHarness h;
  auto a = h.invoke("shell_reveal_in_finder", {{"path", (dir.path() / "shoot" / "a.jpg").string()}});
  ASSERT_FALSE(a.ok) << "a reveal that showed nothing answered success";
  EXPECT_EQ(a.error(), "No file manager could show " + (dir.path() / "shoot").string() +
                           ": none answers on the session bus, and xdg-open found no program that opens folders. "
                           "Install a file manager, or open the folder yourself.");
}

TEST(ShellReveal, FailuresAnswerTheirText) {
  test::TempDir dir;
  write_stub(dir.path() / "relative-only", dir.path() / "never.log");
  const std::string photo = (dir.path() / "a.jpg").string();
  std::ofstream(photo) << "jpeg";
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tvl-bus");
  struct Case {
    const char* label;
    Json args;
    std::string path_env;
    std::string error;
  } cases[] = {
      {"relative path",
       {{"path", "photos/a.jpg"}},
       "/usr/bin:/bin",
       "cannot reveal photos/a.jpg: not an absolute path"},
      {"empty path", {{"path", ""}}, "/usr/bin:/bin", "cannot reveal : not an absolute path"},
      // A relative PATH entry is never searched, even when it holds one.
      {"no xdg-open on PATH",
       {{"path", photo}},
       "relative-only:" + (dir.path() / "empty").string(),
       "cannot start xdg-open: xdg-open is not on PATH"},
      {"missing key", Json::object(), "/usr/bin:/bin",
       "invalid args `path` for command `shell_reveal_in_finder`: command shell_reveal_in_finder missing required key "
       "path"},
  };
  const auto cwd = std::filesystem::current_path();
  // From here the PATH entry `relative-only` really leads to the stub, so the case shows that the
  // entry is passed over and not merely that it led nowhere.
  std::filesystem::current_path(dir.path());
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path_env);
    test::CommandHarness h;
    auto a = h.invoke("shell_reveal_in_finder", c.args);
    // EXPECT instead of ASSERT lets the loop run on after a failed case and reach the line that
    // restores the working folder.
    EXPECT_FALSE(a.ok) << c.label;
    EXPECT_EQ(a.error(), c.error) << c.label;
  }
  std::filesystem::current_path(cwd);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.log"));
}

}  // namespace
}  // namespace tvl
