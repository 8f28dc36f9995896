// secrets_storage_status: where this run keeps the key of the saved
// passwords (the desktop keyring, or a private key file and why), for the
// Settings screen.
#pragma once

#include "base/dispatch.h"
#include "contract/features/settings/records.h"

namespace tvl::commands {
Result<SecretsStorage> secrets_storage_status(Call& call);
}
