/*
 * Filters number readings by where they sit in the photo, then looks up who wears each one that is
 * left. With faces present a reading must be large or lie below a face; without any, at most one
 * reading survives. Each lookup ends in a message, one subject or several ids, and a subject
 * claimed by one reading is not given to a later one. The lookup trims the text it searches for,
 * so the wearers map needs trimmed keys, as group_jersey_wearers builds them.
 */
#include "processing/detect/jersey_wearers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "base/unicode.h"

namespace tvl::processing::detect {
namespace {

constexpr double kBigFaceArea = 0.08;
constexpr double kReferenceFaceShare = 0.35;
constexpr double kLargeReadingArea = 0.01;
constexpr double kMainReadingArea = 0.0015;
constexpr double kOffCentreWeight = 0.3;
constexpr std::size_t kPickOneLimit = 3;

double area(const Box& b) { return std::max(b.w * b.h, 0.0); }

// Tests the reading's centre against a strip from the bottom of the face down to body_height face
// heights below its top, reaching 0.75 face widths past either side. A face at (0.4, 0.1) sized
// 0.1 by 0.1 with factor 6 covers x 0.325 to 0.575 and y 0.2 to 0.7.
bool on_body(const Box& reading, const Box& face, double body_height) {
  const double cx = reading.x + reading.w / 2;
  const double cy = reading.y + reading.h / 2;
  return face.x - 0.75 * face.w <= cx && cx <= face.x + 1.75 * face.w && face.y + face.h <= cy &&
         cy <= face.y + body_height * face.h;
}

bool in_middle_band(const Box& b) {
  const double cx = b.x + b.w / 2;
  const double cy = b.y + b.h / 2;
  return 0.15 < cx && cx < 0.85 && 0.15 < cy && cy < 0.85;
}

// The readings next to faces: large ones and those on a player's body.
std::vector<const JerseyReading*> readings_near_faces(std::span<const JerseyReading> readings,
                                                      std::span<const Box> faces, double body_height,
                                                      std::vector<std::string>& reasons) {
  double largest = 0;
  for (const Box& f : faces) largest = std::max(largest, area(f));
  std::vector<const Box*> reference;
  for (const Box& f : faces) {
    // Small faces are dropped as references only when a big one is present: with a largest area of
    // 0.2, faces under 0.07 no longer count. If the largest is at most 0.08, all faces do.
    if (largest <= kBigFaceArea || area(f) >= kReferenceFaceShare * largest) reference.push_back(&f);
  }
  std::vector<const JerseyReading*> used;
  for (const JerseyReading& r : readings) {
    // A reading that covers 1% of the frame passes wherever it lies.
    const bool near =
        r.box.w * r.box.h >= kLargeReadingArea ||
        std::any_of(reference.begin(), reference.end(), [&](const Box* f) { return on_body(r.box, *f, body_height); });
    if (near) used.push_back(&r);
  }
  if (used.size() < readings.size()) {
    reasons.push_back(fmt::format("{} of {} number(s) off every player's body and under 1% of the frame",
                                  readings.size() - used.size(), readings.size()));
  }
  return used;
}

// Without a face at most one reading is used: the clearly main one.
std::vector<const JerseyReading*> main_reading(std::span<const JerseyReading> readings,
                                               std::vector<std::string>& reasons) {
  struct Weighed {
    const JerseyReading* reading;
    double weight;
    bool large;
  };
  std::vector<Weighed> weighed;
  for (const JerseyReading& r : readings) {
    const double a = area(r.box);
    // Area 0.004 at confidence 0.9 weighs 0.0036 in the middle band and 0.00108 outside it. The
    // large flag looks at area alone, so neither confidence nor position affects it.
    weighed.push_back({&r, a * r.confidence * (in_middle_band(r.box) ? 1.0 : kOffCentreWeight), a > kMainReadingArea});
  }
  std::stable_sort(weighed.begin(), weighed.end(),
                   [](const Weighed& a, const Weighed& b) { return a.weight > b.weight; });
  // Needs at least one reading; resolve_jersey_wearers returns early when there are none.
  const Weighed& first = weighed.front();
  bool use = first.large;
  // A large runner-up blocks the winner unless outweighed at least two to one: 0.0036 against
  // 0.0020 uses neither. A small runner-up never blocks it.
  if (use && weighed.size() > 1) use = first.weight >= 2 * weighed[1].weight || !weighed[1].large;
  if (use) return {first.reading};
  reasons.push_back(fmt::format("no face; none of {} number(s) is clearly the main one", readings.size()));
  return {};
}

using Outcome = std::variant<std::string, std::int64_t, std::vector<std::int64_t>>;

// The text result says why nobody was chosen. The checks run in a fixed order, and with several
// wearers the rejected ones are removed only after the team and size checks.
Outcome resolve_number(const JerseyReading& reading, const WearersByNumber& wearers,
                       const std::unordered_set<std::int64_t>& rejected, bool pick_one) {
  const auto found = wearers.find(tvl::unicode::trim_white_space(reading.text));
  if (found == wearers.end() || found->second.empty()) return std::string("no wearer in scope");
  const auto& list = found->second;
  if (list.size() == 1) {
    if (rejected.contains(list.front().subject_id)) return std::string("the only wearer was rejected on this photo");
    return list.front().subject_id;
  }
  std::vector<std::int64_t> ids;
  std::set<std::pair<int, std::int64_t>> teams;
  for (const JerseyWearer& w : list) {
    ids.push_back(w.subject_id);
    if (w.subcategory_id) {
      // The first element marks the kind of id, so subcategory 7 and category 7 stay different
      // teams. Wearers with neither id all share the one {0, 0} team.
      teams.insert({1, *w.subcategory_id});
    } else if (w.category_id) {
      teams.insert({2, *w.category_id});
    } else {
      teams.insert({0, 0});
    }
  }
  std::sort(ids.begin(), ids.end());
  if (!pick_one) return fmt::format("{} wearers in the whole library, the number isn't unique", ids.size());
  if (teams.size() >= 2) return fmt::format("{} wearers across {} teams", ids.size(), teams.size());
  // Counts rejected wearers too: four on one team are refused even if one of them was rejected on
  // this photo.
  if (ids.size() > kPickOneLimit) {
    return fmt::format("{} wearers on one team (pick-one stops at {})", ids.size(), kPickOneLimit);
  }
  std::erase_if(ids, [&](std::int64_t id) { return rejected.contains(id); });
  if (ids.empty()) return std::string("each wearer was rejected on this photo");
  // Rejections can settle the choice: of two wearers with one rejected, the other is returned as a
  // single subject.
  if (ids.size() == 1) return ids.front();
  return ids;
}

}  // namespace

WearersByNumber group_jersey_wearers(std::span<const tvl::db::JerseyWearerRow> rows) {
  WearersByNumber out;
  std::unordered_set<std::int64_t> seen;
  for (const auto& row : rows) {
    std::string number = tvl::unicode::trim_white_space(row.number);
    // The blank test comes first, so a row without a number does not use up its subject, and a
    // later row with a number still counts.
    if (number.empty() || !seen.insert(row.subject_id).second) continue;
    out[number].push_back({row.subject_id, number, row.subcategory_id, row.category_id});
  }
  return out;
}

// The float widens to about 6.3000002, slightly more than the double 6.3.
double body_height_factor(bool detector_is_scrfd) { return detector_is_scrfd ? 6.0 : static_cast<double>(6.3f); }

bool face_match_owns_photo(std::span<const MatchDecision> decisions, float noise_floor) {
  using tvl::db::MatchSource;
  // An automatic approval counts whatever its score, even with none; any other decision needs a
  // score to count.
  return std::any_of(decisions.begin(), decisions.end(), [&](const MatchDecision& d) {
    if (!d.subject_id) return false;
    if (d.source == MatchSource::AutoApproved) return true;
    return d.source != MatchSource::Rejected && d.score && *d.score >= noise_floor;
  });
}

JerseyResolution resolve_jersey_wearers(std::span<const JerseyReading> readings, std::span<const Box> faces,
                                        bool owned_photo, double body_height, const WearersByNumber& wearers,
                                        const std::unordered_set<std::int64_t>& rejected, bool pick_one) {
  JerseyResolution out;
  // Returns without a reason line, unlike the owned photo below.
  if (readings.empty() || wearers.empty()) return out;
  if (owned_photo) {
    out.reasons.push_back(fmt::format("{} number(s) read, a face match owns the photo", readings.size()));
    return out;
  }
  const auto used = faces.empty() ? main_reading(readings, out.reasons)
                                  : readings_near_faces(readings, faces, body_height, out.reasons);

  // Shared by all readings of the photo, so the earliest reading in the filtered list gets the
  // subject.
  std::unordered_set<std::int64_t> claimed;
  for (const JerseyReading* reading : used) {
    const Outcome outcome = resolve_number(*reading, wearers, rejected, pick_one);
    if (const auto* message = std::get_if<std::string>(&outcome)) {
      out.reasons.push_back(fmt::format("#{}: {}", reading->text, *message));
    } else if (const auto* subject = std::get_if<std::int64_t>(&outcome)) {
      // The same number read twice, say on chest and back, gives one hit; the repeat leaves no
      // reason line.
      if (!claimed.insert(*subject).second) continue;
      out.reasons.push_back(fmt::format("#{} → subject {}", reading->text, *subject));
      out.hits.push_back({reading->text, reading->confidence, reading->box, {*subject}});
    } else {
      std::vector<std::int64_t> kept;
      for (std::int64_t id : std::get<std::vector<std::int64_t>>(outcome)) {
        // Ids that are merely offered for picking are claimed as well, so a second reading of that
        // number offers none of them again.
        if (claimed.insert(id).second) kept.push_back(id);
      }
      if (kept.empty()) continue;
      out.reasons.push_back(fmt::format("#{} → pick one of [{}]", reading->text, fmt::join(kept, ", ")));
      out.hits.push_back({reading->text, reading->confidence, reading->box, std::move(kept)});
    }
  }
  return out;
}

}  // namespace tvl::processing::detect
