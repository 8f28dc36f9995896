// The secrets store on a real Secret Service: gnome-keyring in a private
// D-Bus session that the test starts and stops itself.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/harness.h"

// Passed to posix_spawnp, so a child sees the variables set with setenv before it starts.
extern char** environ;

namespace tvl::secrets {
namespace {

namespace fs = std::filesystem;

// A child started with an argument vector; stdin and stdout are pipes.
struct Child {
  // -1 means no process. The static children of the fixture start this way, so stop() can be
  // called on one that never ran.
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

// Looks argv[0] up in PATH and returns nullopt when a pipe or the spawn fails. On success the
// caller owns the process and both descriptors and gives them back through stop().
std::optional<Child> spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With in = {3, 4} and out = {5, 6}, the child gets 3 as stdin and 6 as stdout, and closes 4 and
  // 5. If it kept 4, its own copy of the write end would hide the end of input from it.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // The pointers borrow from the strings in argv, which outlive the call. The null pointer ends
  // the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  // The error number comes back as the result, not through errno; 0 means started.
  int rc = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ);
  // From here the parent gives up the child's two ends, whether or not the spawn worked. While it
  // held out[1], a read from out[0] would block instead of ending when the child dies.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  c.in = in[1];
  c.out = out[0];
  return c;
}

// Waits until the child has exited, so nothing of it runs on afterwards. The guard matters because
// kill() with pid -1 signals every process it may reach, and setting pid to -1 at the end makes a
// second call do nothing.
void stop(Child& c) {
  if (c.pid <= 0) return;
  ::kill(c.pid, SIGTERM);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  if (c.in >= 0) ::close(c.in);
  if (c.out >= 0) ::close(c.out);
  c.pid = -1;
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe. End of file
// or an error also ends the line, so a child that dies silently gives an empty string.
std::string read_line(int fd) {
  std::string line;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// Asks the bus itself whether the name has an owner, which does not start a service. Every failure
// counts as "not yet", so the caller can simply poll.
bool secrets_name_owned() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// One private session per test program: GLib keeps its session-bus
// connection for the life of the process.
class Keyring : public ::testing::Test {
 protected:
  // The order counts: the runtime folder and then the bus address must be in the environment
  // before the keyring daemon starts, because it inherits both. A failed step notes its reason and
  // returns, and SetUp turns that into a skip for each test.
  static void SetUpTestSuite() {
    home_ = new tvl::test::ScopedHome();
    fs::path run = home_->home() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // --nofork keeps the daemon in the process that was spawned, so bus_.pid is the one to stop.
    // --print-address=1 sends the address to descriptor 1, the pipe read below.
    auto bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (!bus) {
      skip_reason_ = "dbus-daemon is not available";
      return;
    }
    bus_ = *bus;
    std::string address = read_line(bus_.out);
    if (address.empty()) {
      skip_reason_ = "dbus-daemon gave no address";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    auto keyring = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"});
    if (!keyring) {
      skip_reason_ = "gnome-keyring-daemon is not available";
      return;
    }
    keyring_ = *keyring;
    // The login password on stdin creates and unlocks the login keyring.
    constexpr std::string_view kLoginPassword = "tvl-test-login";
    if (::write(keyring_.in, kLoginPassword.data(), kLoginPassword.size()) < 0) skip_reason_ = "stdin closed";
    ::close(keyring_.in);
    // stop() closes any descriptor that is not negative; without this it would close the same
    // number twice.
    keyring_.in = -1;
    // Polls for at least 200 x 50 ms = 10 seconds before giving up. The loop ends the same way on
    // success and on time-out, hence the second question after it.
    for (int i = 0; i < 200 && !secrets_name_owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!secrets_name_owned()) skip_reason_ = "it never claimed the Secret Service";
  }
  // The keyring daemon goes before the bus it is connected to, and the home folder only after both
  // have exited.
  static void TearDownTestSuite() {
    stop(keyring_);
    stop(bus_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << "gnome-keyring cannot start: " << skip_reason_;
    // One data folder per test name, because the home folder and the keyring are shared by the
    // whole suite.
    data_ = home_->home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    fs::remove_all(config(), ec);
    // Each test starts from a keyring without our entries.
    auto service = secret_service_store(config());
    ASSERT_TRUE(service->remove(kVaultKeyAccount).ok());
    ASSERT_TRUE(service->remove("ftp_9").ok());
  }
  fs::path data() const { return data_; }
  static fs::path config() { return home_->home() / ".config" / "com.tarnsvale.local"; }

  // Static because the suite set-up runs before any fixture object exists.
  static inline tvl::test::ScopedHome* home_ = nullptr;
  static inline Child bus_, keyring_;
  static inline std::string skip_reason_;
  fs::path data_;
};

TEST_F(Keyring, KeepsTheVaultKeyInTheSecretServiceAndRoundTripsValues) {
  auto available = secret_service_available();
  ASSERT_TRUE(available.ok()) << (available.ok() ? "" : available.error().full());
  auto creds = default_credential_store();
  ASSERT_TRUE(creds.ok()) << creds.error().full();
  std::shared_ptr<CredentialStore> shared(std::move(creds).value());
  {
    // This store is gone at the end of the block, so the value read further down must come from
    // the file.
    auto store = SecretStore::open(data(), shared);
    ASSERT_TRUE(store.ok()) << store.error().full();
    ASSERT_TRUE((*store)->set("cloud/refresh_token", "tok-123").ok());
  }
  EXPECT_FALSE(fs::exists(config() / kVaultKeyAccount));  // no key file while a Secret Service answers
  auto key = shared->read(kVaultKeyAccount);
  ASSERT_TRUE(key.ok() && key.value());
  EXPECT_EQ(base64_decode(*key.value())->size(), 32u);

  // A newly built credential store has to fetch the same key from the Secret Service, or the value
  // would not open.
  auto again = SecretStore::open(data(), secret_service_store(config()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->get("cloud/refresh_token"), "tok-123");

  // Legacy FTP credentials in the Secret Service move into the store.
  ASSERT_TRUE(shared->write("ftp_9", "legacy-pw").ok());
  EXPECT_EQ((*again)->ftp_password(9), "legacy-pw");
  EXPECT_EQ(shared->read("ftp_9").value(), std::nullopt);
  EXPECT_TRUE((*again)->has_ftp_password(9));
}

TEST_F(Keyring, AdoptsAKeyFileLeftByAStartWithoutSecretService) {
  {
    // Names the key-file store directly, so the running Secret Service is passed over as on a
    // start without one.
    auto store = SecretStore::open(data(), key_file_store(config()));
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->set("ftp/1", "from-headless-start").ok());
  }
  ASSERT_TRUE(fs::exists(config() / kVaultKeyAccount));
  auto store = SecretStore::open(data(), secret_service_store(config()));
  ASSERT_TRUE(store.ok()) << store.error().full();
  // Readable only if the key from the file was taken over; a new key would leave the entry sealed.
  EXPECT_EQ((*store)->get("ftp/1"), "from-headless-start");
  EXPECT_FALSE(fs::exists(config() / kVaultKeyAccount));
  // The key file is gone by now, so this open proves that the key was really saved in the Secret
  // Service and not just read once.
  auto reopened = SecretStore::open(data(), secret_service_store(config()));
  EXPECT_EQ((*reopened)->get("ftp/1"), "from-headless-start");
}

}  // namespace
}  // namespace tvl::secrets
