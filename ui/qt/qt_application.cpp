/*
 * Keeps the QApplication together with the argument storage it refers to, taken either from the
 * caller or, for the offscreen platform, from buffers built here.
 */
#include "ui/qt/qt_application.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <array>

namespace kova::ui {

struct QtApplication::Impl {
  // Qt keeps references to the argument count and vector for its lifetime.
  int argc = 0;
  std::array<char*, 4> argv{};
  std::array<char, 16> name{"kova"};
  std::array<char, 16> flag{"-platform"};
  std::array<char, 16> platform{"offscreen"};
  // Declared last so that it is destroyed first, while the argument buffers above still exist.
  std::unique_ptr<QApplication> app;
};

QtApplication::QtApplication(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->app = std::make_unique<QApplication>(argc, argv);
}

QtApplication::QtApplication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
QtApplication::~QtApplication() = default;

std::unique_ptr<QtApplication> QtApplication::offscreen() {
  const QString plugin =
      QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqoffscreen.so";
  if (!QFileInfo::exists(plugin)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->argv = {impl->name.data(), impl->flag.data(), impl->platform.data(), nullptr};
  impl->argc = 3;
  impl->app = std::make_unique<QApplication>(impl->argc, impl->argv.data());
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<QtApplication>(new QtApplication(std::move(impl)));
}

int QtApplication::exec() { return QApplication::exec(); }

}  // namespace kova::ui
