// The files that travel with a photo: its voice memo, its XMP sidecar and
// the RAW file of the same frame. Pure look-ups on the file system without
// state, safe from any thread; an entry that cannot be read counts as
// absent. Only regular files count: a link or a folder of a matching name
// on a card is never taken for a companion.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tvl::processing::transfer {

// The stem of a file name: the text before its last dot, or the whole name
// when it has no dot or only a leading one (".hidden"). None for a path
// whose last component is not a plain name (a root, "..").
std::optional<std::string> file_stem(const std::filesystem::path& path);

// True when `path` names a regular file (not following a link).
bool is_regular_file_nofollow(const std::filesystem::path& path);

// The first of folder/stem.WAV, .wav, .WAVE, .wave that is a regular file,
// spelled as tried.
std::optional<std::filesystem::path> find_voice_memo(const std::filesystem::path& photo);

// folder/stem.xmp, whether or not it exists; none without a stem.
std::optional<std::filesystem::path> xmp_sidecar_path(const std::filesystem::path& file);

// folder/stem.xmp, then folder/name.xmp.
std::vector<std::filesystem::path> xmp_sidecar_candidates(const std::filesystem::path& file);

// The first sidecar candidate that is a regular file.
std::optional<std::filesystem::path> find_xmp_sidecar(const std::filesystem::path& file);

// Whether a RAW file of the same stem lies beside `file` (each RAW extension
// in lower, then upper case). A RAW file is its own twin.
bool has_raw_twin(const std::filesystem::path& file);

// The other photos of the same frame beside `file`: for each of the 40
// photo extensions other than its own (ASCII case folded), folder/stem.ext
// in lower, then upper case, when that is a regular file. Only the six
// kinds that own a voice memo (jpg, jpeg, jpe, jfif, heic, heif) and the
// RAW kinds when `memo_kinds_only`.
std::vector<std::filesystem::path> capture_partners(const std::filesystem::path& file, bool memo_kinds_only = false);

// A companion that travels as a file of its own beside a photo's copy.
struct CompanionFile {
  std::filesystem::path source;
  std::filesystem::path target;
};

enum class SidecarFiles { Carried, Left };

// The companions of `photo` that land as files beside its copy `copy`: the
// voice memo, as the copy's stem + ".WAV", and, when sidecars are carried
// and the copy is a RAW file, the frame's own XMP sidecar as the copy's
// sidecar (a JPEG's stem sidecar belongs to its RAW twin). A sidecar of a
// raster photo is merged into the copy instead, so it is not listed.
std::vector<CompanionFile> companion_files(const std::filesystem::path& photo, const std::filesystem::path& copy,
                                           SidecarFiles sidecars);

}  // namespace tvl::processing::transfer
