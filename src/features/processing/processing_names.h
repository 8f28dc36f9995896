// Person names already written in photos (XMP PersonInImage, else
// PersonInImageName), read with one ExifTool run: the first name of any
// files, and for a job the names of every photo not read yet, resolved to
// its subjects by display name and stored in photo_iptc_persons.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/json.h"
#include "platform/child_spawn.h"

namespace tvl::commands::processing {

// The elements of one ExifTool run's JSON reply; fails with "exiftool
// failed ({reader's message}): {standard error}" when the output is not JSON
// and "exiftool returned non-array JSON" when it is not an array.
Result<Json> person_reply(const platform::ChildOutput& run);

// Each path's ExifTool element: the one whose SourceFile is the path
// itself, else its normalised form, else its file name; none when that is
// missing or shared by several elements or requested paths, so no photo
// ever takes another photo's names.
std::vector<std::optional<Json>> match_person_reply(const Json& reply, const std::vector<std::string>& paths);

// The names of an element for the job ingest: PersonInImage split at
// commas (a list's items are kept whole), else PersonInImageName.
std::vector<std::string> person_names(const Json& element);
// The one name of an element for the headshot list: the first of
// PersonInImage (a text up to its first comma), else of PersonInImageName.
std::optional<std::string> first_person_name(const Json& element);

void register_processing_names_commands(CommandTable& table);

}  // namespace tvl::commands::processing
