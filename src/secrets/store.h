// The secrets store: named text values (passwords, tokens) kept in memory and
// persisted in secrets.dat, each sealed under the vault key that lives in the
// credential store. One process-wide store, installed once by init();
// thread-safe. Values never reach a log record or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "base/state.h"
#include "secrets/credential_store.h"
#include "secrets/seal.h"

namespace tvl::secrets {

inline constexpr std::string_view kFileName = "secrets.dat";
inline constexpr std::string_view kVaultKeyAccount = "secrets-vault-key";
inline constexpr std::string_view kUninitialisedText = "secrets::store() called before secrets::init()";
inline constexpr std::string_view kNoPasswordText = "password not configured — set it first";
inline constexpr std::string_view kDeviceIdKey = "catalog_sync.device_id";
// The team library's sharing credential.
inline constexpr std::string_view kTeamCredentialKey = "team/license_key";

class SecretStore {
 public:
  // Loads `data_dir`/secrets.dat and opens (or creates) the vault key in
  // `credentials`, which the store keeps for legacy FTP credentials. An
  // unparsable file is renamed aside (kept for the user) and the store
  // starts empty.
  static Result<std::unique_ptr<SecretStore>> open(const std::filesystem::path& data_dir,
                                                   std::shared_ptr<CredentialStore> credentials);

  // The value, or nothing for a missing key or a value that cannot be opened.
  std::optional<std::string> get(std::string_view key) const;
  // Seals and stores a non-empty value and rewrites the file.
  Status set(std::string_view key, std::string_view value);
  // Removes the entry when present and rewrites the file in any case.
  Status remove(std::string_view key);
  // Sets (a value) or removes (none) several keys with one rewrite of the
  // file: either every change is stored or none is. An empty value refuses
  // the whole update with "value is empty".
  Status update(const std::vector<std::pair<std::string_view, std::optional<std::string_view>>>& changes);

  std::optional<std::string> ftp_password(std::int64_t destination_id);
  Result<std::string> require_ftp_password(std::int64_t destination_id);
  Status clear_ftp_password(std::int64_t destination_id);
  bool has_ftp_password(std::int64_t destination_id) const;
  std::string catalog_sync_device_id();

  const std::filesystem::path& path() const { return path_; }

 private:
  SecretStore(std::filesystem::path path, VaultKey key, std::map<std::string, std::string> entries,
              std::shared_ptr<CredentialStore> credentials);
  using Entries = std::map<std::string, std::string>;
  // Called inside entries_.with_locked, so writes of the file never cross.
  Status persist(const Entries& all) const;

  const std::filesystem::path path_;
  const VaultKey key_;
  // Legacy FTP credentials are read and deleted here; shared with the caller
  // that chose the credential store.
  const std::shared_ptr<CredentialStore> credentials_;
  Guarded<Entries> entries_;
};

std::string ftp_key(std::int64_t destination_id);
std::string legacy_ftp_account(std::int64_t destination_id);

// Process-wide store. init() is a no-op once a store is installed.
Status init(const std::filesystem::path& data_dir);
// As init(), for the set-up of `owner`'s states: a store this call installs
// belongs to `owner` and is uninstalled when the registry ends, so a later
// set-up in the same process (another data folder) opens its own instead of
// this folder's. A store installed already is kept and stays installed.
Status init_for(StateRegistry& owner, const std::filesystem::path& data_dir);
// Installs a store opened with the given credential store (the start-up
// path uses default_credential_store()).
Status init_with(const std::filesystem::path& data_dir, std::shared_ptr<CredentialStore> credentials);
// Says that init() is about to run on another thread (the start-up opens the
// store off the window's path, since the keyring may prompt): until it
// returns, store() and get() wait for it, at most kInitWait.
void expect_init();
inline constexpr std::chrono::seconds kInitWait{20};
// The installed store, or the uninitialised-store error.
Result<SecretStore*> store();

std::optional<std::string> get(std::string_view key);
Status set(std::string_view key, std::string_view value);
Status remove(std::string_view key);
Status update(const std::vector<std::pair<std::string_view, std::optional<std::string_view>>>& changes);
std::optional<std::string> ftp_password(std::int64_t destination_id);
Result<std::string> require_ftp_password(std::int64_t destination_id);
Status clear_ftp_password(std::int64_t destination_id);
bool has_ftp_password(std::int64_t destination_id);
Result<std::string> catalog_sync_device_id();

}  // namespace tvl::secrets
