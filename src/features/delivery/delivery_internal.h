// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dispatch.h"
#include "base/error.h"
#include "db/connection.h"
#include "features/delivery/destination_check.h"
#include "platform/checked_path.h"

namespace tvl::features::delivery {

// A stored column read strictly: a value of another type is an error.
inline Result<std::int64_t> int_col(const db::Row& row, std::size_t i) {
  if (auto v = row.int_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}
inline Result<std::string> text_col(const db::Row& row, std::size_t i) {
  if (auto v = row.text_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

// A watermark image path, when a preset is written and again when a send
// or an export uses it: absolute, never one of the program's own files, and
// a regular file when it exists (an image on a drive that is not plugged in
// may be missing; a FIFO or a device is refused without being opened).
inline Status check_watermark_image(const Call& call, const std::string& image_path) {
  TRY(platform::check_path(call, "image_path", image_path, platform::PathUse::Item));
  struct stat st {};
  if (::stat(image_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Error(fmt::format("the watermark image {} is not a regular file", image_path));
  return {};
}

// The connection settings the program installed, else the defaults.
inline const DeliveryNetwork& network_of(Call& call) {
  static const DeliveryNetwork kDefaults;
  const auto* configured = call.try_state<DeliveryNetwork>();
  return configured != nullptr ? *configured : kDefaults;
}

}  // namespace tvl::features::delivery
