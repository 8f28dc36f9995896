// The buffer type every decode lands in: a vector whose elements are left
// uninitialised when it is sized (the decoder writes each sample it hands
// out; ask for zeros explicitly where it might not), with large blocks taken
// from a small pool kept by size. Fresh pages cost a fault each on first
// touch, which for a 24 MP picture costs more than decoding it, so a block
// that served one photo serves the next. Blocks the pool holds go back to the
// system once no buffer was taken or given back for a while. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/guarded.h"

namespace tvl::imaging {

class BufferPool {
 public:
  struct Settings {
    // Smaller requests go to the ordinary allocator.
    std::size_t min_pooled_bytes = 256u << 10;
    // Blocks beyond this total are unmapped when given back.
    std::size_t max_kept_bytes = 128u << 20;
    // Kept blocks are unmapped after this long without a request or return.
    std::chrono::milliseconds idle_release{10000};
  };

  explicit BufferPool(Settings settings);
  // Unmaps the kept blocks; every block handed out must have come back.
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // The pool behind PixelBuffer; never destroyed, as buffers may be given
  // back by threads still running while the process exits.
  static BufferPool& global();

  // Throws std::bad_alloc when the system has no memory left.
  void* acquire(std::size_t bytes);
  void release(void* block, std::size_t bytes) noexcept;

  // Unmaps every kept block and hands the allocator's free memory back too.
  void release_kept();

  std::size_t kept_bytes() const;

 private:
  void idle_loop(std::stop_token stop);
  void unmap_all(std::vector<std::pair<void*, std::size_t>> blocks);

  struct Blocks {
    std::multimap<std::size_t, void*> kept;             // block size -> block
    std::unordered_map<void*, std::size_t> handed_out;  // pooled block -> its size
    std::size_t kept_bytes = 0;
    std::chrono::steady_clock::time_point last_use;
  };

  const Settings settings_;
  Guarded<Blocks> blocks_;
  std::condition_variable_any wake_;
  std::jthread idle_thread_;
};

// The allocator of PixelBuffer: pooled blocks, and default-initialisation
// (no zeroing) of elements made without a value.
template <typename T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(BufferPool::global().acquire(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { BufferPool::global().release(p, n * sizeof(T)); }

  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }

  template <typename U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using PixelBuffer = std::vector<T, PixelAllocator<T>>;

// Samples compare by value whichever allocator holds them.
template <typename T>
bool operator==(const PixelBuffer<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tvl::imaging
