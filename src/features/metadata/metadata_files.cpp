/*
 * Runs ExifTool as a child process to export fields as an XMP packet, load a sidecar as a flat tag
 * map, read chosen tags for photos, and set, shift or restore capture times. Each command handler
 * resolves the ExifTool path, hands the work to a blocking task and joins it before answering. A
 * date change passes per file through restore_one or shift_one, then unlocked (file lock and write
 * protection), run_with_retry and outcome_of, which turns ExifTool's exit code and summary lines
 * into one outcome. For a RAW photo the write goes to a sidecar, not to the RAW. The only mutable
 * state shared between calls here is the counter that names export stubs.
 */
#include "features/metadata/metadata_files.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/metadata/metadata_files.commands.h"
#include "contract/features/metadata/records.h"
#include "exif/exiftool.h"
#include "exif/file_write_lock.h"
#include "exif/private_files.h"
#include "exif/read_tags.h"
#include "features/metadata/metadata_internal.h"
#include "features/metadata/tag_names.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "platform/child_spawn.h"
#include "platform/free_space.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/write_lock.h"
#include "processing/scan/scan.h"

namespace tvl::commands::metadata {
namespace fs = std::filesystem;

// A valid packet with one empty rdf:Description. export_xmp gives it to ExifTool as the input
// file, so the result holds only the fields being exported and nothing from a photo.
const std::string_view kXmpStubPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "    <rdf:Description rdf:about=\"\"/>\n"
    "  </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

namespace {

// Process-wide, so two exports running at once get different stub names.
std::atomic<std::uint64_t> g_sequence{0};

// Strips blanks, tabs and line ends from both ends: " 2024 \r\n" gives "2024", and a text of only
// such characters gives an empty one.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// A removed temporary file on every path out of the export.
struct RemoveOnExit {
  // An empty path removes nothing. The removal error is dropped, since a destructor has no way to
  // report it.
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// Flattens one ExifTool JSON value to text. An array keeps only its string items, so ["a", 3, "b"]
// becomes "a, b", and an empty array gives an empty text.
std::string json_text(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  for (const auto& item : v) {
    if (!item.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += item.get<std::string>();
  }
  return out;
}

}  // namespace

// Has ExifTool write the fields into an empty stub packet and takes the result from its standard
// output. The chosen file is touched only in the last step, so a failure before that leaves it as
// it was.
Status export_xmp(const std::string& exiftool, const std::string& xmp_path,
                  const std::vector<exif::WriteField>& fields) {
  // Tags are checked first, because they become part of ExifTool's arguments further down.
  TRY(check_field_tags(fields));
  const std::uint64_t n = ++g_sequence;
  auto stub = exif::write_private_file(fmt::format("tarnsvale-xmp-stub-{}.xmp", n), kXmpStubPacket);
  if (!stub) return Error(fmt::format("writing stub XMP to {}", stub.error().message()));
  // Set up right after the stub exists, so the returns below all remove it.
  RemoveOnExit stub_guard{*stub};
  // ExifTool prints the new packet ("-o -"), so the chosen path never reaches
  // its command line, where "%d", "%f" and the like would be expanded into
  // other names and folders; the packet then replaces the chosen file in one
  // rename, through a temporary file beside it.
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  // With -sep ", " a list tag given "a, b" is written as two items.
  c.arg("-charset").arg("filename=utf8").arg("-sep").arg(", ").arg("-o").arg("-");
  // A plain "-TAG=" would delete the tag; "^=" writes an empty value instead, and "#" turns print
  // conversion off for it.
  for (const auto& f : fields) c.arg(f.value.empty() ? "-" + f.tag + "#^=" : "-" + f.tag + "=" + f.value);
  // "--" ends the options, so what follows can only be a file name.
  c.arg("--").arg(stub->string());
  auto out = platform::run_child(c);
  if (!out) return Error("spawning exiftool export_xmp");
  // Empty output counts as a failure even with exit code 0; otherwise the chosen file would be
  // replaced by an empty one.
  if (out->exit_code != 0 || out->out.empty()) return Error("export_xmp failed: " + text::to_utf8_lossy(out->err));
  if (auto st = platform::write_file_atomic(xmp_path, out->out, {.create_mode = 0666, .keep_existing_mode = true}); !st)
    return Error(fmt::format("export_xmp failed: replacing {}: {}", xmp_path, st.error().full()));
  return {};
}

// Returns one value per requested tag, in request order, so callers can index the result like
// `tags`. -s3 prints bare values and -f prints "-" for a missing tag, which keeps its line in
// place. A failed start, a non-zero exit or a wrong number of lines gives nullopt.
std::optional<std::vector<std::string>> read_tag_lines(const std::string& exiftool, const std::string& path,
                                                       const std::vector<std::string>& tags) {
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  c.arg("-s3").arg("-f").arg("-charset").arg("filename=utf8");
  for (const auto& t : tags) c.arg("-" + t);
  c.arg("--").arg(path);
  auto out = platform::run_child(c);
  if (!out || out->exit_code != 0) return std::nullopt;
  const std::string text = text::to_utf8_lossy(out->out);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb\n" gives two lines: the loop stops when `start` reaches the end, so the last newline
  // adds no empty line. A last line without a newline still counts.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // With a line too many or too few, values could no longer be matched to tags by position.
  if (lines.size() != tags.size()) return std::nullopt;
  return lines;
}

// With from_source, copies the source's EXIF DateTimeOriginal into the target's XMP one. Otherwise
// ExifTool copies CreateDate to DateTimeOriginal within the target itself, and `source` is not
// used.
platform::ChildCommand restore_capture_time_command(const std::string& exiftool, bool retry, bool from_source,
                                                    const std::string& source, const std::string& target) {
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  // -m makes ExifTool ignore minor errors; run_with_retry asks for it only on the second run.
  if (retry) c.arg("-m");
  c.arg("-overwrite_original").arg("-charset").arg("filename=utf8");
  if (from_source) {
    // The source is the argument of an option, so the "--" before the target does not cover it; it
    // goes through file_argument instead.
    c.arg("-tagsFromFile")
        .arg(exif::write::file_argument(source))
        .arg("-XMP-exif:DateTimeOriginal<ExifIFD:DateTimeOriginal");
  } else {
    c.arg("-ExifIFD:DateTimeOriginal<ExifIFD:CreateDate");
  }
  c.arg("--").arg(target);
  return c;
}

// `op` is "=", "+=" or "-=" and is placed between tag and value: "+=" with "1 02:00:00" gives
// "-DateTimeOriginal+=1 02:00:00", one day and two hours later. ModifyDate gets the same change.
platform::ChildCommand shift_capture_time_command(const std::string& exiftool, bool retry, const std::string& op,
                                                  const std::string& value, bool new_sidecar,
                                                  const std::string& target) {
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  if (retry) c.arg("-m");
  c.arg("-overwrite_original").arg("-charset").arg("filename=utf8");
  c.arg("-DateTimeOriginal" + op + value).arg("-ModifyDate" + op + value);
  // ExifTool fills in folder and base name, so /a/b.nef is the input and /a/b.xmp the file
  // written.
  if (new_sidecar) c.arg("-o").arg("%d%f.xmp");
  c.arg("--").arg(target);
  return c;
}

namespace {

// Goes out with a successful outcome, as a note that nothing had to be written; kNoCreateDate goes
// with a failed one.
constexpr std::string_view kAlreadyMatches = "already matches the camera's time";
constexpr std::string_view kNoCreateDate = "This file has no camera Create Date to restore from.";

// An empty text is not a number here, which is how missing parts such as the hours in ":10:00" get
// refused.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "H:MM:SS" with minutes and seconds below 60.
bool clock_offset(std::string_view s) {
  // When there is no first colon, the second search starts at npos and finds nothing either, so
  // one check covers both.
  const auto a = s.find(':');
  const auto b = s.find(':', a == std::string_view::npos ? a : a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos) return false;
  const auto h = s.substr(0, a), m = s.substr(a + 1, b - a - 1), sec = s.substr(b + 1);
  // The digit and length tests come before std::stoi, which would throw on other text. Hours may
  // have up to three digits and are not held below 24: "100:59:59" passes, "1:5:00" fails on its
  // one-digit minutes. A third colon lands in the seconds and fails there.
  return all_digits(h) && h.size() <= 3 && all_digits(m) && m.size() == 2 && all_digits(sec) && sec.size() == 2 &&
         std::stoi(std::string(m)) < 60 && std::stoi(std::string(sec)) < 60;
}

// Set takes "YYYY:MM:DD HH:MM:SS" naming a real time; shift takes "D HH:MM:SS"
// or "HH:MM:SS". Anything else (an empty text above all, which ExifTool reads
// as "delete") is refused before a file is touched.
bool valid_value(std::string_view mode, std::string_view value) {
  // The length test holds the value to exactly the 19 characters of the form above, with no
  // fraction or time zone after it.
  if (mode == "set") return value.size() == 19 && ::tvl::processing::scan::parse_exif_datetime(value).has_value();
  if (mode != "shift") return true;
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos) return clock_offset(value);
  // `blank` is also the number of characters before it, so days have one to five digits. A leading
  // blank leaves an empty day part, which all_digits refuses.
  return all_digits(value.substr(0, blank)) && blank <= 5 && clock_offset(value.substr(blank + 1));
}

// The defaults describe a process that never started; exit_code and out mean something only when
// `spawned` is true.
struct Run {
  bool spawned = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// One run and, when its only errors were mismatched rdf:about IDs, one more
// with -m.
template <typename Build>
Run run_with_retry(Build build) {
  // `build` is called anew for each run, since the second command differs by -m. The result is
  // that of the last run made.
  Run r;
  for (bool retry : {false, true}) {
    auto out = platform::run_child(build(retry));
    if (!out) {
      r.err = out.error().message();
      // On the second pass `r` still holds the first run's result, so the flag must be cleared for
      // outcome_of to report the failed start.
      r.spawned = false;
      return r;
    }
    r = Run{true, out->exit_code, text::to_utf8_lossy(out->out), text::to_utf8_lossy(out->err)};
    // Stops on success, after the second run, or on any error that -m is not meant to get past.
    if (r.exit_code == 0 || retry || !exif::exiftool::only_rdf_about_errors(r.err)) break;
    logging::info(exif::exiftool::kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
  }
  return r;
}

// The number ExifTool printed before `what` ("1 image files updated"), 0
// when it printed no such line.
int summary_count(std::string_view text, std::string_view what) {
  // Walks back from the phrase over blanks, then digits. In "    1 image files updated" the phrase
  // starts at 6, the digits end at 5 and begin at 4, giving 1.
  const auto at = text.find(what);
  if (at == std::string_view::npos) return 0;
  std::size_t b = at;
  while (b > 0 && text[b - 1] == ' ') --b;
  std::size_t e = b;
  while (b > 0 && text[b - 1] >= '0' && text[b - 1] <= '9') --b;
  return b == e ? 0 : std::stoi(std::string(text.substr(b, e - b)));
}

// ExifTool answers 0 also when it changed nothing.
bool changed_something(const Run& r) {
  // Both streams are searched as one text; the newline keeps the end of one from running into the
  // start of the other.
  const std::string all = r.out + "\n" + r.err;
  if (all.find("No writable tags set") != std::string::npos) return false;
  // "created" covers a new sidecar written through -o, where no existing file is updated.
  return summary_count(all, "image files updated") + summary_count(all, "image files created") > 0;
}

// The order matters: the exit code means nothing unless the process started, and the summary lines
// are consulted only after exit code 0. `path` is the photo that was asked for, even when its
// sidecar was the file written.
exif::WriteOutcome outcome_of(const std::string& path, const Run& r, bool restore) {
  if (!r.spawned) return {path, false, "spawn failed: " + r.err};
  if (r.exit_code != 0) return {path, false, trimmed(r.err)};
  if (!changed_something(r)) return {path, false, std::string(restore ? kNoCreateDate : "No writable tags set")};
  return {path, true, std::nullopt};
}

// Lifts the protection of `target` around one write and puts it back.
template <typename F>
exif::WriteOutcome unlocked(const std::string& target, bool lift, F write) {
  // Taken before the protection is lifted and released after relock, so other holders of this
  // file's lock never meet it half changed. With `lift` false the guard stays in its default
  // state.
  exif::write::FileWriteLock held(exif::write::file_lock_keys(target));
  platform::write_lock::WriteUnlock guard;
  if (lift) guard = platform::write_lock::unlock_for_write(target);
  exif::WriteOutcome o = write();
  platform::write_lock::relock(guard);
  return o;
}

// "-" is what read_tag_lines returns for a tag the file lacks, because of -f.
bool absent(std::string_view v) {
  const std::string t = trimmed(v);
  return t.empty() || t == "-";
}

// Restores a RAW's time by copying its own DateTimeOriginal over the one in the sidecar; other
// files take theirs from CreateDate. The values are read first, so a file that already agrees is
// not rewritten.
exif::WriteOutcome restore_one(const std::string& exiftool, const std::string& path, bool raw) {
  const std::string target = raw ? exif::write::metadata_target(path) : path;
  // No separate sidecar means nothing overrides the time in the RAW, so there is nothing to
  // restore.
  if (raw && target == path) return {path, true, std::string(kAlreadyMatches)};
  std::optional<std::string> current, source;
  if (raw) {
    auto side = read_tag_lines(exiftool, target, {"XMP-exif:DateTimeOriginal"});
    auto own = read_tag_lines(exiftool, path, {"ExifIFD:DateTimeOriginal"});
    // If either read fails, `source` stays empty, the comparison below is skipped and ExifTool's
    // own run decides the outcome.
    if (side && own) {
      // A sidecar without a capture time does not override the RAW's either.
      if (absent((*side)[0])) return {path, true, std::string(kAlreadyMatches)};
      current = (*side)[0];
      source = (*own)[0];
    }
  } else if (auto both = read_tag_lines(exiftool, path, {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate"})) {
    current = (*both)[0];
    source = (*both)[1];
  }
  if (source) {
    if (absent(*source)) return {path, false, std::string(kNoCreateDate)};
    // `current` is set wherever `source` is, so it can be dereferenced here. A missing current
    // time is not a match and goes on to the write.
    if (!absent(*current) && trimmed(*current) == trimmed(*source)) return {path, true, std::string(kAlreadyMatches)};
  }
  return unlocked(target, true, [&] {
    Run r =
        run_with_retry([&](bool retry) { return restore_capture_time_command(exiftool, retry, raw, path, target); });
    return outcome_of(path, r, true);
  });
}

// Serves both "set" and "shift"; only `op` tells them apart.
exif::WriteOutcome shift_one(const std::string& exiftool, const std::string& path, bool raw, const std::string& op,
                             const std::string& value) {
  const std::string target = raw ? exif::write::metadata_target(path) : path;
  // A RAW whose metadata target is itself has no sidecar yet. It is then only read, and ExifTool
  // writes a new .xmp beside it, so its protection need not be lifted.
  const bool new_sidecar = raw && target == path;
  return unlocked(target, !new_sidecar, [&] {
    Run r = run_with_retry(
        [&](bool retry) { return shift_capture_time_command(exiftool, retry, op, value, new_sidecar, target); });
    return outcome_of(path, r, false);
  });
}

}  // namespace

// Returns one outcome per path, in request order. A file that fails does not stop the ones after
// it; only an invalid value fails the whole call.
Result<std::vector<exif::WriteOutcome>> adjust_datetime_files(const std::string& exiftool,
                                                              const std::vector<std::string>& paths,
                                                              const std::string& mode, const std::string& direction,
                                                              const std::string& value) {
  std::string op;
  if (mode == "set") {
    op = "=";
  } else if (mode == "shift") {
    // Any direction other than "subtract" adds.
    op = direction == "subtract" ? "-=" : "+=";
  }  // else "restore": the command reads only the described modes and directions
  // Checked once before the loop, so a bad value changes no file at all.
  if (!valid_value(mode, value)) return Error(fmt::format("invalid {} value: {:?}", mode, value));
  std::vector<exif::WriteOutcome> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    const auto kind = imaging::file_kind(path);
    if (kind == imaging::FileKind::Other) {
      out.push_back({path, false, "unsupported extension: " + path});
      continue;
    }
    const bool raw = kind == imaging::FileKind::Raw;
    out.push_back(mode == "restore" ? restore_one(exiftool, path, raw) : shift_one(exiftool, path, raw, op, value));
  }
  return out;
}

// A sidecar is a few kilobytes; past these bounds it is hostile or not a
// sidecar, and ExifTool (or our parse of its answer) would take the machine.
constexpr std::uint64_t kMaxSidecarBytes = 8ull << 20;
constexpr std::size_t kMaxSidecarAnswerBytes = 16u << 20;
constexpr std::uint64_t kSidecarMemoryLimit = 512ull << 20;
// ExifTool's JSON has one line per tag; the answer keeps its order, which
// costs a search per tag, so a file with more tags than a sidecar has is
// refused before the parse.
constexpr std::size_t kMaxSidecarTags = 10'000;

// A sidecar's elements nest a dozen levels deep at most; ExifTool spends
// minutes on a file nested a million deep, so deeper ones are refused before
// it sees them.
constexpr std::size_t kMaxSidecarDepth = 100;

// Whether the elements of an XML text nest deeper than `bound`. Comments,
// CDATA, declarations and processing instructions open no element, and a
// quoted attribute value may hold a '>'.
bool nests_deeper_than(std::string_view xml, std::size_t bound) {
  std::size_t depth = 0;
  std::size_t at = 0;
  // Moves `at` behind the next `end`. When the terminator is missing it jumps to the end of the
  // text, which finishes the scan.
  const auto skip_past = [&](std::string_view end) {
    const std::size_t found = xml.find(end, at);
    at = found == std::string_view::npos ? xml.size() : found + end.size();
  };
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(at);
    // The longer openings must be tested before "<!": that branch stops at the first '>', which
    // may lie inside a comment or CDATA, and markup there would then be counted as elements.
    if (rest.starts_with("<!--")) {
      skip_past("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>");
    } else if (rest.starts_with("<?")) {
      skip_past("?>");
    } else if (rest.starts_with("<!")) {
      skip_past(">");
    } else if (rest.starts_with("</")) {
      // A stray closing tag must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
      skip_past(">");
    } else {
      char quote = 0;
      std::size_t i = at + 1;
      for (; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // For "<a/>" at 0 the scan stops at i = 3 with '/' before it, so the element opens and
      // closes at once and adds no depth. A tag cut off by the end of the text counts as opened.
      const bool empty = i < xml.size() && i > at + 1 && xml[i - 1] == '/';
      at = i < xml.size() ? i + 1 : xml.size();
      // Returns as soon as the bound is passed: with bound 2, "<a><b><c>" ends at c without
      // reading on.
      if (!empty && ++depth > bound) return true;
    }
  }
  return false;
}

// Checks size and nesting before ExifTool sees the file, then limits the child's time, output and
// memory, and the number of lines before parsing. The answer is an object whose values are all
// strings.
Result<Json> load_xmp_file(const std::string& exiftool, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(fmt::format("can't read {}: {}", path, os_error_text(errno)));
  // A folder is refused here, and so is a named pipe, which could block the read below.
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{} is not a file", path));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSidecarBytes) {
    return Error(fmt::format("{} is {}: an XMP sidecar over {} is not loaded", path,
                             platform::size_text(static_cast<std::uint64_t>(st.st_size)),
                             platform::size_text(kMaxSidecarBytes)));
  }
  // The limit is passed again because the file may have grown since stat.
  auto bytes = platform::read_whole_file(path, kMaxSidecarBytes);
  if (!bytes) return Error(fmt::format("can't read {}: {}", path, bytes.error().text()));
  if (nests_deeper_than(*bytes, kMaxSidecarDepth)) {
    return Error(fmt::format("{} nests its elements more than {} deep: an XMP sidecar like that is not loaded", path,
                             kMaxSidecarDepth));
  }
  // Swapping with an empty string gives the memory back before the child runs; clear() could keep
  // up to 8 MiB allocated.
  std::string().swap(*bytes);
  platform::ChildCommand c = exif::write::exiftool_command(exiftool);
  c.time_limit = exif::write::time_limit_for(0);
  c.output_limit = kMaxSidecarAnswerBytes;
  // A sidecar of 8 MiB takes ExifTool some tens of MiB; a hostile one takes
  // gigabytes.
  c.memory_limit = c.memory_limit == 0 ? kSidecarMemoryLimit : std::min(c.memory_limit, kSidecarMemoryLimit);
  // -G1 puts the group before each name, as in "XMP-dc:Subject", -a keeps repeated tags, and -sep
  // joins list items with ", ".
  c.arg("-j").arg("-charset").arg("filename=utf8").arg("-sep").arg(", ").arg("-G1").arg("-a");
  c.arg("-all:all").arg("--").arg(path);
  auto out = platform::run_child(c);
  if (!out) return Error("spawning exiftool read_xmp_file");
  // An answer cut at the output limit would be broken JSON, so it is reported here as a failed
  // run, not as a parse error.
  if (out->timed_out || out->output_cut || out->exit_code != 0) {
    return Error("exiftool read_xmp_file failed: " + exif::write::run_failure_text(c, *out));
  }
  // The 3 stands for the lines that are not tags: "[{", SourceFile and "}]".
  if (static_cast<std::size_t>(std::count(out->out.begin(), out->out.end(), '\n')) > kMaxSidecarTags + 3) {
    return Error(
        fmt::format("{} holds more than {} tags: an XMP sidecar that large is not loaded", path, kMaxSidecarTags));
  }
  auto parsed = parse_json(text::to_utf8_lossy(out->out));
  if (!parsed) return Error("parsing exiftool JSON");
  if (!parsed->is_array() || parsed->empty()) return Error("exiftool returned empty array");
  Json answer = Json::object();
  const Json& first = (*parsed)[0];
  // An entry that is not an object gives an empty tag map, not an error.
  if (!first.is_object()) return answer;
  for (const auto& [key, v] : first.items()) {
    // SourceFile is the path, not a tag. Nulls and objects are dropped, so json_text meets only
    // booleans, numbers, strings and arrays.
    if (key == "SourceFile" || v.is_null() || v.is_object()) continue;
    answer[key] = json_text(v);
  }
  return answer;
}

namespace {

Status metadata_export_xmp(Call&, const contract::metadata_files::MetadataExportXmpArgs& args) {
  const std::string path = args.xmp_path;
  const auto& fields = args.fields;
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  // The lambda captures locals by reference, which holds because join() waits for the task before
  // they go out of scope. TRY passes on a failure of the task; export_xmp's own status is returned
  // after it.
  auto exported =
      TRY(Runtime::global().spawn_blocking("xmp export", [&] { return export_xmp(exiftool, path, fields); }).join());
  return exported;
}

Result<std::map<std::string, std::string>> metadata_load_xmp_file(
    Call&, const contract::metadata_files::MetadataLoadXmpFileArgs& args) {
  const std::string path = args.xmp_path;
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  // The inner TRY takes the task's result, the outer one that of load_xmp_file.
  const Json tags =
      TRY(TRY(Runtime::global().spawn_blocking("xmp load", [&] { return load_xmp_file(exiftool, path); }).join()));
  // The conversion needs every value to be a string, which load_xmp_file ensures. The map sorts by
  // tag name, so ExifTool's order ends here.
  return from_json<std::map<std::string, std::string>>(tags);
}

Result<std::vector<FileTags>> metadata_read_for_photos(
    Call&, const contract::metadata_files::MetadataReadForPhotosArgs& args) {
  const auto paths = args.file_paths;
  auto tags = args.tags;
  const bool from_original = args.from_original.value_or(false);
  const bool fast = args.fast.value_or(false);
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  TRY(check_tag_names(tags));
  // ExifTool reports a file once however often it is named, so each path is
  // read once and answered as often as it was asked for.
  std::vector<std::string> unique;
  // Maps each path to its position in `unique`: for a, b, a the list is a, b and the slots are 0
  // and 1, and the answer still has three entries.
  std::map<std::string, std::size_t> slot;
  for (const auto& p : paths)
    if (slot.try_emplace(p, unique.size()).second) unique.push_back(p);
  auto read =
      TRY(Runtime::global()
              .spawn_blocking("metadata read",
                              [&] {
                                // from_original bypasses the sidecar and also switches the fast
                                // read off, whatever `fast` says.
                                return exif::write::read_tags_parallel(
                                    exiftool, unique, tags,
                                    from_original ? exif::write::ViaSidecar::No : exif::write::ViaSidecar::Yes,
                                    fast && !from_original ? exif::write::AllowFast::Yes : exif::write::AllowFast::No);
                              })
              .join());
  auto files = TRY(std::move(read));
  std::vector<FileTags> out;
  for (const auto& p : paths) {
    // Looks results up by position, so it relies on read_tags_parallel answering in the order of
    // `unique`, one entry per path.
    const auto& f = files.at(slot.at(p));
    Json tagmap = Json::object();
    for (const auto& [k, v] : f.tags) tagmap[k] = v;
    out.push_back({.file_path = f.file_path, .tags = std::move(tagmap)});
  }
  return out;
}

Result<std::vector<exif::WriteOutcome>> metadata_adjust_datetime(
    Call&, const contract::metadata_files::MetadataAdjustDatetimeArgs& args) {
  // Photos are changed in place: they must lie where this program may read.
  const auto paths = args.file_paths;
  auto mode = args.mode;
  auto direction = args.direction;
  auto value = args.value;
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  // An invalid value comes back as the command's error, while a file that could not be changed is
  // an entry in a successful answer.
  auto outcomes = TRY(
      Runtime::global()
          .spawn_blocking("datetime", [&] { return adjust_datetime_files(exiftool, paths, mode, direction, value); })
          .join());
  return outcomes;
}

}  // namespace
}  // namespace tvl::commands::metadata

namespace tvl::commands {

// The using directive brings the handlers, including those in the unnamed namespace, into scope
// where the macro expands.
void register_metadata_file_commands(CommandTable& table) {
  using namespace metadata;
  table.add_all(TVL_COMMANDS_METADATA_FILES);
}

}  // namespace tvl::commands
