/*
 * Reads tags by cutting the paths into chunks, running ExifTool on each chunk and turning its JSON
 * reply into one FileTags per path. read_tags_parallel cuts and joins the chunks, read_tags_chunk
 * chooses between a fast and a normal run, run_exiftool_read builds the command line, and
 * match_read_output hands the answers to the paths. Position ties the steps together: keys[i] is
 * the argument that stood for paths[i], and slots[i] holds the result of chunk i. Nothing is kept
 * between calls.
 */
#include "exif/read_tags.h"

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "exif/exiftool.h"
#include "imaging/file_kind.h"
#include "platform/write_lock.h"

namespace tvl::exif::write {
namespace {

using nlohmann::json;

// Null and objects give no text, so the caller leaves the tag out; an empty array gives an empty
// text, and the tag stays.
std::optional<std::string> value_text(const json& v, std::string_view separator) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer())
    return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // so the buffer cannot run out and the error code needs no check.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
    return std::string(buf, r.ptr);
  }
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& item : v) {
      // Items that are not strings are passed over together with their separator: ["a", 3, "b"]
      // joined with ", " gives "a, b".
      if (!item.is_string()) continue;
      if (!first) out += separator;
      out += item.get_ref<const std::string&>();
      first = false;
    }
    return out;
  }
  return std::nullopt;
}

// The final path component; empty when there is none.
std::string_view final_component(std::string_view p) {
  // Either kind of slash ends a folder name, and a path that ends in a slash gives an empty name.
  auto slash = p.find_last_of("/\\");
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Makes two spellings of one path comparable as text: with /p as the working folder,
// "./x/../a.jpg" and "/p/a.jpg" both give "/p/a.jpg". Links are not resolved and the file need not
// exist. When the working folder cannot be read, a relative path stays relative.
std::string normalised(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::filesystem::path path(s);
  if (path.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) path = cwd / path;
  }
  return path.lexically_normal().string();
}

bool ascii_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Accepts a tag only with a group from the short list below or an "XMP-" family, so
// "XMP-dc:Subject" passes, while "Subject" (no group) and "XMP-dc:Subject#" (a character outside
// the word set) do not. One refused tag sends the whole chunk to a normal run.
bool tag_qualifies(std::string_view tag, const std::vector<std::string>& all) {
  // The composite date needs the EXIF date in the same request, because read_tags_chunk uses the
  // absence of that tag from a fast answer to find the files it must read again.
  if (tag == "Composite:DateTimeOriginal") {
    for (const auto& t : all)
      if (t == "ExifIFD:DateTimeOriginal") return true;
    return false;
  }
  auto colon = tag.find(':');
  if (colon == std::string_view::npos) return false;
  auto group = tag.substr(0, colon), name = tag.substr(colon + 1);
  if (name.empty()) return false;
  for (char c : name)
    if (!ascii_word(c)) return false;
  if (group == "GPS" || group == "ExifIFD" || group == "IPTC" || group == "IFD0") return true;
  // Size 4 is the bare "XMP-" with no family name after it.
  if (!group.starts_with("XMP-") || group.size() == 4) return false;
  for (char c : group.substr(4))
    if (!ascii_word(c)) return false;
  return true;
}

// Fast mode makes ExifTool skip the search for data behind the end of the image, so a file passes
// only when it starts with the JPEG start marker FF D8, ends with the end marker FF D9 and shows
// neither of two trailer signatures near its end.
bool file_qualifies(const std::string& target) {
  if (imaging::file_kind(target) != imaging::FileKind::Raster || !imaging::is_jpeg(target)) return false;
  auto ht = read_head_tail(target, 2);
  if (!ht) return false;
  // The casts matter where char is signed: there a byte FF would compare as -1 and never equal
  // 0xFF.
  if (ht->head.size() < 2 || static_cast<unsigned char>(ht->head[0]) != 0xFF ||
      static_cast<unsigned char>(ht->head[1]) != 0xD8)
    return false;
  const auto& t = ht->tail;
  if (static_cast<unsigned char>(t[62]) != 0xFF || static_cast<unsigned char>(t[63]) != 0xD9) return false;
  return t.find("AXS") == std::string::npos && t.find("CANON OPTIONAL DATA") == std::string::npos;
}

std::string target_of(const std::string& path, ViaSidecar via) {
  return via == ViaSidecar::Yes ? metadata_target(path) : path;
}

}  // namespace

// 4 processors give 4 workers and 16 give 8; an unknown count gives 2.
std::size_t read_workers(unsigned processors) {
  if (processors == 0) return 2;
  return std::min<std::size_t>(processors, kMaxReadWorkers);
}

// Expects keys to be as long as paths, since keys[i] is read for every path. A path without an
// answer still gets an entry, with no tags, so the result lines up with paths by index.
Result<std::vector<FileTags>> match_read_output(std::string_view json_text, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& keys, std::string_view separator) {
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const std::exception& e) {
    return Error(e.what()).context("parsing exiftool JSON");
  }
  if (!doc.is_array()) return Error("exiftool returned non-array JSON");

  std::map<std::string, std::unordered_map<std::string, std::string>> kept;
  for (const auto& element : doc) {
    std::string source;
    std::unordered_map<std::string, std::string> tags;
    if (element.is_object()) {
      for (const auto& [key, value] : element.items()) {
        if (key == "SourceFile") {
          if (value.is_string()) source = value.get<std::string>();
          continue;
        }
        if (auto text = value_text(value, separator)) tags.emplace(key, std::move(*text));
      }
    }
    // Two answers with the same SourceFile leave only the later one; an element without a usable
    // SourceFile lands under the empty name.
    kept[source] = std::move(tags);
  }

  // A final name is trusted only when it is unique among the run's files and
  // among ExifTool's answers; otherwise same-named files in different folders
  // would receive each other's tags.
  std::map<std::string, std::size_t> key_names, reply_names;
  for (const auto& k : keys) ++key_names[std::string(final_component(k))];
  for (const auto& [source, _] : kept) ++reply_names[std::string(final_component(source))];

  std::vector<FileTags> out;
  out.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    FileTags ft{paths[i], {}};
    const std::string& key = keys[i];
    // Three attempts, strictest first: the exact argument, then the normalised path, then the
    // final name alone. The later ones serve replies in which the path is spelled differently from
    // the argument.
    auto it = kept.find(key);
    if (it == kept.end()) {
      const std::string norm = normalised(key);
      for (auto j = kept.begin(); j != kept.end(); ++j) {
        if (!j->first.empty() && normalised(j->first) == norm) {
          it = j;
          break;
        }
      }
    }
    if (it == kept.end()) {
      std::string name(final_component(key));
      if (!name.empty() && key_names[name] == 1 && reply_names[name] == 1) {
        for (auto j = kept.begin(); j != kept.end(); ++j) {
          if (final_component(j->first) == name) {
            it = j;
            break;
          }
        }
      }
    }
    if (it != kept.end()) {
      // An answer goes to one path and leaves the map, so a looser match for a later path cannot
      // take it again.
      ft.tags = std::move(it->second);
      kept.erase(it);
    }
    out.push_back(std::move(ft));
  }
  return out;
}

Result<std::vector<FileTags>> run_exiftool_read(const std::string& exiftool_path, const std::vector<std::string>& paths,
                                                const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                                std::string_view separator, Fast fast) {
  // Each name becomes an option of the command line below, so all are checked before a process
  // starts.
  for (const auto& tag : tag_names)
    if (!is_safe_tag_name(tag)) return Error(fmt::format("invalid tag name: {}", tag));
  platform::ChildCommand c = exiftool_command(exiftool_path);
  c.time_limit = time_limit_for(paths.size());
  if (fast == Fast::Yes) c.arg("-fast2");
  // -G1 puts the specific group before each name, which gives reply keys such as
  // "ExifIFD:DateTimeOriginal" that callers look up by the same text.
  c.arg("-j").arg("-charset").arg("filename=utf8").arg("-sep").arg(std::string(separator)).arg("-G1");
  for (const auto& tag : tag_names) c.arg("-" + tag);
  // Ends the options, so a path that begins with "-" is still taken as a file.
  c.arg("--");
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) {
    // The key is the sidecar where one is read instead of the photo; match_read_output needs it to
    // find the answer and reports the caller's own path.
    keys.push_back(target_of(p, via_sidecar));
    c.arg(keys.back());
  }
  auto run = platform::run_child(c);
  if (!run.ok()) return std::move(run).error().context("spawning exiftool read");
  if (run->timed_out) {
    return Error(fmt::format("exiftool read failed: timed out after {} s", c.time_limit.count() / 1000));
  }
  std::string out = text::to_utf8_lossy(run->out);
  // ExifTool also exits with an error when only some files failed. Output that is not blank is
  // therefore used, and the failed files come back with no tags; blank output fails the run.
  if (run->exit_code != 0) {
    std::string err(text::trim_ascii_space(text::to_utf8_lossy(run->err)));
    if (text::trim_ascii_space(out).empty()) return Error(fmt::format("exiftool read failed: {}", err));
    // This count serves the log line only.
    std::size_t failed = 0;
    std::string_view rest = run->err;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      auto line = rest.substr(0, nl);
      if (line.size() > 5 && line.starts_with("Error:")) ++failed;
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    logging::warn(kTarget, "exiftool read: {} of {} paths failed, using the rest — {}", failed, paths.size(), err);
  }
  return match_read_output(out, paths, keys, separator);
}

// All or nothing: one tag or file that does not qualify rules out fast mode for the whole list.
// The tags go first because checking them opens no file.
bool fast_mode_qualifies(const std::vector<std::string>& paths, const std::vector<std::string>& tag_names,
                         ViaSidecar via_sidecar) {
  for (const auto& tag : tag_names)
    if (!tag_qualifies(tag, tag_names)) return false;
  for (const auto& p : paths)
    if (!file_qualifies(target_of(p, via_sidecar))) return false;
  return true;
}

Result<std::vector<FileTags>> read_tags_chunk(const std::string& exiftool_path, const std::vector<std::string>& paths,
                                              const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                              AllowFast allow_fast, std::string_view separator) {
  const auto normal = [&](const std::vector<std::string>& ps) {
    return run_exiftool_read(exiftool_path, ps, tag_names, via_sidecar, separator, Fast::No);
  };
  if (allow_fast == AllowFast::No || !fast_mode_qualifies(paths, tag_names, via_sidecar)) return normal(paths);
  auto fast = run_exiftool_read(exiftool_path, paths, tag_names, via_sidecar, separator, Fast::Yes);
  // A failed fast run costs time but is never the caller's error; the normal run decides.
  if (!fast.ok()) return normal(paths);
  bool wants_composite = false;
  for (const auto& t : tag_names) wants_composite |= t == "Composite:DateTimeOriginal";
  if (!wants_composite) return fast;

  std::vector<std::string> again;
  // These are the caller's paths, not the sidecars, because the normal run maps them to their
  // targets again. Of 100 files with 3 lacking the EXIF date, only those 3 are read twice.
  for (const auto& ft : *fast)
    if (!ft.tags.contains("ExifIFD:DateTimeOriginal")) again.push_back(ft.file_path);
  if (again.empty()) return fast;
  auto reread = normal(again);
  // Returning the fast answers here could hide a composite date, so the whole chunk is read
  // normally.
  if (!reread.ok()) return normal(paths);
  for (auto& fresh : *reread) {
    for (auto& ft : *fast) {
      if (ft.file_path == fresh.file_path) {
        ft.tags = std::move(fresh.tags);
        break;
      }
    }
  }
  return fast;
}

Result<std::vector<FileTags>> read_tags_parallel(const std::string& exiftool_path,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& tag_names, ViaSidecar via_sidecar,
                                                 AllowFast allow_fast) {
  // Nothing to ask for: every path gets an entry without tags, and no process starts.
  if (paths.empty() || tag_names.empty()) {
    std::vector<FileTags> empty;
    for (const auto& p : paths) empty.push_back({p, {}});
    return empty;
  }
  std::vector<std::vector<std::string>> chunks;
  // 250 paths give chunks of 100, 100 and 50; with 8 processors that means 3 workers, one per
  // chunk.
  for (std::size_t i = 0; i < paths.size(); i += kReadChunk) {
    chunks.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(i),
                        paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), i + kReadChunk)));
  }
  const std::size_t workers = std::min(read_workers(std::thread::hardware_concurrency()), chunks.size());
  // Sized before the work starts, so the vector never moves while workers fill their own elements.
  std::vector<std::optional<Result<std::vector<FileTags>>>> slots(chunks.size());
  const auto read_chunk = [&](std::size_t i) {
    return read_tags_chunk(exiftool_path, chunks[i], tag_names, via_sidecar, allow_fast, kReadSeparator);
  };
  if (workers <= 1) {
    // Still one process per 100 files: one command line for thousands of
    // paths would overrun the system's argument limit.
    for (std::size_t i = 0; i < chunks.size(); ++i) slots[i] = read_chunk(i);
  } else {
    // Each slot is written by one call; parallel_for's return orders the
    // writes before the reads below.
    TRY(parallel_for(
        Runtime::global(), chunks.size(), {}, [&](std::size_t i) { slots[i] = read_chunk(i); }, workers));
  }
  std::vector<FileTags> all;
  all.reserve(paths.size());
  // Walking the slots by index restores the caller's order whichever chunk finished first. One
  // failed chunk discards the answers of the others.
  for (auto& slot : slots) {
    if (!slot->ok()) return std::move(*slot).error();
    for (auto& ft : slot->value()) all.push_back(std::move(ft));
  }
  return all;
}

}  // namespace tvl::exif::write
