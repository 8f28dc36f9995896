/*
 * Writes one set of fields to many files through ExifTool and reports an outcome per file.
 * write_same_fields sends raster files in runs to write_same_fields_chunk and every other file
 * singly to write_fields_one, which puts a RAW file's fields into its sidecar. Both hold the
 * files' write locks around the child process, post the files as changed afterwards and, where
 * IPTC data was written, finish with capture_date_pass. Files that ExifTool turned down for flaws
 * that -m overrides are written a second time. fail_all and collect_failures turn results into
 * path and message pairs.
 */
#include "exif/same_field.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/file_changes.h"
#include "base/logging.h"
#include "base/text.h"
#include "exif/capture_date_pass.h"
#include "exif/exif_internal.h"
#include "exif/exiftool.h"
#include "exif/file_write_lock.h"
#include "exif/write.h"
#include "exif/write_runs.h"
#include "imaging/file_kind.h"
#include "platform/os_error.h"
#include "tvl_core/iim.h"

namespace tvl::exif::write {
namespace {

// Whether a successful raster write needs its creation dates filled from
// EXIF: IPTC data was written and the caller did not set the date itself.
bool wants_capture_dates(std::span<const WriteField> fields) {
  // A date field counts as set by the caller even when its value is empty, while a blank IPTC
  // value does not count as data: a lone blank caption asks for no date pass.
  bool explicit_date = false, has_iim = false;
  for (const auto& f : fields) {
    explicit_date |= f.tag == "XMP-photoshop:DateCreated";
    has_iim |= tvl_core::iim::dataset_for_tag(f.tag).has_value() && !text::trim_ascii_space(f.value).empty();
  }
  return !explicit_date && has_iim;
}

// Builds the options shared by single and grouped writes; the caller adds "--" and the files.
// -overwrite_original keeps ExifTool from leaving a backup copy beside each photo.
void write_arguments(platform::ChildCommand& c, std::span<const WriteField> fields, bool raster, bool with_m) {
  if (with_m) c.arg("-m");
  c.arg("-overwrite_original").arg("-codedcharacterset=utf8").arg("-charset").arg("filename=utf8");
  // Lets ExifTool split one value into the separate items of a list tag such as keywords.
  c.arg("-sep").arg(std::string(kListSeparator));
  for (const auto& f : fields) {
    // Tag and value travel as one argument without a shell, so spaces and quotes need no escaping.
    // An empty value deletes the tag.
    c.arg("-" + f.tag + "=" + f.value);
    if (raster) {
      // The same value goes into the matching IPTC field, so the two copies in a raster file
      // agree.
      if (auto twin = iptc_twin_tag(f.tag)) c.arg("-" + std::string(*twin) + "=" + f.value);
    }
  }
  // Has the stored digest of the IPTC block computed again; with the old digest, readers that
  // compare the two would take the block as changed behind the XMP's back.
  if (raster) c.arg("-Photoshop:IPTCDigest=new");
}

// ExifTool leaves a file's XMP as it was when the packet has a flaw it
// reports as a minor warning (the same property in two descriptions, say),
// and still exits 0 and counts the file as updated when other blocks of it
// changed. The files named in those warnings did not take the write: each
// gets its warning as the error, and is written again with -m.
std::vector<std::optional<std::string>> unchanged_by_warning(const platform::ChildOutput& run,
                                                             const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> out(paths.size());
  const std::string err = text::to_utf8_lossy(run.err);
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string_view line = text::trim_ascii_space(std::string_view(err).substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(kMinorWarning)) continue;
    // The " - " before the path belongs to the match, so a path that is only the tail of a longer
    // one is not hit. For "/p/a.jpg" the last 8 + 3 characters are cut. The text keeps its
    // kMinorWarning start, by which write_same_fields picks the file for the retry. The first
    // warning of a file wins.
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (!out[i] && line.ends_with(" - " + paths[i]))
        out[i] = std::string(line.substr(0, line.size() - paths[i].size() - 3));
  }
  return out;
}

std::string stopped_text(const platform::ChildCommand& c) {
  return fmt::format("ExifTool did not finish within {} s and was stopped", c.time_limit.count() / 1000);
}

}  // namespace

// A path that cannot be examined is left out, so the result may be shorter than paths and must be
// matched by path, not by index.
std::vector<FileStamp> stat_paths(const std::vector<std::string>& paths) {
  std::vector<FileStamp> stamps;
  for (const auto& p : paths) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    std::int64_t ms = 0;
    // 12 s and 345678901 ns give 12345 ms; a time before 1970 is stored as 0.
    if (st.st_mtim.tv_sec >= 0)
      ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    stamps.push_back({p, ms, static_cast<std::uint64_t>(st.st_size)});
  }
  return stamps;
}

platform::ChildCommand sidecar_write_command(const SidecarWrite& context, bool with_m) {
  platform::ChildCommand c = exiftool_command(context.exiftool);
  c.time_limit = time_limit_for(1);
  write_arguments(c, context.fields, context.raster, with_m);
  // ExifTool fills in folder and base name, so /p/a.nef gives /p/a.xmp and the RAW file itself is
  // only read.
  if (context.new_sidecar) c.arg("-o").arg("%d%f.xmp");
  c.arg("--").arg(context.target);
  return c;
}

// Refusals come back in the outcome before the lock is taken or a process starts. The lock object
// lives until the return, so the second try and the date pass run while it is held.
WriteOutcome write_fields_one(const std::string& exiftool, const std::string& path,
                              std::span<const WriteField> fields) {
  WriteOutcome outcome{path, false, std::nullopt};
  const auto kind = imaging::file_kind(path);
  if (kind == imaging::FileKind::Other) {
    outcome.error = fmt::format("unsupported extension: {}", path);
    return outcome;
  }
  if (auto bad = first_tag_refusal(fields)) {
    outcome.error = *bad;
    return outcome;
  }
  FileWriteLock lock(file_lock_keys(path));
  SidecarWrite context{exiftool, fields, kind == imaging::FileKind::Raster, false, path};
  // ExifTool writes a new file and renames it over the old one, which needs
  // the folder's write access only: a protected file is never unprotected,
  // so a killed run cannot leave it writable.
  if (kind == imaging::FileKind::Raw) {
    // Looked up after locking, so another writer that takes the same lock cannot create the
    // sidecar in between. Getting the path itself back means there is no sidecar yet.
    context.target = metadata_target(path);
    if (context.target == path) context.new_sidecar = true;
  }

  platform::ChildCommand c = sidecar_write_command(context, false);
  auto run = platform::run_child(c);
  // Only a run that finished and failed on nothing but rdf:about errors is tried again, and only
  // once; a run stopped at its time limit is not.
  if (run.ok() && !run->timed_out && run->exit_code != 0 &&
      exiftool::only_rdf_about_errors(text::to_utf8_lossy(run->err))) {
    logging::info(exiftool::kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
    c = sidecar_write_command(context, true);
    run = platform::run_child(c);
  }
  if (!run.ok()) {
    outcome.error = fmt::format("spawn failed: {}", run.error().full());
  } else if (run->timed_out) {
    outcome.error = stopped_text(c);
  } else if (run->exit_code == 0) {
    outcome.ok = true;
  } else {
    outcome.error = std::string(text::trim_ascii_space(text::to_utf8_lossy(run->err)));
  }
  // Posted after failures too, because a run that was stopped or reported an error may already
  // have changed the file.
  file_changes::post(path);
  if (context.target != path) file_changes::post(context.target);
  if (outcome.ok && kind == imaging::FileKind::Raster && wants_capture_dates(fields))
    capture_date_pass(exiftool, {path});
  return outcome;
}

// Appends one outcome per path, in order, behind those already in outcomes. All paths must be
// raster files, since the IPTC twins are always written here.
void write_same_fields_chunk(const std::string& exiftool, const std::vector<std::string>& paths,
                             std::span<const WriteField> fields, bool with_m, std::vector<WriteOutcome>& outcomes) {
  if (paths.empty()) return;
  if (auto bad = first_tag_refusal(fields)) {
    for (const auto& p : paths) outcomes.push_back({p, false, *bad});
    return;
  }
  std::vector<std::string> keys;
  // The keys of all files go into one lock, because a single process writes them all.
  for (const auto& p : paths)
    for (auto& k : file_lock_keys(p)) keys.push_back(std::move(k));
  FileWriteLock lock(keys);

  platform::ChildCommand c = exiftool_command(exiftool);
  c.time_limit = time_limit_for(paths.size());
  write_arguments(c, fields, true, with_m);
  c.arg("--");
  for (const auto& p : paths) c.arg(p);

  const std::size_t start = outcomes.size();
  auto run = platform::run_child(c);
  if (!run.ok()) {
    for (const auto& p : paths) outcomes.push_back({p, false, fmt::format("spawn: {}", run.error().full())});
  } else if (run->timed_out) {
    for (const auto& p : paths) outcomes.push_back({p, false, stopped_text(c)});
  } else if (run->exit_code == 0) {
    // With -m a minor warning no longer means that the XMP was left alone, so the second try does
    // not look for them and cannot fail on the warning that caused it.
    const auto unchanged =
        with_m ? std::vector<std::optional<std::string>>(paths.size()) : unchanged_by_warning(*run, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) outcomes.push_back({paths[i], !unchanged[i], unchanged[i]});
  } else {
    std::vector<std::vector<std::string>> needles;
    for (const auto& p : paths) needles.push_back({p});
    // Each file's path is its search text in the error output. A file to which no error is
    // assigned counts as written, so one bad photo does not fail the rest of the run.
    auto errors = summarize_stderr(text::to_utf8_lossy(run->err), needles, run->exit_code);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::optional<std::string> e = i < errors.size() ? errors[i] : std::nullopt;
      outcomes.push_back({paths[i], !e.has_value(), e});
    }
  }
  for (const auto& p : paths) file_changes::post(p);

  if (wants_capture_dates(fields)) {
    std::vector<std::string> ok;
    // Starting at start leaves out the outcomes of earlier runs, whose dates have been dealt with
    // already.
    for (std::size_t i = start; i < outcomes.size(); ++i)
      if (outcomes[i].ok) ok.push_back(outcomes[i].file_path);
    capture_date_pass(exiftool, ok);
  }
}

// Outcomes do not follow the order of paths: a.jpg, b.nef, c.jpg come back as b.nef, a.jpg, c.jpg,
// because files that are not raster are written first. Callers must match them by file_path.
std::vector<WriteOutcome> write_same_fields(const std::string& exiftool, const std::vector<std::string>& paths,
                                            std::span<const WriteField> fields) {
  std::vector<WriteOutcome> outcomes;
  // With no fields there is nothing to write, so every path succeeds untouched.
  if (fields.empty()) {
    for (const auto& p : paths) outcomes.push_back({p, true, std::nullopt});
    return outcomes;
  }
  std::vector<std::string> raster;
  for (const auto& p : paths) {
    if (imaging::file_kind(p) == imaging::FileKind::Raster)
      raster.push_back(p);
    else
      outcomes.push_back(write_fields_one(exiftool, p, fields));
  }
  for (std::size_t at = 0; at < raster.size(); at += kSameFieldRun) {
    const std::vector<std::string> run(
        raster.begin() + static_cast<std::ptrdiff_t>(at),
        raster.begin() + static_cast<std::ptrdiff_t>(std::min(raster.size(), at + kSameFieldRun)));
    const std::size_t start = outcomes.size();
    write_same_fields_chunk(exiftool, run, fields, false, outcomes);
    // Collects files whose failure -m can overcome; other errors stand as they are.
    std::set<std::string> again;
    for (std::size_t i = start; i < outcomes.size(); ++i) {
      const auto& o = outcomes[i];
      if (!o.ok && o.error && (exiftool::only_rdf_about_errors(*o.error) || o.error->starts_with(kMinorWarning)))
        again.insert(o.file_path);
    }
    if (again.empty()) continue;
    logging::info(kTarget, "ExifTool: writing {} file(s) again with -m (mismatched rdf:about IDs or minor XMP flaws)",
                  again.size());
    std::vector<std::string> retry;
    for (const auto& p : run)
      if (again.contains(p)) retry.push_back(p);
    std::vector<WriteOutcome> retried;
    // The second try reports into its own list, so its outcomes can replace the first ones in
    // place and each file keeps a single entry. A file that fails again keeps the newer error.
    write_same_fields_chunk(exiftool, retry, fields, true, retried);
    for (auto& fresh : retried) {
      for (std::size_t i = start; i < outcomes.size(); ++i) {
        if (outcomes[i].file_path == fresh.file_path) {
          outcomes[i] = std::move(fresh);
          break;
        }
      }
    }
  }
  // Runs after every retry, so it sees the final outcome of each file.
  if (requests_unprotect(fields))
    for (auto& o : outcomes) clear_lock_after_write(o);
  return outcomes;
}

// Gives every path the same message, for an error that struck the whole call.
std::vector<FailurePair> fail_all(const std::vector<std::string>& paths, const std::string& message) {
  std::vector<FailurePair> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.emplace_back(p, message);
  return out;
}

// An empty result means that every file was written. An error of the call itself is charged to all
// paths, while otherwise only the failed files appear, with a general text where an outcome
// carries none.
std::vector<FailurePair> collect_failures(const std::vector<std::string>& paths,
                                          const Result<std::vector<WriteOutcome>>& result) {
  if (!result.ok()) return fail_all(paths, result.error().full());
  std::vector<FailurePair> out;
  for (const auto& o : *result)
    if (!o.ok) out.emplace_back(o.file_path, o.error.value_or("ExifTool write failed"));
  return out;
}

}  // namespace tvl::exif::write
