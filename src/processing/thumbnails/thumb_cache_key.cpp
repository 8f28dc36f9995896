/*
 * Builds the cache file name of a render: the file's status is read once, the path, time, size and
 * limit are laid out as one byte string, and its hash becomes the name. The byte layout and the
 * hash together decide the name, so a change to either makes files cached under earlier names
 * unfindable. Calls share no state.
 */
#include "processing/thumbnails/thumb_cache_key.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace tvl::processing::thumbnails {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The initial words with a zero key.
  std::uint64_t v0 = 0x736f6d6570736575ull;
  std::uint64_t v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull;
  std::uint64_t v3 = 0x7465646279746573ull;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // The word goes into v3 before the round and into v0 after it, as SipHash prescribes; the single
  // round here is the 1 in 1-3.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

template <typename T>
void append_le(std::vector<std::uint8_t>& out, T value, std::size_t bytes) {
  // Bytes beyond the width of T are written as zeros, because shifting a value by its full width
  // or more is undefined.
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(i < sizeof(T) ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  SipState s;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
  // The last word holds the 0 to 7 left-over bytes, with the length modulo 256 in its top byte: 13
  // bytes leave a tail of 5 and a top byte of 13.
  const std::uint64_t last =
      (std::uint64_t{bytes.size() & 0xff} << 56) | load_le(bytes.data() + whole, bytes.size() - whole);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string thumb_cache_key_text(std::string_view path_text, std::int64_t mtime_ms, std::uint64_t file_size,
                                 std::uint32_t limit) {
  std::vector<std::uint8_t> bytes(path_text.begin(), path_text.end());
  // 0xFF can't occur in UTF-8 text, so it marks where such a path ends and the numbers begin.
  bytes.push_back(0xFF);
  // The time is hashed as an unsigned 128-bit number; it is never negative.
  append_le(bytes, static_cast<std::uint64_t>(mtime_ms < 0 ? 0 : mtime_ms), 16);
  append_le(bytes, file_size, 8);
  append_le(bytes, limit, 4);
  return fmt::format("{:016x}.jpg", siphash13(bytes));
}

std::int64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // For example, 1 s and 999,999,999 ns give 1999.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

Result<ThumbCacheKey> thumb_cache_key(const std::string& path_text, std::uint32_t limit) {
  struct stat st {};
  if (::stat(path_text.c_str(), &st) != 0) {
    return Error(fmt::format("stat {}: {}", path_text, platform::os_error_text(errno)));
  }
  ThumbCacheKey key;
  key.mtime_ms = mtime_ms_of(st);
  key.file_size = static_cast<std::uint64_t>(st.st_size);
  key.text = thumb_cache_key_text(path_text, key.mtime_ms, key.file_size, limit);
  return key;
}

}  // namespace tvl::processing::thumbnails
