/*
 * Drives voice-memo transcription against a database file in a temporary folder, with a scripted
 * speech model in place of a real one. A memo is first marked pending under its file stamp, then a
 * run, a command or a folder sweep settles its row, and the tests read that row back with plain
 * SQL. Commands and direct store calls share one pool, so a row prepared by a helper is what the
 * next command sees. Events pile up in the harness for the length of a test, so their counts are
 * running totals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/wav_writer.h"
#include "db/db_test_util.h"
#include "db/pool.h"
#include "features/memos/commands.h"
#include "features/memos/store.h"
#include "features/rosters/roster_bindings.h"
#include "features/rosters/roster_store.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
namespace memos = tvl::features::memos;
namespace sw = tvl::speech::whisper;
using tvl::Json;
using tvl::audio_test::pcm16;
using tvl::audio_test::wav_bytes;
using tvl::audio_test::write_file;

// Width of one row of decoder logits; the fake has to return this many values for each input id.
constexpr std::int64_t kVocab = 51864;

// Speech sessions that spell fixed tokens of the real vocabulary, with a
// chosen no-speech logit in the first row and a chosen margin for the
// chosen tokens (a small margin gives a low average log-probability).
struct FakeSessions final : sw::SpeechSessions {
  // Token ids given out one per decoder step. When they run out, id 50256 gets the margin instead.
  std::vector<std::uint32_t> spelled;
  // Under a softmax, 0 leaves this token one share in 51864, while 30 takes nearly the whole row.
  float no_speech_logit = 0.0f;
  // The other logits of the row are 0, so under a softmax 20 gives the chosen token a
  // log-probability close to 0, and 0.5 one of about -10.4.
  float margin = 20.0f;
  // Counts encoder calls, which is how a test tells whether a memo got past the checks made before
  // the model.
  int runs = 0;
  std::mutex enc, dec;

  // The content can stay zero because run_decoder ignores the array it is handed.
  tvl::Result<sw::Array> run_encoder(const sw::Array&) override {
    ++runs;
    return sw::Array{{1, 1500, 512}, std::vector<float>(1500 * 512, 0.0f)};
  }
  // The answer depends on the number of ids alone. Four ids are taken to precede the first spelled
  // token, so with 4 ids step is 0 and spelled[0] is raised in row 3, at index 3 * 51864 +
  // spelled[0]. With 5 ids it is spelled[1] in row 4.
  tvl::Result<sw::Array> run_decoder(std::span<const std::int64_t> ids, const sw::Array&) override {
    const auto n = static_cast<std::int64_t>(ids.size());
    std::vector<float> v(static_cast<std::size_t>(n * kVocab), 0.0f);
    // An index below kVocab lies in row 0, whatever the number of ids.
    v[50361] = no_speech_logit;
    const std::size_t step = ids.size() - 4;
    v[static_cast<std::size_t>((n - 1) * kVocab) + (step < spelled.size() ? spelled[step] : 50256)] = margin;
    return sw::Array{{1, n, kVocab}, std::move(v)};
  }
  std::mutex& encoder_lock() override { return enc; }
  std::mutex& decoder_lock() override { return dec; }
};

// The closure shares ownership and hands out the same fake on each call, so a test that keeps its
// own pointer can read runs afterwards.
memos::SessionsSource source_of(std::shared_ptr<FakeSessions> fake) {
  return [fake]() -> tvl::Result<std::shared_ptr<sw::SpeechSessions>> {
    return std::shared_ptr<sw::SpeechSessions>(fake);
  };
}

// Makes n samples that swing between -3000 and 3000, far from silence. The tests count 16 samples
// to a millisecond: 8000 samples are 500 ms, and 7999 come out as 499 because the fraction is
// dropped.
std::string loud(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 2 ? 3000 : -3000);
  return wav_bytes({}, pcm16(s));
}

class MemoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = tvl::db::open_pool(dir_.path() / "tarnsvale-local.db");
    // A fatal failure here makes gtest skip the test body, so no test goes on with a null pool_.
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    // Commands look the pool up in the state, so it has to be there before the first invoke.
    harness_.state().manage(pool_);
    folder_ = dir_.path() / "shoot";
    fs::create_directories(folder_);
  }

  std::string memo(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    write_file(path, bytes);
    return path.string();
  }
  // Reads the stored columns directly, not through a command. A SQL NULL becomes a JSON null, and
  // so does the whole answer when the query fails or finds no row. The dismissed and confirmed
  // columns stay as text, so an empty list compares equal to the string "[]", not to a JSON array.
  Json row_of(const std::string& path) {
    auto r = pool_->write([&](tvl::db::Connection& c) {
      return c.query_row(
          "SELECT status, transcript, duration_ms, no_speech_prob, error, dismissed_json, "
          "confirmed_json FROM photo_memo_transcripts WHERE memo_path = ?1",
          {path});
    });
    if (!r.ok() || !r->has_value()) return nullptr;
    const auto& row = **r;
    const auto text = [&](std::size_t i) { return row.text_at(i) ? Json(*row.text_at(i)) : Json(nullptr); };
    return Json{{"status", text(0)},
                {"transcript", text(1)},
                {"duration_ms", row.int_at(2) ? Json(*row.int_at(2)) : Json(nullptr)},
                {"no_speech_prob", row.real_at(3) ? Json(*row.real_at(3)) : Json(nullptr)},
                {"error", text(4)},
                {"dismissed", text(5)},
                {"confirmed", text(6)}};
  }
  // Takes the stamp from the file as it is now, so the file must exist, and a test that rewrites
  // it must do so before calling this. The stamp decides whether earlier hit decisions survive.
  void pending(const std::string& path) {
    const auto stamp = memos::memo_file_stamp(path).value();
    ASSERT_TRUE(
        pool_->write([&](tvl::db::Connection& c) { return memos::mark_pending(c, path, stamp.mtime_ms, stamp.size); }));
  }
  // Settles a memo without any model. The row goes through pending first, as in a real run, and
  // then takes a duration of 3000 ms and a no-speech probability of 0.01, values that later checks
  // look for.
  void done(const std::string& path, const std::string& transcript) {
    pending(path);
    ASSERT_TRUE(memos::store_outcome({std::chrono::steady_clock::now(), pool_.get(), path},
                                     {"done", transcript, 3000, 0.01, false, std::nullopt}));
  }
  // Ties the memo folder to a new roster of two players and returns the roster's id. It checks
  // with EXPECT because gtest's ASSERT macros need a function that returns void.
  std::int64_t bind_roster() {
    tvl::db::roster::RosterSettings settings;
    settings.name = "Eagles U12";
    settings.teams_json = "[]";
    settings.source_kind = "blank";
    auto created = tvl::db::roster::create_roster(*pool_, settings, std::nullopt);
    EXPECT_TRUE(created) << created.error().full();
    const auto id = created ? *created : 0;
    EXPECT_TRUE(pool_->write([&](tvl::db::Connection& c) -> tvl::Status {
      // Both rows use ?1, so the one bound id serves the two of them. The team stands in the rows'
      // own column, as teams_json is empty.
      TRY(
          c.execute("INSERT INTO roster_rows (roster_id, shortcode, first_name, last_name, full_name, jersey, team, "
                    "sort_index) VALUES (?1, 'JS23', 'John', 'Smith', 'John Smith', '23', 'Eagles', 0), "
                    "(?1, 'AB7', 'Ann', 'Brown', 'Ann Brown', '7', 'Eagles', 1)",
                    {id}));
      return {};
    }));
    tvl::db::roster::BindingInput binding;
    binding.folder_path = folder_.string();
    binding.roster_id = id;
    EXPECT_TRUE(tvl::db::roster::upsert_binding(*pool_, binding));
    return id;
  }
  // Returns the payloads of one event name in the order they were recorded. Nothing is cleared
  // between calls, so a later call also returns the earlier payloads.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : harness_.app().events()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  // Declared first and so destroyed last: the pool and the harness are gone before the folder that
  // holds the database file.
  tvl::test::TempDir dir_;
  fs::path folder_;
  std::shared_ptr<tvl::db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

TEST_F(MemoCommands, RunnerScreensDecidesAndRecords) {
  struct Case {
    const char* name;
    std::string bytes;
    float no_speech_logit;
    float margin;
    Json row;
    // Whether the encoder must have been called; false means the memo was settled before the model
    // was needed.
    bool ran;
  };
  // The first two memos are settled without the model and get the probability 1.0: one is a
  // millisecond under the 500 ms limit, the other long enough but silent. Exactly 500 ms does run.
  // The fourth has both a high no-speech logit and a low margin, and ends as no speech after a
  // run. Where the model ran, the probability is a computed value and is left out of the expected
  // row.
  const std::vector<Case> cases{
      {"499 ms",
       loud(7999),
       0.0f,
       20.0f,
       {{"status", "no_speech"}, {"transcript", nullptr}, {"duration_ms", 499}, {"no_speech_prob", 1.0}},
       false},
      {"all zeros",
       wav_bytes({}, pcm16(std::vector<std::int16_t>(16000, 0))),
       0.0f,
       20.0f,
       {{"status", "no_speech"}, {"transcript", nullptr}, {"duration_ms", 1000}, {"no_speech_prob", 1.0}},
       false},
      {"500 ms of speech",
       loud(8000),
       0.0f,
       20.0f,
       {{"status", "done"}, {"transcript", "Hello world"}, {"duration_ms", 500}},
       true},
      {"unsure and unlikely",
       loud(16000),
       30.0f,
       0.5f,
       {{"status", "no_speech"}, {"transcript", nullptr}, {"duration_ms", 1000}},
       true},
      {"no WAV at all",
       "plain text",
       0.0f,
       20.0f,
       {{"status", "failed"}, {"transcript", nullptr}, {"duration_ms", nullptr}, {"no_speech_prob", nullptr}},
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = memo("m" + std::to_string(i) + ".wav", c.bytes);
    // The row starts as pending, so the settled status read below can only come from this run.
    pending(path);
    // A new fake for each case, so that runs starts at 0.
    auto fake = std::make_shared<FakeSessions>();
    // These two tokens are what the 500 ms case reads back as "Hello world".
    fake->spelled = {15496, 995};
    fake->no_speech_logit = c.no_speech_logit;
    fake->margin = c.margin;
    auto status = memos::run_transcription(source_of(fake), *pool_, path);
    ASSERT_TRUE(status) << status.error().full();
    const Json row = row_of(path);
    EXPECT_EQ(*status, c.row["status"]);
    // Compares just the keys a case lists; a column it leaves out is free.
    for (const auto& [key, value] : c.row.items()) EXPECT_EQ(row[key], value) << key;
    EXPECT_EQ(fake->runs > 0, c.ran);
    // The message holds the path, which is not known when the table is built.
    if (*status == "failed") {
      EXPECT_EQ(row["error"], "opening " + path + ": no RIFF tag found");
    }
  }
  // A run that cannot start, or that fails, says why and keeps the last
  // transcript; the next stored outcome replaces it.
  const std::string path = memo("m.wav", loud(16000));
  done(path, "number seven");
  pending(path);
  EXPECT_EQ(row_of(path)["transcript"], "number seven");
  // Without an engine the call itself returns an error, unlike the unreadable WAV above, which
  // returns the value "failed". The row ends as failed in both cases.
  auto status = memos::run_transcription(memos::engine_sessions(harness_.state()), *pool_, path);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full(), "unavailable: local engine not loaded");
  // Duration and probability are still those that done() stored: a failure touches the status and
  // the error, not the last good result.
  EXPECT_EQ(row_of(path), (Json{{"status", "failed"},
                                {"transcript", "number seven"},
                                {"duration_ms", 3000},
                                {"no_speech_prob", 0.01},
                                {"error", "unavailable: local engine not loaded"},
                                {"dismissed", "[]"},
                                {"confirmed", "[]"}}));
  // A run an earlier process never finished is failed at the next start.
  pending(path);
  // The count is 1 because the rows of the table above are already settled and this one alone is
  // pending.
  ASSERT_EQ(pool_->write([](tvl::db::Connection& c) { return memos::fail_interrupted_transcriptions(c); }).value(), 1);
  EXPECT_EQ(row_of(path)["status"], "failed");
  EXPECT_EQ(row_of(path)["error"], std::string(memos::kInterruptedText));
  EXPECT_EQ(row_of(path)["transcript"], "number seven");
  // An unreadable file is a failure, so the old transcript stays even though the file has changed.
  write_file(path, "plain text");
  pending(path);
  ASSERT_EQ(memos::run_transcription(source_of(std::make_shared<FakeSessions>()), *pool_, path).value(), "failed");
  EXPECT_EQ(row_of(path)["transcript"], "number seven");
  // No speech is a real outcome, not a failure: it clears the old transcript and the error left by
  // the run before.
  write_file(path, loud(7999));
  pending(path);
  ASSERT_EQ(memos::run_transcription(source_of(std::make_shared<FakeSessions>()), *pool_, path).value(), "no_speech");
  EXPECT_EQ(row_of(path)["transcript"], nullptr);
  EXPECT_EQ(row_of(path)["error"], nullptr);
}

TEST_F(MemoCommands, TranscribeUnavailableThenCachedRecordWithHits) {
  EXPECT_EQ(harness_.invoke("memo_engine_status").value,
            (Json{{"available", false}, {"reason", "engine_missing"}, {"detail", nullptr}}));
  const std::string path = memo("IMG_0001.WAV", loud(16000));
  // The command reports the failure three ways: as its own error, in the row and as one event.
  auto a = harness_.invoke("memo_transcribe", {{"memoPath", path}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error(), "unavailable: local engine not loaded");
  EXPECT_EQ(row_of(path)["status"], "failed");
  EXPECT_EQ(row_of(path)["error"], "unavailable: local engine not loaded");
  ASSERT_EQ(events("memo-transcribed").size(), 1u);
  EXPECT_EQ(events("memo-transcribed")[0], (Json{{"memo_path", path}, {"status", "failed"}, {"pending_hits", 0}}));

  const auto roster = bind_roster();
  // The engine is still missing, so the command below can succeed only by answering from this
  // finished row.
  done(path, "number twenty three John Smith Eagles");
  a = harness_.invoke("memo_transcribe", {{"memoPath", path}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(events("memo-transcribed").size(), 1u);  // from the cache: nothing ran
  const Json& m = a.value;
  EXPECT_EQ(m["status"], "done");
  // The command was given no roster; it finds this one through the binding of the memo's folder.
  EXPECT_EQ(m["roster_id"], roster);
  EXPECT_EQ(m["roster_version_id"], nullptr);
  EXPECT_EQ(m["model_id"], "whisper_base_en_int8_v1");
  ASSERT_EQ(m["hits"].size(), 2u);
  const std::string key = "row:" + std::to_string(roster) + ":JS23";
  EXPECT_EQ(m["hits"][0]["hit_key"], key);
  EXPECT_EQ(m["hits"][0]["kind"], "jersey_name");
  // The span is half open and counts characters: "number twenty three " takes 0 to 19, and "John
  // Smith" fills 20 up to but not including 30. The spoken number lies outside it.
  EXPECT_EQ(m["hits"][0]["span"], Json::array({20, 30}));
  EXPECT_EQ(m["hits"][0]["full_name"], "John Smith");
  EXPECT_EQ(m["hits"][0]["confidence"], 1.0);
  EXPECT_EQ(m["hits"][0]["state"], "pending");
  EXPECT_EQ(m["hits"][1]["hit_key"], "team:eagles");
  // There are two hits but one is pending: the team hit is not counted, which is also why
  // dismissing the player alone brings the count to 0 below.
  EXPECT_EQ(m["pending_hits"], 1);

  // Decisions: bad states first, then dismiss, confirm, clear.
  a = harness_.invoke("memo_hit_set_state", {{"memoPath", path}, {"hitKey", key}, {"state", "Dismissed"}});
  EXPECT_EQ(a.error(), "invalid hit state: Dismissed");
  a = harness_.invoke("memo_hit_set_state",
                      {{"memoPath", (folder_ / "none.wav").string()}, {"hitKey", key}, {"state", "clear"}});
  EXPECT_EQ(a.error(), "no transcript for " + (folder_ / "none.wav").string());
  // Dismissing after confirming must move the key from one list to the other, and dismissing twice
  // must not store it twice.
  for (const char* state : {"confirmed", "dismissed", "dismissed"}) {
    a = harness_.invoke("memo_hit_set_state", {{"memoPath", path}, {"hitKey", key}, {"state", state}});
    ASSERT_TRUE(a.ok) << a.error();
  }
  EXPECT_EQ(a.value["hits"][0]["state"], "dismissed");
  EXPECT_EQ(a.value["pending_hits"], 0);
  EXPECT_EQ(row_of(path)["dismissed"], "[\"" + key + "\"]");
  EXPECT_EQ(row_of(path)["confirmed"], "[]");
  EXPECT_EQ(events("memo-transcribed").back()["pending_hits"], 0);

  // A forced run of the unchanged file keeps the decisions; a rewritten file loses them.
  pending(path);
  EXPECT_EQ(row_of(path)["dismissed"], "[\"" + key + "\"]");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One sample more makes the file two bytes longer, and the next line moves its time on by two
  // seconds, so both halves of the stamp differ.
  write_file(path, loud(16001));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  pending(path);
  EXPECT_EQ(row_of(path)["dismissed"], "[]");

  // Queries.
  EXPECT_EQ(harness_.invoke("memo_transcript_get", {{"memoPath", (folder_ / "none.wav").string()}}).value, nullptr);
  EXPECT_EQ(harness_.invoke("memo_transcript_get_batch", {{"memoPaths", Json::array()}}).value, Json::array());
  // Three paths give one record: the unknown path is left out and the repeated one is answered
  // once.
  const auto batch = harness_.invoke("memo_transcript_get_batch",
                                     {{"memoPaths", Json::array({path, (folder_ / "none.wav").string(), path})}});
  ASSERT_TRUE(batch.ok) << batch.error();
  ASSERT_EQ(batch.value.size(), 1u);
  EXPECT_EQ(batch.value[0]["status"], "pending");
  // The dismissal is gone by now, yet the count is 0: a pending row reports no open hits.
  EXPECT_EQ(batch.value[0]["pending_hits"], 0);
}

TEST_F(MemoCommands, SweepFindsMemosCountsAndStops) {
  fs::create_directories(folder_ / "sub");
  fs::create_directories(folder_ / ".hidden");
  // Together with the memos below, these decide what belongs to a sweep. c has two photos but one
  // memo, f has a video instead of a photo, and lonely has nothing beside it.
  for (const char* f : {"a.jpg", "b.NEF", "c.jpg", "c.CR2", "f.mp4", "sub/e.jpg", ".hidden/d.jpg"}) {
    write_file(folder_ / f, "x");
  }
  for (const char* f : {"a.WAV", "b.wav", "c.wav", "f.wav", "sub/e.wav", ".hidden/d.wav", "lonely.wav"}) {
    write_file(folder_ / f, loud(16000));
  }
  // Keeps the last folder and the file name, such as "shoot/a.WAV", so the expected lists do not
  // depend on the temporary path.
  const auto names = [](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
      out.push_back(fs::path(p).lexically_relative(fs::path(p).parent_path().parent_path()).string());
    return out;
  };
  EXPECT_EQ(names(memos::memos_of_folder(folder_.string(), false)),
            (std::vector<std::string>{"shoot/a.WAV", "shoot/b.wav", "shoot/c.wav"}));
  // The fourth is sub/e.wav; the memo in .hidden stays out even in a recursive search.
  EXPECT_EQ(memos::memos_of_folder(folder_.string(), true).size(), 4u);

  // No engine: the first memo that needs a run stops the sweep, the bar filled.
  auto a = harness_.invoke("memo_transcribe_folder", {{"folder", folder_.string()}, {"recursive", false}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["total"], 3);
  EXPECT_EQ(a.value["failed"], 1);
  EXPECT_EQ(a.value["cancelled"], true);
  EXPECT_EQ(events("memo-transcribe-progress").back(), (Json{{"done", 3}, {"total", 3}}));
  EXPECT_EQ(row_of((folder_ / "a.WAV").string())["status"], "failed") << "not left pending";
  EXPECT_EQ(events("memo-transcribed").back()["status"], "failed");
  a = harness_.invoke("memo_transcribe_folder", {{"folder", (dir_.path() / "gone").string()}, {"recursive", false}});
  EXPECT_EQ(a.error(), "Not a folder: " + (dir_.path() / "gone").string());
  // "paths" alone: the folder is not looked at.
  done((folder_ / "a.WAV").string(), "hello");
  a = harness_.invoke("memo_transcribe_folder", {{"folder", (dir_.path() / "gone").string()},
                                                 {"recursive", false},
                                                 {"paths", Json::array({(folder_ / "a.jpg").string()})}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value["already"], 1);
  EXPECT_EQ(a.value["cancelled"], false);

  // With speech sessions: counted by outcome; a cancel stops before the next memo.
  auto fake = std::make_shared<FakeSessions>();
  fake->spelled = {15496, 995};
  const auto list = memos::memos_of_folder(folder_.string(), false);
  std::atomic<bool> cancel{false};
  auto r = memos::run_sweep(list, source_of(fake), *pool_, harness_.app(), cancel, std::chrono::steady_clock::now());
  EXPECT_EQ(r.total, 3);
  // a.WAV is done already and is not run again, so b.wav and c.wav make up the two transcribed
  // ones.
  EXPECT_EQ(r.already, 1);
  EXPECT_EQ(r.transcribed, 2);
  EXPECT_FALSE(r.cancelled);
  cancel = true;
  r = memos::run_sweep(list, source_of(fake), *pool_, harness_.app(), cancel, std::chrono::steady_clock::now());
  EXPECT_TRUE(r.cancelled);
  // The flag is looked at before the first memo, so even finished ones are not counted as already
  // done.
  EXPECT_EQ(r.already + r.transcribed + r.failed + r.no_speech, 0);
  // A cancel with no sweep running is still answered with success.
  EXPECT_TRUE(harness_.invoke("memo_transcribe_cancel").ok);
}

}  // namespace
