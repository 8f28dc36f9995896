// ExifTool processes kept running (-stay_open), so that many files cost one
// Perl start instead of one each.
//
// ExifToolSession is one such process; requests go in one argument a line
// (ExifTool's argument-file form, so any name arrives whole: a leading "-",
// a line break, bytes that are not UTF-8) and each answer is read up to its
// own ready line under a deadline.
//
// ExifToolSessions is a small set of them owned by one job (a send, an
// archive, an export): started as requests need them, each serving one
// request at a time, and all ended and reaped when the set goes. The job's
// renders read RAW previews (raw_preview_in) and copy metadata through it.
//
// Thumbnails' RAW previews go through a process-wide set of up to four
// sessions, for the files whose preview the native reader cannot find: a RAW
// thumbnail costs one request instead of one Perl start per candidate tag,
// as the request asks for every candidate preview and the orientation at
// once. A session that dies or stalls is dropped and the caller falls back
// to one process per file. Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "imaging/orientation.h"
#include "platform/unique_fd.h"

namespace tvl::processing::thumbnails {

// One running "exiftool -stay_open True -@ -". One thread at a time.
class ExifToolSession {
 public:
  // Where ExifTool's standard error goes: nowhere, or read back beside the
  // output, for requests whose errors must be read.
  enum class Errors { Dropped, Kept };
  struct Answer {
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error (Kept only)
  };
  // Fails with "exiftool spawn: {cause}". `memory_limit` as for a child
  // command (0 keeps ours).
  static Result<std::unique_ptr<ExifToolSession>> start(const std::string& exiftool, Errors errors,
                                                        std::uint64_t memory_limit);
  // Asks ExifTool to end and reaps it; a broken session, or one that does
  // not end within two seconds, is killed.
  ~ExifToolSession();
  ExifToolSession(const ExifToolSession&) = delete;
  ExifToolSession& operator=(const ExifToolSession&) = delete;

  // Sends one request and answers its output. Fails, and the session is
  // broken from then on, with "exiftool session: {why}": ExifTool ended,
  // gave no answer within `limit`, answered more than 256 MiB, or could not
  // be written to.
  Result<Answer> exchange(const std::vector<std::string>& args, std::chrono::milliseconds limit);
  Result<std::string> request(const std::vector<std::string>& args, std::chrono::milliseconds limit);
  bool broken() const { return broken_; }
  pid_t pid() const { return pid_; }
  // Tells ExifTool to end without waiting for it; the destructor reaps it.
  void request_end();

 private:
  ExifToolSession(pid_t pid, platform::UniqueFd to_child, platform::UniqueFd from_child,
                  platform::UniqueFd errors_from_child);
  bool write_all(std::string_view text);
  Error fail(std::string text);
  std::string end_text();

  pid_t pid_;
  platform::UniqueFd to_child_;
  platform::UniqueFd from_child_;
  platform::UniqueFd errors_from_child_;  // Kept only
  std::uint64_t sequence_;
  bool broken_ = false;
  bool reaped_ = false;
};

// Up to `limit` sessions of one ExifTool for one job, their standard error
// kept and their memory capped as every ExifTool run's.
// A request takes an idle session, else starts one while fewer than `limit`
// run, else waits for one. A broken session is ended at once and its place
// freed, so the next request starts a new one. No request may still run
// when the set is destroyed; the destructor ends and reaps every session.
// Thread-safe.
class ExifToolSessions {
 public:
  ExifToolSessions(std::string exiftool, std::size_t limit);
  ~ExifToolSessions();
  ExifToolSessions(const ExifToolSessions&) = delete;
  ExifToolSessions& operator=(const ExifToolSessions&) = delete;

  const std::string& exiftool() const { return exiftool_; }
  // As ExifToolSession::exchange; a session that cannot start fails the
  // request with "exiftool spawn: {cause}".
  Result<ExifToolSession::Answer> exchange(const std::vector<std::string>& args, std::chrono::milliseconds limit);
  // How many ExifTool processes this set has started so far.
  std::size_t started() const;

 private:
  struct Slots {
    std::vector<std::unique_ptr<ExifToolSession>> idle;
    std::size_t count = 0;  // sessions idle or in use, and starts under way
    std::size_t started = 0;
  };
  std::string exiftool_;
  std::size_t limit_;
  mutable Guarded<Slots> slots_;
  std::condition_variable freed_;
};

// The allocation ceiling for decoding one embedded RAW preview, on the native
// route and the session route alike.
inline constexpr std::uint64_t kPreviewDecodeBytes = 512u << 20;

// The first candidate preview (JpgFromRaw, PreviewImage, OtherImage,
// ThumbnailImage) of more than 1024 bytes, decoded, with the orientation
// still to apply (the XMP sidecar's, else the file's, else 1). Fails with
// "no embedded preview in {path} …" or the session's error text.
// A JPEG preview is decoded at the smallest scale that keeps
// `min_long_edge` pixels (0: whole); `width` and `height` are its stored
// size. Errors of the session itself start with "exiftool session" or
// "exiftool spawn"; callers then take the one-process route.
struct SessionPreview {
  imaging::OrientedImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<SessionPreview> raw_preview_via_session(const std::string& exiftool, const std::filesystem::path& raw_file,
                                               std::uint32_t min_long_edge);
// The same through one job's sessions.
Result<SessionPreview> raw_preview_in(ExifToolSessions& sessions, const std::filesystem::path& raw_file,
                                      std::uint32_t min_long_edge);
bool is_session_failure(const Error& error);

}  // namespace tvl::processing::thumbnails
