// The local copy of a send: every delivered file (or the rendered bytes that
// went to the server) is also saved in one folder under a safe name that no
// other file of the folder or of the send uses. A copy is written to a
// temporary sibling (the program's own, swept after a kill), checked
// against the uploaded size, synced and then moved into place without
// replacing anything (a name taken meanwhile passes to the next free one),
// so it is either whole or absent. A full disk, a folder that cannot
// be made or a refused create stop the copying for the rest of the send.
// One LocalCopy per send; the caller holds its lock for a whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/error.h"
#include "platform/free_space.h"

namespace tvl::features::delivery {

struct LocalCopy {
  // Writes the bytes into the copy's open temporary.
  using Writer = std::function<std::error_code(int fd, std::span<const std::uint8_t>)>;
  using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  // `folder` is absolute. The writer and the free-space query default to
  // write_all_to and free_bytes_at.
  explicit LocalCopy(std::filesystem::path folder, Writer writer = {}, FreeSpace free_space = {});

  std::filesystem::path folder;
  std::optional<std::string> stop_reason;
  bool disk_full = false;
  std::optional<std::string> first_error;
  std::set<std::string> used_names;  // lower-cased
  Writer writer;
  FreeSpace free_space;
  std::uint64_t planned = 0, saved = 0, failed = 0;
};

struct SavedCopy {
  std::filesystem::path path;
  std::string name;
};

struct CopyFailure {
  std::string message;
  bool disk_full = false;
};

using CopySource = std::variant<std::filesystem::path, std::span<const std::uint8_t>>;

Result<SavedCopy, CopyFailure> copy_to_local(LocalCopy& copy, std::string_view requested_name, const CopySource& source,
                                             std::uint64_t expected_size);

// A name any common file system takes: reserved characters and control
// codes become "_", no leading dots, no trailing dots or spaces, no device
// names, at most 200 bytes; never empty.
std::string safe_copy_name(std::string_view name);
using platform::free_space_suffix;
using platform::size_text;

}  // namespace tvl::features::delivery
