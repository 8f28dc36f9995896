// Runs the transport tests with the process logger writing every record, at
// trace level, to a file the tests read back (to check what logs hold).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "base/logging.h"
#include "ftp/fixtures.h"
#include "ftp/test_log.h"

namespace tvl::ftp::test {

const fs::path& log_path() {
  static TempDir dir;
  static const fs::path path = dir.path() / "desktop.log";
  return path;
}

std::string log_text() { return read_file(log_path()); }

std::size_t log_mark() { return log_text().size(); }

std::string log_since(std::size_t mark) {
  std::string text = log_text();
  return mark <= text.size() ? text.substr(mark) : text;
}

}  // namespace tvl::ftp::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As in the program: a peer that closes must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace tvl;
  const auto& path = ftp::test::log_path();
  logging::install(logging::Filter::parse("trace", nullptr), logging::Style::Never,
                   std::make_unique<logging::LogSink>(path, logging::LogSink::open(path), 0));
  return RUN_ALL_TESTS();
}
