// The photos of a gallery: one page of the list, the caption and rights
// fields of one photo, and the deletion of a chosen set one request at a
// time with a progress report after each.
#include <fmt/format.h>

#include <algorithm>
#include <array>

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

// The only keys an update sends; ids, addresses, file facts, counts and
// times are the service's own.
constexpr std::array<std::string_view, 30> kEditableKeys = {"approved_people",
                                                            "headline",
                                                            "description_caption",
                                                            "title_object",
                                                            "keywords",
                                                            "alt_text",
                                                            "personality",
                                                            "event",
                                                            "location",
                                                            "city",
                                                            "state",
                                                            "country",
                                                            "iso_country_code",
                                                            "job_id",
                                                            "creator_photographer",
                                                            "creator_job_title",
                                                            "credit",
                                                            "copyright",
                                                            "copyright_url",
                                                            "source",
                                                            "description_writer",
                                                            "category",
                                                            "supp_cat_1",
                                                            "supp_cat_2",
                                                            "supp_cat_3",
                                                            "iptc_scene",
                                                            "iptc_subject_code",
                                                            "intellectual_genre",
                                                            "contact_email",
                                                            "contact_phone"};

bool editable(std::string_view key) {
  return std::find(kEditableKeys.begin(), kEditableKeys.end(), key) != kEditableKeys.end();
}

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

Result<Photo> cloud_update_photo(Call& call, const contract::cloud_photos::CloudUpdatePhotoArgs& args) {
  const auto photo_id = args.photo_id;
  const Json fields = args.fields;
  if (!fields.is_object()) return arg_error(call, "fields", invalid_type(fields, "a map").message());
  TRY(api::check_id(photo_id));
  Json body = Json::object();
  // A key the service does not let us edit is a misspelling or a field of
  // another screen: refused by name, never dropped without a word.
  for (const auto& [key, value] : fields.items()) {
    if (!editable(key)) return arg_error(call, "fields", "`" + key + "` is not a field of a photo that can be edited");
    if (!value.is_string() && !value.is_null())
      return arg_error(call, "fields", key + ": " + invalid_type(value, "a string or null").message());
    body[key] = value;
  }
  if (body.empty()) return Error("Nothing to update.");
  const Json reply = TRY(cloud_put(api::Base::Web, "/api/photos/" + photo_id, body));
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
