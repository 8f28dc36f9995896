#include "features/settings/credential_storage.h"

#include "secrets/credential_store.h"
#include "secrets/store.h"

namespace tvl::commands {

Result<Json> secrets_storage_status(Call&) {
  // The store is opened beside the start: its answer settles the storage.
  (void)secrets::store();
  const auto storage = secrets::credential_storage();
  const bool keyring = storage.kind == secrets::CredentialStorage::Kind::SecretService;
  Json out = Json::object();
  out["kind"] = keyring ? "secret_service" : "key_file";
  out["folder"] = keyring ? Json(nullptr) : Json(storage.folder.string());
  out["reason"] = storage.reason.empty() ? Json(nullptr) : Json(storage.reason);
  return out;
}

}  // namespace tvl::commands
