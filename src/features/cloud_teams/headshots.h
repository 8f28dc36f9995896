// The picture side of a team check: the face engine as the apply sees it
// (HeadshotEmbedder: the model that makes references, and a reference from
// one headshot file), and the work after a person's picture was stored (the
// subject thumbnail, and the jersey number read from a new person's
// picture). Analysis runs on the blocking pool; the caller holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/state.h"
#include "db/connection.h"
#include "db/pool.h"
#include "face/local/local_engine.h"

namespace tvl::features::cloud_teams {

struct HeadshotReference {
  db::Blob embedding;  // 512 little-endian floats
  double score = 0.0;
};

class HeadshotEmbedder {
 public:
  virtual ~HeadshotEmbedder() = default;
  virtual std::string embedder_model_id() const = 0;
  // The best face's reference; none when no face reaches the detector's
  // threshold; an error when the file cannot be read or analysed.
  virtual Result<std::optional<HeadshotReference>> embed_headshot(const std::string& path) = 0;
};

// The loaded engine (which the caller keeps alive for the embedder's life).
class EngineEmbedder : public HeadshotEmbedder {
 public:
  explicit EngineEmbedder(face::local::loader::LocalEngine& engine) : engine_(engine) {}
  std::string embedder_model_id() const override;
  Result<std::optional<HeadshotReference>> embed_headshot(const std::string& path) override;

 private:
  face::local::loader::LocalEngine& engine_;
};

// After a person's transaction: writes the subject thumbnail (a failure is
// logged), then, when asked, reads a jersey number from the picture.
using FinishPicture =
    std::function<std::optional<std::string>(std::int64_t subject_id, const std::string& path, bool read_jersey)>;
FinishPicture finish_subject_picture(const StateRegistry& state, db::DbPool& pool);

}  // namespace tvl::features::cloud_teams
