/*
 * Uploads local photos to a gallery in batches. upload_photos can first list the gallery and leave
 * out files already there; each batch then asks for upload addresses, PUTs its files one by one
 * and finalizes those that arrived. The Run object carries the counters and the result through
 * these steps and reports progress to the sink. A problem with one file is recorded and the run
 * goes on, while a failed listing or address request can end the upload with an error. A stop ends
 * the sending, but files already sent in the current batch are still finalized.
 */
#include "cloud/upload.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <stop_token>

#include "base/logging.h"
#include "base/text.h"
#include "cloud/api.h"
#include "cloud/config.h"
#include "cloud/content_type.h"
#include "platform/read_file.h"

namespace tvl::cloud::transfer {
namespace {

namespace fs = std::filesystem;

// "/a/b.jpg" gives "b.jpg". A path ending in a slash or a name that is not valid UTF-8 gives
// nothing, since the name has to go into JSON text.
std::optional<std::string> utf8_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::string display_name(const std::string& path) { return utf8_name(path).value_or("photo"); }

// A size as the listing gives it: a non-negative integer, or decimal
// digits with one optional leading "+".
std::optional<std::uint64_t> size_of(const Json& v) {
  // Unsigned comes first because a value above the signed 64-bit maximum cannot be read as int64.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // The largest 19-digit number, 9999999999999999999, still fits in 64 bits, so the loop below
  // cannot overflow. "+1024" gives 1024; a 20-digit text is refused even if it is mostly leading
  // zeros.
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return out;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

using Index = std::map<std::pair<std::string, std::uint64_t>, std::uint64_t>;

// State of one upload_photos call. The references are borrowed from the caller, so a Run must not
// outlive that call. done counts files that are settled, whether already there, failed or sent; it
// says nothing about whether finalize saved them.
struct Run {
  const http::Client& client;
  const std::string& gallery_id;
  const ProgressSink& sink;
  const CancelSignal& stop;
  const UploadOptions& options;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  UploadResult result;

  void report(std::string filename, std::optional<std::string> note) {
    sink(TransferProgress{"upload", done, total, result.failed.size(), std::move(filename), std::nullopt,
                          std::move(note)});
  }
  void record_failure(const std::string& name, std::string reason) {
    // Recorded and counted before the report, so the figures sent to the sink include this
    // failure.
    result.failed.push_back(fmt::format("{}: {}", name, reason));
    ++done;
    report(name, std::nullopt);
  }

  // None when stopped.
  std::optional<Status> list_existing(Index& index) {
    std::uint64_t offset = 0;
    for (;;) {
      const std::string path = fmt::format("/api/galleries/{}/photos?limit=200&offset={}", gallery_id, offset);
      auto page = race<ApiResult<Json>>(stop, [path](std::stop_token halt) { return api_get(Base::Api, path, halt); });
      if (!page) return std::nullopt;
      if (!*page) {
        ApiFailure failure = std::move(*page).error();
        if (failure.status == 403 || failure.status == 404) {
          logging::warn(kTransferTarget, "cloud upload: couldn't list gallery {}, sending without skipping: {}",
                        gallery_id, failure.error.full());
          // Entries from earlier pages are dropped too. With an empty index no file is skipped, so
          // the upload goes ahead in full instead of failing.
          index.clear();
          return Status{};
        }
        return Status(std::move(failure.error).context("checking which photos are already in the gallery"));
      }
      const Json& reply = page->value();
      const Json* photos = member(reply, "photos");
      std::uint64_t count = 0;
      if (photos != nullptr && photos->is_array()) {
        count = photos->size();
        for (const auto& p : *photos) {
          auto name = text_member(p, "original_filename");
          if (!name) continue;
          std::optional<std::uint64_t> size;
          if (const Json* u = member(p, "upload_size")) size = size_of(*u);
          // file_size is also consulted when upload_size is present but unreadable. A photo
          // without a usable name or size is not indexed, so a matching local file is sent again.
          if (!size) {
            if (const Json* f = member(p, "file_size")) size = size_of(*f);
          }
          if (!size) continue;
          // Counts equal pairs: two gallery photos with the same name and size give 2, which lets
          // two local files be skipped.
          ++index[{*name, *size}];
        }
      }
      // Advances by what arrived rather than by the limit of 200, so a short page leaves no gap.
      offset += count;
      std::optional<std::uint64_t> listed_total;
      if (const Json* t = member(reply, "total"); t != nullptr && t->is_number_integer()) {
        if (t->is_number_unsigned() || t->get<std::int64_t>() >= 0) listed_total = t->get<std::uint64_t>();
      }
      // With a total of 450, full pages move the offset to 200 and 400, and the last 50 end the
      // loop at 450. An empty page ends it as well, or a total larger than the real list would
      // loop forever.
      if (count == 0 || !listed_total || *listed_total <= offset) return Status{};
    }
  }

  // The reason of a failed send, or none on success (with the byte count),
  // or a stop.
  enum class SendOutcome { Sent, Failed, Stopped };
  SendOutcome send_file(const std::string& path, const std::string& url, std::uint64_t& bytes, std::string& reason) {
    const std::string type(content_type_for(path));
    auto outcome = race<Result<std::uint64_t>>(stop, [&](std::stop_token halt) -> Result<std::uint64_t> {
      auto data = platform::read_whole_file(path);
      if (!data) return Error(fmt::format("reading {}", path));
      const std::string body = std::move(data).value();
      // Two attempts at most, without a pause, whatever made the first one fail; the second one's
      // failure is reported. After a stop the second send returns at once, because Client::send
      // checks the token before it starts.
      for (int attempt = 1;; ++attempt) {
        http::Request req;
        req.method = "PUT";
        req.url = url;
        req.headers.push_back("Content-Type: " + type);
        // Copied rather than moved: a second attempt needs the same bytes, and the success return
        // reads the size from body.
        req.body = body;
        auto sent = client.send(req, {}, halt);
        if (sent && sent->status >= 200 && sent->status <= 299) return static_cast<std::uint64_t>(body.size());
        if (attempt < 2) continue;
        // The address's query is a credential: the text names the failure
        // only.
        if (!sent) return Error(fmt::format("network error: {}", sent.error().message()));
        return Error(fmt::format("upload rejected ({})", http::status_text(sent->status)));
      }
    });
    if (!outcome) return SendOutcome::Stopped;
    if (!*outcome) {
      reason = outcome->error().message();
      return SendOutcome::Failed;
    }
    bytes = outcome->value();
    return SendOutcome::Sent;
  }

  void finalize(const Json& photos) {
    const std::uint64_t n = photos.size();
    Json body = Json::object();
    body["photos"] = photos;
    body["skipProcessing"] = options.skip_processing;
    const std::string path = fmt::format("/api/galleries/{}/finalize", gallery_id);
    const auto delay = options.finalize_retry_delay;
    // The files are already in storage here, so a stop allows stop_grace for the gallery to record
    // them. A failed first post is repeated once after the delay, unless a stop has been requested
    // or cuts the pause short; then the first failure stands.
    auto outcome = race_with_grace<Result<Json>>(stop, options.stop_grace, [&](std::stop_token halt) -> Result<Json> {
      auto first = plain(api_post(Base::Api, path, body, halt));
      if (first || halt.stop_requested()) return first;
      logging::warn(kTransferTarget, "cloud upload: finalize failed, trying once more: {}", first.error().full());
      if (!pause(halt, delay)) return first;
      return plain(api_post(Base::Api, path, body, halt));
    });
    Result<Json> settled =
        outcome ? std::move(*outcome) : Result<Json>(Error("Cloud didn't answer in time after the send was stopped"));
    if (!settled) {
      Error e = std::move(settled).error().context("finalizing upload");
      // All n photos count as unsaved: they were sent, but the gallery did not confirm them. They
      // are not added to the failed list.
      result.unsaved += n;
      result.unsaved_error = e.full();
      return;
    }
    const Json& reply = settled.value();
    if (const Json* added = member(reply, "photos_added"); added != nullptr && added->is_number_integer()) {
      // An unsigned value above INT64_MAX would not survive the conversion to int64, so it is
      // ignored.
      if (!added->is_number_unsigned() || added->get<std::uint64_t>() <= INT64_MAX) {
        result.photos_added += added->get<std::int64_t>();
      }
    }
    std::uint64_t skipped = 0;
    if (const Json* s = member(reply, "photos_skipped"); s != nullptr && s->is_number_integer()) {
      if (s->is_number_unsigned() || s->get<std::int64_t>() >= 0) skipped = s->get<std::uint64_t>();
    }
    // Keeps n - skipped from wrapping below zero. Of 50 photos, 3 skipped gives 47 uploaded and 3
    // unsaved; a reply claiming 70 is cut to 50 and gives 0 uploaded.
    skipped = std::min(skipped, n);
    result.uploaded += n - skipped;
    result.unsaved += skipped;
    if (skipped > 0) result.unsaved_error = "Cloud didn't receive the whole file";
  }

  // False when the run was stopped during the batch's address request.
  Result<bool> batch(const std::vector<std::string>& files) {
    Json request_files = Json::array();
    for (const auto& f : files) {
      Json entry = Json::object();
      entry["filename"] = utf8_name(f).value_or("photo.jpg");
      entry["contentType"] = std::string(content_type_for(f));
      request_files.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["gallery_id"] = gallery_id;
    body["files"] = std::move(request_files);
    auto reply = race<Result<Json>>(stop, [&](std::stop_token halt) {
      return plain(api_post(Base::Api, "/api/upload/presigned-urls", body, halt));
    });
    if (!reply) return false;
    // An error from here ends the whole upload through the TRY in upload_photos, unlike the
    // failures of single files below.
    if (!*reply) return std::move(*reply).error().context("requesting upload URLs");
    const Json* urls = member(reply->value(), "urls");
    if (urls == nullptr || !urls->is_array()) {
      return Error("presigned-urls response missing urls").context("requesting upload URLs");
    }
    Json sent = Json::array();
    // Addresses are matched to files by position, so request_files must keep the order of files.
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (stop.is_set()) break;
      const std::string name = display_name(files[i]);
      // A reply with fewer addresses than files must not lose the rest
      // silently: each one is a failure the user sees.
      if (i >= urls->size()) {
        record_failure(name, "no upload URL returned");
        continue;
      }
      const Json& el = (*urls)[i];
      if (auto err = text_member(el, "error")) {
        record_failure(name, *err);
        continue;
      }
      auto url = text_member(el, "uploadUrl");
      auto key = text_member(el, "key");
      if (!url || !key) {
        record_failure(name, "no upload URL returned");
        continue;
      }
      // Checked before send_file reads the file or contacts the address.
      if (auto allowed = check_transfer_address(*url); !allowed) {
        record_failure(name, allowed.error().message());
        continue;
      }
      std::uint64_t bytes = 0;
      std::string reason;
      const SendOutcome o = send_file(files[i], *url, bytes, reason);
      // The interrupted file is neither sent nor failed, and done does not count it.
      if (o == SendOutcome::Stopped) break;
      if (o == SendOutcome::Failed) {
        record_failure(name, reason);
        continue;
      }
      Json entry = Json::object();
      entry["filename"] = name;
      // This field carries the storage key from the reply, not the address the file was sent to.
      entry["url"] = *key;
      entry["size"] = bytes;
      sent.push_back(std::move(entry));
      ++done;
      report(name, std::nullopt);
    }
    // Reached after a stop as well, so files that did arrive are still recorded. With nothing sent
    // there is no request.
    if (!sent.empty()) finalize(sent);
    return true;
  }
};

}  // namespace

Result<UploadResult> upload_photos(const http::Client& client, const std::string& gallery_id,
                                   const std::vector<std::string>& paths, const ProgressSink& sink,
                                   const CancelSignal& stop, const UploadOptions& options) {
  // Filled by position, so the order of Run's fields matters: total takes the number of paths,
  // done starts at 0.
  Run run{client, gallery_id, sink, stop, options, paths.size(), 0, {}};
  std::vector<std::string> files = paths;
  auto finish = [&]() -> Result<UploadResult> {
    // A stop that came too late to matter is not reported: with 10 files, 4 already there and 6
    // uploaded, stopped is false. The result is moved out, so finish may run only once.
    run.result.stopped = stop.is_set() && run.result.already_there + run.result.uploaded < run.total;
    return std::move(run.result);
  };

  if (options.check_existing && !stop.is_set()) {
    run.report("", std::string(kCheckingNote));
    Index index;
    auto listed = run.list_existing(index);
    if (!listed) return finish();
    if (!*listed) return std::move(*listed).error();
    std::vector<std::string> kept;
    for (const auto& f : files) {
      auto name = utf8_name(f);
      std::error_code ec;
      // A file whose size cannot be read stays in the list; if it cannot be read later either,
      // send_file turns that into a recorded failure.
      const auto size = fs::file_size(f, ec);
      if (name && !ec) {
        auto it = index.find({*name, static_cast<std::uint64_t>(size)});
        if (it != index.end() && it->second > 0) {
          // Each gallery copy excuses one local file. With one copy listed and two equal local
          // files, the first is skipped and the second is sent.
          --it->second;
          continue;
        }
      }
      kept.push_back(f);
    }
    run.result.already_there = files.size() - kept.size();
    // Skipped files count as done, so progress continues from there towards the unchanged total.
    run.done = run.result.already_there;
    files = std::move(kept);
    run.report("", std::nullopt);
  }

  // A batch is finalized before the next one requests its addresses, so a later stop or error
  // leaves earlier batches recorded in the gallery.
  for (std::size_t start = 0; start < files.size(); start += kUploadBatch) {
    if (stop.is_set()) break;
    const auto end = std::min(files.size(), start + kUploadBatch);
    std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(start),
                                   files.begin() + static_cast<std::ptrdiff_t>(end));
    const bool went_on = TRY(run.batch(batch));
    if (!went_on) break;
  }
  return finish();
}

}  // namespace tvl::cloud::transfer
