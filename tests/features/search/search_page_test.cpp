#include "features/search/search_page.h"

#include "index_fixture.h"

namespace tvl::features::search::test {
namespace {

class SearchPages : public IndexTest {
 protected:
  SearchPage page(const PageRequest& r) {
    auto p = search_index_page(*pool_, r);
    EXPECT_TRUE(p.ok()) << p.error().full();
    return p.ok() ? *p : SearchPage{};
  }
  // Every page of `q` in turn: the paths in order and the totals answered.
  std::pair<std::vector<std::string>, std::vector<std::int64_t>> walk(const IndexQuery& q, std::int64_t size) {
    std::vector<std::string> paths;
    std::vector<std::int64_t> totals;
    PageRequest r{q, std::nullopt, size};
    for (int guard = 0; guard < 100; ++guard) {
      const SearchPage p = page(r);
      for (const auto& row : p.rows) paths.push_back(row.file_path);
      totals.push_back(p.total);
      if (!p.next) break;
      r.after = p.next;
    }
    return {paths, totals};
  }
  static IndexQuery anywhere(const std::string& text) {
    IndexQuery q;
    q.anywhere = text;
    return q;
  }
};

TEST_F(SearchPages, WalkEveryMatchOnceNewestFirstWithThePathBreakingTies) {
  // Three photos share one instant (one of them only through its mtime), so
  // a page boundary falls inside the tie.
  const std::string c = indexed("c.jpg", "Ann", 500, 1);
  const std::string a = indexed("a.jpg", "Ann", std::nullopt, 500);
  const std::string b = indexed("b.jpg", "Ann", 500, 9);
  const std::string newest = indexed("z/new.jpg", "Ann Lee", 900, 1);
  const std::string oldest = indexed("old.jpg", "ann", 100, 1);
  const std::string middle = indexed("m.jpg", "Ann", 700, 1);
  indexed("other.jpg", "Bo", 800, 1);
  const std::vector<std::string> order = {newest, middle, a, b, c, oldest};
  for (std::int64_t size : {1, 2, 4, 6, 200}) {
    const auto [paths, totals] = walk(anywhere("ANN"), size);
    EXPECT_EQ(paths, order) << "page size " << size;
    for (auto t : totals) EXPECT_EQ(t, 6) << "page size " << size;
    // An exact fit ends on its last page, not on an empty one after it.
    EXPECT_EQ(totals.size(), static_cast<std::size_t>((6 + size - 1) / size)) << "page size " << size;
  }
  // The same set as the whole-list search.
  auto whole = search_index(*pool_, anywhere("ann"));
  ASSERT_TRUE(whole.ok());
  std::vector<std::string> listed;
  for (const auto& h : *whole) listed.push_back(h.file_path);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
}

TEST_F(SearchPages, CheckOnlyThePageFilesAndGoOnPastAPageOfGoneOnes) {
  const std::string kept_new = indexed("1.jpg", "Ann", 400, 1);
  const std::string gone_a = indexed("2.jpg", "Ann", 300, 1);
  const std::string gone_b = indexed("3.jpg", "Ann", 200, 1);
  const std::string kept_old = indexed("4.jpg", "Ann", 100, 1);
  std::filesystem::remove(gone_a);
  std::filesystem::remove(gone_b);
  std::filesystem::create_directory(gone_b);  // a folder is no photo either
  PageRequest r{anywhere("ann"), PageCursor{400, kept_new}, 2};
  const SearchPage empty = page(r);
  EXPECT_TRUE(empty.rows.empty());
  ASSERT_TRUE(empty.next.has_value());
  EXPECT_EQ(empty.next->at, 200);
  EXPECT_EQ(empty.next->file_path, gone_b);
  EXPECT_EQ(empty.total, 4);  // the index rows: their files are checked when shown
  const auto [paths, totals] = walk(anywhere("ann"), 2);
  EXPECT_EQ(paths, (std::vector<std::string>{kept_new, kept_old}));
  EXPECT_TRUE(has_row(gone_a));
}

TEST_F(SearchPages, KeepTheFiltersOfTheWholeListSearchAndNumberTheCursorAfterThem) {
  IndexQuery q;
  q.folder = "/games/";
  q.date_from = 10;
  q.limit = 3;  // paging replaces the limit
  const SearchStatement s = build_page(PageRequest{q, PageCursor{77, "/games/x.jpg"}, 50});
  EXPECT_EQ(s.sql, std::string(kSearchSelect) +
                       " AND file_path > ?1 AND file_path < ?2 AND COALESCE(capture_at, mtime) >= ?3 AND "
                       "(COALESCE(capture_at, mtime) < ?4 OR (COALESCE(capture_at, mtime) = ?4 AND file_path > ?5)) "
                       "ORDER BY COALESCE(capture_at, mtime) DESC, file_path LIMIT ?6");
  ASSERT_EQ(s.params.size(), 6u);
  EXPECT_EQ(*s.params[3].as_int(), 77);
  EXPECT_EQ(*s.params[4].as_text(), "/games/x.jpg");
  EXPECT_EQ(*s.params[5].as_int(), 51);
  const SearchStatement n = build_count(q);
  EXPECT_EQ(n.params.size(), 3u);
  EXPECT_EQ(n.sql.find("LIMIT"), std::string::npos);

  // Folder, dates and the column filters narrow the pages and the total alike.
  indexed("games/a.jpg", "Jane", 50, 1);
  indexed("games/b.jpg", "Jane", 5, 1);  // before date_from
  indexed("games2/c.jpg", "Jane", 60, 1);
  IndexQuery real;
  real.persons = "jane";
  real.folder = (root() / "games").string();
  real.date_from = 10;
  const auto [paths, totals] = walk(real, 1);
  EXPECT_EQ(paths, std::vector<std::string>{(root() / "games/a.jpg").string()});
  EXPECT_EQ(totals, std::vector<std::int64_t>{1});
}

TEST_F(SearchPages, ReadAFolderOfMostRowsByScanAndAFewRowsByThePathIndexWithTheSameAnswers) {
  for (int i = 0; i < 6; ++i) indexed("wide/" + std::to_string(i) + ".jpg", "Ann", 100 + i, 1);
  indexed("wide_/x.jpg", "Ann", 900, 1);  // "_" is no wildcard in a folder
  indexed("narrow/n.jpg", "Ann", 50, 1);
  indexed("narrow/m.jpg", "Bo", 60, 1);
  struct Case {
    const char* label;
    std::string folder;
    FolderLookup lookup;
    std::size_t rows;  // in the folder
    std::size_t hits;  // of "ann" in it
  };
  const Case cases[] = {
      {"a folder of most rows", (root() / "wide").string(), FolderLookup::Scan, 6, 6},
      {"the folder of every row", root().string() + "//", FolderLookup::Scan, 9, 8},
      {"a folder of a few rows", (root() / "narrow").string(), FolderLookup::Index, 2, 1},
  };
  for (const auto& c : cases) {
    IndexQuery q;
    q.folder = c.folder;
    auto chosen = pool_->read([&](db::Connection& conn) { return folder_lookup(conn, q); });
    ASSERT_TRUE(chosen.ok()) << c.label;
    EXPECT_EQ(*chosen, c.lookup) << c.label;
    // Both ways answer the same rows in the same order.
    for (FolderLookup way : {FolderLookup::Index, FolderLookup::Scan}) {
      auto rows = pool_->read([&](db::Connection& conn) {
        const SearchStatement s = build_page(PageRequest{q, std::nullopt, 100}, way);
        return conn.query(s.sql, s.params);
      });
      ASSERT_TRUE(rows.ok()) << c.label;
      EXPECT_EQ(rows->size(), c.rows) << c.label;
    }
    const auto [all_paths, all_totals] = walk(q, 3);
    EXPECT_EQ(all_paths.size(), c.rows) << c.label;
    // With a text, the same folders through the full-text table.
    q.anywhere = "ann";
    const auto [paths, totals] = walk(q, 3);
    EXPECT_EQ(paths.size(), c.hits) << c.label;
    EXPECT_EQ(totals.front(), static_cast<std::int64_t>(c.hits)) << c.label;
  }
}

TEST_F(SearchPages, AnswerEveryPageOfAFolderWithItsExactTotalAndOrder) {
  // Matches in and out of the folder interleave in time, several share a
  // second, and a sibling folder's name begins like the folder's.
  struct Row {
    std::string path;
    std::int64_t at;
    bool ann;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 24; ++i) {
    const std::string folder = i % 3 == 0 ? "shoot/" : i % 3 == 1 ? "shoot b/" : "other/";
    rows.push_back({folder + std::to_string(i) + ".jpg", 1000 + i / 4, i % 5 != 4});
  }
  for (const auto& r : rows) indexed(r.path, r.ann ? "Ann Lee" : "Bo", r.at, 1);
  const auto expected = [&](const std::string& prefix) {
    std::vector<const Row*> in;
    for (const auto& r : rows)
      if (r.ann && r.path.starts_with(prefix) && !r.path.starts_with("../")) in.push_back(&r);
    std::sort(in.begin(), in.end(), [&](const Row* a, const Row* b) {
      return a->at != b->at ? a->at > b->at : (root() / a->path).string() < (root() / b->path).string();
    });
    std::vector<std::string> out;
    for (const Row* r : in) out.push_back((root() / r->path).string());
    return out;
  };
  const auto check = [&](const char* label, const std::string& folder, const std::string& prefix) {
    IndexQuery q = anywhere("ann");
    q.folder = folder;
    const std::vector<std::string> want = expected(prefix);
    for (std::int64_t size : {1, 3, 4, 100}) {
      const auto [paths, totals] = walk(q, size);
      EXPECT_EQ(paths, want) << label << ", page size " << size;
      for (auto t : totals) EXPECT_EQ(t, static_cast<std::int64_t>(want.size())) << label << ", page size " << size;
    }
  };
  check("a folder of a third of the rows", (root() / "shoot").string(), "shoot/");
  check("the folder of every row", root().string(), "");
  // One row moves out of the photo folder: the root no longer holds them all.
  const std::filesystem::path elsewhere = dir_.path() / "elsewhere.jpg";
  exif::test::write_bytes(elsewhere, "x");
  exec("UPDATE photo_index SET file_path = ?1 WHERE file_path = ?2",
       {elsewhere.string(), (root() / rows.front().path).string()});
  rows.front().path = "../elsewhere.jpg";
  check("the folder of all rows but one", root().string(), "");
  check("a folder of a third of the rows, after the move", (root() / "shoot").string(), "shoot/");
}

TEST_F(SearchPages, GiveAFoldersTotalExactlyOrAsAMarkedLowerBound) {
  // 30,000 matches of the word, one in ten in "shoot", the rest in
  // "other"; every row but the tenths carries a second name. Past the
  // matches a folder's count looks at, its total may be a lower bound, but
  // then it says so, and it never counts more than the folder holds.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
      "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons, persons_lc, preserved_name_lc) "
      "SELECT ?1 || CASE WHEN i % 10 = 0 THEN '/shoot/' ELSE '/other/' END || i || '.jpg', 1, 1, 100000 + i, "
      "CASE WHEN i % 10 = 0 THEN 'Ann Lee' ELSE 'Ann Lee, Bo Ek' END, '', '' FROM n",
      {root().string()});
  struct Case {
    const char* label;
    std::string words;
    std::string folder;
    std::optional<std::int64_t> from;
    std::int64_t total;
    bool exact;  // the matches of the words fit in what a folder's count looks at
  };
  const Case cases[] = {
      {"a folder of a tenth of the rows", "ann", "shoot", std::nullopt, 3000, false},
      {"a folder of most rows", "ann", "other", std::nullopt, 27000, false},
      {"a folder and a date range", "ann", "shoot", 100000 + 15001, 1500, true},
      {"a word the folder lacks", "bo", "shoot", std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    IndexQuery q = anywhere(c.words);
    q.folder = (root() / c.folder).string();
    q.date_from = c.from;
    PageRequest r{q, std::nullopt, 200};
    std::vector<SearchPage> pages{page(r)};
    if (pages[0].next) {
      r.after = pages[0].next;
      pages.push_back(page(r));
    }
    for (const auto& p : pages) {
      if (c.exact) {
        EXPECT_EQ(p.total, c.total) << c.label;
        EXPECT_FALSE(p.total_capped) << c.label;
      } else {
        EXPECT_TRUE(p.total_capped) << c.label;
        EXPECT_GT(p.total, 200) << c.label;
        EXPECT_LE(p.total, c.total) << c.label;
      }
    }
  }
}

}  // namespace
}  // namespace tvl::features::search::test
