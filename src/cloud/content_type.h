// The media type an upload announces for a file, by its name's extension.
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace tvl::cloud::transfer {

std::string_view content_type_for(std::string_view path);

}  // namespace tvl::cloud::transfer
