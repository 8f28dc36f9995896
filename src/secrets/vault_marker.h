// The start-up check that notices a lost vault: a random marker id is kept
// both as the secret vault/marker and in the setting vault_marker. When the
// database remembers a marker that the secrets store no longer holds, the
// stale password flags of FTP destinations are cleared, a notice for the
// interface is left in vault_reset_notice and a new marker is started.
// Runs once on the start-up thread after secrets::init() succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/state.h"
#include "db/pool.h"
#include "db/settings.h"
#include "secrets/store.h"

namespace tvl::commands::vault_reset {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::vault_reset";
inline constexpr std::string_view kMarkerSetting = settings::keys::kVaultMarker.key;
inline constexpr std::string_view kMarkerSecret = "vault/marker";

// Sets password_present (and updated_at) of one FTP destination.
Status set_password_present(db::DbPool& pool, std::int64_t destination_id, bool present);

// The phones flag of the check: catalog_sync_enabled reads exactly "true".
Result<bool> companion_server_enabled(db::DbPool& pool);

// "2026-03-01T12:00:00.5+00:00": UTC, the fraction in 3, 6 or 9 digits
// (the fewest that hold it exactly), none when it is zero.
std::string rfc3339_utc(std::int64_t unix_nanos);

// Runs the check against `store`; every failure is logged as a warning and
// ends the check. Never fails towards the caller.
void check_vault_marker(db::DbPool& pool, secrets::SecretStore& store, bool cloud, bool phones);
// The same with the registered pool and the process-wide secrets store;
// does nothing (with a warning) when either is missing.
void check_vault_marker(const StateRegistry& registry, bool cloud, bool phones);

}  // namespace tvl::commands::vault_reset
