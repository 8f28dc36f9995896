/*
 * Loads the local face engine and publishes the outcome in the state registry: a status object,
 * hooks for the diagnostics report and, on success, the engine itself. A failed load is logged and
 * recorded in the status, and the function returns normally. Without TVL_HAVE_FACE_ENGINE a second
 * version of the function publishes just the status, marked unavailable.
 */
#include "app/face_engine_step.h"

#include <memory>
#include <optional>
#include <string>

#include "base/logging.h"
#include "db/pool.h"
#include "db/settings.h"
#include "face/detector_settings.h"
#include "face/engine_status.h"
#include "features/diagnostics/diagnostics.h"
#ifdef TVL_HAVE_FACE_ENGINE
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "processing/detect_run/approval_bar.h"
#endif

namespace tvl {
namespace {

constexpr std::string_view kFaceEngineTarget = "tarnsvale_local_lib";
// The placeholder takes the reason: the load error in one build, the fixed not-built text in the
// other.
constexpr std::string_view kEngineUnavailable = "local face engine unavailable — VPS path only: {}";

#ifdef TVL_HAVE_FACE_ENGINE
using face::local::loader::LocalEngine;

// The report's view of an engine; it shares the engine with whoever else
// holds it (the registry, or nobody for one loaded for a single report).
class EngineForReport : public commands::ReportEngine {
 public:
  explicit EngineForReport(std::shared_ptr<LocalEngine> engine) : engine_(std::move(engine)) {}
  std::string recognizer() const override { return std::string(engine_->recognizer_display_name()); }
  bool accelerated() const override { return engine_->detector_accelerated(); }
  Status analyze_file(const std::string& path) override {
    auto analysis = face::local::pipeline::analyze_file(*engine_, path, false);
    if (!analysis) return std::move(analysis).error();
    return {};
  }

 private:
  std::shared_ptr<LocalEngine> engine_;
};

// A missing pool and a failed read both give nothing, so loading goes on without a configured
// folder; only the failed read is logged.
std::optional<std::string> models_folder_setting(StateRegistry& state) {
  auto* db = state.try_get<db::DbPool>();
  if (db == nullptr) return std::nullopt;
  auto value = db->write([](db::Connection& c) { return settings::get(c, settings::keys::kFaceModelsFolder); });
  if (!value) {
    logging::warn(kFaceEngineTarget, "reading {} failed: {}", face::kModelsFolderSetting, value.error().full());
    return std::nullopt;
  }
  return *value;
}
#endif

}  // namespace

#ifdef TVL_HAVE_FACE_ENGINE
void load_face_engine(StateRegistry& state) {
  auto status = std::make_shared<face::EngineStatus>();
  // Registered before the slow load and passed as a copy of the shared pointer, so readers of the
  // registry can see the loading state and this function can still update it.
  state.manage(status);
  const auto config = face::local::loader::installed_config(models_folder_setting(state));
  status->loading(face::local::loader::model_folders(config), face::local::loader::put_folder(config));

  std::vector<face::ModelRole> roles;
  auto engine = LocalEngine::load(config, &roles);
  // The report runs its self-test on the running engine, or loads one for a
  // single report when none runs.
  std::shared_ptr<EngineForReport> running = engine ? std::make_shared<EngineForReport>(*engine) : nullptr;
  // The hooks go in before the failure return below, so a report can try a load of its own when
  // none succeeded here. They capture running and config by value because they outlive this call.
  state.manage(std::make_shared<commands::EngineHooks>(commands::EngineHooks{
      [running]() -> commands::ReportEngine* { return running.get(); },
      [config]() -> Result<std::unique_ptr<commands::ReportEngine>> {
        auto loaded = LocalEngine::load(config);
        if (!loaded) return std::move(loaded).error();
        return std::unique_ptr<commands::ReportEngine>(std::make_unique<EngineForReport>(std::move(loaded).value()));
      }}));
  if (!engine) {
    logging::info(kFaceEngineTarget, kEngineUnavailable, engine.error().full());
    status->unavailable(engine.error().full(), std::move(roles));
    return;
  }
  logging::info(kFaceEngineTarget, "local face engine ready — detector: {}, accelerated: {}",
                (*engine)->detector_name(), (*engine)->detector_accelerated());
  if (auto* db = state.try_get<db::DbPool>()) {
    const auto kind = (*engine)->detector_is_scrfd() ? face::DetectorKind::Scrfd : face::DetectorKind::Own;
    auto reconciled = db->write([&](db::Connection& c) { return face::reconcile_detector_settings(c, kind); });
    // A failed reconcile is only logged; the engine is still put into service.
    if (!reconciled) {
      logging::error(kFaceEngineTarget, "reconciling settings for the face detector failed: {}",
                     reconciled.error().full());
    }
  }
  // Both names are copied out now because the next statement moves the engine away, and engine
  // must not be used after that.
  const std::string model_id((*engine)->recognizer_model_id());
  const std::string model_file = (*engine)->recognizer_path().filename().string();
  LocalEngine::manage(state, std::move(engine).value());
  // The status turns to loaded only once the engine has been handed to the registry.
  status->loaded(std::move(roles));
  // The bar of the last run or indexing, for the status after a restart; off
  // the start's path, since it calibrates over the stored references.
  if (auto* db = state.try_get<db::DbPool>()) {
    // The task shares ownership of status but holds the pool as a plain pointer, so the pool must
    // outlive it. At quit, close_catalog stops the tasks before closing the pool.
    state.tasks().spawn_blocking("approval bar", [db, status, model_id, model_file](std::stop_token) {
      auto text = processing::detect::restored_approval_bar(*db, {model_id, model_file});
      if (!text) return;
      logging::info(kFaceEngineTarget, "approval bar after start: {}", *text);
      // The text is moved here, so the log line has to come first.
      status->restored_approval_bar(std::move(*text));
    });
  }
}
#else
// No EngineHooks are registered in this build, so code looking them up must accept their absence.
// The status is marked unavailable before it is published, and no loading state is ever seen.
void load_face_engine(StateRegistry& state) {
  auto status = std::make_shared<face::EngineStatus>();
  status->unavailable(std::string(face::kEngineNotBuiltText), {});
  state.manage(std::move(status));
  logging::info(kFaceEngineTarget, kEngineUnavailable, face::kEngineNotBuiltText);
}
#endif

}  // namespace tvl
