// Writing to protected photos and replacing files safely.
// A photo is protected when its owner write bit is clear. WriteUnlock lifts
// that bit for one write and relock() puts the exact former mode back.
// replace_file_atomic() is the shared atomic write (platform/atomic_file.h)
// that also refuses a protected target. Every function is safe to call from any thread; two
// writers on one file are not coordinated here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tvl::platform::write_lock {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::write_lock";

// The protection lifted for one write. A caller that renames the file before
// relocking stores the new path in `path`, so the protection follows the file.
struct WriteUnlock {
  std::filesystem::path path;
  // The full mode the file had before this guard made it writable; absent
  // when the guard lifted nothing.
  std::optional<mode_t> lifted;
};

// Makes `path` writable for its owner when it is protected. Never fails: a
// missing file or a refused chmod leaves the guard empty (the refusal is
// logged) and the write that follows reports its own error.
WriteUnlock unlock_for_write(const std::filesystem::path& path);

// Puts back what the guard lifted; a second call does nothing. A failure is
// logged and leaves the file writable.
void relock(WriteUnlock& guard);

// Replaces `target` with `bytes`. The new file takes the old file's mode. A
// protected target is refused (the caller unlocks first). Fails with the
// system error of the step that failed; no temporary file is left behind.
Status replace_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes);
Status replace_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tvl::platform::write_lock
