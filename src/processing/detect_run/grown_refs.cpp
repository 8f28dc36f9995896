/*
 * Builds extra references from hand-captioned photos in earlier folders and logs how each stored
 * face of a job would be decided with and without them. run_shadow stores the capture times of the
 * job's photos, calls harvest for the grown references, decides the faces against two contexts and
 * saves everything in one write. harvest matches captions to the roster through name_key, filters
 * photos by folder, day and agreement with the baseline, and averages what is left with
 * mean_reference. The order matters: harvest asks the database for the run's capture days, so the
 * times are stored first. Reads that fail end the trial with a warning and leave nothing saved for
 * the run beyond those capture times.
 */
#include "processing/detect_run/grown_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/logging.h"
#include "base/unicode.h"
#include "face/local/embedding_blob.h"
#include "processing/detect/match_decision.h"
#include "processing/scan/scan.h"
#include "speech/mentions.h"

namespace tvl::processing::grown_refs {
namespace {

using processing::detect::MatchContext;
using processing::detect::MatchDecision;
using processing::detect::ReferenceEmbedding;
using tvl::Result;
using tvl::db::Connection;

// Seconds in a day; dividing a capture time by it gives the day number that is compared with the
// run's capture days.
constexpr std::int64_t kDay = 86400;

// Replaces each listed code point (UTF-8) by its text.
std::string map_code_points(std::string_view text, const std::unordered_map<char32_t, std::string_view>& table) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF) counts as
    // one byte, so the loop moves on even over malformed text.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is shortened, so the inner loop does not read past
    // it.
    const std::size_t n = std::min(len, text.size() - i);
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for two, three and
    // four bytes. For "ß" (C3 9F) the lead gives 3, and 3 << 6 | 0x1F is 0xDF, the key in the
    // table.
    char32_t cp = n == 1 ? lead : lead & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    auto it = table.find(cp);
    if (it != table.end()) {
      out += it->second;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

const std::unordered_map<char32_t, std::string_view>& key_table() {
  // Built once, on first use, and deliberately left allocated, so the returned reference stays
  // valid until the process ends.
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, std::string_view>{
        {U'\u00AD', ""},   {U'\u2060', ""},   {U'\uFEFF', ""},   {U'Æ', "ae"},     {U'æ', "ae"},     {U'Œ', "oe"},
        {U'œ', "oe"},      {U'Ð', "d"},       {U'ð', "d"},       {U'Đ', "d"},      {U'đ', "d"},      {U'Ø', "o"},
        {U'ø', "o"},       {U'Þ', "th"},      {U'þ', "th"},      {U'ß', "ss"},     {U'ẞ', "ss"},     {U'ı', "i"},
        {U'Ł', "l"},       {U'ł', "l"},       {U'\u02BB', "'"},  {U'\u02BC', "'"}, {U'\u2018', "'"}, {U'\u2019', "'"},
        {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u201E', "\""}, {U'\u2212', "-"}};
    // The two loops add whole ranges: U+200B to U+200F vanish, and the dashes U+2010 to U+2015
    // become a plain hyphen.
    for (char32_t c = 0x200B; c <= 0x200F; ++c) (*t)[c] = "";
    for (char32_t c = 0x2010; c <= 0x2015; ++c) (*t)[c] = "-";
    return t;
  }();
  return *table;
}

// Empty parts and "." are dropped, so "C:\Photos\.\A" and "c:/photos//a/" both give "c:",
// "photos", "a". A ".." is kept as an ordinary component and not resolved.
std::vector<std::string> path_components(std::string_view path) {
  const std::string lower = tvl::unicode::to_lower(path);
  std::vector<std::string> out;
  std::string part;
  // The added slash ends the last component, which would otherwise never be pushed.
  for (char c : lower + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return out;
}

// Gives none both for a value that is not a blob and for a blob that does not decode; callers pass
// over such a face without failing.
std::optional<std::vector<float>> decode(const tvl::db::Value& v) {
  const tvl::db::Blob* blob = v.as_blob();
  if (blob == nullptr) return std::nullopt;
  auto vector = tvl::face::local::pipeline::embedding_from_blob(*blob);
  if (!vector) return std::nullopt;
  return std::move(vector).value();
}

std::optional<double> widen(std::optional<float> v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

}  // namespace

// The table is applied before folding, and white space is collapsed last, so a gap left by a
// removed character or a doubled space cannot make two keys differ. After the table step "Łukasz
// Weiß" reads "lukasz  Weiss"; the final loop leaves one space between the words. Text with
// nothing but white space gives an empty key, which harvest does not register.
std::string name_key(std::string_view text) {
  const std::string folded = tvl::speech::mentions::fold_name(map_code_points(text, key_table()));
  // Splitting at Unicode white space: each run of it becomes one space.
  std::string out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < folded.size();) {
    const auto lead = static_cast<unsigned char>(folded[i]);
    const std::size_t n = std::min<std::size_t>(lead < 0x80    ? 1
                                                : lead >= 0xF0 ? 4
                                                : lead >= 0xE0 ? 3
                                                : lead >= 0xC0 ? 2
                                                               : 1,
                                                folded.size() - i);
    const std::string piece = folded.substr(i, n);
    // A character is white space when trimming it leaves nothing, which covers multi-byte spaces
    // as well as ASCII ones.
    if (tvl::unicode::trim_white_space(piece).empty()) {
      flush();
    } else {
      word += piece;
    }
    i += n;
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return out;
}

// Compares as many leading components as the shorter path has. "/a/game" overlaps "/a/game/raw"
// but not "/a/game2", which a plain string prefix test would accept. A path without components
// overlaps everything.
bool folders_overlap(std::string_view a, std::string_view b) {
  const auto pa = path_components(a);
  const auto pb = path_components(b);
  const std::size_t n = std::min(pa.size(), pb.size());
  return std::equal(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(n), pb.begin());
}

std::optional<std::vector<float>> mean_reference(std::span<const std::vector<float>> vectors) {
  if (vectors.empty()) return std::nullopt;
  const std::size_t n = vectors.front().size();
  if (n == 0) return std::nullopt;
  // Summed in double to limit rounding. The sum is not divided by the count, because scaling to
  // unit length cancels it: (1,0) and (0,1) sum to (1,1), with norm 1.414, and give about (0.707,
  // 0.707).
  std::vector<double> sum(n, 0.0);
  for (const auto& v : vectors) {
    if (v.size() != n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
  }
  double squares = 0;
  for (double s : sum) squares += s * s;
  const double norm = std::sqrt(squares);
  // Vectors that cancel out leave no direction to scale, and NaN or infinity in any input reaches
  // the norm; both give none.
  if (!std::isfinite(norm) || norm <= 1e-12) return std::nullopt;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(sum[i] / norm);
  return out;
}

// Walks the earlier folders in the order the store returns them and makes at most one reference
// per subject and folder. A photo is admitted when its caption names one roster subject, its
// capture day is not one of the run's, and its stored face scores best for that same subject at or
// above review_threshold. The early returns hand back the counters filled so far with no
// references; a database error fails the whole harvest.
Result<GrownHarvest> harvest(Connection& conn, std::int64_t job_id, std::string_view model_version,
                             std::span<const ReferenceEmbedding> baseline, float review_threshold) {
  GrownHarvest out;
  auto& c = out.counters;
  std::set<std::int64_t> roster_set;
  for (const auto& r : baseline) roster_set.insert(r.subject_id);
  c[RosterSubjects] = roster_set.size();
  if (roster_set.empty()) return out;
  const std::vector<std::int64_t> roster(roster_set.begin(), roster_set.end());

  // Names; a key shared by two subjects is ambiguous (0).
  std::unordered_map<std::string, std::int64_t> names;
  for (const auto& [id, display] : TRY(tvl::db::subject_display_names(conn, roster))) {
    const std::string key = name_key(display);
    if (key.empty()) continue;
    auto [it, added] = names.emplace(key, id);
    // Zero marks the key as ambiguous and stays: a third subject with the same key differs from 0
    // and writes 0 again. The same subject listed twice does no harm.
    if (!added && it->second != id) it->second = 0;
  }

  const auto job = TRY(tvl::db::job_folder(conn, job_id));
  // Without the job's own folder there is nothing to test the earlier folders against, so none is
  // used.
  if (!job || !job->source_folder || job->source_folder->empty()) return out;
  const auto days_list = TRY(tvl::db::run_capture_days(conn, job_id));
  const std::set<std::int64_t> days(days_list.begin(), days_list.end());
  c[RunDays] = days.size();
  // With no known capture day the same-day test below could exclude nothing, so the harvest stops
  // here.
  if (days.empty()) return out;

  std::map<std::int64_t, std::size_t> per_subject;
  // operator[] adds a zero entry for each subject asked about, so the size of per_subject is not
  // the number of subjects with a reference.
  const auto full = [&](std::int64_t subject) { return per_subject[subject] >= kMaxRefsPerSubject; };
  for (const auto& [folder, latest_job] : TRY(tvl::db::earlier_folders(conn, job->organization_id, job_id))) {
    // The limit counts folders whose photos were queried; overlapping folders are passed over
    // before the count and do not use it up.
    if (c[SourcesLookedAt] >= kMaxSources) break;
    if (std::all_of(roster.begin(), roster.end(), full)) break;
    if (folders_overlap(folder, *job->source_folder)) continue;
    const auto rows = TRY(tvl::db::captioned_photos(conn, job->organization_id, folder, job_id));
    ++c[SourcesLookedAt];
    // Faces are collected per subject for this folder alone, so each mean describes one folder and
    // can name one source job.
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::vector<float>>>> admitted;
    // Groups neighbouring rows with the same file path into one photo, which relies on the query
    // returning such rows next to each other.
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t end = i;
      while (end < rows.size() && rows[end].file_path == rows[i].file_path) ++end;
      ++c[CaptionedPhotos];
      const auto group = std::span(rows).subspan(i, end - i);
      // Moved on before the checks, so that every continue below goes to the next group.
      i = end;
      const auto named = group.front().name ? names.find(name_key(*group.front().name)) : names.end();
      // A missing caption name, a name nobody on the roster has and an ambiguous name all land in
      // the same counter.
      if (named == names.end() || named->second == 0) {
        ++c[NameNotOnRoster];
        continue;
      }
      const std::int64_t subject = named->second;
      // Photos of a subject that already has ten references are passed over without a reason
      // counter, so the reasons and the admitted faces need not add up to CaptionedPhotos.
      if (full(subject)) continue;
      // Rows of one file may differ in what they recorded, so the first one with a capture time
      // speaks for the photo.
      const auto timed = std::find_if(group.begin(), group.end(), [](const auto& r) { return r.capture_at; });
      if (timed == group.end()) {
        ++c[NoCaptureTime];
        continue;
      }
      // Integer division puts 86399 in day 0 and 86400 in day 1, so the comparison is by calendar
      // day, not by a distance of 24 hours.
      if (days.contains(*timed->capture_at / kDay)) {
        ++c[SameDay];
        continue;
      }
      std::optional<std::pair<std::int64_t, std::vector<float>>> face;
      for (const auto& r : group) {
        auto stored = TRY(tvl::db::largest_stored_face(conn, r.photo_id, model_version));
        if (!stored) continue;
        if (auto v = decode(*stored)) face.emplace(r.photo_id, std::move(*v));
        // The first row with a stored face settles the matter, even if that face does not decode;
        // later rows are tried only while none is stored.
        break;
      }
      if (!face) {
        ++c[NoStoredFace];
        continue;
      }
      const auto scored = processing::detect::score_candidates(face->second, baseline);
      // The comparison is negated instead of written as "<", so a NaN score also counts as a
      // disagreement.
      if (scored.empty() || scored.front().subject_id != subject || !(scored.front().score >= review_threshold)) {
        ++c[HeadshotsDisagree];
        continue;
      }
      ++c[AdmittedFaces];
      admitted[subject].push_back(std::move(*face));
    }
    // Takes the vectors out of the admitted faces, which are not used again. A subject whose mean
    // is none gets no reference from this folder, though its faces stay counted as admitted.
    for (auto& [subject, faces] : admitted) {
      std::vector<std::vector<float>> vectors;
      std::vector<std::int64_t> ids;
      for (auto& [photo, v] : faces) {
        ids.push_back(photo);
        vectors.push_back(std::move(v));
      }
      auto mean = mean_reference(vectors);
      if (!mean) continue;
      out.references.push_back({subject, latest_job, std::move(ids), std::move(*mean)});
      ++per_subject[subject];
    }
  }
  c[ReferenceCount] = out.references.size();
  // Counts only entries above zero, because the limit check also created entries for subjects that
  // got nothing.
  c[SubjectsWithReference] = static_cast<std::uint64_t>(
      std::count_if(per_subject.begin(), per_subject.end(), [](const auto& e) { return e.second > 0; }));
  return out;
}

// Each failed step goes through skipped and returns, so the detection run that called it sees no
// error. Files are read and faces decided between the pool calls, not inside them.
void run_shadow(tvl::db::DbPool& pool, const processing::detect::ShadowRunInputs& in) {
  const auto skipped = [&](const tvl::Error& e) {
    tvl::logging::warn(processing::detect::kDetectTarget, "detect_job {}: grown-refs trial skipped for this run: {}",
                       in.job_id, e.message());
  };
  auto rows = pool.read([&](Connection& c) { return tvl::db::load_shadow_candidates(c, in.job_id, in.model_version); });
  if (!rows) return skipped(rows.error());
  struct Candidate {
    // Points into rows, which must stay alive and unchanged until the log has been built.
    const tvl::db::ShadowCandidateRow* row;
    std::vector<float> vector;
  };
  std::vector<Candidate> candidates;
  for (const auto& r : *rows) {
    if (auto v = decode(r.embedding)) candidates.push_back({&r, std::move(*v)});
  }
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> times;
  std::unordered_set<std::int64_t> seen;
  for (const auto& cand : candidates) {
    // A photo with several faces appears once per face; its file is opened only for the first.
    if (!seen.insert(cand.row->photo_id).second) continue;
    auto t = tvl::processing::scan::capture_time(cand.row->file_path);
    // A photo without a readable time is still passed on, with none as its time.
    times.emplace_back(cand.row->photo_id, t ? std::optional<std::int64_t>(t->seconds) : std::nullopt);
  }
  auto stored = pool.write([&](Connection& c) { return tvl::db::store_capture_times(c, times); });
  if (!stored) return skipped(stored.error());
  auto harvested = pool.read(
      [&](Connection& c) { return harvest(c, in.job_id, in.model_version, in.baseline, in.context.review_threshold); });
  if (!harvested) return skipped(harvested.error());
  const auto& k = harvested->counters;
  tvl::logging::info(kTarget,
                     "detect_job {}: grown-refs trial — {} reference(s) for {} of {} subject(s) from {} earlier "
                     "folder(s) (faces {}, run capture days {}, captioned photos {}, admitted {}, name not on roster "
                     "{}, no capture time {}, same day {}, no stored face {}, headshots disagree {})",
                     in.job_id, k[ReferenceCount], k[SubjectsWithReference], k[RosterSubjects], k[SourcesLookedAt],
                     candidates.size(), k[RunDays], k[CaptionedPhotos], k[AdmittedFaces], k[NameNotOnRoster],
                     k[NoCaptureTime], k[SameDay], k[NoStoredFace], k[HeadshotsDisagree]);

  // The run's own settings are kept, but both reference lists become the same baseline and the
  // guardrail is off, so the two decisions differ only in the grown references added to the
  // second.
  MatchContext baseline = in.context;
  baseline.all_references = in.baseline;
  baseline.headshot_references = in.baseline;
  baseline.reference_guardrail = false;
  MatchContext extended = baseline;
  for (std::size_t i = 0; i < harvested->references.size(); ++i) {
    const auto& g = harvested->references[i];
    // Grown references get the ids -1, -2, -3 and so on, so the sign tells them from stored
    // embeddings and the number leads back to their place in the harvest.
    extended.all_references.push_back({-static_cast<std::int64_t>(i + 1), g.subject_id, g.vector});
  }
  extended.headshot_references = extended.all_references;
  const bool grown = !harvested->references.empty();
  // Empty for both decisions, so earlier rejections of a subject do not affect the comparison.
  const std::unordered_set<std::int64_t> no_rejections;

  std::vector<tvl::db::ShadowLogRow> log;
  log.reserve(candidates.size());
  for (const auto& cand : candidates) {
    const auto& r = *cand.row;
    std::optional<std::string_view> ocr;
    if (r.ocr_number) ocr = *r.ocr_number;
    const MatchDecision hs = processing::detect::decide_match(cand.vector, ocr, std::nullopt, no_rejections, baseline);
    tvl::db::ShadowLogRow row;
    row.photo_id = r.photo_id;
    row.detection_id = r.detection_id;
    row.live_subject = r.live_subject;
    row.live_score = r.live_score;
    row.live_source = r.live_source;
    row.hs_subject = hs.subject_id;
    row.hs_score = widen(hs.score);
    row.hs_source = tvl::db::match_source_text(hs.source);
    // Without grown references the second decision would repeat the first, so the row is logged
    // without grown values.
    if (grown) {
      const MatchDecision gd =
          processing::detect::decide_match(cand.vector, ocr, std::nullopt, no_rejections, extended);
      row.has_grown = true;
      row.grown_subject = gd.subject_id;
      row.grown_score = widen(gd.score);
      row.grown_source = tvl::db::match_source_text(gd.source);
      // The decision does not say which embedding won, so the candidates are scored again to find
      // the entry of the decided subject, or the first entry when nobody was decided.
      const auto scored = processing::detect::score_candidates(cand.vector, extended.all_references);
      auto entry = scored.begin();
      if (gd.subject_id) {
        entry =
            std::find_if(scored.begin(), scored.end(), [&](const auto& s) { return s.subject_id == *gd.subject_id; });
      }
      if (entry != scored.end() && entry->embedding_id < 0) {
        // Undoes the numbering above: id -3 gives index 2, and that reference names the job it was
        // grown from.
        row.grown_ref_job_id = harvested->references[static_cast<std::size_t>(-entry->embedding_id - 1)].source_job_id;
      }
    }
    log.push_back(std::move(row));
  }
  std::vector<tvl::db::ShadowRefRow> refs;
  for (const auto& g : harvested->references) refs.push_back({g.subject_id, g.source_job_id, g.source_photo_ids});
  auto saved =
      pool.write([&](Connection& c) { return tvl::db::save_shadow_run(c, in.job_id, in.model_version, k, refs, log); });
  if (!saved) return skipped(saved.error());
}

}  // namespace tvl::processing::grown_refs
