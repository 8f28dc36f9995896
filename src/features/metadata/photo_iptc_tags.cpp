/*
 * Connects the photo_iptc_tags_* commands to the tag ledger's database functions. Each handler
 * unpacks its arguments, then passes a lambda to on_writer, which finds the pool and runs the
 * lambda on the writer connection. The ledger function's result or error becomes the command's
 * answer; the handlers keep no state of their own and do no checking before the call.
 */
#include "features/metadata/photo_iptc_tags.h"

#include "contract/features/metadata/photo_iptc_tags.commands.h"
#include "contract/features/metadata/records.h"
#include "db/pool.h"
#include "features/metadata/metadata_internal.h"
#include "features/metadata/tag_ledger.h"

namespace tvl::commands {
namespace {

// Even this read goes through the writer connection, so it takes its turn with the changes made by
// the other commands.
Result<std::vector<db::PhotoIptcTag>> photo_iptc_tags_list(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsListArgs& args) {
  std::string path = args.file_path;
  return on_writer(call, [&](db::Connection& c) { return db::list_photo_tags(c, path); });
}

Result<db::PhotoIptcTag> photo_iptc_tags_add_csv_row(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsAddCsvRowArgs& args) {
  // The initialiser is positional, so its order must follow the field order of CsvRowTag; two
  // swapped fields of the same type would still compile.
  db::CsvRowTag t{args.file_path.str(), args.roster_id,         args.roster_code,
                  args.source,          args.roster_version_id, args.hide_number};
  return on_writer(call, [&](db::Connection& c) { return db::add_csv_row_tag(c, t); });
}

Result<db::PhotoIptcTag> photo_iptc_tags_add_common_code(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsAddCommonCodeArgs& args) {
  db::CommonCodeTag t{args.file_path.str(), args.code, args.source, args.frozen_json};
  // The lambda borrows the local tag by reference, which works because on_writer returns the
  // lambda's own result and so has finished with it before this function ends.
  return on_writer(call, [&](db::Connection& c) { return db::add_common_code_tag(c, t); });
}

Result<db::PhotoIptcTag> photo_iptc_tags_add_subject(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsAddSubjectArgs& args) {
  db::SubjectTag t{args.file_path.str(), args.subject_id, args.source, args.hide_number};
  return on_writer(call, [&](db::Connection& c) { return db::add_subject_tag(c, t); });
}

Status photo_iptc_tags_remove(Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsRemoveArgs& args) {
  auto id = args.id;
  // The return type is spelled out because the body returns both through TRY and with an empty
  // brace, from which none could be deduced.
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::remove_photo_tag(c, id));
    return {};
  });
}

Status photo_iptc_tags_set_order(Call& call,
                                 const contract::metadata_photo_iptc_tags::PhotoIptcTagsSetOrderArgs& args) {
  std::string path = args.file_path;
  auto ids = args.ordered_ids;
  // The path and the whole id list go to the ledger in one call, so the new order is applied under
  // a single hold of the connection.
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::set_photo_tag_order(c, path, ids));
    return {};
  });
}

Status photo_iptc_tags_set_qualifier(Call& call,
                                     const contract::metadata_photo_iptc_tags::PhotoIptcTagsSetQualifierArgs& args) {
  auto id = args.id;
  auto qualifier = args.qualifier;
  // The qualifier is passed on exactly as received; whether it is acceptable is left to the ledger
  // call, whose error TRY returns to the caller.
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::set_photo_tag_qualifier(c, id, qualifier));
    return {};
  });
}

Result<std::int64_t> photo_iptc_tags_purge_for_file(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsPurgeForFileArgs& args) {
  std::string path = args.file_path;
  return on_writer(call, [&](db::Connection& c) { return db::purge_photo_tags(c, path); });
}

Result<std::int64_t> photo_iptc_tags_purge_for_files(
    Call& call, const contract::metadata_photo_iptc_tags::PhotoIptcTagsPurgeForFilesArgs& args) {
  auto paths = args.file_paths;
  // The argument's type picks the overload of purge_photo_tags that takes all paths at once, so
  // the connection is not released between files.
  return on_writer(call, [&](db::Connection& c) { return db::purge_photo_tags(c, paths); });
}

Status photo_iptc_tags_reject_subject(Call& call,
                                      const contract::metadata_photo_iptc_tags::PhotoIptcTagsRejectSubjectArgs& args) {
  std::string path = args.file_path;
  auto subject = args.subject_id;
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::reject_subject(c, path, subject));
    return {};
  });
}

}  // namespace

// The handlers above have internal linkage, so the table entries naming them must be formed in
// this file.
void register_photo_iptc_tags_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_METADATA_PHOTO_IPTC_TAGS); }

}  // namespace tvl::commands
