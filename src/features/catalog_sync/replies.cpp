// The reply bodies every endpoint file builds; apart from the router, so
// that the router calls the endpoints and the endpoints never call back.
#include <string>
#include <string_view>

#include "api/wire.h"
#include "base/json.h"
#include "features/catalog_sync/endpoints.h"
#include "features/catalog_sync/server.h"

namespace tvl::features::catalog_sync {

std::string dump_sorted(const SortedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply sorted_reply(std::uint16_t status, const SortedJson& body) { return Reply{status, dump_sorted(body)}; }

Reply json_reply(std::uint16_t status, const Json& body) { return Reply{status, dump_json(body)}; }

Reply error_reply(std::uint16_t status, std::string_view message) { return Reply{status, api::error_body(message)}; }

}  // namespace tvl::features::catalog_sync
