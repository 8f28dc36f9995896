// The index commands through the real dispatcher, with a real database and
// the real ExifTool.

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>

#include "features/search/index_rules.h"
#include "index_fixture.h"
#include "support/spaced_words.h"

namespace tvl::features::search::test {
namespace {

// Sends commands by name with JSON arguments, as the page does, and reads the same database
// directly to check what they stored.
class IndexCommands : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // The base SetUp has to come first, since it opens the pool. Sharing that pool lets the
    // commands see rows a test writes by hand, and the test see theirs.
    harness_.state().manage(pool_);
  }
  tvl::test::Answer call(const std::string& cmd, Json args = Json::object()) { return harness_.invoke(cmd, args); }
  // Records a failure but doesn't stop the test, so callers that index into the answer assert its
  // size first.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  // The counterpart for refusals: it answers the error text, which the tests compare word for word
  // where the wording is fixed.
  std::string fails(const std::string& cmd, Json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " answered " << a.value.dump();
    return a.error();
  }
  tvl::test::CommandHarness harness_;
};

TEST_F(IndexCommands, IndexesAFolderAndFindsItsPhotosByName) {
  const std::string a = jpeg("game/a.jpg", {"-XMP-iptcExt:PersonInImage=Jane Doe", "-XMP-dc:Title=Cup final"});
  jpeg("game/b.jpg", {"-XMP-iptcExt:PersonInImage=John Roe"});
  const Json summary = ok("index_folder", {{"root", root().string()}, {"recursive", true}});
  // Json keeps keys in the order they were added, so comparing dumps checks the order of the
  // summary's keys as well as their values.
  EXPECT_EQ(summary.dump(), Json({{"root", root().string()},
                                  {"scanned", 2},
                                  {"indexed", 2},
                                  {"skipped_unchanged", 0},
                                  {"failed", 0},
                                  {"done", true}})
                                .dump());
  // The page hears how far the run is: after the lookup, then after the chunk.
  std::vector<Json> progress;
  for (const auto& [name, payload] : harness_.app().events())
    if (name == "index-folder-progress") progress.push_back(payload);
  // Both photos fit in one chunk, hence two events; more files could bring more.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (Json{{"root", root().string()}, {"done", 0}, {"total", 2}}));
  EXPECT_EQ(progress.back(), (Json{{"root", root().string()}, {"done", 2}, {"total", 2}}));
  // The spaces around the word and its lower case must not matter, and "anywhere" has to reach the
  // persons field. John Roe's photo is the one that must stay out.
  const Json hits = ok("search_index", {{"query", {{"anywhere", "  jane "}}}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["file_path"], a);
  EXPECT_EQ(hits[0]["file_name"], "a.jpg");
  EXPECT_EQ(hits[0]["persons"], "Jane Doe");
  EXPECT_EQ(hits[0]["title"], "Cup final");

  const Json status = ok("index_status");
  EXPECT_EQ(status["total_photos"], 2);
  ASSERT_EQ(status["roots"].size(), 1u);
  EXPECT_EQ(status["roots"][0]["root_path"], root().string());
  EXPECT_EQ(status["roots"][0]["photo_count"], 2);
}

// The caps count words at every Unicode space, as the catalog's searches
// do: each search answers results at a cap and the cap's text past it, in
// every field, never a text of the full-text engine.
TEST_F(IndexCommands, WordsJoinedByUnicodeSpacesCountTowardsTheCaps) {
  // The same short word goes into persons, keywords and title, so that each searched field has
  // something to match.
  jpeg("game/a.jpg", {"-XMP-iptcExt:PersonInImage=ab", "-XMP-dc:Subject=ab", "-XMP-dc:Title=ab"});
  ok("index_folder", {{"root", root().string()}, {"recursive", true}});
  struct Case {
    const char* label;
    // Zero words asks for as many as fit in 4 KiB, and zero bytes leaves the length to the words.
    std::size_t words, bytes;
    const char* refusal;  // null: answers results
  };
  // Each cap is tried at its limit and one past it. In the last case the 64 words are allowed, so
  // the 4,097th byte alone causes the refusal. In the third, 1,024 two-byte words with 1,023
  // two-byte spaces take 4,094 bytes, so there it is the word count that refuses.
  const Case cases[] = {
      {"64 words", 64, 0, nullptr},
      {"65 words", 65, 0, "a search holds at most 64 words"},
      {"as many words as 4 KiB holds (1,024 at U+00A0)", 0, 0, "a search holds at most 64 words"},
      {"64 words in 4096 bytes", 64, 4096, nullptr},
      {"64 words in 4097 bytes", 64, 4097, "a search holds at most 4096 bytes"},
  };
  for (const auto& [join, sep] : tvl::test::unicode_space_joins()) {
    for (const auto& c : cases) {
      for (const char* field : {"anywhere", "persons", "keywords", "title"}) {
        // Four loops share these checks, so the trace names the separator, case and field that
        // failed.
        SCOPED_TRACE(fmt::format("{}, {}, {}", join, c.label, field));
        const Json query = {{field, tvl::test::spaced_words(sep, c.words, c.bytes)}};
        // The paged search must apply the same caps as the plain one, so both get the same query.
        const std::pair<const char*, Json> calls[] = {{"search_index", {{"query", query}}},
                                                      {"search_index_page", {{"query", query}, {"pageSize", 10}}}};
        for (const auto& [cmd, args] : calls) {
          const auto answer = call(cmd, args);
          if (c.refusal == nullptr) {
            EXPECT_TRUE(answer.ok) << cmd << ": " << answer.error();
          } else {
            EXPECT_FALSE(answer.ok) << cmd;
            EXPECT_THAT(answer.error(), ::testing::HasSubstr(c.refusal)) << cmd;
          }
        }
      }
    }
  }
  // Punctuation splits no piece: 1,365 words joined by hyphens are one
  // phrase to the full-text index, answered as such.
  for (const char* field : {"anywhere", "persons", "keywords", "title"}) {
    // 1,365 two-byte words and 1,364 hyphens take 4,094 bytes, which stays within the byte cap;
    // one more word would make 4,097. With no space between them they count as a single piece, so
    // the word cap does not refuse them either.
    for (const char* cmd : {"search_index", "search_index_page"}) {
      const auto answer = call(cmd, {{"query", {{field, tvl::test::spaced_words({"-"}, 0)}}}});
      EXPECT_TRUE(answer.ok) << field << ", " << cmd << ": " << answer.error();
    }
  }
}

// A search the database cannot run answers a text of the program's own.
TEST_F(IndexCommands, ASearchTheDatabaseFailsAnswersNoEngineText) {
  jpeg("game/a.jpg", {"-XMP-dc:Title=Cup final"});
  ok("index_folder", {{"root", root().string()}, {"recursive", true}});
  // Statements that name photo_index now fail inside the database while the connection itself
  // still works. The photo was indexed first, so the searches would have succeeded without this
  // step.
  pool_->write(
      [](db::Connection& c) { ASSERT_TRUE(c.exec_batch("ALTER TABLE photo_index RENAME TO photo_index_gone").ok()); });
  for (const char* cmd : {"search_index", "search_index_page"}) {
    EXPECT_EQ(fails(cmd, {{"query", {{"anywhere", "cup"}}}}),
              "The search could not be run: the catalog's database refused it (the log names the reason)")
        << cmd;
  }
}

// Many cameras and older tools write only the IPTC datasets, and a stamp
// writes Keywords and Caption-Abstract into a JPEG whose XMP may say
// otherwise: a search finds what either holds, as ExifTool shows it.
TEST_F(IndexCommands, FindsPhotosWhoseTextIsOnlyInIptc) {
  // "+=" adds a second keyword to the list, where a single "=" would set a value.
  const std::string iptc =
      jpeg("game/iptc.jpg", {"-IPTC:Keywords=Harbor", "-IPTC:Keywords+=Semifinal", "-IPTC:ObjectName=Quay derby",
                             "-IPTC:Headline=Late winner", "-IPTC:Caption-Abstract=Goal in the rain"});
  const std::string both = jpeg("game/both.jpg", {"-IPTC:Keywords=Harbor", "-XMP-dc:Subject=Riverside"});
  // A photo that no query below matches, so a search that returned everything would fail.
  jpeg("game/none.jpg", {"-XMP-dc:Subject=Practice"});
  ok("index_folder", {{"root", root().string()}, {"recursive", true}});

  const Json hits = ok("search_index", {{"query", {{"keywords", "semifinal"}}}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["file_path"], iptc);
  // The list is stored as one text joined with a comma and a space.
  EXPECT_EQ(hits[0]["keywords"], "Harbor, Semifinal");
  EXPECT_EQ(hits[0]["title"], "Quay derby");
  EXPECT_EQ(hits[0]["headline"], "Late winner");
  EXPECT_EQ(hits[0]["description"], "Goal in the rain");
  struct Case {
    const char* label;
    Json query;
    std::vector<std::string> found;
  };
  // Expected paths are written in sorted order, so both.jpg comes before iptc.jpg.
  const Case cases[] = {
      {"caption", {{"anywhere", "RAIN"}}, {iptc}},
      {"object name", {{"anywhere", "quay"}}, {iptc}},
      {"headline", {{"anywhere", "late winner"}}, {iptc}},
      {"IPTC beside XMP", {{"keywords", "harbor"}}, {both, iptc}},
      {"the XMP value", {{"keywords", "riverside"}}, {both}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const Json& h : ok("search_index", {{"query", c.query}})) found.push_back(h["file_path"]);
    // Hits come in the order of the search, which is not what this test is about.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found) << c.label;
  }
  const Json merged = ok("search_index", {{"query", {{"keywords", "riverside"}}}});
  ASSERT_EQ(merged.size(), 1u);
  // XMP values come first and the IPTC ones follow, so a word found in just one of them still
  // finds the photo.
  EXPECT_EQ(merged[0]["keywords"], "Riverside, Harbor");
}

// The messages are part of what callers see, so they are compared in full unless part of the text
// comes from the system.
TEST_F(IndexCommands, RefuseWhatTheyCannotDoWithAClearText) {
  EXPECT_EQ(fails("index_folder", {{"root", "/"}, {"recursive", true}}), kTooBroadText);
  // An array is read as the query's fields by position, so one element is reported against the ten
  // fields the query has.
  EXPECT_EQ(fails("search_index", {{"query", Json::array({"a"})}}),
            "invalid args `query` for command `search_index`: invalid length 1, expected struct IndexQuery with 10 "
            "elements");
  EXPECT_EQ(fails("search_index", Json::object()),
            "invalid args `query` for command `search_index`: command search_index missing required key query");
  const std::string gone = (root() / "gone.jpg").string();
  // The reason after the path is the system's own wording, so just the start is compared.
  EXPECT_TRUE(fails("index_one", {{"filePath", gone}}).starts_with("stat " + gone + ": "));
  EXPECT_NE(fails("index_one", {{"filePath", "relative.jpg"}}).find("not an absolute path"), std::string::npos);
}

// Newest capture comes first: b.jpg was taken at 11:00 and a.jpg at 10:00, so pages of one row
// answer b.jpg, then a.jpg. c.jpg names someone else and belongs to neither the pages nor the
// total.
TEST_F(IndexCommands, SearchPagesGoOnFromTheCursorTheyAnswer) {
  const std::string a =
      jpeg("p/a.jpg", {"-XMP-iptcExt:PersonInImage=Jane Doe", "-EXIF:DateTimeOriginal=2024:05:06 10:00:00"});
  const std::string b =
      jpeg("p/b.jpg", {"-XMP-iptcExt:PersonInImage=Jane Roe", "-EXIF:DateTimeOriginal=2024:05:06 11:00:00"});
  jpeg("p/c.jpg", {"-XMP-iptcExt:PersonInImage=Ola Berg"});
  ok("index_folder", {{"root", root().string()}, {"recursive", true}});
  const Json first = ok("search_index_page", {{"query", {{"anywhere", "jane"}}}, {"pageSize", 1}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // The keys are read in the order they were written, so this also fails if they are reordered.
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "total", "total_capped", "next"}));
  // The total counts the matches of the whole query, not the rows of this page.
  EXPECT_EQ(first["total"], 2);
  ASSERT_EQ(first["rows"].size(), 1u);
  EXPECT_EQ(first["rows"][0]["file_path"], b);
  EXPECT_EQ(first["rows"][0]["persons"], "Jane Roe");
  // The cursor names the last row of the page, and the next page starts after it.
  EXPECT_EQ(first["next"]["file_path"], b);
  // The cursor is passed back unchanged, together with the same query.
  const Json second =
      ok("search_index_page", {{"query", {{"anywhere", "jane"}}}, {"after", first["next"]}, {"pageSize", 1}});
  ASSERT_EQ(second["rows"].size(), 1u);
  EXPECT_EQ(second["rows"][0]["file_path"], a);
  // A null cursor is how a caller learns that there are no more rows.
  EXPECT_EQ(second["next"], nullptr);
  // Without a page size, one page of the default size.
  EXPECT_EQ(ok("search_index_page", {{"query", {{"anywhere", "jane"}}}})["rows"].size(), 2u);

  // Each entry has a single mistake, so its message can come from one check: page size just
  // outside 1 to 1000, wrong types, missing keys and unknown keys. An unknown key is refused
  // rather than ignored, since a misspelt "anywher" would otherwise run as a search without that
  // condition.
  struct Bad {
    Json args;
    const char* message;
  } bad[] = {
      {{{"query", Json::object()}, {"pageSize", 0}}, "page size 0 is out of range: a page holds 1 to 1000 rows"},
      {{{"query", Json::object()}, {"pageSize", 1001}}, "page size 1001 is out of range: a page holds 1 to 1000 rows"},
      {{{"query", Json::object()}, {"after", {{"at", "x"}, {"file_path", "/p"}}}},
       "invalid args `after` for command `search_index_page`: invalid type: string \"x\", expected i64"},
      {{{"query", Json::object()}, {"after", {{"at", 1}}}},
       "invalid args `after` for command `search_index_page`: missing field `file_path`"},
      {Json::object(),
       "invalid args `query` for command `search_index_page`: command search_index_page missing required key query"},
      {{{"query", {{"anywher", "jane"}}}},
       "invalid args `query` for command `search_index_page`: unknown field `anywher`, expected one of `anywhere`, "
       "`persons`, `keywords`, `title`, `headline`, `description`, `folder`, `date_from`, `date_to`, `limit`"},
      {{{"query", {{"anywhere", 5}}}},
       "invalid args `query` for command `search_index_page`: invalid type: integer `5`, expected a string"},
      {{{"query", Json::object()}, {"after", {{"at", 1}, {"file_path", "/p"}, {"rowid", 3}}}},
       "invalid args `after` for command `search_index_page`: unknown field `rowid`, expected one of `at`, "
       "`file_path`"},
  };
  for (const auto& c : bad) EXPECT_EQ(fails("search_index_page", c.args), c.message) << c.args.dump();
}

// One file is indexed without any folder run. The answer gives the text as written, while the
// lower-case copy beside it in the table is not part of the answer.
TEST_F(IndexCommands, IndexOneAnswersTheRecordItWrote) {
  const std::string a = jpeg("one.jpg", {"-XMP-dc:Description=Caption"});
  const Json photo = ok("index_one", {{"filePath", a}});
  EXPECT_EQ(photo["description"], "Caption");
  // A tag the file lacks is answered as null, not as an empty text.
  EXPECT_EQ(photo["persons"], nullptr);
  EXPECT_EQ(column(a, "description_lc"), "caption");
}

// Promoting answers null whether the root was stored, already there or refused, so the status list
// is what tells these cases apart.
TEST_F(IndexCommands, PromotedRootsAreListedLastUntilIndexed) {
  EXPECT_EQ(ok("index_status").dump(), R"({"roots":[],"total_photos":0,"photos":0})");
  jpeg("a.jpg");
  ok("index_folder", {{"root", root().string()}, {"recursive", true}});
  // The folder does not exist: promoting it neither needs nor creates it.
  const std::string later = (dir_.path() / "not-there-yet").string();
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", later}}), nullptr);
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", later}}), nullptr);         // again: unchanged
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", "/usr/share"}}), nullptr);  // too broad: not stored
  const Json roots = ok("index_status")["roots"];
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots.back()["root_path"], later);
  // The 1970 stamp marks a root that was never indexed.
  EXPECT_EQ(roots.back()["last_indexed_at"], "1970-01-01 00:00:00");
  EXPECT_EQ(roots.back()["photo_count"], 0);
  for (const auto& r : roots) EXPECT_NE(r["root_path"], "/usr/share");
}

// A root counts the rows under it as they are now, whoever wrote them (an
// ingest, a write, a root promoted before its folder was indexed), both as
// files and as photos with a RAW+JPEG pair as one.
TEST_F(IndexCommands, RootsCountTheRowsUnderThemNow) {
  const std::string promoted = (dir_.path() / "saved").string();
  const std::string sibling = (dir_.path() / "saved-old").string();  // shares the text, not the folder
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", promoted}}), nullptr);
  // These are rows without files on disk, so the counts can come from nothing but the table. a.jpg
  // with a.CR2 and sub/e.jpg with sub/e.dng are pairs, which makes seven files but five photos.
  for (const char* name : {"a.jpg", "a.CR2", "b.nef", "c.jpg", "d.heic", "sub/e.jpg", "sub/e.dng"})
    stored_row(promoted + "/" + name);
  stored_row(sibling + "/f.jpg");
  const Json status = ok("index_status");
  // The totals cover the whole table, so they include the sibling's row: eight files and six
  // photos, one more of each than the root has.
  EXPECT_EQ(status["total_photos"], 8);
  EXPECT_EQ(status["photos"], 6);
  ASSERT_EQ(status["roots"].size(), 1u);
  EXPECT_EQ(status["roots"][0]["root_path"], promoted);
  EXPECT_EQ(status["roots"][0]["photo_count"], 7);
  EXPECT_EQ(status["roots"][0]["photos"], 5);
}

// A missing file loses its row just when its parent folder is there. The folder "v" exists, so
// deleted.jpg really is gone; card/DCIM does not, so its photo may come back with the card.
TEST_F(IndexCommands, VerifyPrunesOnlyFilesGoneFromAFolderThatAnswers) {
  const std::string there = jpeg("v/there.jpg");
  const std::string deleted = (root() / "v/deleted.jpg").string();
  const std::string unplugged = (dir_.path() / "card/DCIM/a.jpg").string();
  const std::string folder = (root() / "v").string();
  // The folder's own path gets a row too: a path that exists is kept, even when it is not a file.
  for (const auto& p : {there, deleted, unplugged, folder}) stored_row(p);
  const Json kept = ok("index_verify_paths", {{"paths", {there, deleted, unplugged, folder}}});
  // The unplugged photo is left out of the answer although its row stays, so the answer tells what
  // can be opened now, not what is still indexed.
  EXPECT_EQ(kept, Json({there, folder}));
  EXPECT_TRUE(has_row(there));
  EXPECT_FALSE(has_row(deleted));
  EXPECT_TRUE(has_row(unplugged));
  EXPECT_EQ(ok("index_verify_paths", {{"paths", Json::array()}}), Json::array());
}

TEST_F(IndexCommands, VerifyAnswersTheSameWhenThePruneFails) {
  const std::string deleted = (root() / "deleted.jpg").string();
  // Without this folder the file would count as unreachable rather than deleted, and no prune
  // would be tried.
  std::filesystem::create_directories(root());
  stored_row(deleted);
  exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON photo_index BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(ok("index_verify_paths", {{"paths", {deleted}}}), Json::array());
  // The row is still there for a later check to remove, while the caller has already been told
  // that the file is gone.
  EXPECT_TRUE(has_row(deleted));
}

// Four rows around one folder: a photo in it, one in a subfolder, one in the sibling "Shoot2", and
// one whose path is the folder with its separator. The last two must never be listed as photos of
// the folder.
TEST_F(IndexCommands, RemoveAndPreservedNames) {
  const std::string s = (dir_.path() / "Shoot").string();
  stored_row(s + "/a.jpg", 1, "img_1.jpg");
  stored_row(s + "/day2/b.jpg", 1, nullptr);
  stored_row(s + "2/c.jpg");
  stored_row(s + "/");
  // Removing a path that has no row is no error.
  EXPECT_EQ(ok("index_remove_path", {{"filePath", s + "/nothing.jpg"}}), nullptr);

  EXPECT_EQ(ok("index_set_preserved_names", {{"rows", Json::array()}}), 0);
  // A path that is not indexed is not added, so the count of changed rows is 0.
  EXPECT_EQ(ok("index_set_preserved_names", {{"rows", {{{"file_path", s + "/none.jpg"}, {"preserved_name_lc", "x"}}}}}),
            0);
  EXPECT_EQ(ok("index_set_preserved_names", {{"rows",
                                              {{{"file_path", s + "/day2/b.jpg"}, {"preserved_name_lc", nullptr}},
                                               {{"file_path", s + "/a.jpg"}, {"preserved_name_lc", "IMG_2.JPG"}}}}}),
            2);
  // NULL is sent here but the empty text is stored, which marks the photo as read and without a
  // former name.
  EXPECT_EQ(column(s + "/day2/b.jpg", "preserved_name_lc"), "");
  EXPECT_EQ(column(s + "/a.jpg", "preserved_name_lc"), "IMG_2.JPG");  // stored as sent

  auto paths = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["file_path"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The folder may be given with or without its trailing separator. Without "recursive" the photo
  // in day2 is left out.
  EXPECT_EQ(paths(ok("index_preserved_names", {{"folder", s + "/"}})), std::vector<std::string>{s + "/a.jpg"});
  // b.jpg is listed even though its name is the empty text.
  EXPECT_EQ(paths(ok("index_preserved_names", {{"folder", s}, {"recursive", true}})),
            (std::vector<std::string>{s + "/a.jpg", s + "/day2/b.jpg"}));

  ok("index_remove_path", {{"filePath", s + "/a.jpg"}});
  EXPECT_FALSE(has_row(s + "/a.jpg"));
}

// No index command runs here, so the row comes from the apply alone.
TEST_F(IndexCommands, FilesAnApplyWroteAreIndexedWithTheWrittenValuesWhenTheApplyAnswers) {
  const std::string a = jpeg("applied.jpg", {"-EXIF:DateTimeOriginal=2024:05:06 07:08:09", "-XMP-dc:Title=Kick-off",
                                             "-XMP-xmpMM:PreservedFileName=IMG_7.JPG"});
  // The names are sent as one text for a list tag, and the row holds them joined in the same way.
  ok("metadata_apply_same",
     {{"filePaths", {a}},
      {"fields", {{{"tag", "XMP-iptcExt:PersonInImage"}, {"value", "Ann Lee, Bo Young"}, {"list", true}}}}});
  // The apply answers without reading the file again, so its row holds the
  // written names; the next folder index reads the rest.
  EXPECT_EQ(column(a, "persons"), "Ann Lee, Bo Young");
  EXPECT_EQ(column(a, "persons_lc"), "ann lee, bo young");
}

}  // namespace
}  // namespace tvl::features::search::test
