/*
 * Checks Result, Status and TRY from base/error.h with error types other than Error as well as
 * with Error itself. Small functions chain through TRY, so a failure in the inner call has to come
 * back out of the outer one. A pair of instance-counting types then goes through copies, moves and
 * assignments between the value and the error, with the counters read once the objects are gone.
 * The last test covers payloads that can only be moved and payloads that are themselves optional.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tvl {
namespace {

enum class Refusal { Locked, Unsupported };

// Both returns convert implicitly, one to the error and one to the value, which works because
// Refusal and int are distinct types.
Result<int, Refusal> size_of(int n) {
  if (n < 0) return Refusal::Unsupported;
  return n * 2;
}

Result<std::string, Refusal> describe(int n) {
  // On success TRY yields the int, so 21 becomes 42 and then "42". On failure it returns the
  // Refusal from describe, and to_string is not reached for -1.
  const int size = TRY(size_of(n));
  return std::to_string(size);
}

Status check(int n) {
  // The context goes onto the Status before TRY looks at it, so the error leaving check(1) has
  // "checking" as its message and "not zero" only in full().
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

// Counts live instances, so a copy or move between the value and the error
// that skips a destructor, or runs one twice, shows.
// One counter per tag: the value and the error must be types of their own.
template <typename Tag>
struct Counting {
  static inline int live = 0;
  std::string text;
  explicit Counting(std::string t) : text(std::move(t)) { ++live; }
  Counting(const Counting& o) : text(o.text) { ++live; }
  Counting(Counting&& o) noexcept : text(std::move(o.text)) { ++live; }
  // Assignment creates and destroys no object, so both defaulted operators must leave the counter
  // alone.
  Counting& operator=(const Counting&) = default;
  Counting& operator=(Counting&&) noexcept = default;
  ~Counting() { --live; }
  bool operator==(const Counting& o) const { return text == o.text; }
};
using Tracked = Counting<struct ValueTag>;
using TrackedError = Counting<struct ErrorTag>;

using Counted = Result<Tracked, TrackedError>;

Counted counted(bool ok, const char* text) {
  if (ok) return Tracked(text);
  return TrackedError(text);
}

// ok is asserted first because reading the text of the side that is not held would be wrong. The
// assertion leaves only this helper; the calling test goes on.
void expect_holds(const Counted& r, bool ok, const std::string& text) {
  ASSERT_EQ(r.ok(), ok);
  EXPECT_EQ(ok ? r.value().text : r.error().text, text);
}

TEST(Result, CopiesAndMovesBetweenTheValueAndTheErrorKeepEachObjectOnce) {
  struct Case {
    bool to_ok;
    bool from_ok;
  };
  // The four pairs cover assignment within one side, such as value to value, and across sides,
  // where the old object must be destroyed and one of the other type built.
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "into " << (c.to_ok ? "value" : "error") << " from "
                                    << (c.from_ok ? "value" : "error"));
    {
      Counted into = counted(c.to_ok, "old");
      const Counted from = counted(c.from_ok, "new");
      into = from;
      expect_holds(into, c.from_ok, "new");
      expect_holds(from, c.from_ok, "new");
      EXPECT_EQ(into, from);

      Counted moved_into = counted(c.to_ok, "old");
      Counted source = from;
      moved_into = std::move(source);
      expect_holds(moved_into, c.from_ok, "new");

      Counted built(from);
      Counted taken(std::move(built));
      expect_holds(taken, c.from_ok, "new");
      // The text is the same but sits on the other side, so equality has to compare which side is
      // held as well as the content.
      EXPECT_NE(taken, counted(!c.from_ok, "new"));
      EXPECT_NE(taken, counted(c.from_ok, "other"));

      const Counted& same = into;
      into = same;
      expect_holds(into, c.from_ok, "new");
    }
    // The inner block has closed, so each Counted above is destroyed. A count above 0 means a
    // destructor was skipped, below 0 that one ran twice.
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(TrackedError::live, 0);
  }
}

TEST(Result, MoveOnlyValuesMoveAndOptionalsTakeTheirInnerValue) {
  static_assert(!std::is_copy_constructible_v<Result<std::unique_ptr<int>>>);
  static_assert(!std::is_copy_assignable_v<Result<std::unique_ptr<int>>>);
  static_assert(std::is_nothrow_move_constructible_v<Result<std::unique_ptr<int>>>);
  static_assert(std::is_copy_constructible_v<Result<std::vector<std::string>>>);

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  Result<std::unique_ptr<int>> taken = std::move(owned);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(**taken, 7);
  taken = Error("gone");
  EXPECT_EQ(taken.error().message(), "gone");
  // The Result holds a unique_ptr type and cannot be copied, so context is called on an rvalue;
  // taken is not used afterwards.
  EXPECT_EQ(std::move(taken).context("outer").error().full(), "outer: gone");

  Result<std::optional<std::string>> some = std::string("x");
  // nullopt makes a successful Result around an empty optional, not a failed one.
  Result<std::optional<std::string>> none = std::nullopt;
  EXPECT_EQ(some.value(), std::optional<std::string>("x"));
  EXPECT_EQ(none.value(), std::nullopt);
  EXPECT_EQ(Result<std::string>(Error("e")).value_or("fallback"), "fallback");
  EXPECT_EQ(Result<std::string>(std::string("v")).value_or("fallback"), "v");
}

}  // namespace
}  // namespace tvl
