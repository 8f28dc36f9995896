// The pairing code: the payload a phone scans (addresses, port, token,
// name, device id) and its QR rendering as SVG.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/state.h"

namespace tvl::features::catalog_sync {

// The compact payload text, members in byte order.
Result<std::string> pairing_payload(const StateRegistry& state, const std::string& token);
// The QR code of `text` (level M, smallest version) as an SVG document;
// "data too long" past version 40.
Result<std::string> qr_svg(std::string_view text);
// {svg, payload} with the stored (or a newly minted) token.
struct CatalogSyncQr;
Result<CatalogSyncQr> pairing_qr(const StateRegistry& state);

}  // namespace tvl::features::catalog_sync
