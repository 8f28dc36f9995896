// The delivery log's readers through the real dispatcher on a real
// database: history limits and windows, the CSV report against its golden
// file, the sent and failed marks with renames, stamps and resets, the
// marks reset, the re-render of a recorded send, and outcomes that land in
// rows of their own read as the send's own.
#include "features/delivery/history.h"

#include <gtest/gtest.h>

#include <thread>

#include "contract/features/delivery/records.h"
#include "db/pool.h"
#include "features/delivery/delivery_state.h"
#include "features/delivery/job_commands.h"
#include "features/delivery/records.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

using tvl::test::read_file;
using tvl::test::write_file;

// Every test starts with its own temporary directory, a database opened inside it and a command
// harness whose state holds the same pool. Tests write rows straight through the pool and read
// them back through harness commands, so ids, start times and stored JSON are exact while the
// readers run as dispatched.
class DeliveryLog : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use pool_ without
  // checking it again.
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  // ASSERT_TRUE returns from this helper alone, which is why it must return void; the calling test
  // is marked as failed but goes on with its next line.
  void exec(const std::string& sql, const db::Params& params = {}) {
    auto st = pool_->write([&](db::Connection& c) { return c.execute(sql, params); });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  // One send row with the given columns.
  void send(std::int64_t id, const std::string& started, const std::string& status, const std::string& outcomes,
            const std::string& paths = "[]", std::optional<std::string> error = std::nullopt,
            const std::string& name = "Wire", const std::string& recipe = "{}") {
    // ?6 is bound to both started_at and finished_at, so even a row with status "running" carries
    // a closing time equal to its start. file_count is 1 whatever paths holds, and columns not
    // named here, such as success_count, keep what the schema gives them.
    exec(
        "INSERT INTO ftp_sends (id, destination_name, destination_host, file_count, file_paths_json, status, "
        "outcomes_json, started_at, finished_at, error, recipe_json) VALUES (?1, ?2, 'ftp.example', 1, ?3, ?4, ?5, "
        "?6, ?6, ?7, ?8)",
        {id, name, paths, status, outcomes, started, db::Value(error), recipe});
  }
  // Uses EXPECT_TRUE because a function that returns a value cannot use the ASSERT forms; a
  // refused command is reported with its name and error, and the caller still gets the value.
  // Tests that expect a refusal call harness_.invoke directly instead.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = harness_.invoke(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << ": " << a.error();
    return a.value;
  }
  // Keeps the order of the answer, so comparing the result with a list checks the sorting of a
  // command as well as its selection.
  std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& s : list) out.push_back(s["id"].get<std::int64_t>());
    return out;
  }
  // A failed outcome has the error "550 no" and still carries the byte count; a good one has a
  // null error. remote_name and remote_dir are left out, so readers have to cope with outcomes
  // that lack them.
  std::string outcome(const std::string& path, bool ok, std::uint64_t bytes = 10) {
    return Json{{"source_path", path}, {"bytes", bytes}, {"ok", ok}, {"error", ok ? Json(nullptr) : Json("550 no")}}
        .dump();
  }
  // The content is the letter x repeated, so two photos of equal size are identical; tests that
  // must tell files apart by content pass different sizes.
  fs::path photo(const std::string& name, std::size_t bytes = 10) {
    const fs::path p = dir_.path() / name;
    write_file(p, std::string(bytes, 'x'));
    // Older than every send of these tests.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20));
    return p;
  }

  // Declared first so that it is destroyed last: the harness and the pool go before the directory
  // that holds the database file.
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
};

TEST_F(DeliveryLog, HistoryLimitsAndWindows) {
  // Sends 1 and 2 share a start time, so their order has to come from the id: the plain list is
  // newest first (3, 2, 1) and the range list oldest first (1, 2, 3).
  send(1, "2024-05-01 10:00:00", "success", "[]");
  send(2, "2024-05-01 10:00:00", "success", "[]");
  send(3, "2024-05-02 09:00:00", "failed", "[]");
  EXPECT_EQ(ids(ok("ftp_sends_list")), (std::vector<std::int64_t>{3, 2, 1}));
  // Zero is a real limit and gives no rows, while -1 below lifts the limit, which is also how
  // SQLite reads a negative LIMIT.
  EXPECT_EQ(ids(ok("ftp_sends_list", {{"limit", 0}})), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(ok("ftp_sends_list", {{"limit", -1}})), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(ids(ok("ftp_sends_list", {{"limit", 2}})), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range")), (std::vector<std::int64_t>{1, 2, 3}));
  // The result is that of comparing text: "2024-05-01T..." sorts after "2024-05-01 10:00:00"
  // because T is greater than a space, so sends 1 and 2 fall before the bound although they
  // started later that day.
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range", {{"fromIso", "2024-05-01T00:00:00"}})), std::vector<std::int64_t>{3});
  // A bare date is a prefix of the stored times of that day and sorts before them, so as an upper
  // bound it shuts out the whole day it names.
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range", {{"toIso", "2024-05-01"}})), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range", {{"fromIso", ""}})), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ids(ok("ftp_sends_list_by_range", {{"toIso", ""}})), std::vector<std::int64_t>{});
  // An unknown id is a successful answer of null here, unlike the CSV export and the re-render,
  // which refuse it with an error.
  EXPECT_EQ(ok("ftp_sends_get", {{"id", 77}}), nullptr);
  const Json one = ok("ftp_sends_get", {{"id", 3}});
  std::vector<std::string> keys;
  for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
  // Pins the order of the members as well as their names. The order is not alphabetical, so it
  // holds only while the JSON type keeps members as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "destination_id", "destination_name", "destination_host",
                                            "file_count", "success_count", "failure_count", "total_bytes", "status",
                                            "error", "file_paths_json", "outcomes_json", "recipe_json", "started_at",
                                            "finished_at", "local_copy_dir", "local_copy_error"}));
  // The stored outcomes are handed out as text that holds JSON, not as a nested array.
  EXPECT_EQ(one["outcomes_json"], "[]");
}

TEST_F(DeliveryLog, CsvReportMatchesItsGoldenFile) {
  // Three outcomes in one send exercise the quoting: a comma in a path and in the destination
  // name, quotes and a line break in an error, and a file name and a folder that begin with =,
  // which spreadsheets take for a formula. The second outcome also has a delivered name that
  // differs from its source.
  send(1, "2024-05-01 10:00:00", "partial",
       "[" + outcome("/photos/a,b.jpg", true, 1234) + "," +
           R"({"source_path":"/photos/IMG_4001.jpg","bytes":10,"ok":true,"error":null,"remote_name":"Lions_0001.jpg",)"
           R"("remote_dir":"/games/=day"})" +
           "," +
           R"({"source_path":"/photos/=cmd.jpg","bytes":0,"ok":false,"error":"550 \"quota\" full\nsecond line"})" + "]",
       "[]", "1 of 2 files failed", "Gym, North");
  // Sends 2 and 3 have no outcomes, so only file_paths_json can name their files. One of those
  // paths ends in a slash and so has no file name, and send 3 brings an error with a CRLF inside.
  send(2, "2024-05-01 11:00:00", "success", "[]", R"(["/old/x.jpg","/old/dir/"])", std::nullopt, " Lead space");
  send(3, "2024-05-01 12:00:00", "partial", "[]", R"(["/old/y.jpg"])", "first\r\nsecond", "@team");
  send(4, "2024-05-01 13:00:00", "running", "[]", "[]", std::nullopt, "+Empty");
  // The reports folder does not exist yet, so the export has to create it.
  const fs::path out = dir_.path() / "reports" / "delivery.csv";
  EXPECT_EQ(ok("delivery_csv_export_for_range", {{"fromIso", nullptr}, {"toIso", nullptr}, {"outputPath", out}}),
            Json({{"path", out.string()}}));
  const fs::path golden = tvl::test::source_path(TVL_DELIVERY_CSV_GOLDEN);
  EXPECT_EQ(read_file(out), read_file(golden));

  const fs::path single = dir_.path() / "one.csv";
  // Send 4 has neither outcomes nor paths and still gets one row, with source and file name empty
  // and bytes 0. Its destination "+Empty" comes out as '+Empty, the leading apostrophe keeping a
  // spreadsheet from reading it as a formula.
  ok("delivery_csv_export_for_send", {{"sendId", 4}, {"outputPath", single}});
  EXPECT_EQ(read_file(single),
            "send_id,started_at,finished_at,destination_name,destination_host,send_status,source_path,filename,bytes,"
            "file_status,error,delivered_name,remote_folder\n4,2024-05-01 13:00:00,2024-05-01 13:00:00,'+Empty,"
            "ftp.example,running,,,0,,,,\n");
  EXPECT_EQ(harness_.invoke("delivery_csv_export_for_send", {{"sendId", 9}, {"outputPath", single}}).error(),
            "send 9 not found");
  // A window without sends writes the header alone.
  ok("delivery_csv_export_for_range", {{"fromIso", "2030-01-01 00:00:00"}, {"toIso", nullptr}, {"outputPath", single}});
  const std::string header_only = read_file(single);
  // One line break means the header is terminated and no row follows it. The same path held the
  // export of send 4 before, so this also shows that an existing report is replaced rather than
  // appended to.
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), '\n'), 1);
}

// A send's outcomes land in rows of their own; every reader of the log sees
// a running send, and one settled at the next start, as it saw them when
// each outcome was written into the send's row as it landed (the form an
// earlier version stored, written here by hand).
TEST_F(DeliveryLog, ReadersSeeOutcomesThatLandInRowsAsTheySawThemInTheSendsRow) {
  // b.jpg never gets an outcome below, so the send is interrupted with one file delivered, one
  // refused and one not reported.
  const std::vector<std::string> paths = {photo("a.jpg", 5).string(), photo("b.jpg", 6).string(),
                                          photo("c.jpg", 7).string()};
  // The outcomes land as c then a, not in the order of the paths. The views compare outcomes_json
  // as a whole, so rows read back in path order would not match the array.
  const std::vector<LandedOutcome> landed = {
      {{paths[2], std::nullopt, {}, {}, 7, true, "W_0002.jpg", "/in"}, current_source_stamp(paths[2]), false},
      {{paths[0], "550 refused\nsecond line", {}, {}, 0, false, {}, {}}, current_source_stamp(paths[0]), false},
  };
  // Send 1 in rows, send 2 in the earlier form, on databases of their own.
  test::TempDir other;
  // With a database for each form, both sends get id 1 and the views can be compared without
  // translating ids.
  auto legacy_pool = db::open_pool(other.path() / "tarnsvale-local.db");
  ASSERT_TRUE(legacy_pool.ok());
  test::CommandHarness legacy;
  legacy.state().manage(legacy_pool.value());
  // The id that insert_send assigns is not read back; the rest of the test relies on the first row
  // of a new database being 1. The UPDATE needs no WHERE for the same reason, and it gives both
  // sends one start time so that their views can be equal.
  for (auto* p : {pool_.get(), legacy_pool->get()}) {
    ASSERT_TRUE(p->write([&](db::Connection& c) -> Status {
                   TRY(insert_send(c, std::nullopt, "Wire", "ftp.example", paths));
                   TRY(c.execute("UPDATE ftp_sends SET started_at = '2024-05-01 10:00:00'"));
                   return {};
                 }).ok());
  }
  for (const auto& l : landed) {
    ASSERT_TRUE(
        pool_->write([&](db::Connection& c) { return record_outcome(c, 1, l.outcome, l.stamp, l.rename_unanswered); })
            .ok());
  }
  Json outcomes = Json::array();
  std::map<std::string, SourceStamp> stamps;
  for (const auto& l : landed) {
    outcomes.push_back(to_json(l.outcome));
    stamps[l.outcome.source_path] = *l.stamp;
  }
  // The counters are set by hand to agree with the two outcomes: c.jpg succeeded with 7 bytes and
  // a.jpg failed with 0, hence 1, 1 and 7.
  ASSERT_TRUE(legacy_pool.value()
                  ->write([&](db::Connection& c) {
                    return c.execute(
                        "UPDATE ftp_sends SET outcomes_json = ?1, source_stamps_json = ?2, success_count = 1, "
                        "failure_count = 1, total_bytes = 7",
                        {dump_json(outcomes), dump_json(stamps_json(stamps))});
                  })
                  .ok());

  // Runs each reader on one harness and files the answers under the reader's name, so that two
  // databases can be compared entry by entry. The label goes into the CSV file name, which keeps
  // the four exports of this test apart in one directory.
  auto views = [&](test::CommandHarness& h, const std::string& label) {
    std::map<std::string, Json> out;
    auto answer = [&](const std::string& cmd, Json args) {
      auto a = h.invoke(cmd, std::move(args));
      EXPECT_TRUE(a.ok) << label << " " << cmd << ": " << a.error();
      Json v = a.value;
      // When the send was closed is not what is compared.
      for (auto* row : {&v, v.is_array() && !v.empty() ? &v[0] : nullptr}) {
        if (row != nullptr && row->is_object()) row->erase("finished_at");
      }
      return v;
    };
    out["get"] = answer("ftp_sends_get", {{"id", 1}});
    out["list"] = answer("ftp_sends_list", Json::object());
    out["range"] = answer("ftp_sends_list_by_range", Json::object());
    out["state"] = answer("ftp_delivery_state", {{"paths", paths}});
    const fs::path csv = dir_.path() / (label + ".csv");
    answer("delivery_csv_export_for_send", {{"sendId", 1}, {"outputPath", csv}});
    std::string cleaned = read_file(csv);
    // The CSV names the closing time in every row.
    const auto send = h.invoke("ftp_sends_get", {{"id", 1}}).value;
    // A closing time that is not text leaves nothing to strip. Searching for it with its
    // surrounding commas matches a whole CSV field, and the replacement leaves that field empty.
    if (send["finished_at"].is_string()) {
      const std::string at = "," + send["finished_at"].get<std::string>() + ",";
      for (auto k = cleaned.find(at); k != std::string::npos; k = cleaned.find(at, k + 1))
        cleaned.replace(k, at.size(), ",,");
    }
    out["csv"] = cleaned;
    return out;
  };
  // Taken before the sends are settled below, because settling changes the status and the views of
  // a running send could not be had afterwards.
  const auto rows_running = views(harness_, "rows-running"), legacy_running = views(legacy, "legacy-running");
  for (const auto& [reader, view] : legacy_running) EXPECT_EQ(rows_running.at(reader), view) << "running: " << reader;
  EXPECT_EQ(rows_running.at("get")["success_count"], 1);

  // Settles the send that was still running, in both databases, the way the next program start
  // would.
  for (auto* p : {pool_.get(), legacy_pool->get()}) {
    ASSERT_TRUE(p->write([](db::Connection& c) { return fail_interrupted_sends(c); }).ok());
  }
  const auto rows_settled = views(harness_, "rows-settled"), legacy_settled = views(legacy, "legacy-settled");
  for (const auto& [reader, view] : legacy_settled) EXPECT_EQ(rows_settled.at(reader), view) << "settled: " << reader;
  // One delivered file is enough to make an interrupted send partial instead of failed, and from
  // then on its outcomes count as marks: c.jpg as sent and a.jpg as failed.
  EXPECT_EQ(rows_settled.at("get")["status"], "partial");
  EXPECT_TRUE(rows_settled.at("state")["sent"].contains(paths[2]));
  EXPECT_TRUE(rows_settled.at("state")["failed"].contains(paths[0]));
}

TEST_F(DeliveryLog, MarksFollowRenamesChangesAndNewerSends) {
  const fs::path a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg"), moved = photo("moved.jpg");
  // b.jpg succeeds here and fails in send 2, so it ends up under both sent and failed. c.jpg fails
  // in send 2 and succeeds only in send 3, which is still running, so it stays failed.
  send(1, "2024-05-01 10:00:00", "success", "[" + outcome(a, true) + "," + outcome(b, true) + "]");
  send(2, "2024-05-02 10:00:00", "partial", "[" + outcome(b, false) + "," + outcome(c, false) + "]");
  send(3, "2024-05-03 10:00:00", "running", "[" + outcome(c, true) + "]");
  // This send has no outcomes, so the failure of its one path comes from the error of the send
  // itself, cut to its first line: "refused\nmore" is reported as "refused".
  send(4, "2024-05-04 10:00:00", "failed", "[]", Json::array({moved.string() + "-gone"}).dump(), "refused\nmore");
  // a was renamed to moved.jpg after the send.
  exec("INSERT INTO path_renames (old_path, new_path, renamed_at) VALUES (?1, ?2, '2024-06-01 00:00:00')",
       {a.string(), moved.string()});
  // a.jpg is still on disk under its old name, yet the recorded rename alone moves its mark to
  // moved.jpg. Under sent each path has a list of deliveries, under failed a single object.
  const Json state = ok("ftp_delivery_state", {{"paths", {a, b, c, moved, moved.string() + "-gone"}}});
  EXPECT_FALSE(state["sent"].contains(a.string()));
  EXPECT_EQ(state["sent"][moved.string()][0]["destination"], "Wire");
  EXPECT_TRUE(state["sent"].contains(b.string()));
  EXPECT_EQ(state["failed"][b.string()]["error"], "550 no");
  EXPECT_TRUE(state["failed"].contains(c.string()));
  EXPECT_FALSE(state["sent"].contains(c.string())) << "a running send never marks";
  EXPECT_EQ(state["failed"][moved.string() + "-gone"]["error"], "refused");
  // The path ending in -gone is left out of this call; it has no sent mark, so the answer must
  // still equal the sent half of the full state.
  EXPECT_EQ(ok("ftp_sent_status", {{"paths", {a, b, c, moved}}}), state["sent"]);
  EXPECT_EQ(ok("ftp_delivery_state", {{"paths", Json::array()}}), Json::parse(R"({"sent":{},"failed":{}})"));
}

TEST_F(DeliveryLog, OverlappingResetsKeepEveryPath) {
  std::vector<std::string> paths;
  std::string outcomes = "[";
  for (int i = 0; i < 40; ++i) {
    paths.push_back(photo("p" + std::to_string(i) + ".jpg").string());
    outcomes += (i ? "," : "") + outcome(paths.back(), true);
  }
  send(1, "2024-05-01 10:00:00", "success", outcomes + "]");
  // The reset starts from a list that cannot be parsed. It has to count as empty, since the final
  // list is expected to hold exactly the forty paths.
  exec("UPDATE ftp_sends SET reset_sources_json = 'not json' WHERE id = 1");
  // Two resets of disjoint halves at once: both halves must end in the list.
  std::vector<std::string> first(paths.begin(), paths.begin() + 20), second(paths.begin() + 20, paths.end());
  Json n1, n2;
  // Each thread writes a result variable of its own, and these are read only after both joins. If
  // reading the list and writing it back were not one unit, the later reset would overwrite the
  // twenty paths of the earlier one.
  std::thread t1([&] { n1 = ok("ftp_marks_reset", {{"paths", first}}); });
  std::thread t2([&] { n2 = ok("ftp_marks_reset", {{"paths", second}}); });
  t1.join();
  t2.join();
  EXPECT_EQ(n1, 20);
  EXPECT_EQ(n2, 20);
  auto list = pool_->write([](db::Connection& c) { return c.query_row("SELECT reset_sources_json FROM ftp_sends"); });
  ASSERT_TRUE(list.ok());
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  // The column is compared as exact text, so the list must be stored sorted and without
  // duplicates. The order is that of strings: p1.jpg, p10.jpg, p11.jpg and only later p2.jpg.
  EXPECT_EQ((*list)->text_at(0).value_or(""), Json(sorted).dump());
  EXPECT_EQ(ok("ftp_delivery_state", {{"paths", paths}})["sent"], Json::object());
  // The answer counts newly reset paths only, so repeating a reset gives 0.
  EXPECT_EQ(ok("ftp_marks_reset", {{"paths", paths}}), 0);
  // A newer send marks the file again.
  send(2, "2024-06-01 10:00:00", "success", "[" + outcome(paths[0], true) + "]");
  // The reset list belongs to the row of send 1 and does not reach a send recorded after it.
  EXPECT_TRUE(ok("ftp_delivery_state", {{"paths", {paths[0]}}})["sent"].contains(paths[0]));
}

class Rerender : public DeliveryLog {
 protected:
  // Builds the text for the recipe_json column. The settings ask for no resizing, size limit,
  // sharpening or watermark, and files is an object keyed by the full source path.
  std::string recipe(const Json& files) {
    return Json{{"version", 2},         {"max_long_edge", 0},      {"dont_enlarge", true},
                {"jpeg_quality", 90},   {"max_file_size_kb", 0},   {"sharpen", "off"},
                {"watermark", nullptr}, {"embed_metadata", false}, {"files", files}}
        .dump();
  }
  // With crop and adjust null, only the delivered name varies between entries.
  Json file(const std::string& remote) { return {{"crop", nullptr}, {"adjust", nullptr}, {"remote_name", remote}}; }
};

TEST_F(Rerender, NamesAreCheckedAndDuplicatesNumbered) {
  // The sizes differ so that comparing contents shows which source was written under which name.
  const fs::path a = photo("a.bin", 100), b = photo("b.bin", 200), c = photo("c.bin", 300), d = photo("d.bin");
  const std::string missing = (dir_.path() / "gone.bin").string();
  send(1, "2024-05-01 10:00:00", "success", "[]", "[]", std::nullopt, "Wire",
       recipe({{a.string(), file("same.bin")},
               {b.string(), file("same.bin")},
               {c.string(), file("../escape.bin")},
               {d.string(), file("   ")},
               {missing, file("gone.bin")}}));
  const fs::path out = dir_.path() / "out" / "nested";
  // A file that cannot be written does not fail the command: its entry has a null written_path or
  // an error, and the other files are still rendered. The nested output folder is not made
  // beforehand.
  const Json answer = ok("ftp_send_rerender", {{"sendId", 1}, {"outDir", out}});
  ASSERT_EQ(answer.size(), 5U);
  EXPECT_EQ(answer[0]["written_path"], (out / "same.bin").string());
  // The number goes before the extension, so the second same.bin becomes same-2.bin instead of
  // replacing the first.
  EXPECT_EQ(answer[1]["written_path"], (out / "same-2.bin").string());
  EXPECT_EQ(answer[2]["written_path"], nullptr);
  EXPECT_NE(answer[2]["error"].get<std::string>().find("not a plain file name"), std::string::npos);
  // A remote name of blanks falls back to the name of the source file.
  EXPECT_EQ(answer[3]["written_path"], (out / "d.bin").string());
  EXPECT_EQ(answer[4]["error"], "source file is no longer on disk");
  EXPECT_EQ(read_file(out / "same.bin"), read_file(a));
  EXPECT_EQ(read_file(out / "same-2.bin"), read_file(b));
  // The output folder is out/nested, so "../escape.bin" would have landed one level up, in out.
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "escape.bin"));
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(e.path().string().find("tvl-tmp"), std::string::npos) << "temporary file left: " << e.path();
  }
  // Send 2 does not exist yet; it is then added with the default recipe "{}", and the same call is
  // refused for another reason. Both refusals concern the whole command, not single files.
  EXPECT_EQ(harness_.invoke("ftp_send_rerender", {{"sendId", 2}, {"outDir", out}}).error(), "send 2 not found");
  send(2, "2024-05-01 10:00:00", "success", "[]");
  EXPECT_EQ(harness_.invoke("ftp_send_rerender", {{"sendId", 2}, {"outDir", out}}).error(),
            "this send predates delivery recipes, so its render cannot be reproduced");
}

// A stored recipe with members a later version added is re-rendered from
// the members this one knows; a newer version's recipe is refused naming it.
TEST_F(Rerender, AddedMembersArePassedOverAndANewerVersionIsRefused) {
  const fs::path a = photo("a.bin", 100);
  Json entry = file("a.bin");
  // Unknown members are put at both levels, inside a file entry here and at the top of the recipe
  // below, so passing them over has to work in each.
  entry["dehaze"] = 20;
  Json added = Json::parse(recipe({{a.string(), entry}}));
  added["extra"] = Json::array({1, {{"x", 2}}});
  send(1, "2024-05-01 10:00:00", "success", "[]", "[]", std::nullopt, "Wire", added.dump());
  const fs::path out = dir_.path() / "out";
  const Json answer = ok("ftp_send_rerender", {{"sendId", 1}, {"outDir", out}});
  ASSERT_EQ(answer.size(), 1U);
  EXPECT_EQ(answer[0]["written_path"], (out / "a.bin").string());
  EXPECT_EQ(read_file(out / "a.bin"), read_file(a));
  // Removes the first result, so that the check at the end proves the refused re-render wrote
  // nothing.
  fs::remove(out / "a.bin");
  // A newer program's recipe may hold members this one does not know: its version is what the refusal names.
  Json newer = Json::parse(recipe({{a.string(), file("a.bin")}}));
  newer["version"] = 3;
  newer["files"][a.string()]["dehaze"] = 20;
  send(2, "2024-05-01 10:00:00", "success", "[]", "[]", std::nullopt, "Wire", newer.dump());
  EXPECT_EQ(harness_.invoke("ftp_send_rerender", {{"sendId", 2}, {"outDir", out}}).error(),
            "this send was recorded by a newer version of Tarnsvale (3), which this one cannot reproduce");
  EXPECT_FALSE(fs::exists(out / "a.bin"));
}

}  // namespace
}  // namespace tvl::features::delivery
