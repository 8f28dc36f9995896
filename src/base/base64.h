// Standard base64 (RFC 4648 alphabet, with padding), the one codec of the
// program. Decoding is strict: wrong length, stray characters or bad padding
// answer nothing. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

std::string base64_encode(const std::uint8_t* data, std::size_t len);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tvl
