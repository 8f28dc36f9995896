// The application context: identity, the one window, content security, the
// asset scope, build and packaging settings, and the interface assets. Built
// once at start-up on a thread of its own and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/assets.h"
#include "base/error.h"
#include "base/semver.h"

namespace tvl {

inline constexpr std::string_view kProductName = "Tarnsvale Veverur";
// The one place of the version: the build, the package and the AppStream
// release read it from this line.
inline constexpr std::string_view kVersion = "1.0.235";
inline constexpr std::string_view kIdentifier = "com.tarnsvale.local";

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool transparent_title_bar = false;
  bool title_hidden = false;
  bool create_at_start = true;
};

// Outside hosts the interface may reach; shared with the clients that use them.
struct ServiceHosts {
  std::string photo_host;
  std::string second_photo_host;
  std::string video_host;
  std::string api_host;
  std::string update_host;
};
const ServiceHosts& service_hosts();

struct SecuritySettings {
  // The six directives, with the bridge's own origins filled in.
  std::string csp(std::string_view http_origin, std::string_view ws_origin) const;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;  // glob patterns; "$HOME" stands for the home folder
};

struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::string linux_release;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr int kIconSize = 16;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  BuildSettings build;
  PackagingSettings packaging;
  PackageInfo package;
  WindowIcon default_icon{};
  std::unique_ptr<InterfaceAssets> assets;
};

Result<AppContext> build_context(std::unique_ptr<InterfaceAssets> assets);

// The asset scope patterns of the program: the home folder and the mount
// folders of removable drives.
const std::vector<std::string>& default_asset_scope();

// The 16x16 opaque RGBA default window icon.
const WindowIcon& default_window_icon();

// True when `path` (absolute, normalised) matches one of the scope patterns
// with `home` substituted for "$HOME". "**" matches any number of components,
// "*" exactly one.
bool scope_matches(const std::vector<std::string>& patterns, std::string_view home, std::string_view path);

}  // namespace tvl
