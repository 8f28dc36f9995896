/*
 * Writes the people tagged on a photo into the photo's metadata through ExifTool, using the
 * templates in effect for the photo's job. Each photo is first composed: its row, people and
 * templates are read from the database, turned into token values, and rendered into one value per
 * target. The composed fields then go to ExifTool, either in a run of their own under the file's
 * write lock or as one request in a batch. Raster files are written directly and raw files through
 * an XMP sidecar, so the file kind decides both the tag names and the file written. A photo with
 * no people, or whose templates all come out empty, ends in an error before anything is written.
 */
#include "features/metadata/stamp.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "base/logging.h"
#include "base/text.h"
#include "base/unicode.h"
#include "exif/exiftool.h"
#include "exif/file_write_lock.h"
#include "exif/read_tags.h"
#include "exif/write_runs.h"
#include "features/metadata/templates.h"
#include "processing/scan/scan.h"
#include "templates/token_context.h"

namespace tvl::commands::stamp {

using tvl::templates::StampTarget;

// Raw files get XMP names because their values go to a .xmp sidecar, which has no EXIF or IPTC
// blocks. PersonInImage has the same XMP name for both kinds.
std::string_view stamp_tag(StampTarget target, imaging::FileKind kind) {
  const bool sidecar = kind == imaging::FileKind::Raw;
  switch (target) {
    case StampTarget::UserComment:
      return sidecar ? "XMP-exif:UserComment" : "EXIF:UserComment";
    case StampTarget::Keywords:
      return sidecar ? "XMP-dc:Subject" : "IPTC:Keywords";
    case StampTarget::CaptionAbstract:
      return sidecar ? "XMP-dc:Description" : "IPTC:Caption-Abstract";
    case StampTarget::PersonInImage:
      return "XMP-iptcExt:PersonInImage";
  }
  // Reached only by a value outside the enum's named cases, since each case above returns.
  return "EXIF:UserComment";
}

// Builds the command without running it, so the strict run and the lenient one differ only in -m,
// which makes ExifTool pass over minor errors.
platform::ChildCommand stamp_write_command(const std::string& exiftool, const std::vector<StampField>& fields,
                                           imaging::FileKind kind, const std::string& path, bool lenient) {
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  if (lenient) c.arg("-m");
  // The coded character set marks the IPTC text as UTF-8, and the filename charset makes ExifTool
  // read the path as UTF-8. No "_original" backup is left beside the file.
  c.arg("-overwrite_original").arg("-codedcharacterset=utf8").arg("-charset").arg("filename=utf8");
  // ExifTool would cut an IPTC item at its byte limit, inside a name or a
  // character: each item is cut as the native writer cuts it.
  const auto value = [&](const std::string& tag, const std::string& text) {
    // Only raster files get IPTC tags here, so values for other kinds pass through whole.
    return kind == imaging::FileKind::Raster ? exif::write::iptc_direct_value(exif::WriteField{tag, text, false}, {})
                                             : text;
  };
  for (const StampField& f : fields) {
    const std::string tag(stamp_tag(f.target, kind));
    if (const auto* text = std::get_if<std::string>(&f.value)) {
      c.arg(fmt::format("-{}={}", tag, value(tag, *text)));
      continue;
    }
    // ExifTool gathers repeated assignments to a list tag into one new list, so two names give two
    // arguments with the same tag and replace the items already in the file.
    for (const auto& item : std::get<std::vector<std::string>>(f.value))
      c.arg(fmt::format("-{}={}", tag, value(tag, item)));
  }
  std::string target = path;
  // The raw file itself is not modified. When metadata_target names another file, that one is
  // updated; when it gives back the raw path, -o creates the sidecar beside it, so /a/b.cr2 yields
  // /a/b.xmp.
  if (kind == imaging::FileKind::Raw) {
    target = exif::write::metadata_target(path);
    if (target == path) c.arg("-o").arg("%d%f.xmp");
  }
  // Everything after "--" is a file name to ExifTool, even when it begins with a dash, so the
  // target has to come last.
  c.arg("--").arg(target);
  return c;
}

// Keys under "stamped" are target names; a single value becomes a string and a list target an
// array, even with one item.
Json to_json(const StampResult& r) {
  Json stamped = Json::object();
  for (const auto& [target, value] : r.stamped) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      stamped[target] = *text;
    } else {
      stamped[target] = std::get<std::vector<std::string>>(value);
    }
  }
  Json out = Json::object();
  out["mode"] = r.mode;
  out["stamped"] = std::move(stamped);
  out["subject_count"] = r.subject_count;
  return out;
}

namespace {

struct PhotoRow {
  std::string file_path;
  std::int64_t job_id = 0;
  std::string job_external_id, job_name, org_name;
  std::optional<std::string> shoot_date;
};

struct StampSubject {
  // The order the people were tagged in: the file's ledger first, then photo_subjects.id.
  std::int64_t tag_order = 0;
  // Empty for a player known only from a roster, who can then be matched by name alone.
  std::optional<std::int64_t> subject_id;
  tvl::templates::PersonFacts facts;
};

// Adds a person unless they are there already: the same subject, or the same
// name (a roster player whose face was also found).
void add_person(std::vector<StampSubject>& people, StampSubject s) {
  // The first entry wins, so callers add people in order of precedence. Names are compared trimmed
  // and in lower case: "Ann Lee " and "ann lee" are one person.
  const std::string name = unicode::to_lower(unicode::trim_white_space(s.facts.display_name));
  for (const auto& p : people) {
    // The check that s has an id is needed because two empty optionals compare equal; without it,
    // any two roster players would count as the same person.
    if (s.subject_id && p.subject_id == s.subject_id) return;
    if (unicode::to_lower(unicode::trim_white_space(p.facts.display_name)) == name) return;
  }
  people.push_back(std::move(s));
}

// The current values behind the iptc_ tokens: the XMP tag, then its IPTC twin.
struct CurrentField {
  // An empty fallback means the token has no IPTC twin. The same spelling is used to request a tag
  // and to look it up in the answer, so it must match the key the reader returns.
  std::string_view token, tag, fallback;
};
constexpr CurrentField kCurrentFields[] = {
    {"iptc_persons", "XMP-iptcExt:PersonInImage", ""},
    {"iptc_personality", "XMP-getty:Personality", ""},
    {"iptc_keywords", "XMP-dc:Subject", "IPTC:Keywords"},
    {"iptc_subject_codes", "XMP-iptcCore:SubjectCode", ""},
    {"iptc_title", "XMP-dc:Title", "IPTC:ObjectName"},
    {"iptc_headline", "XMP-photoshop:Headline", "IPTC:Headline"},
    {"iptc_description", "XMP-dc:Description", "IPTC:Caption-Abstract"},
    {"iptc_event", "XMP-iptcExt:Event", ""},
    {"iptc_city", "XMP-photoshop:City", "IPTC:City"},
    {"iptc_state", "XMP-photoshop:State", "IPTC:Province-State"},
    {"iptc_country", "XMP-photoshop:Country", "IPTC:Country-PrimaryLocationName"},
    {"iptc_sublocation", "XMP-iptcCore:Location", "IPTC:Sub-location"},
    {"iptc_credit", "XMP-photoshop:Credit", "IPTC:Credit"},
    {"iptc_source", "XMP-photoshop:Source", "IPTC:Source"},
    {"iptc_creator", "XMP-dc:Creator", "IPTC:By-line"},
    {"iptc_copyright", "XMP-dc:Rights", "IPTC:CopyrightNotice"},
    {"iptc_instructions", "XMP-photoshop:Instructions", "IPTC:SpecialInstructions"},
    {"iptc_job_id", "XMP-photoshop:TransmissionReference", "IPTC:OriginalTransmissionReference"},
    {"iptc_category", "XMP-photoshop:Category", "IPTC:Category"},
};
constexpr std::string_view kSerialTags[] = {"ExifIFD:SerialNumber", "MakerNotes:SerialNumber"};

// The date in the machine's own time zone, as YYYY-MM-DD, or empty when the conversion fails.
std::string local_date(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The camera's wall clock, which the capture time keeps as UTC.
std::string exif_time(std::int64_t seconds) {
  // Converting with gmtime gives back the digits the camera recorded; localtime would shift them
  // by the machine's zone. 0 gives "1970:01:01 00:00:00" on every machine.
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The file's current metadata, read only when a template asks for it.
void read_current_values(const std::string& exiftool, const std::string& path, tvl::templates::PhotoFacts& facts) {
  // A failed read is logged and leaves the facts as they were, so the stamp goes on with those
  // tokens unset instead of failing.
  std::vector<std::string> tags;
  for (const auto& f : kCurrentFields) {
    tags.emplace_back(f.tag);
    if (!f.fallback.empty()) tags.emplace_back(f.fallback);
  }
  for (auto t : kSerialTags) tags.emplace_back(t);
  auto read =
      exif::write::read_tags_parallel(exiftool, {path}, tags, exif::write::ViaSidecar::Yes, exif::write::AllowFast::No);
  if (!read.ok() || read->empty()) {
    if (!read.ok()) logging::warn(exif::exiftool::kTarget, "stamp: reading {}: {}", path, read.error().full());
    return;
  }
  const auto& found = read->front().tags;
  const auto value_of = [&](std::string_view tag) -> std::string {
    auto it = found.find(std::string(tag));
    return it == found.end() ? std::string() : it->second;
  };
  for (const auto& f : kCurrentFields) {
    // XMP wins whenever it holds text; the IPTC twin counts only when XMP is missing or empty.
    // After a successful read each token has an entry, if only an empty one.
    std::string v = value_of(f.tag);
    if (v.empty() && !f.fallback.empty()) v = value_of(f.fallback);
    facts.current[std::string(f.token)] = std::move(v);
  }
  // Matching on the ending accepts any group, and an empty serial does not stop the search.
  for (const auto& [tag, value] : found) {
    // The maker notes answer under the maker's own group ("Canon:SerialNumber").
    if (facts.camera_serial.empty() && tag.ends_with(":SerialNumber")) facts.camera_serial = value;
  }
}

// Saves an ExifTool run when no enabled template needs the file's own values. The test is a plain
// text search, so a false hit costs only an unneeded read.
bool uses_file_metadata(const tvl::templates::TemplateSet& set) {
  for (const auto& f : set.fields) {
    if (!f.enabled) continue;
    if (f.template_text.find("{iptc_") != std::string::npos ||
        f.template_text.find("camera_serial") != std::string::npos)
      return true;
  }
  return false;
}

tvl::templates::PhotoFacts photo_facts(const PhotoRow& p) {
  tvl::templates::PhotoFacts f;
  // A path that is not valid UTF-8 is withheld from the templates, while the lookups below still
  // use the real path in the row.
  f.file_path = text::is_valid_utf8(p.file_path) ? p.file_path : std::string();
  f.job_id = p.job_external_id;
  f.job_name = p.job_name;
  f.organization = p.org_name;
  f.shoot_date = p.shoot_date.value_or("");
  // Three clocks meet here: the capture time keeps the camera's digits, while the modified date
  // and today are in the machine's zone. A file that cannot be examined leaves its dates empty.
  if (auto capture = processing::scan::capture_time(p.file_path)) f.capture_time = exif_time(capture->seconds);
  struct stat st {};
  if (::stat(p.file_path.c_str(), &st) == 0) f.modified_date = local_date(st.st_mtime);
  f.today = local_date(::time(nullptr));
  return f;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// ExifTool answers 0 also when it wrote nothing.
bool wrote_file(const platform::ChildOutput& out) {
  // Both streams are searched, for "updated" after a change in place and "created" after a new
  // sidecar. A count of 0 for one phrase still lets the other decide.
  const std::string all = out.out + out.err;
  for (std::string_view what : {"image files updated", "image files created"}) {
    const auto at = all.find(what);
    if (at == std::string::npos) continue;
    // Walks back from the phrase over spaces, then over digits. In "    1 image files updated" the
    // phrase starts at 6, e stops at 5 and b at 4, giving "1". The b < e test keeps std::stoi from
    // an empty string, on which it throws.
    std::size_t e = at;
    while (e > 0 && all[e - 1] == ' ') --e;
    std::size_t b = e;
    while (b > 0 && all[b - 1] >= '0' && all[b - 1] <= '9') --b;
    if (b < e && std::stoi(all.substr(b, e - b)) > 0) return true;
  }
  return false;
}

Status run_stamp(const std::string& exiftool, const std::vector<StampField>& fields, imaging::FileKind kind,
                 const std::string& path) {
  // Held against the other writers of the file (the workspace's tag sync,
  // Save in the photo window): two ExifTool runs on one file at once refuse
  // or undo each other.
  exif::write::FileWriteLock lock(exif::write::file_lock_keys(path));
  auto out = platform::run_child(stamp_write_command(exiftool, fields, kind, path, false));
  if (!out) return Error(out.error()).context(fmt::format("spawning exiftool for {}", path));
  // Only a failure made up wholly of rdf:about errors earns a second run, because -m would let
  // other minor errors pass too. The lock is still held, so no writer that takes it can come
  // between the two runs.
  if (out->exit_code != 0 && exif::exiftool::only_rdf_about_errors(text::to_utf8_lossy(out->err))) {
    logging::info(exif::exiftool::kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
    out = platform::run_child(stamp_write_command(exiftool, fields, kind, path, true));
    if (!out) return Error(out.error()).context(fmt::format("spawning exiftool for {}", path));
  }
  if (out->exit_code != 0) return Error(fmt::format("exiftool failed: {}", text::to_utf8_lossy(out->err)));
  // Checked after the exit code, so a run that ended well but changed no file is still reported as
  // an error.
  if (!wrote_file(*out)) {
    return Error(fmt::format("exiftool failed: nothing was written ({})", trimmed(text::to_utf8_lossy(out->out))));
  }
  return {};
}

}  // namespace

namespace {

// A photo's fields composed, ready to write.
struct Composed {
  std::string path;
  imaging::FileKind kind = imaging::FileKind::Other;
  std::vector<StampField> fields;
  StampResult result;
};

// Reads the database, gathers the people, then renders the templates; it writes nothing to the
// file. The rows are collected inside the pool callback, and the slower file and ExifTool reads
// happen after it has returned.
Result<Composed> compose_job_photo(db::DbPool& pool, const std::string& exiftool, std::int64_t photo_id) {
  struct Read {
    PhotoRow photo;
    std::vector<StampSubject> subjects;
  };
  auto read = TRY(pool.write([&](db::Connection& c) -> Result<Read> {
    auto row = TRY(c.query_row(
        "SELECT jp.file_path, jp.job_id, j.organization_id, j.external_id, j.name, j.shoot_date, o.name FROM "
        "job_photos jp JOIN jobs j ON j.id = jp.job_id JOIN organizations o ON o.id = j.organization_id WHERE "
        "jp.id = ?1",
        {photo_id}));
    if (!row) return Error(fmt::format("photo {} not found", photo_id));
    Read r;
    // PhotoRow is filled by position, and the columns are not taken in SELECT order: the
    // organization name (6) comes before the shoot date (5), and column 2 is unused. Changing the
    // query or the struct means checking these indexes.
    r.photo = PhotoRow{row->text_at(0).value_or(""), row->int_at(1).value_or(0),   row->text_at(3).value_or(""),
                       row->text_at(4).value_or(""), row->text_at(6).value_or(""), row->text_at(5)};
    // Ends at WHERE so the caller adds the condition. The left joins keep a person who has no
    // assignment in this job or no category, with those fields blank.
    constexpr std::string_view kPerson =
        "SELECT ps.id, s.external_id, s.display_name, s.grade_or_year, s.team_or_group, s.notes, ja.stamp_value, "
        "ja.secondary_code, s.jersey_number, c.name AS category_name, s.position, s.reference, s.is_staff, s.id FROM "
        "photo_subjects ps JOIN subjects s ON s.id = ps.subject_id LEFT JOIN job_assignments ja ON ja.job_id = ?1 "
        "AND ja.subject_id = s.id LEFT JOIN categories c ON c.id = s.category_id WHERE ";
    // Reads columns by index, so both subject queries must keep the same column order; the one
    // without a photo link selects 0 in place of ps.id. That is why the order is passed in.
    const auto subject_of = [](const db::Row& p, std::int64_t order) {
      StampSubject s;
      s.tag_order = order;
      s.subject_id = p.int_at(13);
      auto& f = s.facts;
      f.person_id = p.text_at(1).value_or("");
      f.display_name = p.text_at(2).value_or("");
      f.grade = p.text_at(3).value_or("");
      f.team = p.text_at(4).value_or("");
      f.notes = p.text_at(5).value_or("");
      f.event_id = p.text_at(6).value_or("");
      f.secondary_code = p.text_at(7).value_or("");
      f.jersey = p.text_at(8).value_or("");
      f.category = p.text_at(9).value_or("");
      f.position = p.text_at(10).value_or("");
      f.reference = p.text_at(11).value_or("");
      f.is_staff = p.int_at(12).value_or(0) != 0;
      return s;
    };
    // The people tagged on the file by hand come first, in the ledger's order;
    // the photo's linked subjects (faces found, the job's own tags) follow.
    // Each person is written once, whichever way they were tagged.
    auto ledger = TRY(c.query(
        "SELECT t.tag_kind, t.subject_id, t.roster_id, t.roster_code, t.hide_number FROM photo_iptc_tags t WHERE "
        "t.file_path = ?1 AND t.tag_kind IN ('vorlink_subject', 'csv_roster') ORDER BY t.sort_order, t.id",
        {r.photo.file_path}));
    // Ledger entries get negative numbers so that they sort ahead of the positive photo_subjects
    // ids. With three entries the count starts at -4 and hands out -3, -2 and -1. A skipped entry
    // leaves a gap, which does no harm.
    std::int64_t order = -static_cast<std::int64_t>(ledger.size()) - 1;
    for (const auto& t : ledger) {
      ++order;
      std::optional<StampSubject> s;
      if (t.text_at(0) == "vorlink_subject" && t.int_at(1)) {
        // The same subject query, reaching the subject without a photo link.
        auto row = TRY(c.query_row(
            "SELECT 0, s.external_id, s.display_name, s.grade_or_year, s.team_or_group, s.notes, ja.stamp_value, "
            "ja.secondary_code, s.jersey_number, c.name, s.position, s.reference, s.is_staff, s.id FROM subjects s "
            "LEFT JOIN job_assignments ja ON ja.job_id = ?1 AND ja.subject_id = s.id LEFT JOIN categories c ON "
            "c.id = s.category_id WHERE s.id = ?2",
            {r.photo.job_id, *t.int_at(1)}));
        if (row) s = subject_of(*row, order);
      } else if (t.text_at(0) == "csv_roster" && t.int_at(2) && t.text_at(3)) {
        // The code is matched without regard to case, and when several rows share it the lowest
        // sort_index wins.
        auto row = TRY(
            c.query_row("SELECT shortcode, full_name, jersey, team, position FROM roster_rows WHERE roster_id = ?1 AND "
                        "shortcode = ?2 COLLATE NOCASE AND is_common_code = 0 ORDER BY sort_index LIMIT 1",
                        {*t.int_at(2), *t.text_at(3)}));
        if (row) {
          s.emplace();
          s->tag_order = order;
          s->facts.person_id = row->text_at(0).value_or("");
          s->facts.display_name = row->text_at(1).value_or("");
          s->facts.jersey = row->text_at(2).value_or("");
          s->facts.team = row->text_at(3).value_or("");
          s->facts.position = row->text_at(4).value_or("");
        }
      }
      // Drops entries whose subject or roster row was not found, and people without a name.
      if (!s || unicode::trim_white_space(s->facts.display_name).empty()) continue;
      // The hidden number stays hidden even when the same person is also linked to the photo,
      // because add_person keeps this earlier entry.
      if (t.int_at(4).value_or(0) != 0) s->facts.jersey.clear();
      add_person(r.subjects, std::move(*s));
    }
    // Linked people join in name order, yet their tag_order is the link's id, so the two orders
    // can differ: Zoe with id 12 and Adam with id 15 are listed Adam, Zoe but were tagged Zoe,
    // Adam.
    for (const auto& p : TRY(c.query(std::string(kPerson) + "ps.photo_id = ?2 ORDER BY s.display_name COLLATE NOCASE",
                                     {r.photo.job_id, photo_id}))) {
      add_person(r.subjects, subject_of(p, p.int_at(0).value_or(0)));
    }
    return r;
  }));
  if (read.subjects.empty())
    return Error(fmt::format("photo {} has no assigned subjects — nothing to embed", photo_id));
  auto effective = TRY(templates::effective_set_for_job(pool, read.photo.job_id));
  const auto& set = effective.set;

  tvl::templates::PhotoFacts facts = photo_facts(read.photo);
  if (uses_file_metadata(set)) read_current_values(exiftool, read.photo.file_path, facts);
  const tvl::templates::TokenValues photo = tvl::templates::photo_context(facts);
  std::vector<tvl::templates::TokenValues> contexts;
  for (const auto& s : read.subjects)
    contexts.push_back(tvl::templates::person_context(photo, s.facts, tvl::templates::LongStyle::Long2));
  // Sorts indexes instead of the contexts, which keep their listing order for the fields. Only the
  // sequence is worked out in tagging order, and each person's context then receives that same
  // value.
  std::vector<std::size_t> tagged(contexts.size());
  for (std::size_t i = 0; i < tagged.size(); ++i) tagged[i] = i;
  std::stable_sort(tagged.begin(), tagged.end(), [&](std::size_t a, std::size_t b) {
    return read.subjects[a].tag_order < read.subjects[b].tag_order;
  });
  std::vector<tvl::templates::TokenValues> in_tag_order;
  for (std::size_t i : tagged) in_tag_order.push_back(contexts[i]);
  const std::string sequence = tvl::templates::sequence_of(in_tag_order, facts);
  for (auto& c : contexts) c["sequence"] = sequence;

  std::vector<StampField> fields;
  StampResult result;
  for (const auto& f : set.fields) {
    if (!f.enabled || unicode::trim_white_space(f.template_text).empty()) continue;
    // Both set readers take only the known names; a set built in code is held to them too.
    const auto target = tvl::templates::target_from_name(f.target);
    if (!target) return Error(fmt::format("unknown stamp target `{}`", f.target));
    StampValue value;
    // A target that renders to nothing is left out, so the file keeps what it has; passing an
    // empty assignment to ExifTool would delete the tag.
    if (tvl::templates::is_list_target(*target)) {
      auto items = tvl::templates::compose_list(f.template_text, contexts);
      if (items.empty()) continue;
      value = std::move(items);
    } else {
      auto text = tvl::templates::compose_single(f.template_text, contexts);
      if (text.empty()) continue;
      value = std::move(text);
    }
    // Copied into the result first, because the next line moves the value away.
    result.stamped[f.target] = value;
    fields.push_back(StampField{*target, std::move(value)});
  }
  if (fields.empty()) return Error("no enabled fields resolved to a value — nothing to write");

  Composed out;
  out.path = read.photo.file_path;
  out.kind = imaging::file_kind(out.path);
  // Refused here so that no later step meets a kind with no defined way of writing.
  if (out.kind == imaging::FileKind::Other) {
    return Error(fmt::format("unsupported file extension for {}", out.path))
        .context(fmt::format("exiftool failed for {}", out.path));
  }
  result.mode = out.kind == imaging::FileKind::Raw ? "raw_sidecar" : "direct";
  // Counts people after duplicates were merged, not the tags or links.
  result.subject_count = read.subjects.size();
  out.fields = std::move(fields);
  out.result = std::move(result);
  return out;
}

// Between the items of a list field in a batched write: a control character
// no composed item holds, so every item arrives as it was composed.
constexpr std::string_view kListSeparator = "\x1f";

// The composed fields as the batch writer takes them.
std::vector<exif::WriteField> write_fields(const Composed& c) {
  std::vector<exif::WriteField> out;
  for (const auto& f : c.fields) {
    exif::WriteField w{std::string(stamp_tag(f.target, c.kind)), {}, false};
    if (const auto* text = std::get_if<std::string>(&f.value)) {
      w.value = *text;
    } else {
      const auto& items = std::get<std::vector<std::string>>(f.value);
      // Items "A" and "B" become one string with the separator between them. The list flag set
      // below marks the value as joined, and the same separator must be passed to write_chunk.
      for (std::size_t k = 0; k < items.size(); ++k) w.value += (k ? std::string(kListSeparator) : "") + items[k];
      w.list = true;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// What the result says of the IPTC tags the write cuts.
void note_shortened(Composed& c, const std::vector<exif::WriteField>& fields) {
  // Raw files carry XMP names, to which the IPTC byte limits do not apply. The fields must be in
  // their joined form, as the separator is used to tell the items apart.
  if (c.kind == imaging::FileKind::Raster)
    c.result.iptc_shortened = exif::write::iptc_shortened(fields, kListSeparator);
}

}  // namespace

// The joined fields serve only the note on shortened values here; the write itself uses the
// composed fields, with one argument per list item.
Result<StampResult> stamp_job_photo(db::DbPool& pool, const std::string& exiftool, std::int64_t photo_id) {
  auto composed = TRY(compose_job_photo(pool, exiftool, photo_id));
  note_shortened(composed, write_fields(composed));
  auto written = run_stamp(exiftool, composed.fields, composed.kind, composed.path);
  if (!written) return std::move(written).error().context(fmt::format("exiftool failed for {}", composed.path));
  return std::move(composed.result);
}

// Returns one result per id, in the order given. A photo that fails to compose keeps its own error
// and does not stop the others.
std::vector<Result<StampResult>> stamp_job_photos(db::DbPool& pool, const std::string& exiftool,
                                                  const std::vector<std::int64_t>& photo_ids) {
  // One ExifTool run for them all: a process per photo spent far longer
  // starting and loading its writers than writing.
  std::vector<Result<Composed>> composed;
  std::vector<exif::PerFileApply> requests;
  // Maps each photo to its request, with SIZE_MAX for none. If the second of three photos fails to
  // compose, this holds 0, SIZE_MAX, 1, and the third photo reads outcome 1.
  std::vector<std::size_t> request_of(photo_ids.size(), SIZE_MAX);
  for (std::size_t i = 0; i < photo_ids.size(); ++i) {
    composed.push_back(compose_job_photo(pool, exiftool, photo_ids[i]));
    if (!composed.back()) continue;
    exif::PerFileApply r{composed.back()->path, write_fields(*composed.back())};
    note_shortened(*composed.back(), r.fields);
    request_of[i] = requests.size();
    requests.push_back(std::move(r));
  }
  std::vector<exif::WriteOutcome> outcomes;
  if (!requests.empty()) exif::write::write_chunk(exiftool, requests, kListSeparator, outcomes);
  std::vector<Result<StampResult>> out;
  for (std::size_t i = 0; i < photo_ids.size(); ++i) {
    if (!composed[i]) {
      out.push_back(std::move(composed[i]).error());
      continue;
    }
    const std::size_t at = request_of[i];
    const auto& path = composed[i]->path;
    // The bounds check comes first, so a batch that returned fewer outcomes than requests gives
    // the remaining photos the error "no result" instead of reading past the end.
    if (at >= outcomes.size() || !outcomes[at].ok) {
      const std::string why = at < outcomes.size() && outcomes[at].error ? *outcomes[at].error : "no result";
      out.push_back(
          Error(fmt::format("exiftool failed: {}", why)).context(fmt::format("exiftool failed for {}", path)));
      continue;
    }
    out.push_back(std::move(composed[i]->result));
  }
  return out;
}

}  // namespace tvl::commands::stamp
