// The operating system's credential store, reduced to what the secrets store
// needs: read, write and delete the text of an entry named by account under
// the application's service, telling a missing entry apart from a failure.
// Two kinds: the Secret Service (libsecret) and, where none answers, 0600
// files in the configuration folder. Implementations are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::secrets {

inline constexpr std::string_view kService = "com.tarnsvale.local";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's text, or nothing when no such entry exists.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  virtual Status write(std::string_view account, std::string_view text) = 0;
  // Deleting a missing entry succeeds.
  virtual Status remove(std::string_view account) = 0;
};

// Secret Service entries with the attributes service and account. Entries
// that an earlier start kept in `key_file_dir` (no Secret Service then) are
// moved into the Secret Service the first time they are read.
std::unique_ptr<CredentialStore> secret_service_store(std::filesystem::path key_file_dir);
// One 0600 file per account in `dir` (created 0700 when missing).
std::unique_ptr<CredentialStore> key_file_store(std::filesystem::path dir);

// Removes "<dir>/.<name>.tmp-*": the copies that versions before the shared
// atomic write left behind when killed while replacing <name>.
void remove_legacy_temp_copies(const std::filesystem::path& dir, std::string_view name);

// Whether a Secret Service answers on the session bus; the error says why
// not. Never starts a bus of its own.
Status secret_service_available();

// The Secret Service when one answers, otherwise the key files in
// config_dir() with one warning in the log per process. A Secret Service
// call that gets no answer within a few seconds (a prompt nobody answers)
// is cancelled; an entry the keyring did not take is kept in its key file.
Result<std::unique_ptr<CredentialStore>> default_credential_store();

// Where this run keeps its credentials, for the interface: the keyring, or
// the key files (with the folder and why the keyring was not used).
struct CredentialStorage {
  enum class Kind { SecretService, KeyFile };
  Kind kind = Kind::SecretService;
  std::filesystem::path folder;
  std::string reason;
};
CredentialStorage credential_storage();

}  // namespace tvl::secrets
