// The real dispatcher on a real database with a loaded engine on the
// "bright square" fixture models (the detector finds a bright rectangle as
// one face; the jersey models, when loaded, read "7"), and generated photos.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/detect_run/run_fixture.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {

class EngineCommands : public OrgCommands {
 protected:
  explicit EngineCommands(detect_run_test::EngineFiles files = {.jersey = true})
      : models_(detect_run_test::model_files(files)) {}

  void SetUp() override {
    OrgCommands::SetUp();
    engine_ = detect_run_test::load_engine(models_);
    ASSERT_NE(engine_, nullptr);
    face::local::loader::LocalEngine::manage(harness_.state(), engine_);
    org_ = org("Harbour");
  }

  // A 320 × 240 JPEG with one bright square (a face to the fixture models).
  std::string face_photo(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::create_directories(path.parent_path());
    face::test::write_jpeg(path, face::test::square_photo(320, 240, {100, 60, 180, 140}));
    return path.string();
  }
  // A dark JPEG: no face.
  std::string dark_photo(const std::string& name) {
    const auto path = dir_.path() / name;
    face::test::write_jpeg(path, face::test::square_photo(320, 240, {0, 0, 0, 0}));
    return path.string();
  }
  // The embedding the fixture models give every face photo.
  std::vector<float> face_embedding() {
    auto analysis = face::local::pipeline::analyze_file(*engine_, face_photo("probe/face.jpg"), true);
    EXPECT_TRUE(analysis.ok() && analysis->faces.size() == 1);
    return analysis.ok() && !analysis->faces.empty() ? analysis->faces[0].embedding : std::vector<float>(512, 0.0f);
  }
  std::int64_t with_thumbnail(std::int64_t subject, const std::string& path) {
    pool_->write([&](db::Connection& c) {
      EXPECT_TRUE(c.execute("UPDATE subjects SET thumbnail_path = ?1 WHERE id = ?2", {path, subject}).ok());
    });
    return subject;
  }
  std::string model_id() const { return std::string(engine_->recognizer_model_id()); }
  // A reference row; `blob` of any length.
  std::int64_t reference(std::int64_t subject, const db::Blob& blob, const Json& source,
                         const std::string& created = "2026-01-01 00:00:00") {
    pool_->write([&](db::Connection& c) {
      auto r = c.execute(
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, created_at, "
          "model_version) VALUES (?1, ?2, ?3, 0.9, ?4, ?5)",
          {subject, blob, source.is_null() ? db::Value() : db::Value(source.get<std::string>()), created, model_id()});
      EXPECT_TRUE(r.ok()) << r.error().full();
    });
    return count("SELECT MAX(id) FROM face_embeddings");
  }
  static db::Blob blob_of(const std::vector<float>& v) { return face::local::pipeline::embedding_to_blob(v).value(); }
  // The events of one name, in order.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [n, payload] : harness_.app().events()) {
      if (n == name) out.push_back(payload);
    }
    return out;
  }

  face::test::ModelsDir models_;
  std::shared_ptr<face::local::loader::LocalEngine> engine_;
  tvl::test::ScopedHome home_;
  std::int64_t org_ = 0;
};

}  // namespace tvl::commands::test
