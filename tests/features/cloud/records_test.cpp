// The service's records read strictly and written whole: the 47-field
// photo, its page, roster people and categories, accounts and share links.
#include "contract/features/cloud/records.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <vector>

#include "base/json.h"

namespace tvl::features::cloud {
namespace {

// A record read by its generated reader and written back as the commands answer it.
template <typename T>
Result<Json> read_one(const Json& j) {
  // A failed read passes its error on unchanged, so the tables can compare the reader's own
  // message; a good read is written back and compared as text.
  auto r = from_json<T>(j);
  if (!r) return std::move(r).error();
  return to_json(*r);
}
template <typename T>
Result<Json> read_list(const Json& j) {
  // The list is read in one call, so a fault in one element fails the whole list, and an object in
  // place of the list is refused as a map. An element's message comes out with no position in
  // front of it, as in "missing field" for a person without an id.
  auto r = from_json<std::vector<T>>(j);
  if (!r) return std::move(r).error();
  return json_array_of(*r);
}
// These are plain pointers to one instance of a template each, which is the type run() takes for
// its reader.
const auto parse_photo = read_one<Photo>;
const auto parse_page = read_one<PhotosPage>;
const auto parse_people = read_list<Person>;
const auto parse_roster_categories = read_list<RosterCategory>;

// The error text, or "ok:" and the written record.
std::string outcome(const Result<Json>& r) { return r.ok() ? "ok:" + dump_json(*r) : r.error().message(); }

struct Case {
  const char* label;
  const char* input;
  const char* expected;  // a text, or the beginning of the written record after "ok:"
};

// The range is half open, and every input passes through Json::parse before the reader sees it, so
// a row must hold well-formed JSON even when the record in it is wrong.
void run(const Case* begin, const Case* end, Result<Json> (*read)(const Json&)) {
  for (const Case* c = begin; c != end; ++c) {
    const std::string got = outcome(read(Json::parse(c->input)));
    // The result is cut to the length of the expected text, so a row checks only the beginning: a
    // bare "ok:" accepts any record that was read. A result shorter than the expected text stays
    // short and fails.
    EXPECT_EQ(got.substr(0, std::string(c->expected).size()), c->expected) << c->label;
  }
}

TEST(CloudRecords, PhotoRoundTripsWithAllFortySevenKeys) {
  // The input tells apart what is kept and what is dropped: an empty headline stays empty instead
  // of turning into null, -1 passes because the count has no lower bound, and the camel-case
  // photoId is an unknown member, not a second spelling of photo_id.
  auto r = parse_photo(Json::parse(R"({"photo_id":"p1","photoId":"x","headline":"","face_count":-1,"extra":[1]})"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Only three of the members given are known, so the count of 47 shows that absent fields are
  // written too, as null.
  ASSERT_EQ(r->size(), 47u);
  // The keys come out in the record's own order. Sorted by bytes, capture_datetime would stand
  // before photo_id, not at the end.
  EXPECT_EQ(r->begin().key(), "photo_id");
  EXPECT_EQ(std::prev(r->end()).key(), "capture_datetime");
  EXPECT_EQ((*r)["headline"], "");
  EXPECT_EQ((*r)["face_count"], -1);
  EXPECT_TRUE((*r)["city"].is_null());
  EXPECT_FALSE(r->contains("photoId"));
  // What is written reads back to itself.
  auto again = parse_photo(*r);
  ASSERT_TRUE(again.ok());
  // The first output holds many nulls, so reading it again also shows that a written null is
  // accepted as an absent value.
  EXPECT_EQ(dump_json(*again), dump_json(*r));
  EXPECT_EQ(dump_json(*r).find(' '), std::string::npos);

  Json full = Json::object();
  const std::set<std::string> ints = {"file_size", "width", "height", "face_count", "pending_matches"};
  // Each text field gets its own key as value, so two fields swapped by the reader or the writer
  // would show in the dump. The five integer fields must be listed above, since a text in one of
  // them is refused. Walking the written record keeps its key order, which the comparison of the
  // two dumps needs.
  for (const auto& [k, v] : r->items()) full[k] = ints.count(k) ? Json(4000) : Json(k);
  auto whole = parse_photo(full);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(dump_json(*whole), dump_json(full));
}

TEST(CloudRecords, PhotoFaults) {
  // A wrong type in a member that is present is reported before a missing photo_id, and null
  // passes for width but not for photo_id. 4000.0 and 4e3 are refused for an integer field
  // although both are whole numbers. 18446744073709551615 is an integer above the i64 maximum of
  // 9223372036854775807, hence "invalid value" and not "invalid type". In array form the elements
  // fill the fields by position, so one element is enough to set photo_id.
  const Case cases[] = {
      {"only id", R"({"photo_id":"p"})", "ok:{\"photo_id\":\"p\",\"gallery_id\":null"},
      {"missing id", R"({"city":"x"})", "missing field `photo_id`"},
      {"null id", R"({"photo_id":null})", "invalid type: null, expected a string"},
      {"number id", R"({"photo_id":123})", "invalid type: integer `123`, expected a string"},
      {"width string before missing id", R"({"width":"4000"})", "invalid type: string \"4000\", expected i64"},
      {"width float", R"({"photo_id":"p","width":4000.0})", "invalid type: floating point `4000"},
      {"width exponent", R"({"photo_id":"p","width":4e3})", "invalid type: floating point"},
      {"width null", R"({"photo_id":"p","width":null})", "ok:"},
      {"size too large", R"({"photo_id":"p","file_size":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"keywords list", R"({"photo_id":"p","keywords":["a","b"]})", "invalid type: sequence, expected a string"},
      {"job id number", R"({"photo_id":"p","job_id":42})", "invalid type: integer `42`, expected a string"},
      {"first key in byte order", R"({"width":"w","city":1,"photo_id":"p"})", "invalid type: integer `1`"},
      {"array of one", R"(["p"])", "ok:{\"photo_id\":\"p\""},
      {"empty array", R"([])", "invalid length 0, expected struct CloudPhoto with 47 elements"},
      {"string", R"("p")", "invalid type: string \"p\", expected struct CloudPhoto"},
  };
  run(std::begin(cases), std::end(cases), parse_photo);
  // One element more than the 47 fields. The texts also stand where integers belong, yet the
  // expected message is about the length, so the length is judged before the values.
  Json long_array = Json::array();
  for (int i = 0; i < 48; ++i) long_array.push_back("x");
  EXPECT_EQ(outcome(parse_photo(long_array)), "invalid length 48, expected fewer elements in array");
}

TEST(CloudRecords, Pages) {
  EXPECT_EQ(outcome(parse_page(Json::parse("{}"))),
            R"(ok:{"photos":[],"total":null,"named_count":null,"limit":null,"offset":null})");
  // A missing photo list reads as an empty one, but an explicit null is refused. In array form
  // [[], 5] fills photos and then total, and six elements are one too many for the five fields.
  const Case cases[] = {
      {"null photos", R"({"photos":null})", "invalid type: null, expected a sequence"},
      {"unknown member", R"({"next_cursor":"x","total":3})", "ok:{\"photos\":[],\"total\":3"},
      {"float total", R"({"total":12.0})", "invalid type: floating point"},
      {"bad photo", R"({"photos":[{"photo_id":1}]})", "invalid type: integer `1`, expected a string"},
      {"array form", R"([[], 5])", "ok:{\"photos\":[],\"total\":5"},
      {"too long", R"([[],1,2,3,4,5])", "invalid length 6, expected fewer elements in array"},
      {"number", "5", "invalid type: integer `5`, expected struct CloudPhotosPage"},
  };
  run(std::begin(cases), std::end(cases), parse_page);
}

TEST(CloudRecords, RosterPeopleAndCategories) {
  // Jersey numbers are texts, so "07" keeps its zero and a bare 7 is refused; likewise 1 does not
  // count as true.
  const Case people[] = {
      {"only id", R"([{"person_id":"a"}])",
       R"(ok:[{"person_id":"a","name":null,"jersey_number":null,"position":null,"team_name":null,"headshot_url":null,"is_indexed":null}])"},
      {"jersey text", R"([{"person_id":"a","jersey_number":"07"}])",
       "ok:[{\"person_id\":\"a\",\"name\":null,\"jersey_number\":\"07\""},
      {"jersey number", R"([{"person_id":"a","jersey_number":7}])", "invalid type: integer `7`, expected a string"},
      {"indexed 1", R"([{"person_id":"a","is_indexed":1}])", "invalid type: integer `1`, expected a boolean"},
      {"no id", R"([{"name":"x"}])", "missing field `person_id`"},
      {"object", R"({"person_id":"a"})", "invalid type: map, expected a sequence"},
      {"array person", R"([["a"]])", "ok:[{\"person_id\":\"a\""},
      {"empty array person", R"([[]])", "invalid length 0, expected struct CloudPerson with 7 elements"},
      {"empty", "[]", "ok:[]"},
  };
  run(std::begin(people), std::end(people), parse_people);
  // The number 1 inside "people" could not be read as a person, so the row passes only because
  // that member is skipped unread.
  const Case categories[] = {
      {"no subcategories", R"([{"category_id":"c"}])", R"(ok:[{"category_id":"c","name":null,"subcategories":[]}])"},
      {"null subcategories", R"([{"category_id":"c","subcategories":null}])",
       "invalid type: null, expected a sequence"},
      {"people skipped", R"([{"category_id":"c","subcategories":[{"subcategory_id":"s","people":[1]}]}])",
       R"(ok:[{"category_id":"c","name":null,"subcategories":[{"subcategory_id":"s","name":null,"display_name":null}]}])"},
  };
  run(std::begin(categories), std::end(categories), parse_roster_categories);
}

// The service may add members at any depth; what the program knows is still read strictly.
TEST(CloudRecords, MatchPagesSkipNewMembersAtEveryDepth) {
  const auto page = read_one<MatchesPage>;
  // Mask, depth and cursor are unknown members of the match, the box and the page. Whole numbers
  // are accepted for the box and written as floating point, 3 as 3.0, while the text "0.5" is not
  // converted.
  const Case cases[] = {
      {"new members",
       R"({"matches":[{"match_id":"m","photo_id":"p","mask":1,"bounding_box":{"top":0.5,"depth":2}}],"cursor":"c"})",
       R"(ok:{"matches":[{"match_id":"m","photo_id":"p","gallery_id":null,"bounding_box":{"top":0.5,"left":null,"width":null,"height":null})"},
      {"box as array", R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":[0.1,0.2,3,4]}]})",
       R"(ok:{"matches":[{"match_id":"m","photo_id":"p","gallery_id":null,"bounding_box":{"top":0.1,"left":0.2,"width":3.0,"height":4.0})"},
      {"box text", R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":{"top":"0.5"}}]})",
       "invalid type: string \"0.5\", expected f64"},
      {"no photo id", R"({"matches":[{"match_id":"m"}]})", "missing field `photo_id`"},
      {"null matches", R"({"matches":null})", "invalid type: null, expected a sequence"},
  };
  run(std::begin(cases), std::end(cases), page);
}

TEST(CloudRecords, AccountsAndShares) {
  const auto accounts = read_one<AccountsList>;
  EXPECT_EQ(outcome(accounts(Json::parse(R"({"active_client_id":"c"})"))),
            R"(ok:{"accounts":[],"active_client_id":"c"})");
  EXPECT_EQ(outcome(accounts(Json::parse(R"({"accounts":null})"))), "invalid type: null, expected a sequence");
  EXPECT_EQ(outcome(accounts(Json::parse(R"({"accounts":[{"client_name":"x"}]})"))), "missing field `client_id`");
  EXPECT_EQ(outcome(accounts(Json::parse(R"({"accounts":[{"client_id":"c","is_master_admin":"yes"}]})"))),
            "invalid type: string \"yes\", expected a boolean");

  const auto share = read_one<ShareLink>;
  auto only_id = share(Json::parse(R"({"share_id":"s"})"));
  ASSERT_TRUE(only_id.ok());
  // One member in, fourteen out: absent share fields are written as well, as they are for photos.
  EXPECT_EQ(only_id->size(), 14u);
  EXPECT_EQ(outcome(share(Json::parse(R"({"share_id":"s","view_count":"3"})"))),
            "invalid type: string \"3\", expected i64");
  EXPECT_EQ(outcome(share(Json(nullptr))), "invalid type: null, expected struct CloudShareLink");
  // This record is only read here, so its Result is checked directly instead of going through
  // outcome().
  auto input = [](const Json& j) { return from_json<CreateShareInput>(j); };
  EXPECT_EQ(input(Json::parse(R"({"gallery_id":"g"})")).error().message(), "missing field `allow_download`");
  EXPECT_TRUE(input(Json::parse(R"(["g", null, true, null])")).ok());
}

}  // namespace
}  // namespace tvl::features::cloud
