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
#include "platform/unique_fd.h"

namespace tvl::platform {

// Why a read failed, so callers can word each case their own way.
struct ReadFileError {
  enum class Stage { Open, NotRegular, Read, TooLarge };
  Stage stage = Stage::Open;
  int err = 0;  // errno of Open and Read
  // "No such file or directory (os error 2)", or the cap for TooLarge.
  std::string text() const;
};

Result<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The rest of an already opened (and checked) file, at most `max_bytes`:
// for callers that check the descriptor before they read from it.
Result<std::string, ReadFileError> read_rest(const UniqueFd& fd,
                                             std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace tvl::platform
