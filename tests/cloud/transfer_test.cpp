// The transfer engines against the fake service: uploads in batches with
// skips, retries, finalize counts and stops; batch downloads with safe
// names; headshots; the progress payload and content types.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/state.h"
#include "cloud/auth.h"
#include "cloud/cancel.h"
#include "cloud/content_type.h"
#include "cloud/download.h"
#include "cloud/headshots.h"
#include "cloud/progress.h"
#include "cloud/session.h"
#include "cloud/upload.h"
#include "contract/cloud/records.h"
#include "fake_service.h"
#include "platform/child_spawn.h"
#include "secrets/store.h"

namespace tvl::cloud::transfer {
namespace {

namespace fs = std::filesystem;

// Gives each test a signed-in session against a service of its own. The service is built with the
// fixture, so the cloud configuration already points at it when SetUp signs in.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a session bus address the store can't use a desktop keyring and keeps to its key
    // file under the test's home.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(secrets::init_for(store_owner_, home_.home() / "data").ok());
    ASSERT_TRUE(clear_session().ok());
    test::sign_in(service_);
  }
  // Writes n files and returns their paths in index order, which the expected failure lists rely
  // on: with the defaults, index 3 is IMG_3.jpg with 8 bytes. The stream is a temporary that
  // closes at the end of its statement, so a file is whole before its path is handed on.
  std::vector<std::string> make_files(std::size_t n, const std::string& prefix = "IMG_", std::size_t bytes = 8) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      const fs::path p = files_.path() / (prefix + std::to_string(i) + ".jpg");
      std::ofstream(p) << std::string(bytes, 'x');
      out.push_back(p.string());
    }
    return out;
  }
  // Sends to gallery g-1 with a new client per call. `seen` runs inside the progress callback,
  // before the report is stored, so a test can set its stop at an exact count instead of relying
  // on a timer.
  Result<UploadResult> upload(const std::vector<std::string>& paths, UploadOptions options = fast(),
                              const CancelSignal* stop = nullptr,
                              std::function<void(const TransferProgress&)> seen = {}) {
    // Used when the caller passes no stop: nothing sets it, so the run goes to its end.
    CancelSignal never;
    const CancelSignal& s = stop != nullptr ? *stop : never;
    ProgressSink sink = [&](TransferProgress p) {
      if (seen) seen(p);
      reports_.push_back(to_json(p));
    };
    return upload_photos(build_transfer_client().value(), "g-1", paths, sink, s, options);
  }
  // Short waits keep failing and stopped runs quick. The 200 ms grace must stay between the 50 ms
  // and 3000 ms finalize delays that the stop test sets, or one of its halves loses its meaning.
  static UploadOptions fast() {
    UploadOptions o;
    o.finalize_retry_delay = std::chrono::milliseconds(10);
    o.stop_grace = std::chrono::milliseconds(200);
    return o;
  }
  // One number per presign request in log order, so the result shows how a run was cut into
  // batches.
  std::vector<std::size_t> presign_sizes() {
    std::vector<std::size_t> out;
    for (const auto& r : service_.requests("POST", "/api/upload/presigned-urls"))
      out.push_back(r["body"]["files"].size());
    return out;
  }
  // Declared before the store owner, so it is destroyed after it: the store's folder outlives the
  // store. The service, declared later still, stops before either goes.
  tvl::test::ScopedHome home_;
  // Each test its own store in its own home, so one process may run many.
  StateRegistry store_owner_;
  tvl::test::TempDir files_;
  test::FakeService service_;
  std::vector<Json> reports_;
};

// Compares serialized text, so the order of the keys counts too. Unset run_id and note are left
// out, while an empty filename is still written.
TEST(TransferTextTest, ProgressPayloadAndContentTypes) {
  EXPECT_EQ(to_json({"download", 1, 3, 0, "a.jpg", std::nullopt, std::nullopt}).dump(),
            R"({"kind":"download","done":1,"total":3,"failed":0,"filename":"a.jpg"})");
  EXPECT_EQ(to_json({"upload", 0, 3, 0, "", "run-1", "Checking"}).dump(),
            R"({"kind":"upload","done":0,"total":3,"failed":0,"filename":"","run_id":"run-1","note":"Checking"})");
  EXPECT_FALSE(valid_event_name("bad name"));
  EXPECT_TRUE(valid_event_name("cloud-upload-progress"));

  // Only the last extension counts, in any letter case: archive.tar.TIFF is a TIFF. A name that is
  // nothing but a dot and letters, such as .jpg, has no extension, nor has one that ends in a dot,
  // and both get the general type.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG", "image/jpeg"},
      {"/a/shot.HeIf", "image/heic"},
      {"archive.tar.TIFF", "image/tiff"},
      {"x.webp", "image/webp"},
      {"frame.cr3", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"/p/.jpg", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"..", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST_F(TransferTest, TwoHundredFiftyFilesGoInBatchesOfAHundred) {
  auto files = make_files(250);
  auto r = upload(files);
  ASSERT_TRUE(r.ok()) << r.error().full();
  // 250 files make batches of 100, 100 and 50. Each batch is finalized by itself, hence three
  // finalizes, the last with 50 photos.
  EXPECT_EQ(presign_sizes(), (std::vector<std::size_t>{100, 100, 50}));
  auto finalizes = service_.requests("POST", "/api/galleries/g-1/finalize");
  ASSERT_EQ(finalizes.size(), 3u);
  EXPECT_EQ(finalizes[2]["body"]["photos"].size(), 50u);
  EXPECT_EQ(finalizes[0]["body"]["skipProcessing"], true);
  EXPECT_EQ(finalizes[0]["body"]["photos"][0]["size"], 8);
  EXPECT_EQ(r->uploaded, 250u);
  EXPECT_EQ(r->photos_added, 250);
  EXPECT_FALSE(r->stopped);
  EXPECT_EQ(service_.requests("GET", "/api/galleries").size(), 0u);  // no listing without a mark
  // One report per file, and no extra one for a batch or a finalize.
  ASSERT_EQ(reports_.size(), 250u);
  EXPECT_EQ(reports_.back()["done"], 250);
  auto put = service_.requests("PUT", "/upload/")[0];
  EXPECT_EQ(put["content_type"], "image/jpeg");
  // A presigned address carries its own permission, so the photo is sent without the session's
  // token.
  EXPECT_TRUE(put["authorization"].is_null());
}

TEST_F(TransferTest, ListingSkipsWhatTheGalleryHolds) {
  auto files = make_files(3, "a");  // a0.jpg a1.jpg a2.jpg, 8 bytes each
  // The twin has the same name and size as a0.jpg but other bytes, which shows that the check goes
  // by name and size and not by content.
  auto twin = files_.path() / "twin";
  fs::create_directories(twin);
  std::ofstream(twin / "a0.jpg") << std::string(8, 'y');
  files.push_back((twin / "a0.jpg").string());
  // Both a0.jpg files find an entry of 8 bytes, one of them written as "+8". For a1.jpg the size
  // "8x" doesn't parse, so file_size 9 is taken and differs from 8: it is sent. a2.jpg has only
  // file_size 8, which matches. That makes three skipped and one uploaded.
  Json photos = Json::array();
  photos.push_back({{"original_filename", "a0.jpg"}, {"upload_size", 8}});
  photos.push_back({{"original_filename", "a0.jpg"}, {"upload_size", "+8"}});
  photos.push_back({{"original_filename", "a1.jpg"}, {"upload_size", "8x"}, {"file_size", 9}});  // size differs
  photos.push_back({{"original_filename", "a2.jpg"}, {"file_size", 8}});
  service_.state({{"gallery_photos", {{"g-1", photos}}}});
  UploadOptions o = fast();
  o.check_existing = true;
  auto r = upload(files, o);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->already_there, 3u);
  EXPECT_EQ(r->uploaded, 1u);
  EXPECT_EQ(presign_sizes(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(reports_.front()["note"], "Checking what's already in the gallery");
  // The first report carries the note; the next one counts the three skipped files as done in a
  // single step.
  EXPECT_EQ(reports_[1]["done"], 3);

  // Pages follow "total"; a refused listing sends everything.
  service_.script(
      {{"method", "GET"}, {"path", "/api/galleries/g-2/photos"}, {"status", 404}, {"json", {{"message", "no"}}}});
  auto refused = upload_photos(
      build_transfer_client().value(), "g-2", files, [](TransferProgress) {}, CancelSignal(), o);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->already_there, 0u);
  EXPECT_EQ(refused->uploaded, 4u);
  // A 500 is told apart from the 404 above: the upload returns an error instead of going on as if
  // the gallery were empty.
  service_.script({{"method", "GET"}, {"path", "/api/galleries/g-3/photos"}, {"status", 500}, {"body", ""}});
  auto failed = upload_photos(
      build_transfer_client().value(), "g-3", files, [](TransferProgress) {}, CancelSignal(), o);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "checking which photos are already in the gallery");
}

TEST_F(TransferTest, PutRetriesOnceAndFailuresNameTheFile) {
  auto files = make_files(2);
  // The service refuses one PUT, and the second attempt for that file succeeds, so the failure
  // never shows in the result.
  service_.state({{"put_failures", 1}});
  auto r = upload(files);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uploaded, 2u);
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(service_.requests("PUT", "/upload/").size(), 3u);  // the refused first attempt and two sends

  // Two refusals use up both attempts of the only file. It is then listed under its bare file name
  // with the status of the answer.
  service_.state({{"put_failures", 2}});
  r = upload({files[0]});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->failed, (std::vector<std::string>{"IMG_0.jpg: upload rejected (500 Internal Server Error)"}));
  EXPECT_EQ(r->uploaded, 0u);
  EXPECT_EQ(service_.requests("POST", "/api/galleries/g-1/finalize").size(), 1u);  // nothing sent, no finalize
}

// Uploads, batch downloads and headshots all report this same text for a refused address, so the
// tests for all three compare against it.
constexpr const char* kOutsideHosts = "Cloud gave a transfer address outside its photo hosts; it was not used";

// A hostile or broken service may name any address for a photo: only its
// configured photo host (here the fake's own https origin) ever gets one,
// never another port of this machine, plain http, a file or a user@host.
TEST_F(TransferTest, PresignedAddressesMustBeOnThePhotoHost) {
  const std::string port = std::to_string(service_.port());
  const fs::path target = files_.path() / "written-by-file-url";
  // Each entry leaves the configured origin in some way: a file address, another port, plain http,
  // another name for the same machine, a user part, a different host, another scheme. The
  // signature in two of them must not show up in the failure text, which the exact comparison
  // below ensures.
  const std::vector<std::string> refused = {
      "file://" + target.string(),
      "https://127.0.0.1:1/upload?X-Signature=SECRETSIG",
      "http://127.0.0.1:" + port + "/upload/x?X-Signature=SECRETSIG",
      "https://localhost:" + port + "/upload/x",
      "https://user@127.0.0.1:" + port + "/upload/x",
      "https://photos.tarnsvale.cloud/upload/x",
      "ftp://127.0.0.1:" + port + "/upload/x",
  };
  auto files = make_files(refused.size() + 2);
  Json urls = Json::array();
  // Addresses belong to files by position. Files 0 to 6 get the refused ones, file 7 gets the
  // service's own error and file 8 the good address, so there are eight failures and one upload.
  for (std::size_t i = 0; i < refused.size(); ++i) urls.push_back({{"uploadUrl", refused[i]}, {"key", "k"}});
  urls.push_back({{"error", "too large"}});
  // The scheme in capitals must still be accepted, as schemes don't depend on letter case.
  urls.push_back({{"uploadUrl", "HTTPS://127.0.0.1:" + port + "/upload/ok.jpg?X-Signature=S"}, {"key", "k-ok"}});
  service_.script({{"method", "POST"}, {"path", "/api/upload/presigned-urls"}, {"json", {{"urls", urls}}}});
  auto r = upload(files);
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->failed.size(), refused.size() + 1);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(r->failed[i], fmt::format("IMG_{}.jpg: {}", i, kOutsideHosts)) << refused[i];
  }
  EXPECT_EQ(r->failed[refused.size()], fmt::format("IMG_{}.jpg: too large", refused.size()));
  EXPECT_EQ(r->uploaded, 1u);
  EXPECT_EQ(service_.requests("PUT", "/upload/").size(), 1u) << "only the photo host's address got a photo";
  // A PUT to the file address would have created this file.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(TransferTest, MissingAddressesAreReported) {
  auto files = make_files(5);
  // Five files get three addresses. Pairing goes by position, so the last two, IMG_3 and IMG_4,
  // are left without one.
  service_.state({{"urls_short_by", 2}});
  auto r = upload(files);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uploaded, 3u);
  EXPECT_EQ(r->failed,
            (std::vector<std::string>{"IMG_3.jpg: no upload URL returned", "IMG_4.jpg: no upload URL returned"}));
  // Files that never got an address still count as done, so progress reaches the total.
  EXPECT_EQ(reports_.back()["done"], 5);
}

TEST_F(TransferTest, FinalizeCountsAndRetry) {
  auto files = make_files(10);
  // Ten files are sent and the service says it skipped two: 10 - 2 = 8 uploaded and 2 unsaved.
  // photos_added is passed on as answered, 7, and not made to agree with the 8.
  service_.script({{"method", "POST"},
                   {"path", "/api/galleries/g-1/finalize"},
                   {"json", {{"photos_added", 7}, {"photos_skipped", 2}}}});
  auto r = upload(files);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uploaded, 8u);
  EXPECT_EQ(r->unsaved, 2u);
  EXPECT_EQ(r->photos_added, 7);
  EXPECT_EQ(r->unsaved_error, "Cloud didn't receive the whole file");

  // A skipped count above the number sent is capped: 50 of 10 gives 10 unsaved and 0 uploaded,
  // where a plain unsigned subtraction would wrap round.
  service_.script({{"method", "POST"}, {"path", "/api/galleries/g-1/finalize"}, {"json", {{"photos_skipped", 50}}}});
  r = upload(files);
  EXPECT_EQ(r->unsaved, 10u);
  EXPECT_EQ(r->uploaded, 0u);

  // Two refusals cover the first finalize and its single retry, so the whole batch ends unsaved
  // with the service's message.
  service_.script({{"method", "POST"},
                   {"path", "/api/galleries/g-1/finalize"},
                   {"status", 500},
                   {"json", {{"message", "busy"}}},
                   {"times", 2}});
  // The log still holds the finalizes of the earlier runs in this test, so only the difference
  // tells how many this run made.
  const auto before = service_.requests("POST", "/api/galleries/g-1/finalize").size();
  r = upload(files);
  EXPECT_EQ(service_.requests("POST", "/api/galleries/g-1/finalize").size(), before + 2);
  EXPECT_EQ(r->unsaved, 10u);
  EXPECT_EQ(r->unsaved_error, "finalizing upload: busy");

  // A single refusal is made good by the retry, and no trace of it is left in the result.
  service_.script(
      {{"method", "POST"}, {"path", "/api/galleries/g-1/finalize"}, {"status", 500}, {"json", {{"message", "once"}}}});
  r = upload(files);
  EXPECT_EQ(r->uploaded, 10u);
  EXPECT_FALSE(r->unsaved_error.has_value());
}

TEST_F(TransferTest, StopEndsTheRunWithinTheGrace) {
  auto files = make_files(5);
  // The finalize would take 3000 ms, so the 2500 ms limit below holds only if the run gives up on
  // it after the grace.
  service_.state({{"finalize_delay_ms", 3000}});
  CancelSignal stop;
  const auto start = std::chrono::steady_clock::now();
  auto r = upload(files, fast(), &stop, [&](const TransferProgress& p) {
    // Stops with two photos sent and three still to go. The two were never confirmed, so they
    // count as unsaved, not as uploaded or failed, and exactly two PUTs show that no third file
    // was started.
    if (p.done == 2) stop.set();
  });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->uploaded, 0u);
  EXPECT_EQ(r->unsaved, 2u);
  EXPECT_EQ(r->unsaved_error, "finalizing upload: Cloud didn't answer in time after the send was stopped");
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(service_.requests("PUT", "/upload/").size(), 2u);

  // A finalize that answers within the grace counts.
  service_.state({{"finalize_delay_ms", 50}});
  CancelSignal stop2;
  r = upload(files, fast(), &stop2, [&](const TransferProgress& p) {
    // Here the stop comes at the last file, so no send is cut short. The finalize needs 50 ms of
    // the 200 ms grace, and the run counts as complete, not stopped.
    if (p.done == 5) stop2.set();
  });
  EXPECT_EQ(r->uploaded, 5u);
  EXPECT_FALSE(r->stopped);
}

// Nothing of a stopped run goes on after it returned: its finalize, which
// would fail slowly and then be tried again, is broken off, so no request
// of the run reaches the service (or a torn-down session store) later.
TEST_F(TransferTest, AStoppedRunLeavesNothingRunning) {
  auto files = make_files(3);
  // The refusal comes after 600 ms, well past the 100 ms grace. A finalize that lived on would be
  // tried again at about 610 ms, inside the 900 ms wait below, and show up as a second request.
  service_.script({{"method", "POST"},
                   {"path", "/api/galleries/g-1/finalize"},
                   {"status", 500},
                   {"json", {{"message", "busy"}}},
                   {"delay_ms", 600}});
  UploadOptions o = fast();
  o.stop_grace = std::chrono::milliseconds(100);
  CancelSignal stop;
  auto r = upload(files, o, &stop, [&](const TransferProgress& p) {
    if (p.done == 3) stop.set();
  });
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->unsaved, 3u);
  EXPECT_EQ(r->unsaved_error, "finalizing upload: Cloud didn't answer in time after the send was stopped");
  // Past the slow refusal and the retry delay that would follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // One, or none when the stop broke the first off before the service had
  // read it whole.
  EXPECT_LE(service_.requests("POST", "/api/galleries/g-1/finalize").size(), 1u)
      << "the stopped run's finalize was tried again after the run had returned";
}

// A race answers only once its work has ended: a stop breaks the work's
// token (at once, or once the grace has passed), and work that ends within
// the grace still counts.
TEST(TransferRaceTest, ARaceReturnsOnlyOnceItsWorkHasEnded) {
  struct Case {
    std::chrono::milliseconds grace;
    std::chrono::milliseconds work;  // how long the work runs unless stopped
    bool counted;
  };
  // The stop comes at about 50 ms. With no grace the work is broken at once, and with 100 ms at
  // about 150 ms; both are far short of its 10 s. In the last case the work ends at about 100 ms,
  // within its 3 s grace, so its value counts.
  const Case cases[] = {
      {std::chrono::milliseconds(0), std::chrono::milliseconds(10000), false},
      {std::chrono::milliseconds(100), std::chrono::milliseconds(10000), false},
      {std::chrono::milliseconds(3000), std::chrono::milliseconds(100), true},
  };
  for (const auto& c : cases) {
    CancelSignal stop;
    std::atomic<bool> ended{false};
    // Declared after the signal it sets, so it is joined before that signal is destroyed at the
    // end of each round.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.set();
    });
    const auto start = std::chrono::steady_clock::now();
    // The answer has two layers: the outer one is empty when the race was lost, and the inner one
    // is what the work returned. The "stopped" error is thus not expected to reach the caller.
    auto r = race_with_grace<Result<int>>(stop, c.grace, [&](std::stop_token halt) -> Result<int> {
      const bool whole = pause(halt, c.work);
      // Set only after the pause has returned, so a race that answered while its work still ran
      // would find it false.
      ended.store(true);
      return whole ? Result<int>(7) : Result<int>(Error("stopped"));
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ended.load()) << "the race returned while its work still ran (grace " << c.grace.count() << " ms)";
    EXPECT_EQ(r.has_value(), c.counted) << c.grace.count();
    if (c.counted && r) {
      EXPECT_EQ(r->value(), 7);
    }
    // The limit lies below both the 10 s of work and the 3 s of grace: neither may be waited out
    // once the outcome is known.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << c.grace.count();
  }
}

// Set in the child's environment by the parent test. Both the exit hook and the disabled test do
// nothing without it, so an ordinary run isn't slowed.
constexpr const char* kExitChild = "TVL_TRANSFER_EXIT_CHILD";

// In the exit child only: holds the process at its very end, after the
// statics and OpenSSL were torn down, long enough for a request left
// running to show itself by a crash.
__attribute__((destructor)) void hold_exit_child() {
  // One second outlasts the 400 ms after which the service refuses the finalize, so a request left
  // behind would get its answer during this wait.
  if (std::getenv(kExitChild) != nullptr) ::usleep(1'000'000);
}

// The child of the test below, never run on its own: stops an upload during
// its finalize, which the service refuses slowly, and exits. Its store stays
// installed to the end, as the program's does.
TEST(TransferExitChild, DISABLED_StopsARunAndExits) {
  if (std::getenv(kExitChild) == nullptr) GTEST_SKIP() << "runs as the child of AProcessThatStopsARunExitsCleanly";
  tvl::test::ScopedHome home;
  ASSERT_TRUE(secrets::init(home.home() / "data").ok());
  ASSERT_TRUE(sign_in_with_password("pat@example.org", "secret").ok());
  tvl::test::TempDir folder;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const fs::path p = folder.path() / ("IMG_" + std::to_string(i) + ".jpg");
    std::ofstream(p) << "photo";
    files.push_back(p.string());
  }
  UploadOptions o;
  // The grace of 50 ms ends long before the 400 ms refusal, so the run is given up while its
  // finalize is still waiting for an answer.
  o.stop_grace = std::chrono::milliseconds(50);
  o.finalize_retry_delay = std::chrono::milliseconds(10);
  CancelSignal stop;
  auto r = upload_photos(
      build_transfer_client().value(), "g-1", files,
      [&](TransferProgress p) {
        // The third file is the last, so the stop leaves only the finalize to break off.
        if (p.done == 3) stop.set();
      },
      stop, o);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_TRUE(r->stopped);
}

// A process that stops a run and exits at once ends cleanly: nothing of the
// run is still at work (and reaching for the session store) while it exits.
TEST_F(TransferTest, AProcessThatStopsARunExitsCleanly) {
  // The child builds no service of its own. It learns from its environment the same addresses, key
  // and CA file that this process was configured with, and so talks to this test's service.
  const std::pair<const char*, std::string> settings[] = {
      {"TVL_CLOUD_API_BASE", service_.origin()},
      {"TVL_CLOUD_WEB_BASE", service_.origin()},
      {"TVL_CLOUD_AUTH_BASE", service_.origin()},
      {"TVL_CLOUD_PHOTO_BASE", service_.origin()},
      {"TVL_CLOUD_PUBLISHABLE_KEY", "test-publishable-key"},
      {"TVL_CLOUD_CA_FILE", service_.ca_file()},
      {kExitChild, "1"},
  };
  for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
  platform::ChildCommand child;
  // The child is this same test program, started again with a filter that picks the one disabled
  // test. The filter alone wouldn't run it, hence the second argument.
  child.program = fs::read_symlink("/proc/self/exe").string();
  child.arg("--gtest_filter=TransferExitChild.*").arg("--gtest_also_run_disabled_tests");
  child.time_limit = std::chrono::seconds(30);
  for (int run = 0; run < 2; ++run) {
    // A scripted reply without a count serves one request, so each round needs its own.
    service_.script({{"method", "POST"},
                     {"path", "/api/galleries/g-1/finalize"},
                     {"status", 500},
                     {"json", {{"message", "busy"}}},
                     {"delay_ms", 400}});
    auto ran = platform::run_child(child);
    ASSERT_TRUE(ran.ok()) << ran.error().full();
    EXPECT_EQ(ran->exit_code, 0) << "run " << run << ":\n" << ran->out << ran->err;
    // The exit code isn't enough: a filter that matches nothing and a skipped test both end with 0
    // as well. The OK line proves that the child's test ran and passed.
    EXPECT_NE(ran->out.find("[       OK ] TransferExitChild.DISABLED_StopsARunAndExits"), std::string::npos)
        << ran->out;
  }
  // Left set, the last of these would make this process, too, pause for a second at its own exit.
  for (const auto& [name, value] : settings) ::unsetenv(name);
}

// Adds an app that records the events sent to it, which the tests read as progress reports, and a
// separate empty folder to download into.
class DownloadTest : public TransferTest {
 protected:
  tvl::test::RecordingApp app_;
  tvl::test::TempDir dest_;
};

TEST_F(DownloadTest, HundredAndOneIdsMakeTwoBatches) {
  std::vector<std::string> ids;
  for (int i = 0; i < 101; ++i) ids.push_back("p" + std::to_string(i));
  auto r = download_photos(app_, "g-1", ids, dest_.path().string());
  ASSERT_TRUE(r.ok()) << r.error().full();
  auto batches = service_.requests("POST", "/api/download/batch-urls");
  ASSERT_EQ(batches.size(), 2u);
  // 101 ids are cut into 100 and 1, so the second request holds only the last id, p100.
  EXPECT_EQ(batches[0]["body"]["photo_ids"].size(), 100u);
  EXPECT_EQ(batches[1]["body"]["photo_ids"], Json::array({"p100"}));
  EXPECT_EQ(batches[1]["body"]["gallery_id"], "g-1");
  EXPECT_EQ(r->downloaded, 101u);
  EXPECT_EQ(tvl::test::read_file(dest_.path() / "p7.jpg"), "body of p7");
  // One event per photo, counted across both batches: the last says 101, not 1.
  EXPECT_EQ(app_.events().size(), 101u);
  EXPECT_EQ(app_.events().back().second["done"], 101);
  EXPECT_EQ(to_json(*r)["dest_dir"], dest_.path().string());
}

TEST_F(DownloadTest, NamesStayInsideTheFolderAndNeverReplace) {
  std::ofstream(dest_.path() / "IMG_0001.jpg") << "mine";
  // Only the part after the last slash, backslash or drive colon is kept, so "..\\IMG_2.jpg"
  // becomes IMG_2.jpg; ".." leaves no usable name and becomes photo.jpg. A taken name gets a
  // number before its last extension: IMG_0001.jpg exists already, so f and g become
  // IMG_0001-1.jpg and IMG_0001-2.jpg.
  service_.state({{"download_names",
                   {{"a", "../../escape.jpg"},
                    {"b", "sub/IMG_1.jpg"},
                    {"c", "..\\IMG_2.jpg"},
                    {"d", "C:IMG_3.jpg"},
                    {"e", ".."},
                    {"f", "IMG_0001.jpg"},
                    {"g", "IMG_0001.jpg"},
                    {"h", "a.b.jpg"},
                    {"i", "a.b.jpg"},
                    {"j", "RAW"},
                    {"k", "RAW"}}}});
  auto r = download_photos(app_, "g-1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, dest_.path().string());
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_TRUE(r->failed.empty()) << r->failed[0];
  for (const char* name : {"escape.jpg", "IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "photo.jpg", "IMG_0001-1.jpg",
                           "IMG_0001-2.jpg", "a.b.jpg", "a.b-1.jpg", "RAW", "RAW-1"}) {
    EXPECT_TRUE(fs::is_regular_file(dest_.path() / name)) << name;
  }
  EXPECT_EQ(tvl::test::read_file(dest_.path() / "IMG_0001.jpg"), "mine");
  EXPECT_FALSE(fs::exists(dest_.path().parent_path() / "escape.jpg"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dest_.path())) ++entries;
  // Eleven downloads and the file that was there before.
  EXPECT_EQ(entries, 12u);  // no temporary file left behind
}

TEST_F(DownloadTest, FailuresAndShortfallsAreReported) {
  // Three rows answer four ids: one address that gives 404, one row with no address, and one local
  // file address. The fourth id has no row to name it, so it is reported as a count.
  Json answer = Json::array();
  answer.push_back({{"filename", "IMG_2001.jpg"}, {"signed_url", service_.origin() + "/files/missing"}});
  answer.push_back({{"filename", "nourl.jpg"}});
  answer.push_back({{"filename", "local.jpg"}, {"signed_url", "file:///etc/hostname"}});
  service_.script({{"method", "POST"}, {"path", "/api/download/batch-urls"}, {"json", answer}});
  auto r = download_photos(app_, "g-1", {"1", "2", "3", "4"}, dest_.path().string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->downloaded, 0u);
  EXPECT_EQ(r->failed,
            (std::vector<std::string>{"IMG_2001.jpg: server returned 404 Not Found", "nourl.jpg: no download URL",
                                      std::string("local.jpg: ") + kOutsideHosts,
                                      "1 of 4 requested photos: not returned by Cloud"}));
  // The photo that was never returned counts as done too, so progress ends at 4 of 4.
  EXPECT_EQ(app_.events().back().second["done"], 4);
  EXPECT_FALSE(fs::exists(dest_.path() / "local.jpg"));

  // An object where a list of rows is expected fails the whole call, unlike a bad row, which fails
  // only its own photo.
  service_.script({{"method", "POST"}, {"path", "/api/download/batch-urls"}, {"json", {{"x", 1}}}});
  EXPECT_EQ(download_photos(app_, "g-1", {"1"}, dest_.path().string()).error().message(),
            "batch-urls: unexpected response shape");
  EXPECT_EQ(download_photos(app_, "g-1", {"1"}, (dest_.path() / "nope").string()).error().message(),
            "Destination folder doesn't exist");
  auto none = download_photos(app_, "g-1", {}, dest_.path().string());
  EXPECT_EQ(none->downloaded, 0u);
  // Signs the fixture out for good, so this check has to stay last.
  ASSERT_TRUE(clear_session().ok());
  EXPECT_EQ(download_photos(app_, "g-1", {"1"}, dest_.path().string()).error().message(), "requesting download URLs");
}

// Photos stream into a temporary file of the folder and take their name only
// when whole: an answer over the photo cap (announced) or broken off leaves
// nothing behind, and an address off the photo host is never fetched.
TEST_F(DownloadTest, DownloadsStreamWholeOrLeaveNothing) {
  const std::string port = std::to_string(service_.port());
  Json answer = Json::array();
  answer.push_back({{"filename", "huge.jpg"}, {"signed_url", service_.origin() + "/files/huge"}});
  answer.push_back({{"filename", "other-port.jpg"}, {"signed_url", "https://127.0.0.1:1/files/p"}});
  answer.push_back({{"filename", "plain.jpg"}, {"signed_url", "http://127.0.0.1:" + port + "/files/p"}});
  answer.push_back({{"filename", "big.jpg"}, {"signed_url", service_.origin() + "/files/big"}});
  service_.script({{"method", "POST"}, {"path", "/api/download/batch-urls"}, {"json", answer}});
  // Announces 3 GiB, more than the photo cap. The shift needs the 64-bit literal, as the value
  // doesn't fit in an int.
  service_.script({{"method", "GET"}, {"path", "/files/huge"}, {"stream_bytes", 3ll << 30}, {"announce", true}});
  const std::string big(3 << 20, 'x');
  service_.state({{"files", {{"/files/big", big}}}});
  auto r = download_photos(app_, "g-1", {"1", "2", "3", "4"}, dest_.path().string());
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->failed, (std::vector<std::string>{std::string("huge.jpg: ") + std::string(http::kAnswerTooLarge),
                                                 std::string("other-port.jpg: ") + kOutsideHosts,
                                                 std::string("plain.jpg: ") + kOutsideHosts}));
  // The refused photos come first in the list, so this also shows that they don't keep the good
  // one after them from being fetched.
  EXPECT_EQ(r->downloaded, 1u);
  EXPECT_EQ(tvl::test::read_file(dest_.path() / "big.jpg"), big);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest_.path())) names.push_back(e.path().filename().string());
  // Comparing the full listing, not just the expected name, is what catches a leftover temporary
  // file, whatever it is called.
  EXPECT_EQ(names, std::vector<std::string>{"big.jpg"}) << "a temporary or partial file was left";
}

TEST_F(DownloadTest, HeadshotsLandInTheCacheFolder) {
  service_.state({{"files", {{"/people/abc.webp", "webp bytes"}, {"/headshots/p2.JPEG", "jpeg bytes"}}}});
  const std::string abs = service_.origin() + "/headshots/_v/headshot/p2.JPEG?v=3.png";
  // A relative path is trimmed and joined to the photo host, while p2 gives a full address whose
  // query must not decide the extension. "pending" and empty both mean no headshot. The id a/b is
  // refused because ids become file names. "httpx" starts like a web address but is turned away,
  // as is another port.
  std::vector<HeadshotRequest> people = {
      {"p1", " people/abc.webp "},
      {"p2", abs},
      {"p3", " pending "},
      {"p4", ""},
      {"a/b", "people/abc.webp"},
      {"p5", "people/none.jpg"},
      {"p6", "httpx://127.0.0.1/etc/hostname"},
      {"p7", "https://127.0.0.1:1/people/abc.webp"},
  };
  const fs::path root = home_.home() / "cache";
  auto rows = download_headshots_into(app_, root, people);
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  const fs::path folder = root / "cloud-roster-import";
  const Json j = json_array_of(*rows);
  EXPECT_EQ(j[0]["file_path"], (folder / "p1.webp").string());
  EXPECT_EQ(tvl::test::read_file(folder / "p1.webp"), "webp bytes");
  // The extension is put in lower case, and the ".png" inside the query is ignored.
  EXPECT_EQ(j[1]["file_path"], (folder / "p2.jpeg").string());
  EXPECT_EQ(j[2]["error"], "no headshot on file");
  EXPECT_EQ(j[3]["error"], "no headshot on file");
  EXPECT_EQ(j[4]["error"], "Invalid gallery id");
  EXPECT_EQ(j[5]["error"], "server returned 404 Not Found");
  EXPECT_EQ(j[6]["error"], kOutsideHosts);
  EXPECT_TRUE(j[6]["file_path"].is_null());
  EXPECT_EQ(j[7]["error"], kOutsideHosts);
  EXPECT_EQ(app_.events().size(), 8u);
  // All but p1 and p2 fail: 8 - 2 = 6. A failed row doesn't end the run.
  EXPECT_EQ(app_.events().back().second["failed"], 6);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The dot in the query doesn't count, so no extension is found and jpg is used. An ending as
  // long as "toolong" falls back to jpg as well.
  EXPECT_EQ(headshot_extension("https://h/x/photo?ext=.png"), "jpg");
  EXPECT_EQ(headshot_extension("https://h/x/p.toolong"), "jpg");
  // The marker for a missing headshot is lower case only: with a capital it is taken as a path and
  // joined to the host.
  EXPECT_EQ(headshot_address("Pending", "https://ph"), "https://ph/Pending");
}

}  // namespace
}  // namespace tvl::cloud::transfer
