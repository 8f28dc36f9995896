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
      last_use_(std::chrono::steady_clock::now()),
      idle_thread_(spawn_named_thread("pixel-pool", [this](std::stop_token stop) { idle_loop(stop); })) {}

BufferPool::~BufferPool() {
  idle_thread_.request_stop();
  idle_thread_.join();
  for (const auto& [size, block] : kept_) ::munmap(block, size);
}

BufferPool& BufferPool::global() {
  static BufferPool* pool = std::make_unique<BufferPool>(Settings{}).release();
  return *pool;
}

void* BufferPool::acquire(std::size_t bytes) {
  if (bytes < settings_.min_pooled_bytes) return ::operator new(bytes);
  const std::size_t wanted = block_size(bytes);
  {
    std::lock_guard lock(mutex_);
    last_use_ = std::chrono::steady_clock::now();
    // The smallest kept block that fits, unless it is much too large.
    auto it = kept_.lower_bound(wanted);
    if (it != kept_.end() && it->first <= wanted + wanted / 2) {
      const auto [size, block] = *it;
      kept_.erase(it);
      kept_bytes_ -= size;
      handed_out_.emplace(block, size);
      return block;
    }
  }
  void* block = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // A huge page is one fault where small pages take 512.
  if (wanted >= kHugePage) ::madvise(block, wanted, MADV_HUGEPAGE);
  try {
    std::lock_guard lock(mutex_);
    handed_out_.emplace(block, wanted);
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
  {
    std::lock_guard lock(mutex_);
    const auto it = handed_out_.find(block);
    size = it->second;
    handed_out_.erase(it);
    last_use_ = std::chrono::steady_clock::now();
    if (kept_bytes_ + size <= settings_.max_kept_bytes) {
      try {
        kept_.emplace(size, block);
        kept_bytes_ += size;
        wake_.notify_one();
        return;
      } catch (const std::bad_alloc&) {
        // No room for the bookkeeping: the block goes back to the system.
      }
    }
  }
  ::munmap(block, size);
}

void BufferPool::release_kept() {
  std::vector<std::pair<void*, std::size_t>> blocks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [size, block] : kept_) blocks.emplace_back(block, size);
    kept_.clear();
    kept_bytes_ = 0;
  }
  unmap_all(std::move(blocks));
}

std::size_t BufferPool::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

void BufferPool::unmap_all(std::vector<std::pair<void*, std::size_t>> blocks) {
  for (const auto& [block, size] : blocks) ::munmap(block, size);
  // The decoders' own working memory (libjpeg's rows, resampler passes) came
  // from the allocator's per-thread arenas, which keep freed pages unless asked.
  ::malloc_trim(0);
}

void BufferPool::idle_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (kept_bytes_ == 0) {
      wake_.wait(lock, stop, [this] { return kept_bytes_ > 0; });
      continue;
    }
    const auto deadline = last_use_ + settings_.idle_release;
    if (std::chrono::steady_clock::now() < deadline) {
      wake_.wait_until(lock, stop, deadline, [] { return false; });
      continue;
    }
    lock.unlock();
    release_kept();
    lock.lock();
  }
}

}  // namespace tvl::imaging
