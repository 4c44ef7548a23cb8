#include "kova/session.h"

namespace kova {

Session::Session(std::string working_folder, BoxPort& ui, Clock clock)
    : workingFolder_(std::move(working_folder)), ui_(&ui), clock_(std::move(clock)) {}

std::string Session::resolve(std::string_view windows_path) const {
  // Interim: the separators only. The case-insensitive resolver of the
  // platform layer takes this over.
  std::string rel(windows_path);
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (!rel.empty() && rel.front() == '/') return rel;
  std::string out = workingFolder_;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + rel;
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
