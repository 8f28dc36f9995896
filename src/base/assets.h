// The interface's production build, compressed with Brotli and compiled into
// the program. Lookups decompress on first use and keep the result; safe from
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"

namespace tvl {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  std::span<const std::uint8_t> brotli;
};

class InterfaceAssets {
 public:
  explicit InterfaceAssets(std::span<const AssetEntry> entries);

  struct Found {
    std::string path;  // the entry actually served
    std::shared_ptr<const std::string> body;
  };
  // The entry for `path`; else `path` + ".html"; else "/index.html".
  std::optional<Found> resolve(std::string_view path) const;
  // Exact lookup only.
  std::shared_ptr<const std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries_;
  using Cache = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
  mutable Guarded<Cache> cache_;
};

// The table compiled from ui/dist (defined by the generated asset source).
std::span<const AssetEntry> embedded_assets();

// Content type by extension of an asset or file path.
std::string_view mime_type_for(std::string_view path);

}  // namespace tvl
