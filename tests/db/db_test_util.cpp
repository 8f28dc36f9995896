/*
 * Sends the process-wide log at trace level to a temporary file named after the process id and
 * reads it back by byte offset: a test takes a mark, runs its code, then asks for the text since.
 */
#include "db/db_test_util.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tvl::db::test {

LogCapture::LogCapture() {
  path_ = std::filesystem::temp_directory_path() / ("tvl-test-log-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path_);
  logging::install(logging::Filter::parse("trace", nullptr), logging::Style::Never,
                   std::make_unique<logging::LogSink>(path_, logging::LogSink::open(path_), 0));
}

std::size_t LogCapture::mark() const {
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  // A size that cannot be read counts as 0, and since(0) returns the whole file.
  return ec ? 0 : static_cast<std::size_t>(size);
}

std::string LogCapture::since(std::size_t mark) const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  return mark < all.size() ? all.substr(mark) : std::string();
}

}  // namespace tvl::db::test
