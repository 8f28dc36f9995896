// The catalog search index against the plain scan: every filter of a table
// of cases, under each sort, answers the same rows through both plans of
// the index and by the scan, and counts as many as it lists, also through
// the count index of free-text words (whose union of pieces has a cap); the writers
// keep the index current (rolled-back writes leave nothing in it), also
// when a transaction defers its flush to its end; an
// index whose generation drifted is not used and is rebuilt at the next open.
#include "db/catalog_search.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/pool.h"
#include "features/catalog/catalog_query.h"
#include "features/catalog/catalog_store.h"
#include "support/harness.h"

namespace tvl::db::catalog::test {
namespace {

namespace fs = std::filesystem;

// One place where an asset's bytes lie: a volume id, a path relative to that volume, and the role
// stored with it. An asset may have several of these, or none.
struct File {
  std::int64_t volume;
  std::string rel_path, role;
};

// Builds a small catalog through the store's own writers and compares the answers of the search
// plans with those of the plain scan. The scan is the yardstick, so most cases need no expected
// list of their own. fill() has to run before expect_same_answers(), since it also fills the two
// tables of cases; without it the loops would have nothing to compare.
class CatalogSearch : public db::test::PoolTest {
 protected:
  std::int64_t volume(const std::string& uuid, const std::string& label) {
    auto id = pool_->write([&](Connection& c) { return upsert_volume(c, uuid, label, dir_.path().string(), {}); });
    EXPECT_TRUE(id.ok());
    return std::move(id).value_or(0);
  }
  // Adds one asset with its metadata and files in a single pool write. The counter, printed as 64
  // hex digits, serves as the content hash, so each call makes a new asset. The stored file name
  // is the last part of the path: "2024/game/IMG_0007.CR2" gives "IMG_0007.CR2". A failure is
  // recorded and answers 0.
  std::int64_t asset(std::optional<std::int64_t> capture, const std::vector<File>& files, const MetaColumns& meta) {
    auto id = pool_->write([&](Connection& c) -> Result<std::int64_t> {
      const auto a = TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), capture));
      TRY(merge_asset_meta(c, a, meta));
      for (const auto& f : files) {
        TRY(upsert_file_instance(c, a, f.volume, f.rel_path, fs::path(f.rel_path).filename().string(), 10, f.role));
      }
      return a;
    });
    EXPECT_TRUE(id.ok()) << id.error().full();
    return std::move(id).value_or(0);
  }

  // The check runs inside a transaction so that what it reads belongs to one state of the
  // database. An error counts as not current.
  bool current() {
    return pool_->read([](Connection& c) {
      auto tx = c.begin();
      return search_index_current(c).value_or(false);
    });
  }

  // Lists all matches in order and checks that the count by the same path agrees. walk_rows goes
  // to the listing only. A failed listing gives an empty list and a failed count gives -1, so the
  // two cannot agree by accident when the count fails.
  std::vector<std::int64_t> ids(CatalogFilter f, SearchPath path, std::optional<std::int64_t> walk_rows = {}) {
    // The limit must stay above the largest catalog built here, 1009 assets, or the list would be
    // cut short and differ from the count.
    f.limit = 5000;
    auto rows = pool_->read([&](Connection& c) { return list_matching(c, f, path, walk_rows); });
    EXPECT_TRUE(rows.ok()) << rows.error().full();
    std::vector<std::int64_t> out;
    for (const auto& r : std::move(rows).value_or(std::vector<CatalogListRow>{})) out.push_back(r.asset_id);
    auto n = pool_->read([&](Connection& c) { return count_matching(c, f, path); });
    EXPECT_TRUE(n.ok()) << n.error().full();
    EXPECT_EQ(std::move(n).value_or(-1), static_cast<std::int64_t>(out.size()));
    return out;
  }

  // Lists one page of two rows. There is no check against the count here, because the count covers
  // all matches and not the page.
  std::vector<std::int64_t> page(CatalogFilter f, SearchPath path, std::int64_t offset,
                                 std::optional<std::int64_t> walk_rows = {}) {
    f.limit = 2;
    f.offset = offset;
    auto rows = pool_->read([&](Connection& c) { return list_matching(c, f, path, walk_rows); });
    EXPECT_TRUE(rows.ok()) << rows.error().full();
    std::vector<std::int64_t> out;
    for (const auto& r : std::move(rows).value_or(std::vector<CatalogListRow>{})) out.push_back(r.asset_id);
    return out;
  }

  // Every case under every sort, through the index and by the scan, whole
  // and in pages of two (the ordered walks stop where a page ends).
  void expect_same_answers(const char* when) {
    // The lists are compared element by element, so the plans must also agree on the order of
    // ties, such as the two assets of fill() that share capture time 300, and on where an asset
    // without a capture time goes.
    for (const auto& [label, filter] : cases_) {
      for (auto sort :
           {CatalogSort::CaptureDesc, CatalogSort::CaptureAsc, CatalogSort::FilenameAsc, CatalogSort::FilenameDesc}) {
        CatalogFilter f = filter;
        f.sort = sort;
        const auto scanned = ids(f, SearchPath::Scan);
        EXPECT_EQ(ids(f, SearchPath::Index), scanned) << when << ": " << label << ", sort " << static_cast<int>(sort);
        EXPECT_EQ(ids(f, SearchPath::IndexWalk), scanned)
            << when << ", ordered walk: " << label << ", sort " << static_cast<int>(sort);
        EXPECT_EQ(ids(f, SearchPath::RowWalk), scanned)
            << when << ", walk testing each row: " << label << ", sort " << static_cast<int>(sort);
        // Pages start at 0, 2, 4 and 6. For a filter with three matches the second page holds one
        // row and the last two are empty, so running past the end is covered too.
        for (std::int64_t offset = 0; offset < 8; offset += 2) {
          const auto scanned_page = page(f, SearchPath::Scan, offset);
          EXPECT_EQ(page(f, SearchPath::IndexWalk, offset), scanned_page)
              << when << ", page at " << offset << ": " << label << ", sort " << static_cast<int>(sort);
          EXPECT_EQ(page(f, SearchPath::RowWalk, offset), scanned_page)
              << when << ", walk testing each row, page at " << offset << ": " << label << ", sort "
              << static_cast<int>(sort);
          // A walk that gives up after three rows hands the page to the look-ups or the scan.
          EXPECT_EQ(page(f, SearchPath::Index, offset, 3), scanned_page)
              << when << ", walk given up, page at " << offset << ": " << label << ", sort " << static_cast<int>(sort);
        }
      }
    }
    // These cases run under the default sort only. ids() already compares the count by the index
    // with the list; the extra call passes false to count again without the count index, so both
    // ways of counting have to reach the scan's number.
    for (const auto& [label, filter] : count_cases_) {
      const auto scanned = ids(filter, SearchPath::Scan);
      EXPECT_EQ(ids(filter, SearchPath::Index), scanned) << when << ": " << label;
      auto looked_up = pool_->read([&](Connection& c) { return count_matching(c, filter, SearchPath::Index, false); });
      EXPECT_EQ(std::move(looked_up).value_or(-1), static_cast<std::int64_t>(scanned.size()))
          << when << ", without the count index: " << label;
    }
  }

  // The order of the asset() calls matters: the tests name assets by number, 1 for the first call
  // up to 9 for the last. A new asset belongs at the end, or those numbers point at other rows.
  void fill() {
    card_ = volume("uuid:card", "Card");
    disk_ = volume("uuid:disk", "Disk");
    auto meta = [](std::optional<std::string> people, std::optional<std::string> caption,
                   std::optional<std::string> headline, std::optional<std::string> city) {
      MetaColumns m;
      m.people = std::move(people);
      m.caption = std::move(caption);
      m.headline = std::move(headline);
      m.city = std::move(city);
      return m;
    };
    // Asset 1 has a RAW file and a JPEG of the same shot. The file name case "cr2 0007.jpg" needs
    // both, as neither name holds both words.
    asset(100, {{card_, "2024/game/IMG_0007.CR2", "raw"}, {card_, "2024/game/IMG_0007.JPG", "jpeg"}},
          meta(R"(["Greta Hugo"])", "Cup final", "Abc", "Oslo"));
    asset(200, {{card_, "2024.jpg", "original"}}, meta(R"(["greta"])", "abc", "def", "Bergen"));
    // Asset 3 has no capture time, lies on both volumes, and has a folder name with the LIKE
    // wildcards % and _ in it as plain characters.
    asset(std::nullopt, {{disk_, "50%_off/d.jpg", "original"}, {card_, "e.jpg", "original"}},
          meta(std::nullopt, "ÉLAN vital", std::nullopt, "Trondheim"));
    // Asset 4 has no file at all, so only its metadata can be found. With ASCII-only folding the
    // word "élan" matches its caption but not "ÉLAN vital" of asset 3, because É and é stay
    // different.
    asset(300, {}, meta(R"(["Élan Smith"])", "élan", std::nullopt, std::nullopt));
    // KELVIN SIGN: LIKE folds ASCII only, so "kelvin" does not find it.
    asset(300, {{disk_, "x/\u212Aelvin.jpg", "original"}}, meta(R"(["Bob"])", "Say \"hi\" 100%", "", "oslo"));
    // Asset 6 has files on both volumes and is the earliest dated one. In the case "g_10%" the
    // underscore stands for any one character, so the pattern fits "img_1000.jpg".
    asset(50, {{card_, "a_b/img_1000.jpg", "original"}, {disk_, "img_1000.jpg", "raw"}},
          meta(R"(["Anna Greta"])", "Team photo", "Game day", "Bergen"));
    // Asset 7 fills the columns the others leave unset, which gives the filters for title,
    // creator, event, category and keyword something to find. Its name "Greta G" is in personality
    // and not in people, so the person filter has to look at both.
    MetaColumns rest;
    rest.keywords = R"(["team","game 12"])";
    rest.title = "Season opener";
    rest.creator = "Jo Photo";
    rest.event = "League Day";
    rest.category = "SPO";
    rest.supp_categories = R"(["Football"])";
    rest.personality = R"(["Greta G"])";
    rest.state = "Viken";
    rest.location = "Stadium";
    asset(400, {{card_, "2024b/zeta.jpg", "original"}}, rest);
    // Found by its caption and by two of its file names: counted once.
    asset(500, {{card_, "z/Zeta.jpg", "original"}, {disk_, "zeta.JPG", "original"}},
          meta(std::nullopt, "Zeta cup", std::nullopt, std::nullopt));
    // A piece too long for the count index to keep whole.
    asset(600, {{disk_, "long/piece.jpg", "original"}},
          meta(std::nullopt, "intro " + std::string(300, 'q') + "Needle", std::nullopt, "Bergen"));

    auto text = [](std::string t) {
      CatalogFilter f;
      f.text = std::move(t);
      return f;
    };
    // The pointer to member lets one helper set whichever text filter a case names.
    auto with = [](std::optional<std::string> CatalogFilter::*member, std::string t) {
      CatalogFilter f;
      f.*member = std::move(t);
      return f;
    };
    auto person_and = [&text](std::string t, std::string person) {
      CatalogFilter f = text(std::move(t));
      f.person = std::move(person);
      return f;
    };
    // Of the assets with "greta" in people, the range keeps 1 at time 100 and 2 at 200 and drops 6
    // at 50.
    CatalogFilter dated = text("greta");
    dated.date_from = 60;
    dated.date_to = 300;
    // Asset 1 has "img" in its names too, but only on the card; asset 6 has such a file on the
    // disk.
    CatalogFilter on_disk = text("img");
    on_disk.volume_id = disk_;
    // "2024.jpg" and "2024b/zeta.jpg" on the same card begin with the folder's name without lying
    // in it, so a plan that compared bare prefixes would answer more than the files of that
    // folder.
    CatalogFilter folder = text("jpg");
    folder.folder_volume_id = card_;
    folder.folder = "2024";
    CatalogFilter top = with(&CatalogFilter::filename, "jpg");
    top.folder_volume_id = card_;
    top.folder = "";
    // The label is printed when a case fails. Words of two letters are here because they are too
    // short for an index look-up and need another way. "abc_def" and "abcdef" aim at asset 2,
    // whose caption is "abc" and headline "def": if the index joined columns with one separator,
    // the underscore would match it, and if it joined them with none, "abcdef" would match.
    cases_ = {
        {"no words", {}},
        {"word in people, any case", text("GRETA")},
        {"three letters", text("gre")},
        {"two letters scan", text("gr")},
        {"two words in two columns", text("greta oslo")},
        {"word in a caption and in file names", text("zeta")},
        {"people and file name", text("hugo img_0007")},
        {"file names or a caption, and a caption", text("zeta cup")},
        {"file names and a person", person_and("img", "greta")},
        {"words missing", text("greta nowhere")},
        {"non-ASCII is case-sensitive", text("élan")},
        {"kelvin sign is not k", text("kelvin")},
        {"underscore wildcard", text("img_1000")},
        {"underscore between columns does not join them", text("abc_def")},
        {"no join across columns", text("abcdef")},
        {"percent wildcard", text("cup%final")},
        {"trailing percent", text("100%")},
        {"quote in a word", text("\"hi\"")},
        {"category and supplemental categories", text("football spo")},
        {"person over people and personality", with(&CatalogFilter::person, "greta g")},
        {"keyword", with(&CatalogFilter::keyword, "game")},
        {"caption over caption and headline", with(&CatalogFilter::caption, "abc")},
        {"place over three columns", with(&CatalogFilter::place, "viken stadium")},
        {"place short word", with(&CatalogFilter::place, "os")},
        {"title", with(&CatalogFilter::title, "opener")},
        {"creator", with(&CatalogFilter::creator, "photo")},
        {"event", with(&CatalogFilter::event, "league")},
        {"file name words on different instances", with(&CatalogFilter::filename, "cr2 0007.jpg")},
        {"file name wildcard", with(&CatalogFilter::filename, "g_10%")},
        {"dated", dated},
        {"volume", on_disk},
        {"folder", folder},
        {"top level", top},
    };
    // Words of the free text, whose counts come from the index of pieces
    // and short runs: the table above covers the lists, these the counts.
    count_cases_ = {
        {"one non-ASCII capital", text("É")},
        {"two letters, non-ASCII", text("él")},
        {"one letter in metadata and file names", text("z")},
        {"two letters only in a file name", text("cr")},
        {"a digit", text("7")},
        {"short and long words", text("os greta")},
        {"a word in a file name only", text("0007.jpg")},
        {"a word across punctuation of a file name", text("0007.cr2")},
        {"a word with the punctuation of its piece", text("[\"greta")},
        {"two letters do not join pieces", text("ah")},
        {"a word in two groups", text("game")},
        {"a city", text("bergen")},
        {"a word that is nowhere", text("nowhere")},
        {"a word inside a long piece", text("qneedle")},
        {"three letters inside a long piece", text("qne")},
        {"three letters in every file name", text("jpg")},
        {"three letters only in a file name", text("cr2")},
        {"three letters in a file name and a word", text("cr2 greta")},
        {"a word inside a long piece and a city", text("needle bergen")},
        {"a word across the pieces of one text", text("introqq")},
        {"a name a refresh gives", text("nora")},
        {"a non-ASCII word a refresh gives", text("tromsø")},
        {"non-ASCII capitals", text("ÉLAN")},
    };
  }

  // hashes_ is shared by asset() and by the tests that insert rows themselves. Each insert has to
  // take the next value, or two assets would get the same hash.
  std::int64_t card_ = 0, disk_ = 0, hashes_ = 0;
  // cases_ runs under each sort, plan and page; count_cases_ is about counts and runs once per
  // call.
  std::vector<std::pair<std::string, CatalogFilter>> cases_, count_cases_;
};

// Goes through the store's writers in three rounds and compares all cases after each round, so a
// writer that forgets to tell the index shows up as a difference from the scan.
TEST_F(CatalogSearch, EveryFilterAnswersAsTheScanDoesThroughEveryWriter) {
  fill();
  ASSERT_TRUE(current());
  expect_same_answers("after ingest");

  // Refresh, prune, removal and forgetting a volume, each through the store.
  auto changed = pool_->write([&](Connection& c) -> Status {
    // The count cases "nora" and "tromsø" match nothing after fill(); this replacement is what
    // gives them a match, on asset 2.
    MetaColumns m;
    m.people = R"(["Nora Greta"])";
    m.city = "Tromsø";
    TRY(replace_asset_meta(c, 2, m, 1));
    TRY(update_asset_meta_if_changed(c, 1, MetaColumns{}));
    // Asset 3 gets a file named like one of asset 1, in another case and on the same card, while
    // its own e.jpg is pruned below.
    TRY(upsert_file_instance(c, 3, card_, "moved/IMG_0007.jpg", "IMG_0007.jpg", 10, "raw"));
    // Instance ids are not known to the test, so the one to prune is found by its path.
    for (const auto& i : TRY(volume_instances(c, card_))) {
      if (i.rel_path == "e.jpg") TRY(prune_instances(c, {i.id}));
    }
    // Both files of asset 1 lie in this folder.
    TRY(remove_folder(c, card_, "2024"));
    // Asset 4 has no file, so this removal concerns an asset with metadata only.
    TRY(remove_assets(c, {4}));
    return {};
  });
  ASSERT_TRUE(changed.ok()) << changed.error().full();
  ASSERT_TRUE(current());
  expect_same_answers("after refresh, prune and removal");

  // A rolled-back asset leaves no row in the index.
  (void)pool_->write([&](Connection& c) -> Status {
    // The explicit transaction puts the asset and its file under one rollback. The hash of 64 f
    // digits cannot meet one made from the counter.
    auto tx = TRY(c.begin(TxMode::Immediate));
    const auto a = TRY(insert_asset(c, std::string(64, 'f'), 1));
    TRY(upsert_file_instance(c, a, card_, "gone/rolled.jpg", "rolled.jpg", 1, "original"));
    return tx.rollback();
  });
  auto forgot = pool_->write([&](Connection& c) { return forget_volume(c, disk_); });
  ASSERT_TRUE(forgot.ok()) << forgot.error().full();
  ASSERT_TRUE(current());
  expect_same_answers("after a rollback and forgetting a volume");
  // Looks at the index tables directly: one names row per asset, one files row per file instance,
  // and no entry for the word "rolled". No case asks for that word, so a leftover row might not
  // show in the comparisons.
  auto rows = pool_->read([](Connection& c) {
    return c.query_row(
        "SELECT (SELECT count(*) FROM search.search_names) - (SELECT count(*) FROM cat_assets), "
        "(SELECT count(*) FROM search.search_files) - (SELECT count(*) FROM cat_file_instances), "
        "(SELECT count(*) FROM search.search_files WHERE search_files MATCH '\"rolled\"')");
  });
  ASSERT_TRUE(rows.ok() && rows->has_value());
  EXPECT_EQ((*rows)->int_at(0), 0);
  EXPECT_EQ((*rows)->int_at(1), 0);
  EXPECT_EQ((*rows)->int_at(2), 0);
}

TEST_F(CatalogSearch, AnIndexOutOfStepIsNotUsedAndIsRebuiltAtTheNextOpen) {
  fill();
  // As after a crash between the two files' commits: the index missed a write.
  auto missed = pool_->write([](Connection& c) -> Status {
    // Lowering the index's generation by one makes it differ from the catalog's, which is how a
    // missed write is noticed.
    TRY(c.execute("UPDATE search.search_state SET value = value - 1 WHERE key = 'generation'"));
    // Without asset 1's row an index that was still used would miss "hugo", so the answer {1}
    // below shows that the query went round it.
    TRY(c.execute("DELETE FROM search.search_meta WHERE rowid = 1"));
    return {};
  });
  ASSERT_TRUE(missed.ok()) << missed.error().full();
  EXPECT_FALSE(current());
  CatalogFilter f;
  f.text = "hugo";
  EXPECT_EQ(ids(f, SearchPath::Index), std::vector<std::int64_t>{1});
  // Opening again is what triggers the rebuild; the queries before it leave the index as it is.
  open();
  EXPECT_TRUE(current());
  expect_same_answers("after the rebuild");

  // A missing index file is made again.
  pool_.reset();
  fs::remove(search_index_path(dir_.path() / kDbFileName));
  open();
  EXPECT_TRUE(current());
  expect_same_answers("after the index file was deleted");
}

// The catalog must stay usable when its index cannot be opened: writes succeed, queries scan, and
// the next good open brings the index up to date.
TEST_F(CatalogSearch, WritesWhileTheIndexCannotOpenMarkItForARebuild) {
  fill();
  const fs::path index = search_index_path(dir_.path() / kDbFileName);
  pool_.reset();
  fs::remove(index);
  fs::create_directory(index);  // the index file cannot be opened
  open();
  EXPECT_FALSE(current());
  MetaColumns m;
  m.people = R"(["Nils Greta"])";
  // This asset is written while there is no index to note it in, so only a rebuild from the
  // catalog can make it findable there.
  asset(500, {{card_, "late/IMG_9.jpg", "original"}}, m);
  CatalogFilter f;
  f.text = "nils";
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 1u);
  pool_.reset();
  // The directory is empty, so a plain remove is enough to clear the path for a new index file.
  fs::remove(index);
  open();
  EXPECT_TRUE(current());
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 1u);
  expect_same_answers("after a start without the index");
}

// A transaction of many rows flushes once at its end; a deferred flush
// never finished (the writer failed) leaves the index not current, so
// queries scan, until the next flush folds those rows in too.
TEST_F(CatalogSearch, ADeferredFlushFoldsTheTransactionsRowsInOnce) {
  fill();
  CatalogFilter f;
  f.text = "olav";
  // Adds one asset in a transaction with the flush deferred, and returns whether the index counted
  // as current just before the end. With finish false the transaction commits without the flush.
  const auto write = [&](const std::string& name, bool finish) {
    return pool_->write([&](Connection& c) -> Result<bool> {
      auto tx = TRY(c.begin(TxMode::Immediate));
      // Made after the transaction, so it is destroyed before it on each way out, early returns by
      // TRY included.
      DeferredSearchFlush deferred(c);
      const auto a = TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), 7));
      MetaColumns m;
      m.people = fmt::format(R"(["Olav {}"])", name);
      TRY(merge_asset_meta(c, a, m));
      TRY(upsert_file_instance(c, a, card_, "deferred/" + name + ".jpg", name + ".jpg", 1, "original"));
      // Read inside the transaction, after the rows are written and before the flush, so the
      // expected answer is false.
      const bool before = TRY(search_index_current(c));
      // The flush has to come before the commit, so that the index rows belong to the same
      // transaction as the catalog rows.
      if (finish) TRY(deferred.finish());
      TRY(tx.commit());
      return before;
    });
  };
  auto first = write("Berg", true);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_FALSE(*first) << "the rows were flushed before the transaction's end";
  EXPECT_TRUE(current());
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 1u);
  expect_same_answers("after a deferred flush");

  // A file whose role alone changes notes its asset twice in one statement.
  auto role = pool_->write(
      [&](Connection& c) { return upsert_file_instance(c, 2, card_, "2024.jpg", "2024.jpg", 10, "jpeg"); });
  EXPECT_TRUE(role.ok()) << role.error().full();
  EXPECT_TRUE(current());

  auto unfinished = write("Dahl", false);
  ASSERT_TRUE(unfinished.ok()) << unfinished.error().full();
  EXPECT_FALSE(current());
  // Both "Olav" assets are found although the second is not in the index yet, because the query
  // falls back to the scan.
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 2u);
  // An ordinary write of an unrelated asset flushes at its end. What the unfinished transaction
  // noted is still waiting and goes in with it, so the index is current again without a reopen.
  asset(9, {{card_, "later/IMG_1.jpg", "original"}}, MetaColumns{});
  EXPECT_TRUE(current());
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 2u);
  expect_same_answers("after the next flush");
}

// More pieces hold the word than the count index unites: the count still
// finds every asset, by the look-ups.
TEST_F(CatalogSearch, AWordInMorePiecesThanTheCountIndexUnitesIsCountedInFull) {
  // Each caption differs, "Tag0x" to "Tag599x", so the word "tag" lies in 600 separate pieces.
  // Equal captions would not put the cap to the test. fill() is left out, so these are all the
  // assets there are.
  auto made = pool_->write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin(TxMode::Immediate));
    DeferredSearchFlush deferred(c);
    for (int i = 0; i < 600; ++i) {
      const auto a = TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), i));
      MetaColumns m;
      m.caption = fmt::format("Tag{}x", i);
      TRY(merge_asset_meta(c, a, m));
    }
    TRY(deferred.finish());
    return tx.commit();
  });
  ASSERT_TRUE(made.ok()) << made.error().full();
  CatalogFilter f;
  f.text = "tag";
  // ids() checks the count as well as the list, so a count cut off at the cap would fail here.
  EXPECT_EQ(ids(f, SearchPath::Index).size(), 600u);
  // "9x" is too short for a look-up and narrows the result to numbers ending in 9, 60 of the 600
  // assets.
  f.text = "tag 9x";
  EXPECT_EQ(ids(f, SearchPath::Index), ids(f, SearchPath::Scan));
}

// Only ASCII letters are lowered, so É stays as it is, and a quote inside the word is doubled, as
// a quoted full-text phrase requires. Length is counted in characters: "ÉÉ" is four bytes in UTF-8
// but two characters, too few to look up.
TEST(CatalogSearchPhrase, PiecesOfFewerThanThreeCharactersAreNotLookedUp) {
  EXPECT_EQ(search_phrase("GRÉta"), "\"grÉta\"");
  EXPECT_EQ(search_phrase("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(search_phrase("ÉÉ"), "");
}

TEST_F(CatalogSearch, AnIngestOfATenthOfTheCatalogMergesTheIndexWhichStillAnswersAsTheScan) {
  fill();
  auto added = pool_->write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin(TxMode::Immediate));
    DeferredSearchFlush deferred(c);
    for (int i = 0; i < 1000; ++i) {
      // Only seven capture times are shared by the 1000 assets, about 143 each, so the sorts by
      // time depend heavily on how ties are ordered.
      const auto a = TRY(insert_asset(c, fmt::format("{:064x}", ++hashes_), 1000 + i % 7));
      MetaColumns m;
      m.people = fmt::format(R"(["Ulrik {}"])", i);
      TRY(merge_asset_meta(c, a, m));
      // The .png names keep these files out of the cases that search for "jpg".
      TRY(upsert_file_instance(c, a, card_, fmt::format("bulk/u{}.png", i), fmt::format("u{}.png", i), 1, "original"));
    }
    TRY(deferred.finish());
    return tx.commit();
  });
  ASSERT_TRUE(added.ok()) << added.error().full();
  // Both numbers are far above a tenth of the 1009 assets, so the different answers come from the
  // count itself: 999 new assets leave the index alone and 1000 merge it. The smaller number goes
  // first, so it meets an index that has not been merged by this test.
  for (auto [count, merges] : {std::pair{999, false}, {1000, true}}) {
    auto merged = pool_->write([count](Connection& c) { return compact_search_index(c, count); });
    ASSERT_TRUE(merged.ok()) << merged.error().full();
    EXPECT_EQ(*merged, merges) << count << " new assets";
  }
  ASSERT_TRUE(current());
  // Merging may change how the index is stored but not what it answers, now with the added assets
  // among the rows.
  expect_same_answers("after merging the index");
}

}  // namespace
}  // namespace tvl::db::catalog::test
