// A real database pool, a loaded engine on the "bright square" fixture
// models and generated JPEGs for the detection-run tests. Every photo holds
// one bright rectangle, which the fixture detector finds as one face and
// the fixture jersey models (when loaded) read as "7".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/state.h"
#include "db/db_test_util.h"
#include "db/pool.h"
#include "face/engine_fixtures.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "face/photo_fixtures.h"
#include "support/harness.h"

namespace tvl::detect_run_test {

namespace fs = std::filesystem;
using face::local::loader::LocalEngine;

// Sets up what a detection run reads and writes: a temporary folder with the database t.db, a
// state registry managing the pool and the engine, a recording app, and rows for organization 1
// and job 1. A test adds subjects, references and photos with helpers that write straight into the
// tables, passes app(), state() and pool() to the run, then reads the outcome back with count()
// and text(). References come from square_embedding(), used as it is or tilted by at_cosine_to(),
// so the test decides how close a face lies to a person. The choice in EngineFiles must be made up
// front, because the models are loaded in the constructor.
struct EngineFiles {
  bool jersey = false;
};

inline std::shared_ptr<LocalEngine> load_engine(const face::test::ModelsDir& models) {
  face::test::ScopedEnv env(face::local::loader::kFaceDetectorVar, std::nullopt);
  auto engine = LocalEngine::load(models.config());
  EXPECT_TRUE(engine.ok()) << engine.error().full();
  // A failed load is recorded without ending the test, and the caller gets null, so callers check
  // before they use the engine.
  return engine.ok() ? *engine : nullptr;
}

inline std::vector<std::string> model_files(const EngineFiles& files) {
  std::vector<std::string> out = {"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"};
  if (files.jersey) {
    out.push_back("bright_jersey_det.onnx=tvl_jersey_det_v1.onnx");
    out.push_back("jersey_read_7_sure.onnx=tvl_jersey_read_v1.onnx");
  }
  return out;
}

// A vector at cosine `c` to `e`: `e` mixed with the part of axis `axis`
// orthogonal to it, so references on different axes stay apart.
inline std::vector<float> at_cosine_to(const std::vector<float>& e, float c, std::size_t axis) {
  // Worked example: e = (3, 4), c = 0.6, axis 0. The unit vector is (0.6, 0.8); the axis less its
  // part along it is (0.64, -0.48), of length 0.8, so (0.8, -0.6) once scaled. The result 0.6 *
  // (0.6, 0.8) + 0.8 * (0.8, -0.6) = (1, 0) has cosine 0.6 to e.
  double norm = 0;
  for (float x : e) norm += static_cast<double>(x) * x;
  norm = std::sqrt(norm);
  std::vector<double> unit(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) unit[i] = e[i] / norm;
  std::vector<double> u(e.size(), 0.0);
  u[axis] = 1.0;
  const double along = unit[axis];
  double un = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    u[i] -= along * unit[i];
    un += u[i] * u[i];
  }
  // The length is zero when `e` lies along the axis itself, so the axis must point elsewhere. `e`
  // must not be all zeros either, and `c` must stay within -1 to 1 for the square root below.
  un = std::sqrt(un);
  std::vector<float> out(e.size());
  for (std::size_t i = 0; i < e.size(); ++i)
    out[i] = static_cast<float>(c * unit[i] + std::sqrt(1 - c * c) * u[i] / un);
  return out;
}

class RunFixture {
 public:
  explicit RunFixture(EngineFiles files = {}, bool with_engine = true) : models_(model_files(files)) {
    auto pool = db::open_pool(dir_.path() / "t.db");
    EXPECT_TRUE(pool.ok()) << pool.error().full();
    pool_ = std::move(pool).value();
    state_.manage(pool_);
    if (with_engine) {
      engine_ = load_engine(models_);
      if (engine_) LocalEngine::manage(state_, engine_);
    }
    exec("INSERT INTO organizations (id, name) VALUES (1, 'Org')");
    exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Game', 1)");
  }

  db::DbPool& pool() { return *pool_; }
  StateRegistry& state() { return state_; }
  test::RecordingApp& app() { return app_; }
  // Null when the fixture was built without an engine or the load failed.
  LocalEngine* engine() { return engine_.get(); }
  const fs::path& dir() const { return dir_.path(); }
  const fs::path& models() const { return models_.path(); }

  void exec(const std::string& sql) {
    pool_->write([&](db::Connection& c) { db::test::exec(c, sql); });
  }
  std::int64_t count(const std::string& sql) {
    return pool_->write([&](db::Connection& c) { return db::test::int_of(c, sql); });
  }
  std::string text(const std::string& sql) {
    return pool_->write([&](db::Connection& c) { return db::test::text_of(c, sql); });
  }

  // A 320 x 240 JPEG with one bright square; `name` under the fixture folder.
  std::string photo(const std::string& name) {
    const fs::path path = dir_.path() / name;
    face::test::write_jpeg(path, face::test::square_photo(320, 240, {100, 60, 180, 140}));
    return path.string();
  }
  std::int64_t add_photo(const std::string& name, const std::string& status = "pending") {
    const std::string path = photo(name);
    // The insert and the read of its row id share one write call on one connection. A failed
    // insert gives id 0.
    return pool_->write([&](db::Connection& c) {
      return c.execute("INSERT INTO job_photos (job_id, file_path, status) VALUES (1, ?1, ?2)", {path, status}).ok()
                 ? c.last_insert_rowid()
                 : 0;
    });
  }
  // The embedding the fixture models give every square photo.
  std::vector<float> square_embedding() {
    // The probe picture is written to disk but gets no job_photos row, so a run does not count it.
    // The engine must be loaded, since it is dereferenced here.
    auto analysis = face::local::pipeline::analyze_file(*engine_, photo("probe.jpg"), true);
    EXPECT_TRUE(analysis.ok() && !analysis->faces.empty());
    return analysis.ok() && !analysis->faces.empty() ? analysis->faces[0].embedding : std::vector<float>(512, 0.0f);
  }
  // `jersey` is pasted in as SQL, so a text value brings its own quotes, as in "' 7 '". With
  // `assigned` false the person exists in the organization but is not on the roster of job 1.
  void subject(std::int64_t id, const std::string& jersey = "NULL", bool assigned = true, int organization = 1,
               bool staff = false) {
    exec("INSERT OR IGNORE INTO organizations (id, name) VALUES (" + std::to_string(organization) + ", 'Org')");
    exec("INSERT INTO subjects (id, external_id, display_name, organization_id, jersey_number, is_staff) VALUES (" +
         std::to_string(id) + ", 'P" + std::to_string(id) + "', 'Person " + std::to_string(id) + "', " +
         std::to_string(organization) + ", " + jersey + ", " + (staff ? "1" : "0") + ")");
    if (assigned) {
      exec("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, " + std::to_string(id) + ", 'S" +
           std::to_string(id) + "')");
    }
  }
  void reference(std::int64_t subject, const std::vector<float>& v, const std::string& model = "adaface_ir101_ft_v5",
                 const std::string& source = "headshot.jpg") {
    auto blob = face::local::pipeline::embedding_to_blob(v).value();
    pool_->write([&](db::Connection& c) {
      auto r = c.execute(
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, model_version) "
          "VALUES (?1, ?2, ?3, 0.9, ?4)",
          {subject, db::Blob(blob), source, model});
      EXPECT_TRUE(r.ok()) << r.error().full();
    });
  }

 private:
  // Members are destroyed in reverse order, so the folder goes last, after the fixture has let go
  // of the pool whose database file lies in it.
  test::TempDir dir_;
  face::test::ModelsDir models_;
  std::shared_ptr<db::DbPool> pool_;
  StateRegistry state_;
  test::RecordingApp app_;
  std::shared_ptr<LocalEngine> engine_;
};

}  // namespace tvl::detect_run_test
