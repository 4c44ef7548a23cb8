/*
 * Keeps the session and its optional table engine in step: the deleted-row setting lives in the
 * session and is passed on whenever the setting or the engine changes.
 */
#include "kova/runtime/session.h"

#include "kova/runtime/kova_error.h"

namespace kova {

Session::Session(platform::WorkingFolder folder, platform::UiPort& ui, Clock clock)
    : folder_(std::move(folder)), ui_(&ui), clock_(std::move(clock)) {}

EnginePort& Session::engine() {
  if (!engine_) throw KovaError(error_number::kProgramError, "no table engine is attached to the session");
  return *engine_;
}

void Session::setEngine(EnginePort* engine) {
  engine_ = engine;
  // A setting made before the engine was attached reaches it here; nullptr only detaches.
  if (engine_) engine_->setDeletedVisible(deletedVisible_);
}

void Session::setDeletedVisible(bool visible) {
  deletedVisible_ = visible;
  if (engine_) engine_->setDeletedVisible(visible);
}

std::string Session::searchPathText() const {
  std::string out;
  for (const auto& p : searchPath) {
    if (!out.empty()) out += ';';
    out += p;
  }
  return out;
}

}  // namespace kova
