// Whether a confirmed face is worth adding to a subject as an alternate
// reference: refused without an embedding or past the cap of three
// alternates, covered when it nearly repeats an existing reference, poor
// when it is far from the subject's prototype, otherwise eligible. Reads
// the database on a connection whose lock the caller holds; never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::processing::detect {

inline constexpr std::int64_t kAlternateReferenceCap = 3;

struct ReferenceVerdict {
  enum class Kind { Eligible, Poor, AlreadyCovered, Refused };
  Kind kind = Kind::Eligible;
  std::string refusal;  // a sentence for the user, for Refused only
};

// `candidate` is the face's stored embedding blob (empty for a jersey-only
// detection); `model_id` the recogniser model whose references count.
// Errors come from the reference reads.
tvl::Result<ReferenceVerdict> judge_reference_candidate(tvl::db::Connection& conn, std::int64_t subject_id,
                                                        std::span<const std::uint8_t> candidate,
                                                        std::string_view model_id);

// The sentence shown to the user for a verdict that refuses the face;
// nothing for an eligible one.
std::optional<std::string> verdict_refusal_text(const ReferenceVerdict& verdict);

}  // namespace tvl::processing::detect
