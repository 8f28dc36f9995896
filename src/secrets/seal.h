// Sealing of stored secret values with AES-256-GCM (OpenSSL): "v2:" followed
// by base64(nonce[12] || ciphertext || tag[16]), no associated data, a fresh
// random nonce per seal. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::secrets {

inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::string_view kSealedPrefix = "v2:";

// The 32-byte vault key; wiped when it goes out of scope.
class VaultKey {
 public:
  explicit VaultKey(const std::uint8_t* bytes);
  VaultKey(const VaultKey& other) : VaultKey(other.bytes_.data()) {}
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey();
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kVaultKeyBytes> bytes_;
};

Result<std::string> seal(const VaultKey& key, std::string_view value);
// The value of a sealed text, or nothing when it is not one, was sealed
// under another key, was altered, or is not UTF-8.
std::optional<std::string> open_sealed(const VaultKey& key, std::string_view stored);

}  // namespace tvl::secrets
