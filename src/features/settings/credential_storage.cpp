/*
 * Reports where secrets are kept by asking the credential storage after the store has been
 * requested.
 */
#include "features/settings/credential_storage.h"

#include "contract/features/settings/records.h"
#include "secrets/credential_store.h"
#include "secrets/store.h"

namespace tvl::commands {

Result<SecretsStorage> secrets_storage_status(Call&) {
  // The store is opened beside the start: its answer settles the storage.
  (void)secrets::store();
  const auto storage = secrets::credential_storage();
  // Any kind other than SecretService is reported as a key file with its folder; an empty reason
  // becomes no value.
  const bool keyring = storage.kind == secrets::CredentialStorage::Kind::SecretService;
  return SecretsStorage{
      .kind = keyring ? "secret_service" : "key_file",
      .folder = keyring ? std::nullopt : std::optional<std::string>(storage.folder.string()),
      .reason = storage.reason.empty() ? std::nullopt : std::optional<std::string>(storage.reason),
  };
}

}  // namespace tvl::commands
