// Whether a path names an existing folder, answered within a time limit: a
// stat of a stalled network share or of a drive pulled mid-call must never
// hold its caller. A probe past the limit answers false and finishes unseen
// on its own thread. Thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace tvl::platform {

bool folder_exists_within(const std::string& path, std::chrono::milliseconds limit);

}  // namespace tvl::platform
