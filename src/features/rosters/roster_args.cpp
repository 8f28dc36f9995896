/*
 * Turns one JSON roster row into the RowValues record used by the store. Keys are checked first
 * and then read one by one, and the first failure ends the read, so a caller gets either a whole
 * record or one error.
 */
#include "features/rosters/roster_args.h"

namespace tvl {
namespace commands::roster {

Result<db::roster::RowValues> read_row_values(const Json& j, std::string_view record_name) {
  // Holds the same sixteen keys that are read below; a key added to one place belongs in the other
  // too.
  RecordReader r(j, record_name,
                 {"shortcode", "first_name", "last_name", "full_name", "jersey", "position", "team", "conf", "league",
                  "prefix", "suffix", "custom_json", "sort_index", "is_common_code", "feed_json", "locked_fields"});
  TRY(r.check());
  db::roster::RowValues v;
  v.shortcode = TRY(r.req<std::string>("shortcode"));
  v.first_name = TRY(r.opt<std::string>("first_name"));
  v.last_name = TRY(r.opt<std::string>("last_name"));
  v.full_name = TRY(r.req<std::string>("full_name"));
  v.jersey = TRY(r.opt<std::string>("jersey"));
  v.position = TRY(r.opt<std::string>("position"));
  v.team = TRY(r.opt<std::string>("team"));
  v.conf = TRY(r.opt<std::string>("conf"));
  v.league = TRY(r.opt<std::string>("league"));
  v.prefix = TRY(r.req<std::string>("prefix"));
  v.suffix = TRY(r.req<std::string>("suffix"));
  v.custom_json = TRY(r.opt<std::string>("custom_json"));
  v.sort_index = TRY(r.req<std::int64_t>("sort_index"));
  // Goes through present_or so that a left-out key gives false, while a key that is present must
  // read as a bool.
  v.is_common_code = TRY(present_or<bool>(j, r, "is_common_code", false));
  v.feed_json = TRY(r.opt<std::string>("feed_json"));
  v.locked_fields = TRY(r.opt<std::string>("locked_fields"));
  return v;
}

}  // namespace commands::roster

Result<db::roster::RowValues> FromJson<db::roster::RowValues>::read(const Json& j) {
  return commands::roster::read_row_values(j, "NewRosterRow");
}

}  // namespace tvl
