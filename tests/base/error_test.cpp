#include "base/error.h"

#include <gtest/gtest.h>

namespace tvl {
namespace {

enum class Refusal { Locked, Unsupported };

Result<int, Refusal> size_of(int n) {
  if (n < 0) return Refusal::Unsupported;
  return n * 2;
}

Result<std::string, Refusal> describe(int n) {
  const int size = TRY(size_of(n));
  return std::to_string(size);
}

Status check(int n) {
  TRY(Status(n == 0 ? Status() : Status(Error("not zero"))).context("checking"));
  return {};
}

TEST(Result, TryWorksForAnyErrorType) {
  EXPECT_EQ(*describe(21), "42");
  auto refused = describe(-1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Refusal::Unsupported);

  EXPECT_TRUE(check(0).ok());
  auto failed = check(1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "checking");
  EXPECT_EQ(failed.error().full(), "checking: not zero");

  Result<void, Refusal> locked = Refusal::Locked;
  EXPECT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), Refusal::Locked);
}

}  // namespace
}  // namespace tvl
