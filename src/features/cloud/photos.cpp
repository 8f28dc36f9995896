// The photos of a gallery: one page of the list, the caption and rights
// fields of one photo, and the deletion of a chosen set one request at a
// time with a progress report after each.
#include <fmt/format.h>

#include "base/unicode.h"
#include "cloud/progress.h"
#include "contract/features/cloud/photos.commands.h"
#include "contract/features/cloud/records.h"
#include "features/cloud/command_support.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;
namespace transfer = ::tvl::cloud::transfer;

constexpr std::uint32_t kMaxPhotoPage = 200;

Result<PhotosPage> cloud_list_photos(Call&, const contract::cloud_photos::CloudListPhotosArgs& args) {
  const std::string gallery_id = args.gallery_id;
  const auto limit = args.limit;
  const auto offset = args.offset;
  const auto search = args.search;
  TRY(api::check_id(gallery_id));
  const std::uint32_t clamped = clamp_page(limit, kMaxPhotoPage);
  std::string path = fmt::format("/api/galleries/{}/photos?limit={}&offset={}", gallery_id, clamped, offset);
  if (search) {
    if (auto t = unicode::trim_white_space(*search); !t.empty()) path += "&search=" + api::url_encode(t);
  }
  const Json reply = TRY(cloud_get(api::Base::Api, path));
  return read_reply<PhotosPage>(reply, "Couldn't parse the photo list: ");
}

Result<Photo> cloud_update_photo(Call&, const contract::cloud_photos::CloudUpdatePhotoArgs& args) {
  TRY(api::check_id(args.photo_id));
  // The described record holds only the keys the service lets us edit, so a
  // misspelt one was refused by name; its writer sends exactly the keys the
  // page sent, a null one as null (cleared).
  const Json body = to_json(args.fields);
  if (body.empty()) return Error("Nothing to update.");
  const Json reply = TRY(cloud_put(api::Base::Web, "/api/photos/" + args.photo_id, body));
  return read_reply_member<Photo>(reply, "photo", "Update response missing photo",
                                  "Couldn't parse the updated photo: ");
}

Result<DeletedPhotos> cloud_delete_photos(Call& call, const contract::cloud_photos::CloudDeletePhotosArgs& args) {
  const std::string gallery_id = args.gallery_id;
  const auto photo_ids = args.photo_ids;
  TRY(api::check_id(gallery_id));
  if (photo_ids.empty()) return Error("No photos selected.");
  std::uint64_t deleted = 0;
  std::vector<std::string> failed;
  std::uint64_t done = 0;
  for (const auto& id : photo_ids) {
    if (!api::check_id(id).ok()) {
      // A bad id costs no request, so it can never reach another path.
      failed.push_back(id + ": invalid photo id");
    } else if (auto r = cloud_delete(api::Base::Api, fmt::format("/api/galleries/{}/photos/{}", gallery_id, id))) {
      ++deleted;
    } else {
      failed.push_back(id + ": " + r.error().message());
    }
    transfer::TransferProgress progress;
    progress.kind = "delete";
    progress.done = ++done;
    progress.total = photo_ids.size();
    progress.failed = failed.size();
    (void)transfer::emit_progress(call.app(), contract::events::kCloudDeleteProgress, std::move(progress));
  }
  return DeletedPhotos{.deleted = deleted, .failed = std::move(failed)};
}

}  // namespace

void register_photo_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_PHOTOS); }

}  // namespace tvl::features::cloud
