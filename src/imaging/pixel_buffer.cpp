#include "imaging/pixel_buffer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "base/runtime.h"

namespace tvl::imaging {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = 2u << 20;

// Four block sizes per doubling, in whole pages: a block then also fits the
// next photo of about the same size, and no block is more than a quarter
// larger than asked for.
std::size_t block_size(std::size_t bytes) {
  const std::size_t step = std::max(std::bit_floor(bytes) / 4, kPage);
  return (bytes + step - 1) / step * step;
}

}  // namespace

BufferPool::BufferPool(Settings settings)
    : settings_(settings),
      blocks_(Blocks{{}, {}, 0, std::chrono::steady_clock::now()}),
      idle_thread_(spawn_named_thread("pixel-pool", [this](std::stop_token stop) { idle_loop(stop); })) {}

BufferPool::~BufferPool() {
  idle_thread_.request_stop();
  idle_thread_.join();
  blocks_.with_locked([](Blocks& b) {
    for (const auto& [size, block] : b.kept) ::munmap(block, size);
  });
}

BufferPool& BufferPool::global() {
  static BufferPool* pool = std::make_unique<BufferPool>(Settings{}).release();
  return *pool;
}

void* BufferPool::acquire(std::size_t bytes) {
  if (bytes < settings_.min_pooled_bytes) return ::operator new(bytes);
  const std::size_t wanted = block_size(bytes);
  void* const reused = blocks_.with_locked([&](Blocks& b) -> void* {
    b.last_use = std::chrono::steady_clock::now();
    // The smallest kept block that fits, unless it is much too large.
    auto it = b.kept.lower_bound(wanted);
    if (it == b.kept.end() || it->first > wanted + wanted / 2) return nullptr;
    const auto [size, block] = *it;
    b.kept.erase(it);
    b.kept_bytes -= size;
    b.handed_out.emplace(block, size);
    return block;
  });
  if (reused != nullptr) return reused;
  void* block = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // A huge page is one fault where small pages take 512.
  if (wanted >= kHugePage) ::madvise(block, wanted, MADV_HUGEPAGE);
  try {
    blocks_.with_locked([&](Blocks& b) { b.handed_out.emplace(block, wanted); });
  } catch (...) {
    ::munmap(block, wanted);
    throw;
  }
  return block;
}

void BufferPool::release(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < settings_.min_pooled_bytes) {
    ::operator delete(block);
    return;
  }
  std::size_t size = 0;
  const bool kept = blocks_.with_locked([&](Blocks& b) {
    const auto it = b.handed_out.find(block);
    size = it->second;
    b.handed_out.erase(it);
    b.last_use = std::chrono::steady_clock::now();
    if (b.kept_bytes + size > settings_.max_kept_bytes) return false;
    try {
      b.kept.emplace(size, block);
      b.kept_bytes += size;
      wake_.notify_one();
      return true;
    } catch (const std::bad_alloc&) {
      // No room for the bookkeeping: the block goes back to the system.
      return false;
    }
  });
  if (!kept) ::munmap(block, size);
}

void BufferPool::release_kept() {
  std::vector<std::pair<void*, std::size_t>> blocks;
  blocks_.with_locked([&](Blocks& b) {
    for (const auto& [size, block] : b.kept) blocks.emplace_back(block, size);
    b.kept.clear();
    b.kept_bytes = 0;
  });
  unmap_all(std::move(blocks));
}

std::size_t BufferPool::kept_bytes() const {
  return blocks_.with_locked([](const Blocks& b) { return b.kept_bytes; });
}

void BufferPool::unmap_all(std::vector<std::pair<void*, std::size_t>> blocks) {
  for (const auto& [block, size] : blocks) ::munmap(block, size);
  // The decoders' own working memory (libjpeg's rows, resampler passes) came
  // from the allocator's per-thread arenas, which keep freed pages unless asked.
  ::malloc_trim(0);
}

void BufferPool::idle_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // The moment the kept blocks are due to go, once there are any.
    const auto due = blocks_.wait_then(
        wake_, stop, [](const Blocks& b) { return b.kept_bytes > 0; },
        [&](const Blocks& b) { return b.last_use + settings_.idle_release; });
    if (stop.stop_requested()) return;
    if (std::chrono::steady_clock::now() < due) {
      // A use meanwhile wakes this wait, and the moment is worked out anew.
      blocks_.wait_until_then(
          wake_, stop, due, [](const Blocks&) { return false; }, [](const Blocks&) {});
      continue;
    }
    release_kept();
  }
}

}  // namespace tvl::imaging
