// The native writer: XMP and IPTC fields into JPEG files through the core
// library, and into the XMP sidecars of RAW files, without starting
// ExifTool. Files it does not take are answered with no outcome and go to
// ExifTool. A JPEG whose new metadata fits is patched where it lies under
// the folder's write journal; one that grows gets its new head in whole
// blocks inserted at the front where the file system can, else a new file
// (new head, image data shared with the old file where the file system can,
// else carried by direct I/O) synced and renamed over it.
// A failure or a killed process leaves the old photo or the new one, with its
// own mode. Blocking; one batch runs on its own short-lived worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "exif/write_records.h"
#include "platform/write_lock.h"  // is_jpeg

namespace tvl::exif::native_write {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::exif::native_write";
inline constexpr std::size_t kHeadBytes = 262144;

// How the native writer wrote a file.
enum class Written { InPlace, Rewrite, Sidecar, Noop };
// "in-place", "rewrite", "sidecar" or "noop".
std::string_view written_text(Written written);

// Why the native writer did not write a file: refused (the file goes to
// ExifTool; the text is the refusal code) or failed (the text is the message
// of the write's outcome).
struct NativeError {
  enum class Kind { Refused, Failed };
  Kind kind = Kind::Failed;
  std::string text;

  static NativeError refused(std::string code) { return {Kind::Refused, std::move(code)}; }
  static NativeError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool operator==(const NativeError&) const = default;
};

using NativeStatus = Result<Written, NativeError>;

// The label of a written file, else the refusal code or the failure message.
std::string status_text(const NativeStatus& status);

struct NativeResult {
  NativeStatus status;
  std::optional<WriteOutcome> outcome;  // absent when refused
};

// One optional outcome per request, in request order: absent when the
// request is left to ExifTool. Requests that touch one file (the same path
// twice, RAW files sharing a sidecar) are written one after the other, in
// request order, and every file is held against the other writers of this
// process while it is written.
std::vector<std::optional<WriteOutcome>> write_batch_native(const std::vector<PerFileApply>& requests);

// One request; the caller holds the file's write lock.
NativeResult write_native(const PerFileApply& request);

// Requests that touch distinct files, written together (one journal per
// folder, one sync pass); one result per request. The caller holds the
// files' write locks.
std::vector<NativeResult> write_round(const std::vector<PerFileApply>& requests);

// Whether a growing JPEG may get whole blocks inserted at its front (on by
// default where the file system offers it); tests and benchmarks turn it off
// to exercise the copy.
void set_block_insertion(bool allowed);

// The sidecar that receives a RAW file's fields: the existing one, else
// "<stem>.xmp" beside the file.
std::filesystem::path sidecar_for(const std::filesystem::path& raw);

// "native write: N item(s) — in-place …" for the statuses of one batch.
std::string summary_line(const std::vector<NativeStatus>& statuses);

// Groups of request indexes that touch a common file, each group in request
// order, the groups ordered by their first request.
std::vector<std::vector<std::size_t>> group_by_file(const std::vector<PerFileApply>& requests);

// Called with the photo's path after the new file is complete and just
// before the check that the photo is unchanged and the rename; tests use it
// to change the photo behind the writer's back. Empty by default.
void set_before_commit_hook(std::function<void(const std::filesystem::path&)> hook);

// The steps of a patch where the photos lie: the journal is synced and no
// photo changed yet (the path is the folder), and one photo's bytes are
// changed (the protection already back) but not yet synced (the path is the
// photo). The kill tests end the writer there. Empty by default.
enum class PatchStep { JournalSynced, PhotoPatched };
void set_patch_step_hook(std::function<void(PatchStep, const std::filesystem::path&)> hook);

}  // namespace tvl::exif::native_write
