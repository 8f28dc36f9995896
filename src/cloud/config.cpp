/*
 * Builds the process's one CloudConfig and decides which addresses may be used with it. The first
 * config() call fills the shared value from the defaults and the environment; set_config replaces
 * it whole, and config() answers a copy, so a caller keeps a consistent set while another thread
 * changes it. Bases from the environment must pass check_base, whereas set_config stores what it
 * is given. Addresses the service hands out are compared with the photo hosts by
 * check_transfer_address, after origin_of has brought both sides to one spelling.
 */
#include "cloud/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/context.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/text.h"

namespace tvl::cloud {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::cloud";
// The sign-in service's key prefix and key; a publishable key, meant to be
// shipped, but still never logged.
constexpr std::string_view kDefaultPublishableKey = "sb_publishable_Xq3PemRavZo8dN1wKu5tYc7_BfLh0gJ";

// Never destroyed: a request on the process's pool, which is never
// destroyed either, may still read it while the process exits.
Guarded<std::optional<CloudConfig>>& stored_config() {
  static auto* config = new Guarded<std::optional<CloudConfig>>();
  return *config;
}

// An empty variable counts as unset, so it cannot blank a default. The text is copied because a
// later change of the environment may invalidate getenv's pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

void override_base(std::string& field, const char* name) {
  auto v = env(name);
  if (!v) return;
  auto checked = check_base(*v);
  if (!checked) {
    logging::warn(kTarget, "{} ignored: {}", name, checked.error().message());
    return;
  }
  field = std::move(checked).value();
}

// A dotted IPv4 address of four decimal parts of at most 255 each.
bool ipv4_address(std::string_view host, unsigned& first) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    // Up to four digits are read, one more than allowed, so an overlong part shows as n == 4 and
    // value cannot overflow.
    unsigned value = 0;
    while (n < host.size() && n < 4 && host[n] >= '0' && host[n] <= '9') value = value * 10 + (host[n++] - '0');
    if (n == 0 || n > 3 || value > 255) return false;
    if (parts++ == 0) first = value;
    host.remove_prefix(n);
    if (host.empty()) return parts == 4;
    if (host.front() != '.' || parts == 4) return false;
    host.remove_prefix(1);
  }
}

// Names that only ever reach this machine: "localhost", 127.0.0.0/8 written
// as an address (not a name that merely starts with "127."), and [::1].
bool loopback_host(std::string_view host) {
  unsigned first = 0;
  return host == "localhost" || host == "[::1]" || (ipv4_address(host, first) && first == 127);
}

}  // namespace

CloudConfig default_config() {
  const auto& hosts = service_hosts();
  // Positional: the values must follow the field order of CloudConfig, since two swapped strings
  // would still compile.
  return CloudConfig{hosts.api_host,   "https://tarnsvale.cloud",           "https://auth.tarnsvale.cloud",
                     hosts.photo_host, std::string(kDefaultPublishableKey), std::nullopt};
}

CloudConfig config_from_environment() {
  CloudConfig c = default_config();
  override_base(c.api_base, "TVL_CLOUD_API_BASE");
  override_base(c.web_base, "TVL_CLOUD_WEB_BASE");
  override_base(c.auth_base, "TVL_CLOUD_AUTH_BASE");
  override_base(c.photo_base, "TVL_CLOUD_PHOTO_BASE");
  if (auto key = env("TVL_CLOUD_PUBLISHABLE_KEY")) c.publishable_key = *key;
  if (auto ca = env("TVL_CLOUD_CA_FILE")) c.ca_file = *ca;
  return c;
}

CloudConfig config() {
  return stored_config().with_locked([](std::optional<CloudConfig>& config) {
    // After an earlier set_config the value is already filled, and the environment is not read.
    if (!config) config = config_from_environment();
    return *config;
  });
}

void set_config(CloudConfig value) {
  stored_config().with_locked([&](std::optional<CloudConfig>& config) { config = std::move(value); });
}

Result<std::string> check_base(std::string_view origin) {
  std::string_view rest;
  bool tls = false;
  if (origin.rfind("https://", 0) == 0) {
    rest = origin.substr(8);
    tls = true;
  } else if (origin.rfind("http://", 0) == 0) {
    rest = origin.substr(7);
  } else {
    return Error(fmt::format("{} is not an https address", origin));
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) {
    return Error(fmt::format("{} is not an origin", origin));
  }
  std::string_view host = rest;
  // An IPv6 address holds colons itself, so its host ends at the bracket: "[::1]:8080" gives
  // "[::1]".
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return Error(fmt::format("{} is not an origin", origin));
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (!tls && !loopback_host(host)) return Error(fmt::format("{} is not an https address", origin));
  return std::string(tls ? "https://" : "http://") + std::string(rest);
}

namespace {

// "scheme://host[:port]" of an address, lower-cased, without a default
// port; nothing when it names a user or is not http(s).
std::optional<std::string> origin_of(std::string_view url) {
  std::string lower = text::ascii_lower(url.substr(0, std::min(url.size(), url.find_first_of("/?#", 8))));
  std::string_view scheme;
  if (lower.rfind("https://", 0) == 0) {
    scheme = "https://";
  } else if (lower.rfind("http://", 0) == 0) {
    scheme = "http://";
  } else {
    return std::nullopt;
  }
  std::string authority = lower.substr(scheme.size());
  // A user name can disguise the real host, and some URL readers take a backslash for a slash.
  if (authority.empty() || authority.find_first_of("@ \\") != std::string::npos) return std::nullopt;
  const std::string_view default_port = scheme == "https://" ? ":443" : ":80";
  if (authority.size() > default_port.size() && authority.ends_with(default_port)) {
    authority.resize(authority.size() - default_port.size());
  }
  return std::string(scheme) + authority;
}

}  // namespace

Status check_transfer_address(std::string_view url) {
  const auto origin = origin_of(url);
  const CloudConfig conf = config();
  // Two empty optionals compare equal, so an address without an origin must not reach the
  // comparison.
  if (origin) {
    if (origin == origin_of(conf.photo_base)) return {};
    const auto& hosts = service_hosts();
    // The second host counts while photo_base is the build's own; with another photo_base it is
    // refused too.
    if (conf.photo_base == hosts.photo_host && origin == origin_of(hosts.second_photo_host)) return {};
  }
  return Error("Cloud gave a transfer address outside its photo hosts; it was not used");
}

std::string user_agent() {
  std::string name(kProductName);
  // A space would end the product token in the User-Agent header.
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return fmt::format("{}/{}", name, kVersion);
}

}  // namespace tvl::cloud
