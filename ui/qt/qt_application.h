// Owns the process's QApplication, which every Qt widget needs and of which
// there is one at a time. Programs build it from their arguments; tests ask
// for one on the offscreen platform, which needs no display.
//
// offscreen() answers nullptr, instead of letting Qt abort the process, when
// the offscreen platform plugin is not installed.
#pragma once

#include <memory>

namespace kova::ui {

class QtApplication {
 public:
  // argc and argv must outlive the object, as Qt keeps them.
  QtApplication(int& argc, char** argv);
  ~QtApplication();
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  static std::unique_ptr<QtApplication> offscreen();

  // Runs the event loop until the last window closes or quit is called.
  int exec();

 private:
  struct Impl;
  explicit QtApplication(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::ui
