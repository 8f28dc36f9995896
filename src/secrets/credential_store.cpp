#include "secrets/credential_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tvl::secrets {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarnsvale_local_lib::secrets";

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.tarnsvale.local.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Accounts become file names: only a fixed, harmless alphabet is allowed.
Status check_account(std::string_view account) {
  if (account.empty() || account.size() > 128 || account.front() == '.') return Error("invalid account name");
  for (char c : account) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return Error("invalid account name");
  }
  return {};
}

std::string error_text(const GError* err) {
  return err != nullptr && err->message != nullptr ? err->message : "unknown error";
}

// Frees (and wipes) a password answered by libsecret.
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using Password = std::unique_ptr<gchar, PasswordFree>;

// A keyring that shows a prompt (a new keyring's password, an unlock) holds
// a call until the user answers; past this the call is cancelled, which
// dismisses the prompt, and the key file stands in.
constexpr auto kKeyringDeadline = std::chrono::seconds(5);
constexpr std::string_view kNoAnswerText = "the keyring did not answer within 5 s (a prompt left open, or locked)";
// Whether a Secret Service answers at all shows no prompt: a running one
// answers at once, and every save waits for this answer.
constexpr auto kProbeDeadline = std::chrono::seconds(3);
constexpr std::string_view kNoProbeAnswerText = "the Secret Service did not answer within 3 s";

// Cancels `cancellable` when the deadline passes before done() is called.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::seconds limit = kKeyringDeadline, std::string_view no_answer = kNoAnswerText)
      : cancellable_(g_cancellable_new()), no_answer_(no_answer) {
    watch_ = spawn_named_thread("keyring-deadline", [this, limit](std::stop_token) {
      state_.wait_for_then(
          cv_, limit, [](const State& st) { return st.done; },
          [this](State& st) {
            if (st.done) return;
            st.expired = true;
            g_cancellable_cancel(cancellable_);
          });
    });
  }
  ~CallDeadline() {
    state_.with_locked([](State& st) { st.done = true; });
    cv_.notify_all();
    watch_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // The error text of a call that ended with `err`.
  std::string why(const GError* err) {
    const bool expired = state_.with_locked([](const State& st) { return st.expired; });
    return expired ? std::string(no_answer_) : error_text(err);
  }

 private:
  struct State {
    bool done = false;
    bool expired = false;
  };
  GCancellable* cancellable_;
  std::string_view no_answer_;
  Guarded<State> state_;
  std::condition_variable cv_;
  std::jthread watch_;
};

Guarded<CredentialStorage> g_storage{CredentialStorage{}};

void note_fallback(const fs::path& dir, std::string reason) {
  g_storage.with_locked([&](CredentialStorage& s) {
    s.kind = CredentialStorage::Kind::KeyFile;
    s.folder = dir;
    s.reason = std::move(reason);
  });
}

Error posix_error(std::string_view what, const fs::path& path) {
  return Error(platform::os_error_text(errno)).context(fmt::format("{} {}", what, path.string()));
}

class KeyFileStore final : public CredentialStore {
 public:
  explicit KeyFileStore(fs::path dir) : dir_(std::move(dir)) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    TRY(check_account(account));
    std::lock_guard lock(file_order_);
    fs::path p = dir_ / account;
    auto fd = platform::UniqueFd::open(p, O_RDONLY | O_NOFOLLOW);
    if (!fd.ok()) {
      if (errno == ENOENT) return std::optional<std::string>{};
      return std::move(fd).error().context(fmt::format("reading {}", p.string()));
    }
    std::string text;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(fd->get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return posix_error("reading", p);
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
  }

  Status write(std::string_view account, std::string_view text) override {
    TRY(check_account(account));
    std::lock_guard lock(file_order_);
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return Error(platform::os_error_text(ec)).context(fmt::format("creating {}", dir_.string()));
    ::chmod(dir_.c_str(), 0700);
    // The siblings of writers killed before this version named them with
    // their pid hold old copies of the vault key.
    remove_legacy_temp_copies(dir_, account);
    const fs::path final_path = dir_ / account;
    return platform::write_file_atomic(final_path, text, {.create_mode = 0600})
        .context(fmt::format("writing {}", final_path.string()));
  }

  Status remove(std::string_view account) override {
    TRY(check_account(account));
    std::lock_guard lock(file_order_);
    fs::path p = dir_ / account;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return posix_error("deleting", p);
    return {};
  }

 private:
  // Guards no data (dir_ never changes): one read, write or removal of the
  // key files at a time.
  std::mutex file_order_;
  const fs::path dir_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(fs::path key_file_dir) : files_dir_(key_file_dir), files_(std::move(key_file_dir)) {}

  // A keyring that does not answer (or refuses) leaves the entry to its key
  // file when one is there; with none there, the failure stands, since a new
  // key made now would not open what the keyring's key sealed.
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::string acc(account);
    g_autoptr(GError) err = nullptr;
    std::string why;
    Password pw;
    {
      CallDeadline deadline;
      pw.reset(secret_password_lookup_sync(schema(), deadline.cancellable(), &err, "service",
                                           std::string(kService).c_str(), "account", acc.c_str(), nullptr));
      if (err != nullptr) why = deadline.why(err);
    }
    if (!why.empty()) {
      auto from_file = files_.read(account);
      if (from_file.ok() && from_file.value()) {
        note_fallback(files_dir_, why);
        logging::warn(kTarget, "the keyring failed ({}); using the key file of {}", why, account);
        return from_file;
      }
      return Error(why);
    }
    if (pw != nullptr) return std::optional<std::string>(std::string(pw.get()));
    return adopt_key_file(account);
  }

  // An entry the keyring does not take (its prompt cancelled or left open,
  // or refused) goes to the key file instead.
  Status write(std::string_view account, std::string_view text) override {
    auto stored = write_to_keyring(account, text);
    if (stored.ok()) return {};
    const std::string why = stored.error().full();
    TRY(files_.write(account, text));
    note_fallback(files_dir_, why);
    logging::warn(kTarget, "the keyring did not take {} ({}); keeping it in a 0600 file in {}", account, why,
                  files_dir_.string());
    return {};
  }

  Status remove(std::string_view account) override {
    std::string acc(account);
    g_autoptr(GError) err = nullptr;
    CallDeadline deadline;
    secret_password_clear_sync(schema(), deadline.cancellable(), &err, "service", std::string(kService).c_str(),
                               "account", acc.c_str(), nullptr);
    if (err != nullptr) return Error(deadline.why(err));
    return files_.remove(account);
  }

 private:
  Status write_to_keyring(std::string_view account, std::string_view text) {
    std::string acc(account);
    std::string value(text);
    std::string label = fmt::format("{} ({})", acc, kService);
    g_autoptr(GError) err = nullptr;
    CallDeadline deadline;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             deadline.cancellable(), &err, "service", std::string(kService).c_str(),
                                             "account", acc.c_str(), nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (err != nullptr) return Error(deadline.why(err));
    if (!ok) return Error("the keyring refused the entry");
    return {};
  }

  // A key kept in a file while no Secret Service ran must not be replaced by
  // a new one now that it runs: that would make every sealed value unreadable.
  Result<std::optional<std::string>> adopt_key_file(std::string_view account) {
    if (!check_account(account).ok()) return std::optional<std::string>{};
    auto from_file = files_.read(account);
    if (!from_file.ok() || !from_file.value()) return std::optional<std::string>{};
    std::string text = *from_file.value();
    if (auto moved = write_to_keyring(account, text); moved.ok()) {
      // A copy left in the key file is read no more, but stays on disk: said.
      logging::warn_if_failed(kTarget, files_.remove(account),
                              "removing the key file of credential " + std::string(account));
      logging::info(kTarget, "moved credential {} from its key file into the Secret Service", account);
    } else {
      note_fallback(files_dir_, moved.error().full());
    }
    return std::optional<std::string>(std::move(text));
  }

  fs::path files_dir_;
  KeyFileStore files_;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(fs::path key_file_dir) {
  return std::make_unique<SecretServiceStore>(std::move(key_file_dir));
}

void remove_legacy_temp_copies(const fs::path& dir, std::string_view name) {
  const std::string legacy = fmt::format(".{}.tmp-", name);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(legacy) && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
}

std::unique_ptr<CredentialStore> key_file_store(fs::path dir) { return std::make_unique<KeyFileStore>(std::move(dir)); }

Status secret_service_available() {
  // Without a session bus GLib would try to launch one; never do that.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return Error("no D-Bus session bus");
  // A service that owns the name and never answers would hold this call for
  // the bus's own timeout, and every save behind it.
  g_autoptr(GError) err = nullptr;
  std::string why;
  g_autoptr(SecretService) service = nullptr;
  {
    CallDeadline deadline(kProbeDeadline, kNoProbeAnswerText);
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &err);
    if (err != nullptr) why = deadline.why(err);
  }
  if (!why.empty()) return Error(why);
  if (service == nullptr) return Error("the Secret Service did not answer");
  return {};
}

Result<std::unique_ptr<CredentialStore>> default_credential_store() {
  auto dir = paths::config_dir();
  if (!dir) return Error("configuration folder cannot be named");
  auto available = secret_service_available();
  if (available.ok()) return secret_service_store(*dir);
  static std::once_flag warned;
  std::call_once(warned, [&] {
    logging::warn(kTarget, "no Secret Service answered ({}); keeping credentials in 0600 files in {}",
                  available.error().full(), dir->string());
  });
  note_fallback(*dir, available.error().full());
  return key_file_store(*dir);
}

CredentialStorage credential_storage() {
  return g_storage.with_locked([](const CredentialStorage& s) { return s; });
}

}  // namespace tvl::secrets
