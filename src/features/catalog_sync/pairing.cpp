/*
 * Gathers the device's addresses, port, token, name and id into one JSON text and draws that text
 * as a scannable SVG. pairing_qr runs the chain: the token first, then pairing_payload, then
 * qr_svg. The first step that fails ends it, and its error is what the caller gets.
 */
#include "features/catalog_sync/pairing.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "contract/features/catalog_sync/records.h"
#include "features/catalog_sync/endpoints.h"
#include "features/catalog_sync/server.h"
#include "secrets/store.h"

namespace tvl::features::catalog_sync {

Result<std::string> pairing_payload(const StateRegistry& state, const std::string& token) {
  SortedJson hosts = SortedJson::array();
  for (const auto& a : TRY(lan_addresses(state))) hosts.push_back(a.ip);
  auto id = secrets::catalog_sync_device_id();
  // With no LAN address `host` is the fallback while `hosts` stays an empty array. A device id
  // that cannot be read becomes an empty `id`, not an error.
  SortedJson payload = {{"v", 1},
                        {"host", hosts.empty() ? std::string(kFallbackAddress) : hosts.front().get<std::string>()},
                        {"hosts", hosts},
                        {"port", server_port(state)},
                        {"token", token},
                        {"name", device_name()},
                        {"id", id ? *id : std::string()}};
  return dump_sorted(payload);
}

Result<std::string> qr_svg(std::string_view text) {
  const std::string data(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                       &QRcode_free);
  if (!code) return Error("data too long");
  const int n = code->width;
  // u is the pixel size of one module; the 8 extra modules are the blank margin, 4 on each side. n
  // = 21 gives u = 240 / 29 = 8 and w = 232; n = 177 gives u = 1 and w = 185.
  const int u = std::max(1, 240 / (n + 8));
  const int w = u * (n + 8);
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"",
      w);
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      if ((code->data[row * n + col] & 1) == 0) continue;
      const int x = (col + 4) * u;
      const int y = (row + 4) * u;
      // Traces one dark module as a square: right, down, back to x, up to y.
      svg += fmt::format("M{} {}h{}v{}H{}V{}", x, y, u, u, x, y);
    }
  }
  svg += "\"/></svg>";
  return svg;
}

Result<CatalogSyncQr> pairing_qr(const StateRegistry& state) {
  const auto token = TRY(load_or_mint_token());
  const auto payload = TRY(pairing_payload(state, token));
  return CatalogSyncQr{.svg = TRY(qr_svg(payload)), .payload = payload};
}

}  // namespace tvl::features::catalog_sync
