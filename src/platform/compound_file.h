// The compound file container (OLE2) that holds Excel 97-2003 and Excel 95
// workbooks and encrypted Office Open XML packages: the header, the sector
// allocation tables (FAT, DIFAT, mini-FAT), the directory and the streams.
// Parses bytes held in memory; every sector number and chain is checked
// against the file, so a damaged or crafted file fails with a reason
// instead of reading past its end or looping. One object per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::platform {

class CompoundFile {
 public:
  // Whether the bytes open with the compound file signature.
  static bool has_signature(std::string_view bytes);
  // The container's tables; `bytes` is copied in.
  static Result<CompoundFile> parse(std::string bytes);

  // Whether a stream of this name (compared without ASCII case) exists.
  bool has_stream(std::string_view name) const;
  // The whole stream of this name, at most `max_bytes` long.
  Result<std::string> read_stream(std::string_view name, std::uint64_t max_bytes) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  CompoundFile() = default;
  Status load();
  Result<std::vector<std::uint32_t>> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                           std::size_t sectors) const;
  Result<std::string> read_chain(std::uint32_t start, std::uint64_t size) const;
  const Entry* find(std::string_view name) const;

  std::string bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace tvl::platform
