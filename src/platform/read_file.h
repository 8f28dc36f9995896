// Reading a whole file into memory, with a size cap for files that come from
// outside. The file is opened by open_regular_file(): a symbolic link, FIFO or
// device is refused without waiting. Thread-safe; each call owns its
// descriptor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.h"
#include "platform/open_file.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

// Why a read failed, so callers can word each case their own way.
struct ReadFileError {
  // Changed: the opened file is not the one the path led to when it was
  // checked (a link on its way was re-pointed in between).
  enum class Stage { Open, NotRegular, Read, TooLarge, Changed };
  Stage stage = Stage::Open;
  int err = 0;  // errno of Open and Read
  // "No such file or directory (os error 2)", or the cap for TooLarge.
  std::string text() const;
};

Result<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                                                   FinalLink links = FinalLink::Refused);

// As read_whole_file, for a path checked before: the opened descriptor must
// lie at `real`, what the path resolved to when it was checked, so a link on
// its way re-pointed since is refused (Stage::Changed), never followed.
Result<std::string, ReadFileError> read_whole_checked_file(const std::filesystem::path& path, const std::string& real,
                                                           std::uint64_t max_bytes);

// Enough for any small file of the system's (/etc/os-release, a value in
// /sys), which is read whole.
inline constexpr std::uint64_t kMaxSystemFileBytes = std::uint64_t{64} << 10;

// The first `max_bytes` of a regular file, or all of a shorter one: for
// checks that look only at a file's start.
Result<std::string, ReadFileError> read_file_head(const std::filesystem::path& path, std::size_t max_bytes,
                                                  FinalLink links = FinalLink::Refused);

// The rest of an already opened (and checked) file, at most `max_bytes`:
// for callers that check the descriptor before they read from it.
Result<std::string, ReadFileError> read_rest(const UniqueFd& fd,
                                             std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace tvl::platform
