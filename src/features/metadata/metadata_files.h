// Metadata commands that read or write files through ExifTool without the
// apply machinery: the XMP sidecar export and load, the general tag read for
// photos, and the capture-time shift, set and restore with their command
// lines. Blocking work runs on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "exif/write_records.h"
#include "platform/child_spawn.h"

namespace tvl::commands::metadata {

// The empty XMP packet the export copies through ExifTool (238 bytes).
extern const std::string_view kXmpStubPacket;

// Writes `fields` into a new XMP file at `xmp_path`, replacing a file there.
Status export_xmp(const std::string& exiftool, const std::string& xmp_path,
                  const std::vector<exif::WriteField>& fields);

// The tags of an XMP file (the group-qualified name to its text), as the
// sidecar load answers them. A file over 8 MiB is refused before ExifTool
// sees it; the run has ExifTool's time and memory limits, an answer over
// 16 MiB is cut off and one of over 10,000 tags refused; the failure text
// names which.
Result<Json> load_xmp_file(const std::string& exiftool, const std::string& path);

// One line per tag ("-s3 -f"), or nothing when the run fails or the line
// count differs from the tag count.
std::optional<std::vector<std::string>> read_tag_lines(const std::string& exiftool, const std::string& path,
                                                       const std::vector<std::string>& tags);
platform::ChildCommand restore_capture_time_command(const std::string& exiftool, bool retry, bool from_source,
                                                    const std::string& source, const std::string& target);
platform::ChildCommand shift_capture_time_command(const std::string& exiftool, bool retry, const std::string& op,
                                                  const std::string& value, bool new_sidecar,
                                                  const std::string& target);

// One outcome per path, in order; fails as a whole only for a bad mode or value.
Result<std::vector<exif::WriteOutcome>> adjust_datetime_files(const std::string& exiftool,
                                                              const std::vector<std::string>& paths,
                                                              const std::string& mode, const std::string& direction,
                                                              const std::string& value);

}  // namespace tvl::commands::metadata

namespace tvl::commands {
void register_metadata_file_commands(CommandTable& table);
}  // namespace tvl::commands
