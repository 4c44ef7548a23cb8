/*
 * Sets up a session, which points at the caller's UI port and must not outlive it, and joins its
 * search path.
 */
#include "kova/session.h"

namespace kova {

Session::Session(platform::WorkingFolder folder, platform::UiPort& ui, Clock clock)
    : folder_(std::move(folder)), ui_(&ui), clock_(std::move(clock)) {}

std::string Session::searchPathText() const {
  std::string out;
  for (const auto& p : searchPath) {
    if (!out.empty()) out += ';';
    out += p;
  }
  return out;
}

}  // namespace kova
