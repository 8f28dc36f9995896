// A streaming ZIP writer over zlib: entries are deflated (or stored) as their bytes
// arrive and their local headers are patched afterwards (the output is a
// regular file), so no entry is ever held whole in memory. Names are
// written as UTF-8 (flag bit 11); ZIP64 records appear only where a size or
// an offset does not fit 32 bits. One writer per archive, one thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace tvl::features::delivery {

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  // 1 January 1980
};
// Local time, two-second steps rounded down (59 counts as 58); outside
// 1980..2107 the format's default.
DosTime dos_time_of(std::time_t mtime);

// How an entry's bytes are kept: photos and other compressed formats do not
// shrink, and are stored as they are.
enum class ZipMethod { Deflate, Store };

// The raw deflate of `data` at `level` and its CRC-32, for add_deflated();
// callable from any thread, so entries can be deflated side by side.
struct DeflatedEntry {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
};
Result<DeflatedEntry> deflate_entry(std::span<const std::uint8_t> data, int level = 6);

class ZipWriter {
 public:
  // Creates the file at `path`, which must not exist yet (never through a
  // link). `zip64_from` is where sizes and offsets stop fitting their 32-bit
  // fields; tests lower it to reach the ZIP64 records without writing 4 GiB.
  static Result<ZipWriter> create(const std::filesystem::path& path, int level = 6,
                                  std::uint64_t zip64_from = 0xFFFFFFFFU);
  // Writes into a file the caller opened (a temporary from the one helper).
  static Result<ZipWriter> on(UniqueFd fd, int level = 6, std::uint64_t zip64_from = 0xFFFFFFFFU);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // `size_hint`: the expected uncompressed size; an entry that may pass
  // 4 GiB gets its ZIP64 field in the local header. Refuses a repeated name.
  Status begin_entry(const std::string& name, DosTime when, std::uint64_t size_hint,
                     ZipMethod method = ZipMethod::Deflate);
  // A whole entry deflated elsewhere (raw deflate, as deflate_entry makes it).
  Status add_deflated(const std::string& name, DosTime when, std::uint32_t crc, std::uint64_t size,
                      std::span<const std::uint8_t> deflated);
  Status write(std::span<const std::uint8_t> data);
  Status end_entry();
  // Drops the open entry's bytes; the archive goes on as if it never began.
  Status discard_entry();
  // Central directory and end records; the file is synced and closed.
  Status finish();

  std::uint64_t entry_bytes() const;
  // Whether writing the archive itself failed (a full disk): the archive is
  // not whole and cannot go on.
  bool failed() const;

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tvl::features::delivery
