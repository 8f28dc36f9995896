/*
 * Decides which files count as sent or failed by replaying the delivery log against the disk, and
 * records resets of those marks. Both entry points load the log in one go and pass it to a shared
 * walk, which follows renames, drops outcomes that no longer fit the file, and calls a visitor for
 * the rest. One visitor turns visits into marks, the other into reset lists, so a reset touches
 * the same outcomes that make marks. The visitors rely on newer sends coming first. The remaining
 * functions judge whether the file on disk is still the one that was sent.
 */
#include "features/delivery/delivery_state.h"

#include <fmt/format.h>

#include <ctime>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "contract/features/delivery/records.h"
#include "features/delivery/history.h"
#include "features/delivery/send_engine.h"
#include "imaging/exif_probe.h"
#include "imaging/exif_reader.h"
#include "imaging/file_kind.h"
#include "platform/open_file.h"
#include "processing/adjust/records.h"
#include "processing/scan/scan.h"

namespace tvl::features::delivery {
namespace {

// Caps the renames followed for one outcome; at the cap, the path reached so far is used.
constexpr std::size_t kMaxRenameSteps = 64;
// In seconds. A capture time may lie this far after the send and still fit it, which is more than
// the time-zone gap between a camera's local clock and the UTC send time.
constexpr std::int64_t kTwoDays = 172800;

struct RenameStep {
  std::int64_t id = 0;
  std::string new_path, renamed_at;
};

struct Loaded {
  std::vector<SendRecord> sends;
  // Keyed by old path. Each list is in ascending id order, which the walk needs because it takes
  // the first step that fits.
  std::unordered_map<std::string, std::vector<RenameStep>> renames;
  std::unordered_map<std::int64_t, std::string> stamp_texts;
  // Keyed by send id. The paths are those the send recorded, not the files' present names.
  std::unordered_map<std::int64_t, std::set<std::string>> resets;
};

// Text that is not a JSON array of strings gives an empty set. One wrong item discards the items
// before it too: ["a", 1] yields nothing, not "a".
std::set<std::string> parse_reset_list(std::string_view text) {
  std::set<std::string> out;
  auto j = parse_json(text);
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j) {
    if (!v.is_string()) return {};
    out.insert(v.get<std::string>());
  }
  return out;
}

Result<std::unordered_map<std::int64_t, std::set<std::string>>> load_reset_sources(db::DbPool& pool) {
  auto rows = TRY(pool.write([](db::Connection& c) {
    return c.query("SELECT id, reset_sources_json FROM ftp_sends WHERE reset_sources_json <> '[]'");
  }));
  std::unordered_map<std::int64_t, std::set<std::string>> out;
  for (const auto& r : rows) out[r.int_at(0).value_or(0)] = parse_reset_list(r.text_at(1).value_or(""));
  return out;
}

// The reads are separate statements, so a send may finish between them; the result is not a single
// snapshot.
Result<Loaded> load_all(db::DbPool& pool) {
  Loaded l;
  l.sends = TRY(pool.write([](db::Connection& c) { return list_sends(c, kAllSends); }));
  auto renames = pool.write([](db::Connection& c) {
    return c.query("SELECT id, old_path, new_path, renamed_at FROM path_renames ORDER BY id ASC");
  });
  // A failed rename query is tolerated, and outcomes then stay at their recorded paths. A failure
  // of the other reads fails the whole load.
  if (renames) {
    for (const auto& r : *renames) {
      l.renames[r.text_at(1).value_or("")].push_back(
          RenameStep{r.int_at(0).value_or(0), r.text_at(2).value_or(""), r.text_at(3).value_or("")});
    }
  }
  auto stamps = TRY(pool.write([](db::Connection& c) {
    return c.query("SELECT id, source_stamps_json FROM ftp_sends WHERE source_stamps_json <> '{}'");
  }));
  for (const auto& r : stamps) l.stamp_texts[r.int_at(0).value_or(0)] = r.text_at(1).value_or("");
  l.resets = TRY(load_reset_sources(pool));
  return l;
}

// Gives milliseconds since the epoch, or nothing for text in another form. "1970-01-02 00:00:01"
// gives 86401000.
std::optional<std::int64_t> parse_utc_ms(const std::string& text) {
  // Exactly "%Y-%m-%d %H:%M:%S".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // Reads digits only, so a sign or a space inside a field makes the whole text invalid.
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = *y - 1900, tm.tm_mon = *mo - 1, tm.tm_mday = *d, tm.tm_hour = *h, tm.tm_min = *mi, tm.tm_sec = *s;
  // timegm reads the fields as UTC, whatever the machine's zone, and normalizes them in place: 31
  // April becomes 1 May, so the day no longer equals the one parsed.
  const std::time_t t = timegm(&tm);
  if (tm.tm_mday != *d) return std::nullopt;  // 31 April and the like
  return static_cast<std::int64_t>(t) * 1000;
}

// One file's result within a send. The source is the path as recorded then, before later renames.
struct Outcome {
  std::string source;
  bool ok = false;
  std::uint64_t bytes = 0;
  std::optional<std::string> error_line;
};

// Lower-cased extension of the last path part: "a/b.JPG" gives "jpg", while "b" and ".b" give
// nothing. "b." gives an empty extension, which is not the same as none.
std::optional<std::string> extension_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last == "..") return std::nullopt;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::ascii_lower(last.substr(dot + 1));
}

// Walks every counted outcome for the requested paths, newest send first.
template <typename Visit>
void walk(const Loaded& l, const std::unordered_set<std::string>& requested, Visit&& visit) {
  // Each path is stamped at most once per walk, so all sends are judged against the same state of
  // the file. References into the map stay valid when it grows.
  std::unordered_map<std::string, std::optional<SourceStamp>> present_cache;
  auto present_of = [&](const std::string& path) -> const std::optional<SourceStamp>& {
    auto it = present_cache.find(path);
    if (it == present_cache.end()) it = present_cache.emplace(path, current_source_stamp(path)).first;
    return it->second;
  };
  for (const auto& send : l.sends) {
    if (send.status == "running") continue;
    std::vector<Outcome> outcomes;
    if (auto rows = parse_outcome_rows(send.outcomes_json)) {
      for (auto& r : *rows) {
        outcomes.push_back(
            Outcome{r.source_path, r.ok, r.bytes, r.error ? first_error_line(*r.error) : std::optional<std::string>()});
      }
    }
    // A send that failed before it had per-file rows counts as a failure of each path it was
    // given, with the send's own error line. If one entry is not text, the list is ignored.
    if (outcomes.empty() && send.status == "failed") {
      auto paths = parse_json(send.file_paths_json);
      if (paths && paths->is_array()) {
        const auto line = send.error ? first_error_line(*send.error) : std::nullopt;
        bool all_text = true;
        for (const auto& p : *paths) all_text = all_text && p.is_string();
        if (all_text) {
          for (const auto& p : *paths) outcomes.push_back(Outcome{p.get<std::string>(), false, 0, line});
        }
      }
    }
    if (outcomes.empty()) continue;

    // Both are parsed on first need and then shared by the send's other outcomes.
    std::optional<std::map<std::string, SourceStamp>> stamps;
    std::optional<SendRecipe> recipe;
    const auto resets = l.resets.find(send.id);
    const auto sent_ms = parse_utc_ms(send.started_at);
    for (const auto& o : outcomes) {
      std::string current = o.source;
      // The first rename must not be older than the send; after that only rising ids count. For a
      // send of a at 10:00 with renames 3 (a to b, 09:00), 5 (a to c, 11:00) and 7 (c to d), step
      // 3 is skipped and the file ends at d. Times are compared as text, so both columns need the
      // same date layout.
      std::string threshold = send.started_at;
      std::int64_t last_id = 0;
      for (std::size_t step = 0; step < kMaxRenameSteps; ++step) {
        auto it = l.renames.find(current);
        if (it == l.renames.end()) break;
        const RenameStep* next = nullptr;
        for (const auto& r : it->second) {
          if (r.id > last_id && r.renamed_at >= threshold) {
            next = &r;
            break;
          }
        }
        if (next == nullptr) break;
        current = next->new_path;
        last_id = next->id;
        threshold.clear();
      }
      // Tested only after the renames, because callers ask by present name.
      if (!requested.contains(current)) continue;
      if (resets != l.resets.end() && resets->second.contains(o.source)) continue;

      const auto& present = present_of(current);
      // With no stamp of the present file there is nothing to contradict the outcome, so it
      // stands.
      if (!present) {
        visit(send, o, current);
        continue;
      }
      if (!stamps) {
        auto t = l.stamp_texts.find(send.id);
        stamps.emplace();
        // Stamps that are absent or do not parse leave an empty map, and the outcomes fall through
        // to the estimates below.
        if (t != l.stamp_texts.end()) {
          if (auto parsed = parse_source_stamps(t->second)) stamps = std::move(parsed).value();
        }
      }
      // A recorded stamp decides alone; the size and time rules below serve only outcomes without
      // one.
      if (auto rec = stamps->find(o.source); rec != stamps->end()) {
        if (stamp_unchanged(current, rec->second, *present)) visit(send, o, current);
        continue;
      }
      if (!sent_ms) {
        visit(send, o, current);
        continue;
      }
      if (!recipe) {
        auto parsed = parse_send_recipe(send.recipe_json);
        recipe = parsed ? std::move(parsed).value() : SendRecipe{};
      }
      // Only when the source's own bytes went out can the sent size be compared with the file's
      // size. The path test comes first because the recipe test may read the file under its
      // recorded name.
      const bool as_is = o.ok && current == o.source && recipe_keeps_source_bytes(*recipe, o.source);
      const bool size_differs = o.bytes != present->size;
      // Keeps the outcome unless the photo was taken more than two days after the send, which
      // means another picture now has this path. An unreadable capture time keeps it.
      auto capture_check = [&] {
        if (imaging::file_kind(current) != imaging::FileKind::Other) {
          if (auto taken = read_capture_time(current); taken && taken->seconds > *sent_ms / 1000 + kTwoDays) return;
        }
        visit(send, o, current);
      };
      if (present->mtime_ms) {
        const bool later = *present->mtime_ms > *sent_ms;
        // A changed size drops the outcome, except for a raster or DNG file modified after the
        // send, whose metadata may have been edited. If 5000 bytes were sent and the file now has
        // 5200, a later-modified JPEG goes to the capture check and another raw format is dropped.
        if (as_is && size_differs) {
          if (is_raster_or_dng(current) && later) capture_check();
        } else if (!later) {
          // Not modified since the send began; an equal time counts as unmodified.
          visit(send, o, current);
        } else {
          capture_check();
        }
      } else if (!(as_is && size_differs && !is_raster_or_dng(current))) {
        // Without a modification time only a changed size can speak against the outcome, and not
        // for raster or DNG files.
        visit(send, o, current);
      }
    }
  }
}

std::unordered_set<std::string> requested_set(const std::vector<std::string>& paths) {
  return std::unordered_set<std::string>(paths.begin(), paths.end());
}

}  // namespace

Result<DeliveryState> compute_delivery_state(db::DbPool& pool, const std::vector<std::string>& paths) {
  const Loaded loaded = TRY(load_all(pool));
  DeliveryState state;
  std::unordered_set<std::string> seen;
  walk(loaded, requested_set(paths), [&](const SendRecord& send, const Outcome& o, const std::string& current) {
    // Only the first visit to a path, its newest outcome, may mark it failed, while every success
    // is listed. A new failure over an old success shows both marks; a new success hides an older
    // failure.
    const bool fresh = seen.insert(current).second;
    if (o.ok) {
      state.sent[current].push_back(SentMark{send.destination_name, send.finished_at});
    } else if (fresh) {
      state.failed[current] = FailedMark{send.destination_name, send.finished_at, o.error_line};
    }
  });
  return state;
}

Result<std::int64_t> reset_marks(db::DbPool& pool, const std::vector<std::string>& paths) {
  const Loaded loaded = TRY(load_all(pool));
  std::map<std::int64_t, std::set<std::string>> added;
  std::unordered_set<std::string> touched_paths;
  walk(loaded, requested_set(paths), [&](const SendRecord& send, const Outcome& o, const std::string& current) {
    // Stores the path the send recorded, since the walk looks resets up by that name and a later
    // rename must not undo them.
    added[send.id].insert(o.source);
    touched_paths.insert(current);
  });
  // The lists are read again inside the transaction and merged, so a reset
  // that ran meanwhile keeps its paths.
  TRY(pool.write([&](db::Connection& c) -> Status {
    // Immediate mode takes the write lock at the start, so no other writer can come between
    // reading a list and storing it.
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    for (const auto& [id, sources] : added) {
      auto row = TRY(c.query_row("SELECT reset_sources_json FROM ftp_sends WHERE id = ?1", {id}));
      // The send was deleted after the walk. Its paths still count in the answer.
      if (!row) continue;
      std::set<std::string> merged = parse_reset_list(row->text_at(0).value_or(""));
      merged.insert(sources.begin(), sources.end());
      Json list = Json::array();
      for (const auto& s : merged) list.push_back(s);
      TRY(c.execute("UPDATE ftp_sends SET reset_sources_json = ?1 WHERE id = ?2", {dump_json(list), id}));
    }
    TRY(tx.commit());
    return {};
  }));
  return static_cast<std::int64_t>(touched_paths.size());
}

// Unknown cases answer false: a recipe without a version, or a source it does not list. The walk
// then does not compare sizes.
bool recipe_keeps_source_bytes(const SendRecipe& r, const std::string& source) {
  if (r.version == 0 || r.files.empty()) return false;
  auto it = r.files.find(source);
  if (it == r.files.end()) return false;
  const RecipeFile& f = it->second;
  if (imaging::is_jpeg(source)) {
    if (r.max_long_edge > 0 || r.max_file_size_kb > 0) return false;
    // A watermark with a blank path or zero opacity does not count as a change.
    if (r.watermark && !text::trim_ascii_space(r.watermark->image_path).empty() && r.watermark->opacity_pct > 0)
      return false;
    const auto level = processing::render::parse_sharpen_level(r.sharpen);
    if (level && *level != processing::render::SharpenLevel::Off) return false;
    // The edits' own test of a record that changes nothing.
    if (f.crop && processing::adjust::is_active(*f.crop)) return false;
    if (f.adjust && processing::adjust::is_active(*f.adjust)) return false;
    // Version 1 recipes ignore orientation. For others, EXIF codes 2 to 8 mean the picture is
    // stored turned or mirrored, which counts as a change; 1 is upright.
    if (r.version == 1) return true;
    const auto code = imaging::exif_orientation(source);
    return !(code >= 2 && code <= 8);
  }
  if (f.remote_name.empty()) return false;
  // For other formats the remote name tells: "x.dng" sent as "y.DNG" kept its bytes, sent as
  // "x.jpg" it did not.
  return extension_of(f.remote_name) == extension_of(source);
}

// Equal size and modification time settle it without opening the file. Otherwise the capture time
// decides where both sides have one, even if the size changed, and size is the fallback when only
// one side has it.
bool stamp_unchanged(const std::string& current, const SourceStamp& recorded, const SourceStamp& present) {
  if (recorded.size == present.size && recorded.mtime_ms && present.mtime_ms && *recorded.mtime_ms == *present.mtime_ms)
    return true;
  const auto taken =
      imaging::file_kind(current) == imaging::FileKind::Other ? std::nullopt : read_capture_time(current);
  const bool same_size = recorded.size == present.size;
  if (recorded.taken) {
    if (!taken) return same_size;
    if (taken->seconds != *recorded.taken) return false;
    // Fractions are compared only when both sides have them; otherwise equal seconds are enough.
    if (recorded.subsec_ms && taken->subsec_ms) return *recorded.subsec_ms == *taken->subsec_ms;
    return true;
  }
  if (taken) return same_size;
  // Neither side has a capture time: raster and DNG files pass at a different size, others must
  // match.
  return same_size || is_raster_or_dng(current);
}

// Failure to open the file, read its EXIF or find a date gives nothing, not an error. The
// descriptor's owner must outlive the source, which reads through the raw descriptor.
std::optional<CaptureStamp> read_capture_time(const std::string& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd.ok()) return std::nullopt;
  imaging::FileSource source(fd->get());
  auto read = imaging::read_exif(source, processing::scan::kDateTags);
  if (!read.ok()) return std::nullopt;
  auto t = processing::scan::capture_time_from_exif(*read, processing::scan::kDigitized, processing::scan::kOriginal);
  if (!t) return std::nullopt;
  return CaptureStamp{t->seconds, t->subsec_ms ? std::optional<std::uint32_t>(*t->subsec_ms) : std::nullopt};
}

// Picks the files for which a change of size alone is not taken as a new picture.
bool is_raster_or_dng(const std::string& path) {
  switch (imaging::file_kind(path)) {
    case imaging::FileKind::Raster:
      return true;
    case imaging::FileKind::Raw:
      return text::ascii_lower(path).ends_with(".dng");
    case imaging::FileKind::Other:
      break;
  }
  return false;
}

std::optional<SourceStamp> stamp_with_capture(const std::string& path) {
  auto stamp = current_source_stamp(path);
  if (!stamp) return std::nullopt;
  // An unreadable capture time leaves the stamp usable, with size and modification time only.
  if (imaging::file_kind(path) != imaging::FileKind::Other) {
    if (auto t = read_capture_time(path)) {
      stamp->taken = t->seconds;
      stamp->subsec_ms = t->subsec_ms;
    }
  }
  return stamp;
}

}  // namespace tvl::features::delivery
