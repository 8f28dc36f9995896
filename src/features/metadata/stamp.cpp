#include "features/metadata/stamp.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/text.h"
#include "base/unicode.h"
#include "exif/exiftool.h"
#include "features/metadata/templates.h"
#include "templates/resolver.h"

namespace tvl::commands::stamp {

using tvl::templates::StampTarget;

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
  return "EXIF:UserComment";
}

exif::Command stamp_write_command(const std::string& exiftool, const std::vector<StampField>& fields,
                                  imaging::FileKind kind, const std::string& path, bool lenient) {
  exif::Command c = exif::write::exiftool_command(exiftool);
  if (lenient) c.arg("-m");
  c.arg("-overwrite_original").arg("-codedcharacterset=utf8").arg("-charset").arg("filename=utf8");
  for (const StampField& f : fields) {
    const std::string tag(stamp_tag(f.target, kind));
    if (const auto* text = std::get_if<std::string>(&f.value)) {
      c.arg(fmt::format("-{}={}", tag, *text));
      continue;
    }
    for (const auto& item : std::get<std::vector<std::string>>(f.value)) c.arg(fmt::format("-{}={}", tag, item));
  }
  std::string target = path;
  if (kind == imaging::FileKind::Raw) {
    target = exif::write::metadata_target(path);
    if (target == path) c.arg("-o").arg("%d%f.xmp");
  }
  c.arg("--").arg(target);
  return c;
}

std::string us_date(std::string_view stored) {
  const std::string_view date = stored.substr(0, stored.find('T'));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return std::string(stored);
  return fmt::format("{}/{}/{}", parts[1], parts[2], parts[0]);
}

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
  std::string external_id, display_name;
  std::optional<std::string> grade, team, notes, stamp_value, secondary_code, jersey, category;
};

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return text::is_valid_utf8(name) ? name : std::string();
}

std::string name_without_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return name;
  return name.substr(0, dot);
}

tvl::templates::TokenValues token_map(const PhotoRow& p, const StampSubject& s) {
  tvl::templates::TokenValues m;
  auto v = [](const std::optional<std::string>& o) { return o.value_or(""); };
  m["person_id"] = s.external_id;
  m["person_name"] = s.display_name;
  m["grade"] = v(s.grade);
  m["team"] = v(s.team);
  m["notes"] = v(s.notes);
  m["jersey_number"] = v(s.jersey);
  m["category"] = v(s.category);
  m["job_id"] = p.job_external_id;
  m["job_name"] = p.job_name;
  m["organization"] = p.org_name;
  m["shoot_date_iso"] = v(p.shoot_date);
  m["shoot_date"] = p.shoot_date ? us_date(*p.shoot_date) : std::string();
  m["event_id"] = v(s.stamp_value);
  m["secondary_code"] = v(s.secondary_code);
  m["filename"] = file_name(p.file_path);
  m["filename_no_ext"] = name_without_extension(m["filename"]);
  // This stamp reads neither the capture time nor the file dates.
  for (const char* t : {"capture_date", "dow", "dow3", "month_name", "month3", "month", "day", "day2", "yr4", "yr2",
                        "capture_date_iso", "imap", "today_iso", "modified_date_iso"})
    m[t] = "";
  return m;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// ExifTool answers 0 also when it wrote nothing.
bool wrote_file(const exif::ChildOutput& out) {
  const std::string all = out.out + out.err;
  for (std::string_view what : {"image files updated", "image files created"}) {
    const auto at = all.find(what);
    if (at == std::string::npos) continue;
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
  auto out = exif::run_child(stamp_write_command(exiftool, fields, kind, path, false));
  if (!out) return Error(out.error()).context(fmt::format("spawning exiftool for {}", path));
  if (out->exit_code != 0 && exif::exiftool::only_rdf_about_errors(text::to_utf8_lossy(out->err))) {
    logging::info(exif::exiftool::kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
    out = exif::run_child(stamp_write_command(exiftool, fields, kind, path, true));
    if (!out) return Error(out.error()).context(fmt::format("spawning exiftool for {}", path));
  }
  if (out->exit_code != 0) return Error(fmt::format("exiftool failed: {}", text::to_utf8_lossy(out->err)));
  if (!wrote_file(*out)) {
    return Error(fmt::format("exiftool failed: nothing was written ({})", trimmed(text::to_utf8_lossy(out->out))));
  }
  return {};
}

}  // namespace

Result<StampResult> stamp_job_photo(db::DbPool& pool, const std::string& exiftool, std::int64_t photo_id) {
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
    r.photo = PhotoRow{row->text_at(0).value_or(""), row->int_at(1).value_or(0),   row->text_at(3).value_or(""),
                       row->text_at(4).value_or(""), row->text_at(6).value_or(""), row->text_at(5)};
    auto people = TRY(c.query(
        "SELECT s.id, s.external_id, s.display_name, s.grade_or_year, s.team_or_group, s.notes, ja.stamp_value, "
        "ja.secondary_code, s.jersey_number, c.name AS category_name FROM photo_subjects ps JOIN subjects s ON s.id "
        "= ps.subject_id LEFT JOIN job_assignments ja ON ja.job_id = ?1 AND ja.subject_id = s.id LEFT JOIN "
        "categories c ON c.id = s.category_id WHERE ps.photo_id = ?2 ORDER BY s.display_name COLLATE NOCASE",
        {r.photo.job_id, photo_id}));
    for (const auto& p : people) {
      r.subjects.push_back(StampSubject{p.text_at(1).value_or(""), p.text_at(2).value_or(""), p.text_at(3),
                                        p.text_at(4), p.text_at(5), p.text_at(6), p.text_at(7), p.text_at(8),
                                        p.text_at(9)});
    }
    return r;
  }));
  if (read.subjects.empty())
    return Error(fmt::format("photo {} has no assigned subjects — nothing to embed", photo_id));
  auto effective = TRY(templates::effective_set_for_job(pool, read.photo.job_id));
  const auto& set = effective.set;

  std::vector<StampField> fields;
  StampResult result;
  for (const auto& f : set.fields) {
    if (!f.enabled || unicode::trim_white_space(f.template_text).empty()) continue;
    std::vector<std::string> texts;
    for (const auto& s : read.subjects) {
      auto resolved = tvl::templates::resolve_template(f.template_text, token_map(read.photo, s));
      if (!resolved.text.empty()) texts.push_back(std::move(resolved.text));
    }
    if (texts.empty()) continue;
    StampValue value;
    if (tvl::templates::is_list_target(f.target)) {
      value = texts;
    } else {
      std::string joined;
      for (const auto& t : texts) joined += (joined.empty() ? "" : set.joiner) + t;
      value = joined;
    }
    result.stamped[std::string(tvl::templates::target_name(f.target))] = value;
    fields.push_back(StampField{f.target, std::move(value)});
  }
  if (fields.empty()) return Error("no enabled fields resolved to a value — nothing to write");

  const std::string& path = read.photo.file_path;
  const auto kind = imaging::file_kind(path);
  const auto outer = fmt::format("exiftool failed for {}", path);
  if (kind == imaging::FileKind::Other) {
    return Error(fmt::format("unsupported file extension for {}", path)).context(outer);
  }
  auto written = run_stamp(exiftool, fields, kind, path);
  if (!written) return std::move(written).error().context(outer);
  result.mode = kind == imaging::FileKind::Raw ? "raw_sidecar" : "direct";
  result.subject_count = read.subjects.size();
  return result;
}

}  // namespace tvl::commands::stamp
