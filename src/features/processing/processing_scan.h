// Putting photo files into a job: a list of paths or a folder walk, each
// supported file registered once per job with a quick content fingerprint,
// and the job's photos and status counts for the job screens.
#pragma once

#include <filesystem>
#include <string>

#include "base/dispatch.h"
#include "base/error.h"

namespace tvl::commands::processing {

// FNV-1a 64 of the first 64 KiB, with the size folded in: sixteen hex
// digits, "-", the size in hex. An error names the failed step ("stat",
// "open" or "read").
Result<std::string> quick_hash(const std::filesystem::path& path);

void register_processing_scan_commands(CommandTable& table);

}  // namespace tvl::commands::processing
