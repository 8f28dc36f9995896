#include "features/metadata/ratings.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/metadata/ratings.commands.h"
#include "contract/features/metadata/records.h"
#include "db/pool.h"
#include "db/rating_store.h"
#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "exif/same_field.h"
#include "exif/write_runs.h"
#include "features/metadata/xmp_write_queue.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "platform/free_space.h"
#include "platform/read_file.h"
#include "processing/scan/scan.h"

namespace tvl::commands::ratings {
namespace {

constexpr std::string_view kRatingsTarget = "commands::processing";
constexpr std::size_t kImportSlice = 200;

Guarded<std::function<void()>> g_before_mirror_queued;

void run_before_mirror_queued() {
  const auto hook = g_before_mirror_queued.with_locked([](const auto& h) { return h; });
  if (hook) hook();
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLabels = {{
    {"green", "Green"},
    {"red", "Red"},
    {"orange", "Orange"},
    {"yellow", "Yellow"},
    {"purple", "Purple"},
    {"cyan", "Cyan"},
    {"blue", "Blue"},
    {"trash", "Trash"},
}};

// Whether a value read back (ExifTool's printed form, "2 (Winner alt)" for a
// colour class of 2) is the one written; an empty write means no value.
bool holds(std::string_view read, std::string_view written) {
  if (written.empty()) return read.empty();
  return read == written || (read.starts_with(written) && read.substr(written.size()).starts_with(" ("));
}

// The files among `written` that do not hold every field of theirs
// afterwards, each with the first field missing. ExifTool can answer success
// for a file it left as it was, so only the file itself says whether the
// mirror landed. One read for all of them.
FailedFiles verify_each(const std::string& exiftool, const std::vector<exif::PerFileApply>& written) {
  if (written.empty()) return {};
  std::vector<std::string> paths;
  std::vector<std::string> tags;
  for (const auto& w : written) {
    paths.push_back(w.file_path);
    for (const auto& f : w.fields)
      if (std::find(tags.begin(), tags.end(), f.tag) == tags.end()) tags.push_back(f.tag);
  }
  auto read =
      exif::write::read_tags_parallel(exiftool, paths, tags, exif::write::ViaSidecar::Yes, exif::write::AllowFast::No);
  if (!read) return exif::write::fail_all(paths, "reading back the XMP: " + read.error().full());
  std::unordered_map<std::string, const exif::write::FileTags*> by_path;
  for (const auto& file : *read) by_path[file.file_path] = &file;
  FailedFiles failed;
  for (const auto& w : written) {
    auto it = by_path.find(w.file_path);
    if (it == by_path.end()) {
      failed.emplace_back(w.file_path, "reading back the XMP: the file was not read");
      continue;
    }
    for (const auto& f : w.fields) {
      auto tag = it->second->tags.find(f.tag);
      const std::string_view value = tag == it->second->tags.end() ? std::string_view() : std::string_view(tag->second);
      if (holds(value, f.value)) continue;
      failed.emplace_back(w.file_path, f.value.empty() ? fmt::format("{} is still in the file after the write", f.tag)
                                                       : fmt::format("{} is not in the file after the write", f.tag));
      break;
    }
  }
  return failed;
}

FailedFiles verify(const std::string& exiftool, const std::vector<std::string>& written,
                   const std::vector<exif::WriteField>& fields) {
  std::vector<exif::PerFileApply> each;
  for (const auto& path : written) each.push_back({path, fields});
  return verify_each(exiftool, each);
}

// ExifTool tells only that its output could not be written; when the disk
// holding the photo has no room for the new copy, that is the cause to tell.
void name_full_disks(FailedFiles& failed) {
  constexpr std::uint64_t kRoom = 64 * 1024;
  for (auto& [path, error] : failed) {
    if (error.find("Error writing output file") == std::string::npos &&
        error.find("Error creating") == std::string::npos && error.find("No space left") == std::string::npos)
      continue;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;
    const auto free = platform::free_bytes_in(folder);
    if (free && *free < size + kRoom) error = platform::disk_full_text(folder, free);
  }
}

// Writes through `write` (one outcome per file) and reads the written files
// back: the failures, each named, full disks as such.
FailedFiles write_and_check(const Result<std::string>& exiftool, const std::vector<exif::PerFileApply>& requests,
                            std::string_view what,
                            const std::function<std::vector<exif::WriteOutcome>(const std::string&)>& write) {
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.file_path);
  if (!exiftool) {
    logging::warn(kRatingsTarget, "{} XMP sync skipped (no exiftool): {}", what, exiftool.error().message());
    return exif::write::fail_all(paths, "ExifTool unavailable: " + exiftool.error().message());
  }
  // The writers post every changed file, so caches keyed by file stamp follow.
  FailedFiles failed = exif::write::collect_failures(paths, write(*exiftool));
  std::vector<exif::PerFileApply> written;
  for (const auto& r : requests)
    if (std::none_of(failed.begin(), failed.end(), [&](const auto& f) { return f.first == r.file_path; }))
      written.push_back(r);
  for (auto& missing : verify_each(*exiftool, written)) failed.push_back(std::move(missing));
  name_full_disks(failed);
  for (const auto& [path, error] : failed)
    logging::warn(kRatingsTarget, "{} XMP write failed for {}: {}", what, path, error);
  return failed;
}

// One field list into every file.
FailedFiles mirror(const Result<std::string>& exiftool, const std::vector<std::string>& paths,
                   const std::vector<exif::WriteField>& fields, std::string_view what) {
  std::vector<exif::PerFileApply> requests;
  for (const auto& p : paths) requests.push_back({p, fields});
  return write_and_check(exiftool, requests, what,
                         [&](const std::string& tool) { return exif::write::write_same_fields(tool, paths, fields); });
}

// Each file its own fields, in one ExifTool run per kSameFieldRun files.
FailedFiles mirror_each(const Result<std::string>& exiftool, const std::vector<exif::PerFileApply>& requests) {
  return write_and_check(exiftool, requests, "rating and color", [&](const std::string& tool) {
    std::vector<exif::WriteOutcome> outcomes;
    for (std::size_t at = 0; at < requests.size(); at += exif::write::kSameFieldRun) {
      const std::vector<exif::PerFileApply> run(
          requests.begin() + static_cast<std::ptrdiff_t>(at),
          requests.begin() + static_cast<std::ptrdiff_t>(std::min(requests.size(), at + exif::write::kSameFieldRun)));
      exif::write::write_chunk(tool, run, exif::write::kReadSeparator, outcomes);
    }
    return outcomes;
  });
}

}  // namespace

void emit_ratings_xmp_written(AppHandle& app, std::string_view kind, const std::vector<std::string>& paths,
                              const FailedFiles& failed) {
  // Each failure is a FailedPath, the edits family's record: this family's
  // records cannot name it in C++, so its two keys are written here.
  Json list = Json::array();
  for (const auto& [path, error] : failed) list.push_back(Json{{"file_path", path}, {"error", error}});
  app.emit(contract::events::kRatingsXmpWritten,
           to_json(RatingsXmpWritten{.kind = std::string(kind), .paths = paths, .failed = std::move(list)}));
}

namespace {

bool is_native_read(std::string_view path) {
  return imaging::file_kind(path) == imaging::FileKind::Raw || imaging::is_jpeg(path);
}

// Whether a JPEG carries an XMP packet in its leading segments.
bool jpeg_has_xmp(const std::string& path) {
  auto head = platform::read_file_head(path, tvl::processing::scan::kLongPrefixBytes, platform::FinalLink::Followed);
  return head && head->find("http://ns.adobe.com/xap/1.0/") != std::string::npos;
}

struct NativeRead {
  enum class State { Read, NoXmp, Unread };
  State state = State::Unread;
  ImportedRating value;
};

NativeRead read_native(const std::string& path) {
  const bool raw = imaging::file_kind(path) == imaging::FileKind::Raw;
  // A RAW file's XMP lives only in its sidecar.
  if (raw && exif::write::metadata_target(path) == path) return {NativeRead::State::NoXmp, {}};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string ext = imaging::lower_extension(path);
  auto meta = tvl::processing::scan::read_file_meta(
      path, raw ? "raw" : "direct", ext, static_cast<std::uint64_t>(st.st_size),
      tvl::processing::scan::FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)});
  if (!meta.marks) return {};
  ImportedRating out{path, meta.marks->rating, std::nullopt};
  if (meta.marks->color_label) {
    auto word = tvl::processing::scan::color_label_word(*meta.marks->color_label);
    if (!word.empty()) out.label = std::string(word);
  }
  if (out.rating == 0 && !out.label && !raw && !jpeg_has_xmp(path)) return {NativeRead::State::NoXmp, {}};
  return {NativeRead::State::Read, std::move(out)};
}

}  // namespace

std::pair<std::string, std::string> label_xmp_values(const std::optional<std::string>& label) {
  if (!label) return {};
  for (std::size_t i = 0; i < kLabels.size(); ++i)
    if (kLabels[i].first == *label) return {std::to_string(i + 1), std::string(kLabels[i].second)};
  return {};
}

namespace {

std::vector<exif::WriteField> rating_fields(std::int32_t rating) {
  return {exif::WriteField{"XMP-xmp:Rating", rating >= 1 ? std::to_string(rating) : "", false}};
}

std::vector<exif::WriteField> color_fields(const std::optional<std::string>& label) {
  auto [color_class, word] = label_xmp_values(label);
  return {exif::WriteField{"XMP-photomech:ColorClass", color_class, false},
          exif::WriteField{"XMP-xmp:Label", word, false}};
}

}  // namespace

FailedFiles sync_ratings_to_xmp(const Result<std::string>& exiftool, const std::vector<std::string>& paths,
                                std::int32_t rating) {
  return mirror(exiftool, paths, rating_fields(rating), "rating");
}

FailedFiles sync_color_labels_to_xmp(const Result<std::string>& exiftool, const std::vector<std::string>& paths,
                                     const std::optional<std::string>& label) {
  return mirror(exiftool, paths, color_fields(label), "color");
}

bool enqueue_xmp_write(std::function<void()> job) {
  auto sent = processing::xmp_write_queue_send(std::move(job));
  if (!sent) {
    logging::warn(kRatingsTarget, "xmp write queue: worker gone, rating/colour not mirrored to file");
    logging::warn(kRatingsTarget, "{}", sent.error().message());
    return false;
  }
  return true;
}

void drain_xmp_queue() {
  auto done = std::make_shared<std::promise<void>>();
  auto signal = done->get_future();
  if (processing::xmp_write_queue_send([done] { done->set_value(); })) signal.wait();
}

std::int32_t imported_rating(std::string_view text) {
  const std::string t = text::ascii_lower(text);
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  if (t.empty() || end == t.c_str() || std::isnan(v)) return 0;
  const float rounded = std::round(v);  // half away from zero
  if (rounded < 1.0f) return 0;
  if (rounded > 5.0f) return 5;
  return static_cast<std::int32_t>(rounded);
}

std::optional<std::string> imported_label(std::string_view color_class, std::string_view label) {
  std::size_t digits = 0;
  while (digits < color_class.size() && color_class[digits] >= '0' && color_class[digits] <= '9') ++digits;
  if (digits > 0 && digits < 4) {
    const int n = std::stoi(std::string(color_class.substr(0, digits)));
    if (n >= 1 && n <= 8) return std::string(kLabels[static_cast<std::size_t>(n - 1)].first);
  }
  const std::string word = text::ascii_lower(label);
  for (const auto& [name, shown] : kLabels)
    if (name == word) return std::string(name);
  return std::nullopt;
}

std::vector<ImportedRating> read_xmp_ratings(const std::string& exiftool, const std::vector<std::string>& paths) {
  drain_xmp_queue();
  std::vector<ImportedRating> out;
  std::vector<std::string> via_tool;
  for (const std::string& path : paths) {
    if (!is_native_read(path)) {
      via_tool.push_back(path);
      continue;
    }
    NativeRead native = read_native(path);
    if (native.state == NativeRead::State::Unread) via_tool.push_back(path);
    if (native.state == NativeRead::State::Read) out.push_back(std::move(native.value));
  }
  const std::vector<std::string> tags = {"XMP-xmp:Rating", "XMP-photomech:ColorClass", "XMP-xmp:Label", "XMP:all"};
  for (std::size_t start = 0; start < via_tool.size(); start += kImportSlice) {
    std::vector<std::string> slice(
        via_tool.begin() + static_cast<std::ptrdiff_t>(start),
        via_tool.begin() + static_cast<std::ptrdiff_t>(std::min(start + kImportSlice, via_tool.size())));
    auto read = exif::write::read_tags_parallel(exiftool, slice, tags, exif::write::ViaSidecar::Yes,
                                                exif::write::AllowFast::No);
    if (!read) {
      logging::warn(kRatingsTarget, "XMP rating read failed: {}", read.error().message());
      continue;
    }
    for (const auto& file : *read) {
      const bool has_xmp =
          std::any_of(file.tags.begin(), file.tags.end(), [](const auto& kv) { return kv.first.starts_with("XMP-"); });
      if (!has_xmp) continue;  // nothing to say: the stored row stands
      auto get = [&](const std::string& tag) {
        auto it = file.tags.find(tag);
        return it == file.tags.end() ? std::string() : it->second;
      };
      out.push_back(ImportedRating{file.file_path, imported_rating(get("XMP-xmp:Rating")),
                                   imported_label(get("XMP-photomech:ColorClass"), get("XMP-xmp:Label"))});
    }
  }
  return out;
}

namespace {

struct PendingMirror {
  AppHandle* app = nullptr;
  db::DbPool* pool = nullptr;
  db::OwedMirrors owed;
  db::OwedMark mark = 0;
  Recheck recheck = Recheck::No;
};

// Mirrors stored and not yet written, in the order they were stored, and
// whether a writer job that takes them is queued: marks pressed faster than
// ExifTool writes are written together by the next job, one run for all of
// them, instead of two ExifTool runs each.
struct PendingMirrors {
  std::vector<PendingMirror> list;
  bool queued = false;
  // Each file and field with a mirror queued or under way, and how many: a
  // retry of owed mirrors leaves those to the writer, which has them.
  std::map<std::pair<std::string, db::MirrorField>, int> in_flight;
};
// Never destroyed: the writer thread may still take from it while the
// process ends.
Guarded<PendingMirrors>& pending_mirrors() {
  static auto* pending = new Guarded<PendingMirrors>();
  return *pending;
}

std::vector<exif::WriteField> owed_fields(const db::OwedMirrors& owed) {
  return owed.field == db::MirrorField::Rating ? rating_fields(owed.rating) : color_fields(owed.color_label);
}

std::string_view owed_what(const db::OwedMirrors& owed) {
  return owed.field == db::MirrorField::Rating ? "rating" : "color";
}

// The mirror's files that were written are no longer owed, up to its mark; a
// failed file stays owed: its stored value outranks the file until a later
// mirror reaches it.
void settle_mirror(const PendingMirror& p, const FailedFiles& failed) {
  std::vector<std::string> written;
  FailedFiles own;
  for (const std::string& path : p.owed.paths) {
    auto bad = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.first == path; });
    if (bad == failed.end())
      written.push_back(path);
    else
      own.push_back(*bad);
  }
  auto cleared =
      p.pool->write([&](db::Connection& c) { return db::clear_owed_mirrors(c, p.owed.field, written, p.mark); });
  if (!cleared) logging::warn(kRatingsTarget, "owed XMP mirrors not cleared: {}", cleared.error().full());
  pending_mirrors().with_locked([&](PendingMirrors& m) {
    for (const std::string& path : p.owed.paths) {
      auto it = m.in_flight.find({path, p.owed.field});
      if (it != m.in_flight.end() && --it->second == 0) m.in_flight.erase(it);
    }
  });
  emit_ratings_xmp_written(*p.app, owed_what(p.owed), p.owed.paths, own);
}

// A mirror still owed from an earlier run may have landed before that run
// ended: only files that do not hold the stored values are written.
void write_rechecked(const PendingMirror& p) {
  const auto fields = owed_fields(p.owed);
  const auto exiftool = exif::exiftool::resolve_exiftool_path();
  std::vector<std::string> stale = p.owed.paths;
  if (exiftool) {
    stale.clear();
    for (auto& [path, missing] : verify(*exiftool, p.owed.paths, fields)) stale.push_back(std::move(path));
  }
  settle_mirror(p, stale.empty() ? FailedFiles{} : mirror(exiftool, stale, fields, owed_what(p.owed)));
}

// Mirrors stored one after the other: each file gets the last rating and
// the last label stored for it, all files in one write and one read back.
void write_together(const std::vector<PendingMirror>& run) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::pair<std::vector<exif::WriteField>, std::vector<exif::WriteField>>> latest;
  for (const auto& p : run) {
    const auto fields = owed_fields(p.owed);
    for (const auto& path : p.owed.paths) {
      auto [it, fresh] = latest.try_emplace(path);
      if (fresh) order.push_back(path);
      (p.owed.field == db::MirrorField::Rating ? it->second.first : it->second.second) = fields;
    }
  }
  std::vector<exif::PerFileApply> requests;
  for (const auto& path : order) {
    auto& [rating, color] = latest[path];
    exif::PerFileApply r{path, std::move(rating)};
    r.fields.insert(r.fields.end(), color.begin(), color.end());
    requests.push_back(std::move(r));
  }
  const FailedFiles failed = mirror_each(exif::exiftool::resolve_exiftool_path(), requests);
  for (const auto& p : run) settle_mirror(p, failed);
}

void write_pending_mirrors() {
  const auto batch = pending_mirrors().with_locked([](PendingMirrors& m) {
    m.queued = false;
    return std::exchange(m.list, {});
  });
  // In store order: a recheck stands alone, the mirrors between rechecks go
  // together.
  std::vector<PendingMirror> run;
  for (const auto& p : batch) {
    if (p.recheck == Recheck::No) {
      run.push_back(p);
      continue;
    }
    if (!run.empty()) write_together(std::exchange(run, {}));
    write_rechecked(p);
  }
  if (!run.empty()) write_together(run);
}

}  // namespace

void enqueue_mirror(AppHandle& app, db::DbPool& pool, db::OwedMirrors owed, db::OwedMark mark, Recheck recheck) {
  const bool send = pending_mirrors().with_locked([&](PendingMirrors& m) {
    for (const std::string& path : owed.paths) ++m.in_flight[{path, owed.field}];
    m.list.push_back(PendingMirror{&app, &pool, std::move(owed), mark, recheck});
    return !std::exchange(m.queued, true);
  });
  if (!send) return;
  // The values stay owed in the database when no writer can be started; the
  // next mark tries to start one again.
  if (!enqueue_xmp_write(write_pending_mirrors))
    pending_mirrors().with_locked([](PendingMirrors& m) { m.queued = false; });
}

void set_before_mirror_queued_hook(std::function<void()> hook) {
  g_before_mirror_queued.with_locked([&](auto& h) { h = std::move(hook); });
}

Status retry_owed_mirrors(AppHandle& app, db::DbPool& pool, const std::optional<std::vector<std::string>>& paths) {
  return pool.write([&](db::Connection& c) -> Status {
    auto owed = TRY(db::load_owed_mirrors(c, paths));
    // A mirror this run has queued is owed until it is written; only the
    // others (failed, or left by an earlier run) need another try.
    pending_mirrors().with_locked([&](const PendingMirrors& m) {
      for (auto& group : owed.groups)
        std::erase_if(group.paths, [&](const std::string& path) { return m.in_flight.contains({path, group.field}); });
    });
    run_before_mirror_queued();
    for (auto& group : owed.groups)
      if (!group.paths.empty()) enqueue_mirror(app, pool, std::move(group), owed.mark, Recheck::FileFirst);
    return {};
  });
}

namespace {

// Stores through `store` and queues the mirror of `owed`, under one hold of
// the write lock.
Status store_and_queue(AppHandle& app, db::DbPool& pool, db::OwedMirrors owed,
                       const std::function<Result<db::OwedMark>(db::Connection&)>& store) {
  return pool.write([&](db::Connection& c) -> Status {
    const db::OwedMark mark = TRY(store(c));
    run_before_mirror_queued();
    enqueue_mirror(app, pool, std::move(owed), mark);
    return {};
  });
}

}  // namespace

Status store_ratings_mirrored(AppHandle& app, db::DbPool& pool, const std::vector<std::string>& paths,
                              std::int32_t rating) {
  return store_and_queue(app, pool, {db::MirrorField::Rating, rating, std::nullopt, paths},
                         [&](db::Connection& c) { return db::store_ratings(c, paths, rating); });
}

Status store_color_labels_mirrored(AppHandle& app, db::DbPool& pool, const std::vector<std::string>& paths,
                                   const std::optional<std::string>& label) {
  return store_and_queue(app, pool, {db::MirrorField::Color, 0, label, paths},
                         [&](db::Connection& c) { return db::store_color_labels(c, paths, label); });
}

namespace {

Result<std::vector<db::PhotoRatingRow>> ratings_get_batch(Call& call,
                                                          const contract::metadata_ratings::RatingsGetBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto paths = args.paths;
  return pool->write([&](db::Connection& c) { return db::load_ratings(c, paths); });
}

Status ratings_set_rating_batch(Call& call, const contract::metadata_ratings::RatingsSetRatingBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return store_ratings_mirrored(call.app(), *pool, args.paths, args.rating);
}

Status ratings_set_color_batch(Call& call, const contract::metadata_ratings::RatingsSetColorBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return store_color_labels_mirrored(call.app(), *pool, args.paths, args.color_label);
}

Result<std::vector<db::PhotoRatingRow>> ratings_import_from_xmp(
    Call& call, const contract::metadata_ratings::RatingsImportFromXmpArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto paths = args.paths;
  if (paths.empty()) return std::vector<db::PhotoRatingRow>{};
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  // Mirrors a failure left owed get another try before the files are read;
  // whatever still fails keeps its stored value below.
  TRY(retry_owed_mirrors(call.app(), *pool, paths));
  auto imported = TRY(
      Runtime::global().spawn_blocking("xmp rating read", [&] { return read_xmp_ratings(exiftool, paths); }).join());
  std::vector<db::PhotoRatingRow> rows;
  rows.reserve(imported.size());
  for (auto& i : imported) rows.push_back(db::PhotoRatingRow{std::move(i.file_path), i.rating, std::move(i.label)});
  TRY(pool->write([&](db::Connection& c) { return db::apply_imported_ratings(c, rows); }));
  return pool->write([&](db::Connection& c) { return db::load_ratings(c, paths); });
}

}  // namespace
}  // namespace tvl::commands::ratings

namespace tvl::commands {

void register_ratings_commands(CommandTable& table) {
  using namespace ratings;
  table.add_all(TVL_COMMANDS_METADATA_RATINGS);
}

}  // namespace tvl::commands
