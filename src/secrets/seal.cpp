/*
 * Turns a secret value into printable text and back, so that it can be stored as a string. Both
 * directions share one byte layout, and open_sealed() finds the nonce, ciphertext and tag purely
 * by the offsets seal() used. A change to a length or to the prefix therefore makes values already
 * stored unreadable.
 */
#include "secrets/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "platform/random.h"

namespace tvl::secrets {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

// `bytes` must point to at least kVaultKeyBytes readable bytes; the length is not checked here.
VaultKey::VaultKey(const std::uint8_t* bytes) { std::copy(bytes, bytes + kVaultKeyBytes, bytes_.begin()); }

// OPENSSL_cleanse is used because a compiler may drop a plain fill of memory that is about to die.
VaultKey::~VaultKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Result<std::string> seal(const VaultKey& key, std::string_view value) {
  // One buffer holds all three parts: a 5-byte value takes 12 + 5 + 16 = 33 bytes, with the tag at
  // offset 28.
  std::vector<std::uint8_t> out(kNonceBytes + value.size() + kTagBytes);
  platform::random_bytes(out.data(), kNonceBytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cipher is chosen first without key or nonce, so the nonce length is set before the nonce
  // is loaded. The tag exists only after the final step.
  bool ok =
      ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size())) == 1 &&
      static_cast<std::size_t>(len) == value.size() &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + value.size()) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Error("secret encryption failed");
  }
  return std::string(kSealedPrefix) + base64_encode(out.data(), out.size());
}

std::optional<std::string> open_sealed(const VaultKey& key, std::string_view stored) {
  if (stored.size() < kSealedPrefix.size() || stored.substr(0, kSealedPrefix.size()) != kSealedPrefix) {
    return std::nullopt;
  }
  auto raw = base64_decode(stored.substr(kSealedPrefix.size()));
  // This keeps the subtraction below from wrapping. Exactly 28 bytes passes and means an empty
  // text.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t text_len = raw->size() - kNonceBytes - kTagBytes;
  std::string plain(text_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The final call checks the tag, so `plain` is unverified until it succeeds.
  bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                              raw->data() + kNonceBytes, static_cast<int>(text_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                raw->data() + kNonceBytes + text_len) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok || !text::is_valid_utf8(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace tvl::secrets
