/*
 * Runs ExifTool once over a list of files and indexes the JSON objects it prints by source path,
 * telling a run that found nothing from one that failed.
 */
#include "processing/thumbnails/exif_batch.h"

#include <fmt/format.h>

#include "base/text.h"
#include "exif/exiftool.h"
#include "platform/child_spawn.h"

namespace tvl::processing::thumbnails {

Result<std::unordered_map<std::string, Json>> read_exif_records(const std::string& exiftool,
                                                                std::initializer_list<const char*> args,
                                                                const std::vector<std::string>& paths,
                                                                std::string_view what) {
  platform::ChildCommand command = exif::write::exiftool_command(exiftool);
  command.time_limit = exif::write::time_limit_for(paths.size());
  // The options go in before the paths because they end in "--"; a path placed ahead of that could
  // be taken as an option.
  for (const char* a : args) command.arg(a);
  for (const auto& p : paths) command.arg(p);
  auto run = platform::run_child(command);
  if (!run) return std::move(run).error();
  std::unordered_map<std::string, Json> records;
  const std::string out = text::to_utf8_lossy(run->out);
  // Nothing on standard output: ExifTool read none of the files (all
  // missing or unreadable), which is an answer; a run cut short is not.
  if (text::trim_ascii_space(out).empty()) {
    if (run->timed_out || run->exit_code < 0) return Error(fmt::format("exiftool did not finish reading {}", what));
    return records;
  }
  auto parsed = parse_json(out);
  // A run cut off midway leaves an unclosed array, which does not parse and so fails the whole
  // read instead of passing for a short answer.
  if (!parsed || !parsed->is_array()) {
    return Error(fmt::format("exiftool gave no usable answer for {}: {}", what,
                             text::trim_ascii_space(text::to_utf8_lossy(run->err))));
  }
  for (auto& record : *parsed) {
    if (!record.is_object() || !record.contains("SourceFile") || !record["SourceFile"].is_string()) continue;
    // The name is copied out before the record is moved, since it lives inside that record.
    std::string source = record["SourceFile"].get<std::string>();
    records.insert_or_assign(std::move(source), std::move(record));
  }
  return records;
}

}  // namespace tvl::processing::thumbnails
