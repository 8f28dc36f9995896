/*
 * Fills buffers with random bytes from the kernel, asking again after a short or interrupted read
 * until they are full, and spells such bytes out as text.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tvl::platform {

void random_bytes(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no source of randomness: nothing secure can go on
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string random_hex(std::size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::uint8_t> bytes(len);
  random_bytes(bytes.data(), len);
  std::string out;
  out.reserve(len * 2);
  for (auto b : bytes) {
    // High four bits first: the byte 0xa7 gives 10 and 7, so "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tvl::platform
