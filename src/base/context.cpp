/*
 * Assembles the application's start-up settings and tests file paths against glob patterns.
 * build_context fills the context from constants and takes over the assets, or returns an error.
 * scope_matches splits path and pattern into components, match_parts walks the two lists and
 * match_component compares single names. The hosts, scope patterns and icon are statics built on
 * first use and shared by reference afterwards.
 */
#include "base/context.h"

#include <fmt/format.h>

namespace tvl {
namespace {

// The views point into p, which must outlive them. Empty components vanish, so "/media//a/" gives
// "media" and "a".
std::vector<std::string_view> split_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

// Greedy matching that backs up only to the latest '*': each mismatch lets that star swallow one
// more character. "a*b" on "acbcb" first pairs b with index 2, finds text left over, and retries
// until b meets index 4.
bool match_component(std::string_view pat, std::string_view s) {
  if (pat == "*") return true;
  // '*' inside a component matches any run of characters.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < pat.size() && (pat[pi] == s[si] || pat[pi] == '?')) {
      ++pi;
      ++si;
    } else if (pi < pat.size() && pat[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pat.size() && pat[pi] == '*') ++pi;
  return pi == pat.size();
}

bool match_parts(const std::vector<std::string_view>& pat, std::size_t pi, const std::vector<std::string_view>& s,
                 std::size_t si) {
  if (pi == pat.size()) return si == s.size();
  if (pat[pi] == "**") {
    for (std::size_t k = si; k <= s.size(); ++k) {
      if (match_parts(pat, pi + 1, s, k)) return true;
    }
    return false;
  }
  if (si == s.size()) return false;
  return match_component(pat[pi], s[si]) && match_parts(pat, pi + 1, s, si + 1);
}

WindowIcon make_icon() {
  // A deep teal square with a light frame and a "T" mark; every pixel opaque.
  WindowIcon px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t r = 0x0f, g = 0x5e, b = 0x6b;
      bool frame = x == 0 || y == 0 || x == kIconSize - 1 || y == kIconSize - 1;
      // The bar covers rows 3 to 4 and columns 3 to 12, the stem columns 7 to 8 down to row 12.
      bool mark = (y >= 3 && y <= 4 && x >= 3 && x <= 12) || (x >= 7 && x <= 8 && y >= 3 && y <= 12);
      if (frame) r = 0x0a, g = 0x3d, b = 0x46;
      if (mark) r = 0xf2, g = 0xf7, b = 0xf5;
      // Pixels lie row by row, four bytes each: x = 1, y = 2 starts at (2 * 16 + 1) * 4 = 132.
      auto* p = &px[(y * kIconSize + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

const ServiceHosts& service_hosts() {
  static const ServiceHosts hosts{"https://photos.tarnsvale.cloud", "https://media.tarnsvale-cdn.net",
                                  "https://videos.tarnsvale.cloud", "https://api.tarnsvale.cloud",
                                  "https://updates.tarnsvale.cloud"};
  return hosts;
}

std::string SecuritySettings::csp(std::string_view http_origin, std::string_view ws_origin) const {
  const auto& h = service_hosts();
  // The bridge serves the page, the asset route and the command socket from
  // one origin, so the "asset" and "channel" sources are that origin.
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' {0} data: blob: {2} {3}; "
      "media-src 'self' {0} blob: {4}; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "connect-src 'self' {1} {0} {5} {6}",
      http_origin, ws_origin, h.photo_host, h.second_photo_host, h.video_host, h.api_host, h.update_host);
}

const std::vector<std::string>& default_asset_scope() {
  static const std::vector<std::string> patterns{"$HOME/**/*", "/media/**", "/mnt/**", "/run/media/**"};
  return patterns;
}

const WindowIcon& default_window_icon() {
  static const WindowIcon icon = make_icon();
  return icon;
}

bool scope_matches(const std::vector<std::string>& patterns, std::string_view home, std::string_view path) {
  auto parts = split_components(path);
  for (const auto& p : parts) {
    if (p == "." || p == "..") return false;
  }
  for (const auto& pattern : patterns) {
    std::string expanded = pattern;
    if (expanded.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      expanded = std::string(home) + expanded.substr(5);
    }
    if (match_parts(split_components(expanded), 0, parts, 0)) return true;
  }
  return false;
}

Result<AppContext> build_context(std::unique_ptr<InterfaceAssets> assets) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = std::string(kProductName);
  main.width = 1280;
  main.height = 800;
  main.min_width = 1024;
  main.min_height = 640;
  main.transparent_title_bar = true;
  main.title_hidden = true;
  c.windows.push_back(main);

  c.security.asset_scope = default_asset_scope();

  c.build.frontend_dist = "../dist";
  c.build.dev_url = "http://localhost:5173/";

  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.packaging.linux_release = "1";

  // InterfaceAssets::resolve falls back to this entry, so the build stops here without it. Only
  // its presence is checked; nothing is decompressed yet.
  if (!assets || !assets->contains("/index.html")) return Error("the interface assets have no /index.html");
  c.assets = std::move(assets);

  c.package.name = std::string(kProductName);
  c.package.version = TRY(parse_semver(kVersion));
  c.package.authors = "Tarnsvale";
  c.package.description = "Tarnsvale Local \u2014 face recognition on your computer";
  c.package.package_name = "tarnsvale-local";

  c.default_icon = default_window_icon();
  return c;
}

}  // namespace tvl
