#include "secrets/store.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/text.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"

namespace tvl::secrets {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStoreTarget = "tarnsvale_local_lib::secrets";

// Copies of secrets.dat left by a writer that was killed, in the names of
// this program and of the versions before it (".secrets.dat.tmp-<hex>").
// They hold sealed secrets the user may since have removed.
void remove_stale_copies(const fs::path& data_dir) {
  platform::remove_stale_temp_files(data_dir);
  remove_legacy_temp_copies(data_dir, kFileName);
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::int64_t unix_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// The whole file, or nothing when it does not exist or cannot be examined.
Result<std::optional<std::string>> read_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
  const std::string context = fmt::format("reading secrets file {}", path.string());
  auto read = platform::read_whole_file(path);
  if (!read.ok()) return Error(read.error().text()).context(context);
  std::string text = std::move(read).value();
  if (!text::is_valid_utf8(text)) {
    return Error("stream did not contain valid UTF-8").context(fmt::format("reading secrets file {}", path.string()));
  }
  return std::optional<std::string>(std::move(text));
}

// {"entries": {key: stored text}}; members other than entries are ignored.
std::optional<std::map<std::string, std::string>> parse_stored(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto it = doc->find("entries");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace(k, v.get<std::string>());
  }
  return out;
}

Result<VaultKey> open_vault_key(CredentialStore& creds) {
  auto stored = creds.read(kVaultKeyAccount);
  if (!stored.ok()) {
    return Error(fmt::format("reading vault key from the Secret Service or key file: {}", stored.error().full()));
  }
  if (stored.value()) {
    auto raw = base64_decode(trim(*stored.value()));
    if (!raw) return Error("vault key is not valid base64");
    if (raw->size() != kVaultKeyBytes) return Error(fmt::format("vault key must be 32 bytes, got {}", raw->size()));
    VaultKey key(raw->data());
    std::fill(raw->begin(), raw->end(), 0);
    return key;
  }
  std::uint8_t fresh[kVaultKeyBytes];
  platform::random_bytes(fresh, sizeof fresh);
  VaultKey key(fresh);
  std::string text = base64_encode(fresh, sizeof fresh);
  std::fill(std::begin(fresh), std::end(fresh), 0);
  auto st = creds.write(kVaultKeyAccount, text);
  std::fill(text.begin(), text.end(), '\0');
  if (!st.ok()) return std::move(st).error().context("writing vault key to the Secret Service or key file");
  return key;
}

struct Installed {
  std::unique_ptr<SecretStore> current;
  // Uninstalled stores stay allocated until the process ends: a caller may
  // still hold the pointer store() answered.
  std::vector<std::unique_ptr<SecretStore>> retired;
};
// Never destroyed, so neither are its stores: a task of the process's pool,
// which is never destroyed either, may still read one while the process exits.
Guarded<Installed>& store_owner() {
  static auto* owner = new Guarded<Installed>();
  return *owner;
}
std::atomic<SecretStore*> g_store{nullptr};  // release on install, acquire on use
// Set by expect_init(), cleared when init() returns; waited on by store().
Guarded<bool> g_pending{false};
std::condition_variable g_pending_cv;

void end_pending() {
  g_pending.with_locked([](bool& pending) { pending = false; });
  g_pending_cv.notify_all();
}

SecretStore* installed_or_wait() {
  if (SecretStore* s = g_store.load(std::memory_order_acquire)) return s;
  g_pending.wait_for_then(
      g_pending_cv, kInitWait, [](bool pending) { return !pending; }, [](bool&) {});
  return g_store.load(std::memory_order_acquire);
}

}  // namespace

std::string ftp_key(std::int64_t destination_id) { return fmt::format("ftp/{}", destination_id); }
std::string legacy_ftp_account(std::int64_t destination_id) { return fmt::format("ftp_{}", destination_id); }

SecretStore::SecretStore(fs::path path, VaultKey key, std::map<std::string, std::string> entries,
                         std::shared_ptr<CredentialStore> credentials)
    : path_(std::move(path)), key_(key), credentials_(std::move(credentials)), entries_(std::move(entries)) {}

Result<std::unique_ptr<SecretStore>> SecretStore::open(const fs::path& data_dir,
                                                       std::shared_ptr<CredentialStore> credentials) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return Error(platform::os_error_text(ec)).context(fmt::format("creating data dir {}", data_dir.string()));
  remove_stale_copies(data_dir);
  fs::path path = data_dir / kFileName;
  std::map<std::string, std::string> entries;
  auto text = TRY(read_file(path));
  if (text) {
    if (auto parsed = parse_stored(*text)) {
      entries = std::move(*parsed);
    } else {
      // Never overwrite a file we cannot read: keep it for the user.
      fs::path aside = fs::path(path.string() + fmt::format(".unreadable-{}", unix_seconds()));
      if (auto moved = platform::rename_into_place(path, aside, platform::Replace::No); !moved) {
        return std::move(moved).error().context(fmt::format("setting aside unreadable secrets file {}", path.string()));
      }
      logging::warn(kStoreTarget, "secrets file {} could not be parsed; kept it as {} and started empty", path.string(),
                    aside.string());
    }
  }
  VaultKey key = TRY(open_vault_key(*credentials));
  std::unique_ptr<SecretStore> store(new SecretStore(path, key, std::move(entries), std::move(credentials)));

  // Values of older programs were obfuscated with a label this program does
  // not carry; they cannot be opened and are dropped.
  const std::size_t legacy = TRY(store->entries_.with_locked([&](Entries& all) -> Result<std::size_t> {
    Entries kept = all;
    const std::size_t dropped = std::erase_if(kept, [](const auto& entry) {
      const std::string& v = entry.second;
      return v.size() < kSealedPrefix.size() || v.compare(0, kSealedPrefix.size(), kSealedPrefix) != 0;
    });
    if (dropped > 0) {
      TRY(store->persist(kept));
      all = std::move(kept);
    }
    return dropped;
  }));
  if (legacy > 0) {
    logging::warn(kStoreTarget, "dropped {} secret(s) in an old format that cannot be read", legacy);
  }
  return store;
}

std::optional<std::string> SecretStore::get(std::string_view key) const {
  return entries_.with_locked([&](const Entries& all) -> std::optional<std::string> {
    auto it = all.find(std::string(key));
    if (it == all.end()) return std::nullopt;
    return open_sealed(key_, it->second);
  });
}

Status SecretStore::set(std::string_view key, std::string_view value) {
  if (value.empty()) return Error("value is empty");
  std::string sealed = TRY(seal(key_, value));
  // Memory changes only once the file holds the new value, so a failed save
  // answers the same value in this run as after a restart.
  return entries_.with_locked([&](Entries& all) -> Status {
    Entries next = all;
    next[std::string(key)] = std::move(sealed);
    TRY(persist(next));
    all = std::move(next);
    return {};
  });
}

Status SecretStore::remove(std::string_view key) {
  return entries_.with_locked([&](Entries& all) -> Status {
    Entries next = all;
    next.erase(std::string(key));
    TRY(persist(next));
    all = std::move(next);
    return {};
  });
}

Status SecretStore::update(const std::vector<std::pair<std::string_view, std::optional<std::string_view>>>& changes) {
  std::vector<std::pair<std::string, std::optional<std::string>>> sealed;
  for (const auto& [key, value] : changes) {
    if (!value) {
      sealed.emplace_back(std::string(key), std::nullopt);
      continue;
    }
    if (value->empty()) return Error("value is empty");
    sealed.emplace_back(std::string(key), TRY(seal(key_, *value)));
  }
  return entries_.with_locked([&](Entries& all) -> Status {
    Entries next = all;
    for (auto& [key, value] : sealed) {
      if (value) {
        next[key] = std::move(*value);
      } else {
        next.erase(key);
      }
    }
    TRY(persist(next));
    all = std::move(next);
    return {};
  });
}

// Replaced whole, so a crash leaves either the old or the new file.
Status SecretStore::persist(const Entries& all) const {
  Json entries = Json::object();
  for (const auto& [k, v] : all) entries[k] = v;
  Json doc = Json::object();
  doc["entries"] = std::move(entries);
  std::string text;
  try {
    text = doc.dump();
  } catch (const std::exception&) {
    return Error("serializing secrets");
  }
  return platform::write_file_atomic(path_, text, {.create_mode = 0600})
      .context(fmt::format("writing {}", path_.string()));
}

std::optional<std::string> SecretStore::ftp_password(std::int64_t destination_id) {
  if (auto v = get(ftp_key(destination_id))) return v;
  if (!credentials_) return std::nullopt;
  auto legacy = credentials_->read(legacy_ftp_account(destination_id));
  if (!legacy.ok() || !legacy.value()) return std::nullopt;
  std::string password = *legacy.value();
  // The old entry goes only once the new one is stored: on a full disk the
  // password stays where it was and the move is tried again next time.
  if (auto moved = set(ftp_key(destination_id), password); !moved.ok()) {
    logging::warn(kStoreTarget, "could not move the FTP password of destination {} into the secrets store: {}",
                  destination_id, moved.error().full());
    return password;
  }
  logging::warn_if_failed(kStoreTarget, credentials_->remove(legacy_ftp_account(destination_id)),
                          "removing the moved legacy password of destination " + std::to_string(destination_id));
  return password;
}

Result<std::string> SecretStore::require_ftp_password(std::int64_t destination_id) {
  if (auto v = ftp_password(destination_id)) return *v;
  return Error(std::string(kNoPasswordText));
}

Status SecretStore::clear_ftp_password(std::int64_t destination_id) {
  TRY(remove(ftp_key(destination_id)));
  if (credentials_)
    logging::warn_if_failed(kStoreTarget, credentials_->remove(legacy_ftp_account(destination_id)),
                            "removing the legacy password of destination " + std::to_string(destination_id));
  return {};
}

bool SecretStore::has_ftp_password(std::int64_t destination_id) const {
  // A value sealed under a lost vault key no longer counts as a password.
  return get(ftp_key(destination_id)).has_value();
}

std::string SecretStore::catalog_sync_device_id() {
  if (auto v = get(kDeviceIdKey); v && !v->empty()) return *v;
  std::string id = platform::random_hex(16);
  // Unstored, the next start makes another id and the phone pairs again.
  logging::warn_if_failed(kStoreTarget, set(kDeviceIdKey, id), "storing the catalog sync device id");
  return id;
}

void expect_init() {
  g_pending.with_locked([](bool& pending) {
    if (g_store.load(std::memory_order_acquire) == nullptr) pending = true;
  });
}

namespace {

// Installs a store for `data_dir` unless one is installed; answers the store
// this call installed, or null.
Result<SecretStore*> install(const fs::path& data_dir, std::shared_ptr<CredentialStore> credentials) {
  return store_owner().with_locked([&](Installed& installed) -> Result<SecretStore*> {
    if (installed.current) return nullptr;
    installed.current = TRY(SecretStore::open(data_dir, std::move(credentials)));
    g_store.store(installed.current.get(), std::memory_order_release);
    return installed.current.get();
  });
}

Result<SecretStore*> install_default(const fs::path& data_dir) {
  struct EndPending {
    ~EndPending() { end_pending(); }
  } end;
  if (g_store.load(std::memory_order_acquire) != nullptr) return nullptr;
  auto creds = TRY(default_credential_store().context("opening the Secret Service or key file for the vault key"));
  return install(data_dir, std::shared_ptr<CredentialStore>(std::move(creds)));
}

// Held by the registry whose set-up installed the store: its end uninstalls
// that store (and only that one).
class Installation {
 public:
  explicit Installation(SecretStore* store) : store_(store) {}
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation() {
    store_owner().with_locked([&](Installed& installed) {
      if (installed.current.get() != store_) return;
      g_store.store(nullptr, std::memory_order_release);
      installed.retired.push_back(std::move(installed.current));
    });
  }

 private:
  SecretStore* const store_;
};

}  // namespace

Status init(const fs::path& data_dir) {
  auto installed = install_default(data_dir);
  if (!installed.ok()) return std::move(installed).error();
  return {};
}

Status init_for(StateRegistry& owner, const fs::path& data_dir) {
  if (SecretStore* installed = TRY(install_default(data_dir))) owner.manage(std::make_shared<Installation>(installed));
  return {};
}

Status init_with(const fs::path& data_dir, std::shared_ptr<CredentialStore> credentials) {
  auto installed = install(data_dir, std::move(credentials));
  if (!installed.ok()) return std::move(installed).error();
  return {};
}

Result<SecretStore*> store() {
  if (SecretStore* s = installed_or_wait()) return s;
  return Error(std::string(kUninitialisedText));
}

std::optional<std::string> get(std::string_view key) {
  SecretStore* s = installed_or_wait();
  return s != nullptr ? s->get(key) : std::nullopt;
}

Status set(std::string_view key, std::string_view value) { return TRY(store())->set(key, value); }

Status remove(std::string_view key) { return TRY(store())->remove(key); }

Status update(const std::vector<std::pair<std::string_view, std::optional<std::string_view>>>& changes) {
  return TRY(store())->update(changes);
}

std::optional<std::string> ftp_password(std::int64_t destination_id) {
  SecretStore* s = g_store.load(std::memory_order_acquire);
  return s != nullptr ? s->ftp_password(destination_id) : std::nullopt;
}

Result<std::string> require_ftp_password(std::int64_t destination_id) {
  return TRY(store())->require_ftp_password(destination_id);
}

Status clear_ftp_password(std::int64_t destination_id) { return TRY(store())->clear_ftp_password(destination_id); }

bool has_ftp_password(std::int64_t destination_id) {
  SecretStore* s = g_store.load(std::memory_order_acquire);
  return s != nullptr && s->has_ftp_password(destination_id);
}

Result<std::string> catalog_sync_device_id() { return TRY(store())->catalog_sync_device_id(); }

}  // namespace tvl::secrets
