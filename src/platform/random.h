// Random bytes from the kernel (getrandom). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvl::platform {

// Fills `out` with `len` random bytes; blocks only until the pool is ready.
void random_bytes(std::uint8_t* out, std::size_t len);
// `len` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t len);

}  // namespace tvl::platform
