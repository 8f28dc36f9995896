#include "exif/write_runs.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "base/file_changes.h"
#include "base/logging.h"
#include "base/text.h"
#include "exif/capture_date_pass.h"
#include "exif/exif_internal.h"
#include "exif/exiftool.h"
#include "exif/file_write_lock.h"
#include "exif/private_files.h"
#include "imaging/file_kind.h"
#include "platform/random.h"
#include "tvl_core/iim.h"
#include "tvl_core/stamp.h"

namespace tvl::exif::write {
namespace {

struct Twin {
  std::string_view xmp;
  std::string_view iptc;
};
constexpr Twin kTwins[] = {
    {"XMP-dc:Title", "IPTC:ObjectName"},
    {"XMP-dc:Rights", "IPTC:CopyrightNotice"},
    {"XMP-dc:Subject", "IPTC:Keywords"},
    {"XMP-dc:Creator", "IPTC:By-line"},
    {"XMP-dc:Description", "IPTC:Caption-Abstract"},
    {"XMP-photoshop:City", "IPTC:City"},
    {"XMP-photoshop:State", "IPTC:Province-State"},
    {"XMP-photoshop:Country", "IPTC:Country-PrimaryLocationName"},
    {"XMP-iptcCore:CountryCode", "IPTC:Country-PrimaryLocationCode"},
    {"XMP-iptcCore:Location", "IPTC:Sub-location"},
    {"XMP-photoshop:Credit", "IPTC:Credit"},
    {"XMP-photoshop:Source", "IPTC:Source"},
    {"XMP-photoshop:Urgency", "IPTC:Urgency"},
    {"XMP-photoshop:Headline", "IPTC:Headline"},
    {"XMP-photoshop:Category", "IPTC:Category"},
    {"XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories"},
    {"XMP-photoshop:DateCreated", "IPTC:DateCreated"},
    {"XMP-photoshop:Instructions", "IPTC:SpecialInstructions"},
    {"XMP-photoshop:CaptionWriter", "IPTC:Writer-Editor"},
    {"XMP-photoshop:AuthorsPosition", "IPTC:By-lineTitle"},
    {"XMP-photoshop:TransmissionReference", "IPTC:OriginalTransmissionReference"},
};

std::atomic<std::uint64_t> g_argfile_sequence{0};

bool is_space(char c) { return c == ' ' || c == '\t'; }

// ExifTool warnings that mean an assignment was refused: the field was not
// written although the run may still exit with 0.
bool refused_field(std::string_view line) {
  if (line.starts_with("Nothing to do")) return true;
  if (!line.starts_with("Warning")) return false;
  for (std::string_view needle : {"is not defined", "not writable", "isn't writable", "Can't convert",
                                  "Not a floating point number", "Not an integer", "Not a valid"}) {
    if (line.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// Whether every line of a file's error (lines joined by " | ") is a minor
// warning, so that a write with -m may take. Lines left out of the text
// ("(+2 more)") are not known to be minor.
bool only_minor_warnings(std::string_view error) {
  if (text::trim_ascii_space(error).ends_with(" more)")) return false;
  bool any = false;
  while (true) {
    const auto end = error.find_first_of("\n|");
    const std::string_view line = text::trim_ascii_space(error.substr(0, end));
    if (!line.empty()) {
      if (!line.starts_with(kMinorWarning)) return false;
      any = true;
    }
    if (end == std::string_view::npos) return any;
    error.remove_prefix(end + 1);
  }
}

struct Section {
  std::size_t request;
  std::vector<std::string> needles;
  std::string marker;
};

}  // namespace

std::optional<std::string_view> iptc_twin_tag(std::string_view tag) {
  for (const auto& t : kTwins)
    if (t.xmp == tag) return t.iptc;
  return std::nullopt;
}

namespace {

// The items of a twin's text; none for a value that IPTC holds converted (a
// date, which ExifTool converts itself). ExifTool splits a list tag's value
// at the run's separator whatever the field says.
std::vector<std::string_view> twin_items(const WriteField& field, const tvl_core::iim::IimDataset& ds) {
  if (tvl_core::stamp::iim_value(field.tag, field.value) != field.value) return {};
  return tvl_core::iim::field_items(field.value, WriteField{field.tag, field.value, ds.repeatable}, ds);
}

}  // namespace

std::string iptc_twin_value(const WriteField& field) {
  const auto ds = tvl_core::iim::dataset_for_tag(field.tag);
  if (!ds || !iptc_twin_tag(field.tag) || tvl_core::stamp::iim_value(field.tag, field.value) != field.value)
    return field.value;
  // ExifTool would cut each item at its byte limit, inside a name or a
  // character: each item is cut here as the native writer cuts it.
  std::string out;
  for (std::string_view item : twin_items(field, *ds)) {
    if (!out.empty()) out += kListSeparator;
    out += tvl_core::iim::fit_item(item, ds->max_bytes);
  }
  return out;
}

namespace {

// An IPTC tag written as itself (the job's Embed writes IPTC:Keywords): the
// dataset of its XMP twin, unless IPTC holds its value converted.
std::optional<tvl_core::iim::IimDataset> direct_dataset(std::string_view tag, std::string_view value) {
  for (const auto& t : kTwins) {
    if (t.iptc != tag) continue;
    if (tvl_core::stamp::iim_value(t.xmp, value) != value) return std::nullopt;
    return tvl_core::iim::dataset_for_tag(t.xmp);
  }
  return std::nullopt;
}

// The items of a direct IPTC value: ExifTool splits a list dataset's value
// at the run's separator.
std::vector<std::string_view> direct_items(std::string_view value, const tvl_core::iim::IimDataset& ds,
                                           std::string_view separator) {
  if (!ds.repeatable || separator.empty()) return {value};
  std::vector<std::string_view> out;
  while (true) {
    const auto at = value.find(separator);
    out.push_back(value.substr(0, at));
    if (at == std::string_view::npos) return out;
    value.remove_prefix(at + separator.size());
  }
}

}  // namespace

std::string iptc_direct_value(const WriteField& field, std::string_view separator) {
  const auto ds = direct_dataset(field.tag, field.value);
  if (!ds) return field.value;
  std::string out;
  bool first = true;
  for (std::string_view item : direct_items(field.value, *ds, separator)) {
    if (!first) out += separator;
    first = false;
    out += tvl_core::iim::fit_item(item, ds->max_bytes);
  }
  return out;
}

std::vector<std::string> iptc_shortened(const std::vector<WriteField>& fields, std::string_view separator) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view tag) {
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.emplace_back(tag);
  };
  for (const auto& f : fields) {
    if (const auto twin = iptc_twin_tag(f.tag)) {
      const auto ds = tvl_core::iim::dataset_for_tag(f.tag);
      if (!ds) continue;
      for (std::string_view item : twin_items(f, *ds)) {
        if (item.size() <= ds->max_bytes) continue;
        add(*twin);
        break;
      }
      continue;
    }
    if (const auto ds = direct_dataset(f.tag, f.value)) {
      for (std::string_view item : direct_items(f.value, *ds, separator)) {
        if (item.size() <= ds->max_bytes) continue;
        add(f.tag);
        break;
      }
    }
  }
  return out;
}

void count_shortened(std::vector<ShortenedTag>& counts, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const ShortenedTag& c) { return c.tag == tag; });
    if (it == counts.end()) {
      counts.push_back(ShortenedTag{tag, 1});
    } else {
      ++it->photos;
    }
  }
}

std::string argfile_line(std::string_view a) {
  const bool cstr = a.find_first_of("\r\n") != std::string_view::npos || a.starts_with("#") ||
                    (!a.empty() && (is_space(a.front()) || is_space(a.back())));
  if (!cstr) return std::string(a) + "\n";
  std::string line = "#[CSTR]";
  for (char c : a) {
    if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  return line + "\n";
}

std::string next_argfile_name() {
  return fmt::format("tvl-args-{}-{}.txt", ::getpid(), g_argfile_sequence.fetch_add(1, std::memory_order_relaxed));
}

void write_with_argfile(const std::string& exiftool_path, const std::vector<PerFileApply>& requests,
                        std::string_view separator, Retry retry, std::vector<WriteOutcome>& outcomes) {
  std::vector<WriteOutcome> local(requests.size());
  std::vector<Section> sections;
  std::string content;
  // A per-run nonce in the section markers, so that no file name or message
  // can pass for one.
  const std::string nonce = platform::random_hex(8);

  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& req = requests[i];
    local[i].file_path = req.file_path;
    const auto kind = imaging::file_kind(req.file_path);
    if (kind == imaging::FileKind::Other) {
      local[i].error = fmt::format("unsupported extension: {}", req.file_path);
      continue;
    }
    if (auto refusal = first_tag_refusal(req.fields)) {
      local[i].error = std::move(*refusal);
      continue;
    }
    Section s{i, {req.file_path}, fmt::format("tvl-section-{}-{}", nonce, sections.size())};
    // -echo2 prints the marker on standard error as the section starts, so
    // that the warnings that follow can be told apart per file.
    content += argfile_line("-echo2");
    content += argfile_line(s.marker);
    if (retry == Retry::Yes) content += argfile_line("-m");
    content += argfile_line("-overwrite_original");
    content += argfile_line("-codedcharacterset=utf8");
    content += argfile_line("-charset");
    content += argfile_line("filename=utf8");
    content += argfile_line("-sep");
    content += argfile_line(separator);
    for (const auto& f : req.fields) {
      // ExifTool would cut an IPTC item at its byte limit, inside a name or
      // a character: it gets the item cut as the native writer cuts it.
      content += argfile_line("-" + f.tag + "=" +
                              (kind == imaging::FileKind::Raster ? iptc_direct_value(f, separator) : f.value));
      if (kind == imaging::FileKind::Raster) {
        if (auto twin = iptc_twin_tag(f.tag))
          content += argfile_line("-" + std::string(*twin) + "=" + iptc_twin_value(f));
      }
    }
    std::string target = req.file_path;
    if (kind == imaging::FileKind::Raw) {
      target = metadata_target(req.file_path);
      if (target == req.file_path) {
        content += argfile_line("-o");
        content += argfile_line("%d%f.xmp");
      } else {
        s.needles.push_back(target);
      }
    } else {
      content += argfile_line("-Photoshop:IPTCDigest=new");
    }
    // ExifTool replaces the file by a rename, which needs the folder's write
    // access only: a protected file is never unprotected, so a killed run
    // cannot leave it writable.
    content += argfile_line(file_argument(target));
    content += argfile_line("-execute");
    sections.push_back(std::move(s));
  }

  const auto finish = [&] {
    for (auto& o : local) outcomes.push_back(std::move(o));
  };
  if (sections.empty()) return finish();

  auto argfile = write_private_file(next_argfile_name(), content);
  if (!argfile.ok()) {
    for (const auto& s : sections) local[s.request].error = fmt::format("argfile: {}", argfile.error().full());
    return finish();
  }
  platform::ChildCommand c = exiftool_command(exiftool_path);
  c.time_limit = time_limit_for(sections.size());
  c.arg("-@").arg(argfile->string());
  auto run = platform::run_child(c);
  std::error_code ec;
  std::filesystem::remove(*argfile, ec);
  for (const auto& s : sections)
    for (const auto& n : s.needles) file_changes::post(n);

  if (!run.ok()) {
    for (const auto& s : sections) local[s.request].error = fmt::format("spawn: {}", run.error().full());
  } else if (run->timed_out) {
    for (const auto& s : sections)
      local[s.request].error =
          fmt::format("ExifTool did not finish within {} s and was stopped", c.time_limit.count() / 1000);
  } else {
    // Cut standard error into the sections' own lines, dropping the markers.
    std::string err = text::to_utf8_lossy(run->err);
    std::string rest_of_err;
    std::vector<std::vector<std::string>> section_lines(sections.size());
    std::optional<std::size_t> current;
    std::string_view view = err;
    while (!view.empty()) {
      auto nl = view.find('\n');
      auto raw = view.substr(0, nl);
      auto line = text::trim_ascii_space(raw);
      bool marker = false;
      for (std::size_t k = 0; k < sections.size(); ++k) {
        if (line == sections[k].marker) {
          current = k;
          marker = true;
          break;
        }
      }
      if (!marker) {
        rest_of_err.append(raw);
        rest_of_err += '\n';
        if (current && !line.empty()) section_lines[*current].emplace_back(line);
      }
      if (nl == std::string_view::npos) break;
      view.remove_prefix(nl + 1);
    }
    std::vector<std::optional<std::string>> errors(sections.size());
    if (run->exit_code != 0) {
      std::vector<std::vector<std::string>> needles;
      for (const auto& s : sections) needles.push_back(s.needles);
      errors = summarize_stderr(rest_of_err, needles, run->exit_code);
    }
    for (std::size_t k = 0; k < sections.size(); ++k) {
      if (!errors[k]) {
        std::vector<std::string> refused;
        for (const auto& l : section_lines[k])
          if (refused_field(l) || (retry == Retry::No && l.starts_with(kMinorWarning))) refused.push_back(l);
        if (!refused.empty()) errors[k] = join_error_lines(refused);
      }
      auto& o = local[sections[k].request];
      o.ok = !errors[k].has_value();
      o.error = errors[k];
    }
  }

  std::vector<std::string> dated;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!local[i].ok || imaging::file_kind(requests[i].file_path) != imaging::FileKind::Raster) continue;
    const auto& fields = requests[i].fields;
    bool explicit_date = false, has_iim = false;
    for (const auto& f : fields) {
      explicit_date |= f.tag == "XMP-photoshop:DateCreated";
      has_iim |= tvl_core::iim::dataset_for_tag(f.tag).has_value() && !text::trim_ascii_space(f.value).empty();
    }
    if (!explicit_date && has_iim) dated.push_back(requests[i].file_path);
  }
  if (!dated.empty()) capture_date_pass(exiftool_path, dated);
  finish();
}

void write_chunk(const std::string& exiftool_path, const std::vector<PerFileApply>& requests,
                 std::string_view separator, std::vector<WriteOutcome>& outcomes) {
  // ExifTool writes "<file>_exiftool_tmp" beside the file and renames it
  // over; a second writer of the same file meanwhile is refused ("Temporary
  // file already exists") or has its write undone by the rename. The files
  // are held against every other writer of this process for the whole run,
  // the retry and the capture-date pass included.
  std::vector<std::string> keys;
  for (const auto& r : requests)
    for (auto& k : file_lock_keys(r.file_path)) keys.push_back(std::move(k));
  FileWriteLock lock(keys);
  const std::size_t start = outcomes.size();
  write_with_argfile(exiftool_path, requests, separator, Retry::No, outcomes);
  std::set<std::string> again;
  for (std::size_t i = start; i < outcomes.size(); ++i) {
    const auto& o = outcomes[i];
    if (!o.ok && o.error && (exiftool::only_rdf_about_errors(*o.error) || only_minor_warnings(*o.error)))
      again.insert(o.file_path);
  }
  if (again.empty()) return;
  logging::info(kTarget, "ExifTool: writing {} file(s) again with -m (mismatched rdf:about IDs or minor XMP flaws)",
                again.size());
  std::vector<PerFileApply> retry_requests;
  for (const auto& r : requests)
    if (again.contains(r.file_path)) retry_requests.push_back(r);
  std::vector<WriteOutcome> retried;
  write_with_argfile(exiftool_path, retry_requests, separator, Retry::Yes, retried);
  for (auto& fresh : retried) {
    for (std::size_t i = start; i < outcomes.size(); ++i) {
      if (outcomes[i].file_path == fresh.file_path) {
        outcomes[i] = std::move(fresh);
        break;
      }
    }
  }
}

}  // namespace tvl::exif::write
