#include "base/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace tvl {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace tvl
