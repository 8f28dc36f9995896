// XMP sidecar names of a file: "<stem>.xmp" first, then "<name>.xmp", both in
// the file's folder. Pure path work except find_xmp_sidecar, which asks the
// file system which candidate exists. Callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tvl::imaging {

// A sidecar larger than this is refused before it is read: real ones hold a
// few kilobytes, and a sparse or runaway file must not fill memory.
constexpr std::uint64_t kMaxXmpSidecarBytes = std::uint64_t{16} << 20;

// The candidates in the order they are tried; a candidate whose name is not
// valid UTF-8 is left out; empty when the path has no file name.
std::vector<std::filesystem::path> xmp_sidecar_candidates(const std::filesystem::path& path);

// The first candidate that exists and is not a folder.
std::optional<std::filesystem::path> find_xmp_sidecar(const std::filesystem::path& path);

}  // namespace tvl::imaging
