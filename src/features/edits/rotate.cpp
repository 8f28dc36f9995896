/*
 * Turns photos by rewriting their orientation tags and keeps what depends on the old orientation
 * in step. photos_rotate sorts the asked paths with classify_paths, hands the queued ones to the
 * metadata writer and answers before anything has turned; the outcome comes later as the
 * kPhotosRotated event. turn_files is that later job: it works out each new orientation from the
 * current one, writes the tags in one batch, then turns crops and face boxes, drops cached
 * renders, emits the event and refreshes the catalog. Only paths whose tag write succeeded go on
 * to the steps after the batch.
 */
#include "features/edits/rotate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/edits/records.h"
#include "contract/features/edits/rotate.commands.h"
#include "db/browse_cache_store.h"
#include "exif/embedded_preview.h"
#include "exif/exiftool.h"
#include "exif/write.h"
#include "features/browse/browse_cache.h"
#include "features/catalog/catalog.h"
#include "features/edits/adjust_base.h"
#include "features/metadata/ratings.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "imaging/xmp_sidecar.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "processing/scan/scan.h"
#include "processing/thumbnails/generation_locks.h"

namespace tvl::features::edits {
namespace {

namespace fs = std::filesystem;

// One row per current orientation 1 to 8, one column per Turn in the order Left, Right, Half.
// turned_orientation uses the enum value as the column index, so reordering Turn without
// reordering these columns would turn photos the wrong way. Four Rights from 1 go 6, 3, 8 and back
// to 1.
constexpr std::array<std::array<int, 3>, 8> kTurns = {{
    {8, 6, 3},
    {5, 7, 4},
    {6, 8, 1},
    {7, 5, 2},
    {4, 2, 7},
    {1, 3, 8},
    {2, 4, 5},
    {3, 1, 6},
}};
// The size limit that goes into the cache key, with the cache subfolder its render lies in. The
// two larger sizes share a folder and are told apart by their keys alone.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 3> kCachedRenders = {
    {{512, "browse-thumbs"}, {2560, "browse-previews"}, {3072, "browse-previews"}}};

// Capitalised for the log line; the event carries turn_text instead.
std::string_view log_text(Turn t) { return t == Turn::Left ? "Left" : t == Turn::Right ? "Right" : "Half"; }

// The extension of the file name, ASCII lower case; empty without a "." or
// when the name ends with one.
std::string name_extension(std::string_view path) {
  // The folder part is cut off first, so a dot in a folder name, as in "a.b/photo", is not taken
  // for an extension.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::ascii_lower(name.substr(dot + 1));
}

// HEIC counts for pairing although skip_kind refuses to turn it, so a HEIC twin of a RAW file ends
// up in the skipped list.
bool is_pair_kind(const std::string& path) {
  if (imaging::file_kind(path) == imaging::FileKind::Raw) return true;
  const std::string ext = name_extension(path);
  return imaging::is_jpeg(ext) || ext == "heic" || ext == "heif";
}

// The file name before its last "." (the whole name for ".name", "..", or
// a name without one).
std::optional<std::string> stem_of(const fs::path& path) {
  const std::string name = path.filename().string();
  // A name that is not valid UTF-8 gives no stem, which leaves the file out of pairing on both
  // sides.
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return name;
  return name.substr(0, dot);
}

// Answers nullopt for a file that can be turned, otherwise the word for its kind that goes into
// the skipped list.
std::optional<std::string> skip_kind(const std::string& path) {
  using processing::scan::MediaKind;
  const MediaKind media = processing::scan::media_kind(path);
  if (media == MediaKind::Video) return "video";
  if (media == MediaKind::Audio) return "audio";
  // RAW is settled before the extension tests, so a file recognised as RAW can never be skipped by
  // one of the names below.
  if (imaging::file_kind(path) == imaging::FileKind::Raw) return std::nullopt;
  const std::string ext = name_extension(path);
  if (ext.empty()) return "this kind of";
  if (imaging::is_jpeg(ext)) return std::nullopt;
  if (ext == "heic" || ext == "heif") return "HEIC";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  if (ext == "psd" || ext == "psb") return "Photoshop";
  if (ext == "webp") return "WebP";
  // An extension without a name of its own is reported as itself in capitals: "png" gives "PNG".
  std::string upper = ext;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

// Creates the sidecar only when nothing is there; an existing file is used.
// Written whole beside it first, so a stop half-way leaves no part of one
// that a later rotation would take as the photo's.
Status create_sidecar(const fs::path& sidecar, int orientation) {
  auto file = platform::AtomicFile::create(sidecar, 0644);
  if (!file) return Error(fmt::format("creating {}: {}", sidecar.string(), file.error().message()));
  if (auto written = file->write(minimal_orientation_sidecar(orientation)); !written)
    return Error(fmt::format("writing {}: {}", sidecar.string(), written.error().message()));
  // Replace::No together with accepting EEXIST covers a sidecar that appears after the caller
  // looked for one: it is kept, and the tag write that follows goes on with it.
  const int err = file->commit_as(sidecar, platform::Replace::No);
  if (err != 0 && err != EEXIST) return Error(fmt::format("writing {}: {}", sidecar.string(), std::strerror(err)));
  return {};
}

// The orientation the turn starts from, read through ExifTool for a RAW file and by the built-in
// probe for the others. A value outside 1 to 8, such as that of an untagged file, counts as 1, so
// the result is a valid number to write into a new sidecar.
int current_orientation(const std::string& exiftool, const QueuedItem& item) {
  if (!item.raw) {
    const auto o = static_cast<int>(imaging::exif_orientation(item.file_path));
    return o >= 1 && o <= 8 ? o : 1;
  }
  const auto o = static_cast<int>(exif::raw_orientation(exiftool, item.file_path));
  return o >= 1 && o <= 8 ? o : 1;
}

struct DbCounts {
  std::int64_t crops = 0;
  std::int64_t faces = 0;
};

// Turns the crop and face boxes of all paths in one transaction. A failing statement returns
// before the commit, so the caller must treat the records of every path as not turned. Each path
// must come once, as a repeated path would have its boxes turned twice; classify_paths sees to
// that.
Result<DbCounts> turn_records(db::Connection& c, const std::vector<std::string>& paths, Turn turn) {
  auto tx = TRY(c.begin(db::TxMode::Deferred));
  DbCounts counts;
  auto stored = [](double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; };
  for (const auto& path : paths) {
    auto crop = TRY(c.query_row("SELECT crop_x, crop_y, crop_w, crop_h FROM photo_crops WHERE file_path = ?1", {path}));
    if (crop) {
      const Rect r = turn_rect({*crop->real_at(0), *crop->real_at(1), *crop->real_at(2), *crop->real_at(3)}, turn);
      // execute answers the number of changed rows, so the counts tell boxes really turned, not
      // photos looked at.
      counts.crops +=
          TRY(c.execute("UPDATE photo_crops SET crop_x = ?2, crop_y = ?3, crop_w = ?4, crop_h = ?5, "
                        "updated_at = CURRENT_TIMESTAMP WHERE file_path = ?1",
                        {path, stored(r.x), stored(r.y), r.w, r.h}));
    }
    auto faces =
        TRY(c.query("SELECT fd.id, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM face_detections fd "
                    "JOIN job_photos jp ON jp.id = fd.photo_id WHERE jp.file_path = ?1",
                    {path}));
    for (const auto& f : faces) {
      const Rect r = turn_rect({*f.real_at(1), *f.real_at(2), *f.real_at(3), *f.real_at(4)}, turn);
      counts.faces +=
          TRY(c.execute("UPDATE face_detections SET bbox_x = ?2, bbox_y = ?3, bbox_w = ?4, bbox_h = ?5 "
                        "WHERE id = ?1",
                        {*f.int_at(0), stored(r.x), stored(r.y), r.w, r.h}));
    }
  }
  TRY(tx.commit());
  return counts;
}

// Deletes the cached renders of the turned files; answers how many went.
std::size_t drop_cached_renders(db::DbPool& pool, const std::vector<std::string>& paths) {
  // Without a cache folder there is nothing to delete, and the cache rows are left alone too.
  auto cache = processing::thumbnails::app_cache_dir();
  if (!cache) return 0;
  std::vector<std::pair<std::string, fs::path>> entries;
  std::vector<std::string> row_keys;
  auto rows = db::browse_cache_rows_for_paths(pool, paths);
  // A failed lookup is only logged: the keys worked out below can still find files to delete.
  if (!rows) {
    logging::warn(commands::browse_thumbs::kTarget, "browse cache: drop lookup failed: {}", rows.error().full());
  } else {
    for (const auto& row : *rows) {
      entries.emplace_back(row.cache_key, *cache / row.sub_dir / row.cache_key);
      row_keys.push_back(row.cache_key);
    }
  }
  // Keys are also worked out from the path for the fixed sizes, so a render that has no row can be
  // found as well.
  for (const auto& path : paths) {
    for (const auto& [limit, sub] : kCachedRenders) {
      if (auto key = processing::thumbnails::thumb_cache_key(path, limit))
        entries.emplace_back(key->text, *cache / sub / key->text);
    }
  }
  // A render with a row can come from both sources. Sorting brings equal pairs together, as unique
  // removes only neighbours, and each file is then tried once.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::size_t dropped = 0;
  for (const auto& [key, file] : entries) {
    // The guard for this key is held across the removal and let go at the end of each pass, so no
    // two keys are held at once.
    processing::thumbnails::GenerationGuard guard(key);
    std::error_code ec;
    // A file that was not there, or could not be removed, is passed over without an error and not
    // counted.
    if (fs::remove(file, ec)) ++dropped;
  }
  if (!row_keys.empty()) {
    if (auto deleted = db::delete_browse_cache_rows(pool, row_keys); !deleted) {
      logging::warn(commands::browse_thumbs::kTarget, "browse cache: dropped files but not rows: {}",
                    deleted.error().full());
    }
  }
  return dropped;
}

Json rotated_payload(Turn turn, const TurnResult& result) {
  return to_json(PhotosRotated{.turn = std::string(turn_text(turn)), .paths = result.turned, .failed = result.failed});
}

// Answers what was queued and skipped, not what turned: the turn itself runs later on the writer.
// An empty queue is a normal answer, and then no event follows.
Result<features::edits::PhotosRotateResult> photos_rotate(Call& call,
                                                          const contract::edits_rotate::PhotosRotateArgs& args) {
  const auto paths = args.file_paths;
  const auto turn_arg = args.turn;
  // The reader has checked the text against the described values.
  const auto turn = parse_turn(turn_arg);
  if (!turn) return Error("photos_rotate: unreadable turn " + turn_arg);
  // Classifying lists folders on disk, so it runs on a blocking thread; this handler waits for it.
  auto classified = Runtime::global().spawn_blocking("rotate", [paths] { return classify_paths(paths); }).join();
  if (!classified) return std::move(classified).error();
  PhotosRotateResult answer{.queued = {}, .skipped = classified->skipped};
  for (const auto& item : classified->queued) answer.queued.push_back(item.file_path);
  if (!classified->queued.empty()) {
    AppHandle& app = call.app();
    // The job may run after this call has ended, so it must not hold the call itself. It refers to
    // the app and the state registry, which have to outlive it, and owns copies of the items and
    // the turn.
    StateRegistry& state = call.state_registry();
    const Turn t = *turn;
    auto items = classified->queued;
    const bool accepted =
        commands::ratings::enqueue_xmp_write([&app, &state, items, t] { turn_files(app, state, items, t); });
    if (!accepted) {
      // No worker will run the turn: say so now, instead of leaving the
      // interface waiting for an event that never comes.
      TurnResult none;
      for (const auto& item : items) none.failed.push_back({item.file_path, "the metadata writer is not running"});
      app.emit(contract::events::kPhotosRotated, rotated_payload(t, none));
      // Nothing is queued any more, so the answer agrees with the event, which has just listed
      // these files as failed. The skipped files stay in the answer.
      answer.queued.clear();
    }
  }
  return answer;
}

}  // namespace

// The inverse of turn_text; the match is exact, so "Left" or an empty text gives nullopt.
std::optional<Turn> parse_turn(std::string_view text) {
  if (text == "left") return Turn::Left;
  if (text == "right") return Turn::Right;
  if (text == "half") return Turn::Half;
  return std::nullopt;
}

std::string_view turn_text(Turn t) { return t == Turn::Left ? "left" : t == Turn::Right ? "right" : "half"; }

// Looks up the row for the current value and the column for the turn. A photo at 6 turned Right
// reads row index 5, column 1, and becomes 3.
int turned_orientation(int current, Turn turn) {
  const int row = current >= 1 && current <= 8 ? current - 1 : 0;
  return kTurns[static_cast<std::size_t>(row)][static_cast<std::size_t>(turn)];
}

Rect turn_rect(const Rect& r, Turn turn) {
  Rect out;
  switch (turn) {
    case Turn::Right:
      out = {1 - r.y - r.h, r.x, r.h, r.w};
      break;
    case Turn::Left:
      out = {r.y, 1 - r.x - r.w, r.h, r.w};
      break;
    case Turn::Half:
      out = {1 - r.x - r.w, 1 - r.y - r.h, r.w, r.h};
      break;
  }
  // The subtractions leave rounding dust: with y 0.9 and h 0.1 a Right turn gives about -3e-17
  // instead of 0, which would put the box just outside the photo.
  if (std::fabs(out.x) < 1e-9) out.x = 0;
  if (std::fabs(out.y) < 1e-9) out.y = 0;
  return out;
}

// The text is a fmt format string whose single placeholder takes the orientation, so a literal
// brace added here would have to be doubled.
std::string minimal_orientation_sidecar(int orientation) {
  return fmt::format(
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "\n"
      " <rdf:Description rdf:about=''\n"
      "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
      "  <tiff:Orientation>{}</tiff:Orientation>\n"
      " </rdf:Description>\n"
      "</rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end='w'?>",
      orientation);
}

// Files are twins when they lie in the same folder and their stems match without regard to case. A
// group counts only if it holds a RAW file: a JPEG and a HEIC of the same name alone do not pull
// each other in.
std::vector<std::string> pair_siblings(const std::vector<std::string>& paths) {
  struct Entry {
    std::string key;
    std::string path;
    bool raw;
  };
  // Each folder is listed once, however many of the asked paths lie in it.
  std::map<std::string, std::vector<Entry>> listings;
  std::set<std::string> given(paths.begin(), paths.end()), returned;
  std::vector<std::string> out;
  for (const auto& path : paths) {
    const fs::path p(path);
    const auto stem = stem_of(p);
    if (!p.has_parent_path() || !stem || !is_pair_kind(path)) continue;
    const std::string folder = p.parent_path().string();
    auto [it, fresh] = listings.try_emplace(folder);
    if (fresh) {
      std::error_code ec;
      // A folder that cannot be read gives no error, just an empty or shorter listing, and so
      // fewer twins.
      for (auto e = fs::directory_iterator(folder, ec); !ec && e != fs::directory_iterator(); e.increment(ec)) {
        std::error_code type_ec;
        // Links and anything but regular files are left out, so a linked picture is not taken as a
        // twin.
        if (!e->is_regular_file(type_ec) || e->is_symlink(type_ec)) continue;
        const auto entry_stem = stem_of(e->path());
        // Built from the folder text of the asked path, so that twins compare as plain strings
        // with the given paths below.
        const std::string full = (fs::path(folder) / e->path().filename()).string();
        if (!entry_stem || !is_pair_kind(full)) continue;
        it->second.push_back(
            {unicode::to_lower(*entry_stem), full, imaging::file_kind(full) == imaging::FileKind::Raw});
      }
    }
    const std::string key = unicode::to_lower(*stem);
    bool raw = imaging::file_kind(path) == imaging::FileKind::Raw;
    // The asked file need not be the RAW one: for IMG_1.jpg, a RAW file with the stem img_1 in the
    // listing is enough.
    for (const auto& e : it->second) raw = raw || (e.key == key && e.raw);
    if (!raw) continue;
    for (const auto& e : it->second) {
      // Leaves out files the caller already named and twins already found through another path, so
      // nothing is returned twice.
      if (e.key != key || given.contains(e.path) || returned.contains(e.path)) continue;
      returned.insert(e.path);
      out.push_back(e.path);
    }
  }
  return out;
}

// Asked paths come first and their twins after them. Each path lands once in either queued or
// skipped, even if it was asked for twice, because a path queued twice would be turned twice.
Classified classify_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> order = paths;
  const auto partners = pair_siblings(paths);
  order.insert(order.end(), partners.begin(), partners.end());
  Classified out;
  std::set<std::string> seen;
  for (const auto& path : order) {
    if (!seen.insert(path).second) continue;
    if (auto kind = skip_kind(path)) {
      out.skipped.push_back({path, *kind});
    } else {
      out.queued.push_back({path, imaging::file_kind(path) == imaging::FileKind::Raw});
    }
  }
  return out;
}

// Runs the whole turn and gathers failures per file, so one bad file does not stop the others. A
// path can stand in both turned and failed: its tag was written but its boxes could not follow.
TurnResult turn_files(AppHandle& app, StateRegistry& state, const std::vector<QueuedItem>& items, Turn turn) {
  const auto t0 = std::chrono::steady_clock::now();
  TurnResult result;
  std::vector<std::pair<std::string, int>> turned;
  auto tool = exif::exiftool::resolve_exiftool_path();
  if (!tool) {
    for (const auto& item : items)
      result.failed.push_back({item.file_path, fmt::format("ExifTool unavailable: {}", tool.error().message())});
  } else {
    std::vector<exif::PerFileApply> requests;
    std::vector<int> targets;
    for (const auto& item : items) {
      // Read when the job runs, not when it was asked for, so a second Right queued behind a first
      // one starts from the first one's result: 1 becomes 6, then 3.
      const int current = current_orientation(*tool, item);
      if (item.raw && !imaging::find_xmp_sidecar(item.file_path)) {
        const auto candidates = imaging::xmp_sidecar_candidates(item.file_path);
        if (candidates.empty()) {
          result.failed.push_back({item.file_path, fmt::format("no sidecar name for {}", item.file_path)});
          continue;
        }
        // The new sidecar starts with the current orientation, not the turned one. If the batch
        // write then fails, it still describes the photo as it was.
        if (auto made = create_sidecar(candidates.front(), current); !made) {
          result.failed.push_back({item.file_path, made.error().message()});
          continue;
        }
      }
      const int next = turned_orientation(current, turn);
      exif::PerFileApply request{item.file_path, {}};
      // A RAW file gets only the XMP field, other files the IFD0 tag as well, so both say the
      // same. The trailing "#" makes ExifTool take the value as a number instead of its
      // description.
      if (!item.raw) request.fields.push_back({"IFD0:Orientation#", std::to_string(next), false});
      request.fields.push_back({"XMP-tiff:Orientation#", std::to_string(next), false});
      requests.push_back(std::move(request));
      // Runs parallel to requests; a file that failed above has an entry in neither, so the
      // indexes keep matching.
      targets.push_back(next);
    }
    if (!requests.empty()) {
      const auto outcomes = exif::write::write_batch(*tool, requests);
      for (std::size_t i = 0; i < requests.size(); ++i) {
        // Outcomes are matched to requests by position. A request without an outcome counts as
        // failed, so no file is reported as turned without proof.
        const exif::WriteOutcome* o = i < outcomes.size() ? &outcomes[i] : nullptr;
        if (o != nullptr && o->ok) {
          turned.emplace_back(requests[i].file_path, targets[i]);
        } else {
          result.failed.push_back({requests[i].file_path, o && o->error ? *o->error : "ExifTool write failed"});
        }
      }
    }
  }
  for (const auto& f : result.failed) logging::warn(kRotateTarget, "rotate: {} not turned: {}", f.file_path, f.error);
  for (const auto& [path, orientation] : turned) result.turned.push_back(path);
  // The pool may be missing; the files are turned and reported all the same, without the record,
  // cache and catalog steps.
  auto* pool = state.try_get<db::DbPool>();
  if (!result.turned.empty()) {
    std::size_t dropped = 0;
    if (pool != nullptr) {
      auto counts = pool->write([&](db::Connection& c) { return turn_records(c, result.turned, turn); });
      if (!counts) {
        logging::error(kRotateTarget, "rotate: photos turned but their crops / face boxes did not: {}",
                       counts.error().full());
        // The paths also stay in turned, because their files did change and their old renders must
        // still go.
        for (const auto& path : result.turned) {
          result.failed.push_back(
              {path, fmt::format("the photo turned, but its crop and face boxes could not be turned with it: {}",
                                 counts.error().full())});
        }
      } else if (counts->crops + counts->faces > 0) {
        logging::info(kRotateTarget, "rotate: turned {} crop(s) and {} face box(es) with their photos", counts->crops,
                      counts->faces);
      }
      dropped = drop_cached_renders(*pool, result.turned);
    }
    // The cached renders and this preview base are cleared before the event goes out, so a
    // listener that asks for new pictures at once is not served from them.
    if (auto* base = state.try_get<commands::adjust::PreviewBase>()) base->forget_paths(result.turned);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    logging::info(kRotateTarget, "rotate {}: {} file(s) turned, {} failed, {} cached picture(s) dropped, {}ms",
                  log_text(turn), result.turned.size(), result.failed.size(), dropped, ms);
  }
  // Emitted even when every file failed, since the interface is waiting for it.
  app.emit(contract::events::kPhotosRotated, rotated_payload(turn, result));
  commands::browse_thumbs::emit_invalidated(app, result.turned);
  if (!result.turned.empty() && pool != nullptr) {
    // Comes after the event, so a failure here is only logged and does not change the reported
    // result.
    if (auto refreshed = commands::catalog::refresh_assets_for_paths(*pool, result.turned); !refreshed)
      logging::warn(kRotateTarget, "rotate: catalog refresh failed: {}", refreshed.error().full());
  }
  return result;
}

void register_rotate_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_EDITS_ROTATE); }

}  // namespace tvl::features::edits
