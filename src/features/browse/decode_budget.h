// The bytes that thumbnail decodes of the browse screen may hold at once:
// each decode takes a lease of its estimated size before it starts and
// gives it back when it ends, so a grid of large files waits instead of
// growing the heap, while small files still run side by side. A decode
// larger than the whole budget runs alone. Thread-safe; acquire() blocks
// (call it from the blocking pool).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>

#include "base/guarded.h"

namespace tvl::commands::browse_thumbs {

inline constexpr std::uint64_t kDecodeBudgetBytes = 64ull << 20;

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}

  // Gives its bytes back when destroyed; moved-from leases hold none.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    friend class DecodeBudget;
    Lease(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` fit beside the leases held (or none is held).
  [[nodiscard]] Lease acquire(std::uint64_t bytes);
  std::uint64_t in_flight() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t capacity_;
  struct Held {
    std::uint64_t bytes = 0;
    std::size_t leases = 0;
  };
  Guarded<Held> held_;
  std::condition_variable freed_;
};

// The one budget of the browse thumbnails and their ride-along rescores.
DecodeBudget& decode_budget();

// What a thumbnail decode of `source` holds at its peak, estimated before
// it starts: the file's bytes, the pixels of the reduced decode a JPEG
// gets (the whole frame for other files, four bytes a pixel by their EXIF
// size, else four times the file; a RAW file's embedded preview), and the
// thumbnail's own buffers.
std::uint64_t decode_cost(const std::filesystem::path& source);

}  // namespace tvl::commands::browse_thumbs
