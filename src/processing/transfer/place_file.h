// Putting a file at a destination without ever losing or replacing one: the
// bytes go to a hidden temporary sibling (platform::AtomicFile),
// are synced and checked against the expected size, and only then take
// their name with a rename that refuses to replace (RENAME_NOREPLACE, or a
// hard link where the file system lacks it). A taken name is either passed
// over for the next letter suffix or refused, as the caller asks; a kill at
// any moment leaves the destination name absent or complete. Thread-safe;
// every call owns its descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::processing::transfer {

// The highest letter suffix a taken name may get (A … ALK).
inline constexpr int kMaxSuffix = 999;
inline constexpr std::string_view kNoFreeName = "no free name";

// A failure with the system's error number (0 when it is not the system's).
struct OsFailure {
  int code = 0;
  std::string message;
  bool disk_full() const;
};

// Letters of suffix k in bijective base 26: 1 "A", 26 "Z", 27 "AA".
std::string suffix_letters(int k);
// `name` with suffix k after its stem (k 0: the name itself). The stem is
// the text before the last dot; a name without one keeps no extension.
std::string suffixed_name(const std::string& name, int k);

enum class OnTaken {
  NextSuffix,  // take the next free letter suffix
  Refuse,      // fail with EEXIST, leaving the other file alone
};

// Where a new file goes: `folder` / suffixed_name(`name`, `suffix`).
struct Placement {
  std::filesystem::path folder;
  std::string name;
  int suffix = 0;
  OnTaken on_taken = OnTaken::NextSuffix;
  std::filesystem::path path() const { return folder / suffixed_name(name, suffix); }
};

struct Placed {
  std::filesystem::path path;
  int suffix = 0;  // the suffix the name finally got
};

// A new file holding `bytes`, with permission bits `mode`.
Result<Placed, OsFailure> write_new_file(Placement where, std::span<const std::uint8_t> bytes, mode_t mode);

// A new file holding a copy of the regular file `source` (never followed
// when it is a link), with its permission bits and modification time.
Result<Placed, OsFailure> copy_new_file(Placement where, const std::filesystem::path& source);

struct Moved {
  Placed placed;
  // Set when the file was copied to another volume but the source could not
  // be removed afterwards (a write-protected card): both copies exist.
  std::optional<OsFailure> source_kept;
};

// Moves `source` to a new name: a rename on one volume, else a verified
// copy after which the source is removed.
Result<Moved, OsFailure> move_new_file(Placement where, const std::filesystem::path& source);

// A second name for `source` at a new name (a hard link on one volume), or
// a synced, size-checked copy where the file system cannot link: the first
// half of a move that removes the source only once the copy is recorded.
Result<Placed, OsFailure> link_or_copy_new_file(Placement where, const std::filesystem::path& source);

// Whether `a` and `b` are regular files (links not followed) with the same
// bytes; one file under two names counts without reading it.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// A fault to inject at a stage of placing a file, for the tests of crashes
// and full disks: the hook answers an errno to fail with there, or 0.
// Stages: "write" (each chunk), "sync", "link", "hard-link" (the second
// name of a move on one volume), and of a card ingest
// "ledger" (before a batch of rows) and "remove" (before a moved file's
// source goes). Process-wide; null by default.
using FaultHook = std::function<int(std::string_view stage, const std::filesystem::path& target)>;
void set_fault_hook(FaultHook hook);
// The hook's answer at `stage` (0 without a hook).
int injected_fault(std::string_view stage, const std::filesystem::path& target);

}  // namespace tvl::processing::transfer
