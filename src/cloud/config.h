// Where the online gallery service lives: the origins of its API, web and
// photo hosts and of the hosted sign-in service, the sign-in service's
// publishable key, and an optional file of CA certificates to trust instead
// of the system's. One process-wide value: the build's defaults, replaced at
// start by the TVL_CLOUD_* environment variables (tests point it at a local
// service). Thread-safe; the key never reaches a log record.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tvl::cloud {

struct CloudConfig {
  std::string api_base;   // cloud::API_BASE
  std::string web_base;   // cloud::WEB_BASE
  std::string auth_base;  // cloud::AUTH_BASE
  std::string photo_base;
  std::string publishable_key;
  std::optional<std::string> ca_file;
};

// The build's values.
CloudConfig default_config();

// The defaults with each TVL_CLOUD_API_BASE, TVL_CLOUD_WEB_BASE,
// TVL_CLOUD_AUTH_BASE, TVL_CLOUD_PHOTO_BASE, TVL_CLOUD_PUBLISHABLE_KEY and
// TVL_CLOUD_CA_FILE that is set; a base that check_base refuses keeps its
// default, with a warning.
CloudConfig config_from_environment();

// The value in use (from the environment on first use).
CloudConfig config();
void set_config(CloudConfig value);

// An origin that bearer tokens may be sent to: https, or http only to a
// loopback address; answers it without a trailing "/".
Result<std::string> check_base(std::string_view origin);

// Fails unless `url` lies on one of the service's photo hosts (photo_base,
// and with the build's photo host its CDN: the same scheme, host and port),
// where the
// pre-signed upload and download addresses the service hands out must
// lead.
// So http is taken only where the configuration itself is http on loopback
// (the tests). The text never holds the address: its query is a credential.
Status check_transfer_address(std::string_view url);

// "Tarnsvale-Veverur/1.0.235": the product name and version.
std::string user_agent();

}  // namespace tvl::cloud
