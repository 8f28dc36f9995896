// Where the companion server listens: every IPv4 interface (the default),
// one named interface, or this computer only (loopback). The choice is two
// settings, read at every start and checked again there, so a value written
// some other way fails the start with a clear text instead of binding
// something else. Thread-safe: each call reads the settings it needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "features/catalog_sync/server.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::features::catalog_sync {

inline constexpr const auto& kListenSetting = settings::keys::kCatalogSyncListen;
inline constexpr const auto& kListenInterfaceSetting = settings::keys::kCatalogSyncListenInterface;
inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

enum class ListenMode { All, Interface, Loopback };

struct ListenChoice {
  ListenMode mode = ListenMode::All;
  std::string interface;  // only for ListenMode::Interface
};

// "all", "interface" or "loopback".
std::string_view listen_mode_name(ListenMode mode);
// The choice from the words the interface sends; fails with the reason.
Result<ListenChoice> parse_listen_choice(std::string_view mode, std::string_view interface);

// The stored choice; no setting (or an empty one) is every interface.
Result<ListenChoice> read_listen_choice(db::DbPool& pool);
Status store_listen_choice(db::DbPool& pool, const ListenChoice& choice);

// The IPv4 address of the interface `name` (loopback included), or
// nothing; fails when the interfaces cannot be read.
Result<std::optional<std::string>> interface_ipv4(std::string_view name);

// What the server binds and announces for `choice`: every interface keeps
// `net` as it is; one interface binds its address and names only it;
// loopback binds 127.0.0.1 and announces nothing. Fails when the named
// interface has no IPv4 address now.
Result<CatalogSyncNetwork> network_for(const ListenChoice& choice, const CatalogSyncNetwork& net);

// The mode, the chosen interface and every interface's address, for the dialog.
struct CatalogSyncListen;
Result<CatalogSyncListen> listen_record(const ListenChoice& choice);

}  // namespace tvl::features::catalog_sync
