// ExifTool write runs: one process per chunk fed by an argument file with a
// section per file, one outcome per request in request order, one retry with
// -m for files whose only errors are mismatched rdf:about IDs or whose XMP
// ExifTool left unchanged over a minor flaw, then the
// capture-date pass for raster files that received IPTC data. Blocking; each
// chunk may run on its own thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif/write_records.h"

namespace tvl::exif::write {

enum class Retry { No, Yes };

// How ExifTool starts a minor warning. Without -m such a warning about a
// file's XMP (the same property in two descriptions, say) means the XMP was
// left as it was, though the run exits 0 and counts the file as updated.
inline constexpr std::string_view kMinorWarning = "Warning: [Minor]";

// The IPTC-IIM tag written beside an XMP tag in raster files.
std::optional<std::string_view> iptc_twin_tag(std::string_view tag);
// The value the twin gets: each item cut to its dataset's length as the
// native writer cuts it (the XMP tag keeps the whole value).
std::string iptc_twin_value(const WriteField& field);
// The value an IPTC tag written as itself gets in a raster file: each item
// (split at the run's separator for a list dataset) cut to its dataset's
// length as the native writer cuts it. Any other tag's value as it is.
std::string iptc_direct_value(const WriteField& field, std::string_view separator);
// The IPTC tags (by IPTC name) that a raster file gets shorter than their
// field: twins shorter than their XMP tag, and IPTC tags written as
// themselves whose items were cut.
std::vector<std::string> iptc_shortened(const std::vector<WriteField>& fields, std::string_view separator = ", ");
// Adds one photo to the count of each tag.
void count_shortened(std::vector<ShortenedTag>& counts, const std::vector<std::string>& tags);

// One argument as a line of an argument file: arguments holding a line break,
// starting with "#" or with surrounding white space use ExifTool's C-string
// form, so they arrive whole and unchanged.
std::string argfile_line(std::string_view argument);
// "tvl-args-{pid}-{sequence}.txt", the sequence process-wide.
std::string next_argfile_name();

// Appends exactly one outcome per request.
void write_chunk(const std::string& exiftool_path, const std::vector<PerFileApply>& requests,
                 std::string_view separator, std::vector<WriteOutcome>& outcomes);
void write_with_argfile(const std::string& exiftool_path, const std::vector<PerFileApply>& requests,
                        std::string_view separator, Retry retry, std::vector<WriteOutcome>& outcomes);

}  // namespace tvl::exif::write
