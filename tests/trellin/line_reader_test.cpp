#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace trellin {
namespace {

// Runs a reader over `bytes` written through a pipe-free temporary file and
// collects what it returns.
std::vector<std::string> read_all(const std::string& bytes, std::size_t cap = LineReader::kMaxLineBytes) {
  char name[] = "/tmp/trellin-lines-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::unlink(name);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  LineReader reader(fd, cap);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kTooLong) {
      out.push_back("<too long>");
    } else if (status == LineReader::Status::kError) {
      out.push_back("<error>");
    } else {
      out.push_back(line);
    }
  }
  ::close(fd);
  return out;
}

TEST(LineReader, SplitsLines) {
  struct Case {
    std::string label;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long_line(20000, 'x');  // spans several buffer fills
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"last line without newline", "a\nb", {"a", "b"}},
      {"last line with newline", "a\nb\n", {"a", "b"}},
      {"CRLF loses the CR", "a\r\nb\r\n", {"a", "b"}},
      {"a lone CR at the very end stays", "a\r", {"a\r"}},
      {"inner CR stays", "a\rb\n", {"a\rb"}},
      {"blank lines count", "\n\n", {"", ""}},
      {"long line across buffers", long_line + "\r\nz", {long_line, "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.bytes), c.lines) << c.label;
}

TEST(LineReader, OverlongLinesAreDroppedWhole) {
  const std::string bytes = "short\n" + std::string(30000, 'y') + "\nnext\n" + std::string(100, 'z');
  EXPECT_EQ(read_all(bytes, 10000), (std::vector<std::string>{"short", "<too long>", "next", std::string(100, 'z')}));
  EXPECT_EQ(read_all("12345\n123456\n", 5), (std::vector<std::string>{"12345", "<too long>"}));
}

TEST(LineReader, AFailedReadIsReportedOnceAndEndsTheInput) {
  const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Status::kError);
  EXPECT_FALSE(reader.error().empty());
  EXPECT_EQ(reader.next(line), LineReader::Status::kEnd);
  EXPECT_EQ(reader.next(line), LineReader::Status::kEnd);
  ::close(fd);
}

}  // namespace
}  // namespace trellin
