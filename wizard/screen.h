// A screen of the wizard as a toolkit-free controller. The screen owns the
// state of its controls (texts, enabled and visible flags, the status
// line's colour, the progress value) and the logic of its buttons; a front
// end (ScreenHost) draws that state and forwards what the operator does:
// click(), edit(), setChecked(). A screen announces each change of a control
// through the host's repaint hook so that long steps stay visible, and ends
// by closing itself with an outcome: Next opens the following screen, Exit
// ends the program.
//
// Every caption and text is UTF-8 and each is written once, in the screen
// that shows it. Every change a step makes to a control is written to the
// screen's log as it happens ("status" for the status line, "text" for other
// labels, "field" for text boxes, "progress" for the bar, "state" for
// enabled, shown, checked and colour); a setter that changes nothing
// neither logs nor repaints. Facts that no control shows (the folders a step
// actually uses) are notes: they go to the log and to the host's notes.
//
// Operator actions on a control that is disabled or hidden are ignored, as a
// window toolkit would ignore them; errors inside a step are the screen's
// own business (see each screen).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kova::wizard {

enum class ControlKind { Label, TextBox, CheckBox, Button, Picture, ProgressBar };
enum class TextColor { Black, Red };

// Where a text belongs in a window of the look an installer has: the
// screen's title and sub-title go into its header band, a caption stands
// beside the value that follows it. Front ends without such a layout show
// every text in order.
enum class Role { Body, Title, Subtitle, Caption };

struct Control {
  std::string name;
  ControlKind kind = ControlKind::Label;
  std::string text;     // caption, label text or text-box value
  bool enabled = true;
  bool visible = true;
  bool checked = false; // check boxes
  int value = 0;        // progress bars, 0..100
  std::string tip;      // tool tip
  std::string picture;  // picture file shown on the control
  // Its bytes, when the wizard has them (the payload's file or the built-in
  // one); a front end without them shows what it can.
  std::shared_ptr<const std::vector<std::uint8_t>> pictureBytes;
  TextColor color = TextColor::Black;
  Role role = Role::Body;
};

using Picture = std::shared_ptr<const std::vector<std::uint8_t>>;

enum class Outcome { Open, Next, Exit };

class Screen {
 public:
  virtual ~Screen() = default;

  const std::string& name() const { return name_; }
  const std::string& caption() const { return caption_; }
  const std::vector<Control>& controls() const { return controls_; }
  // The window's icon (kovaprog.ico); empty when there is none.
  const Picture& icon() const { return icon_; }
  // Throws std::out_of_range for a name the screen does not have.
  const Control& control(std::string_view name) const;

  // Called by the host once the screen is on view.
  virtual void shown() {}
  // Operator actions; ignored on a disabled or hidden control.
  void click(std::string_view name);
  void edit(std::string_view name, std::string text);
  void setChecked(std::string_view name, bool checked);
  // The close box: as "Salir" on every screen of this wizard so far.
  virtual void closeBox() { close(Outcome::Exit); }

  Outcome outcome() const { return outcome_; }
  bool isOpen() const { return outcome_ == Outcome::Open; }

  // The host's repaint hook, called after each change of a control.
  void setRepaint(std::function<void(const Control&)> repaint) { repaint_ = std::move(repaint); }
  using NoteHook = std::function<void(std::string_view kind, std::string_view text)>;
  // Where changes and notes are logged (the UI port's log).
  void setLog(NoteHook log) { log_ = std::move(log); }
  // The host's hook for notes, beside the log.
  void setNotes(NoteHook notes) { notes_ = std::move(notes); }

 protected:
  Screen(std::string name, std::string caption) : name_(std::move(name)), caption_(std::move(caption)) {}

  Control& add(Control c);
  // Gives a control its place in an installer's window.
  void setRole(std::string_view name, Role role) { at(name).role = role; }
  void setIcon(Picture icon) { icon_ = std::move(icon); }
  Control& at(std::string_view name);
  void changed(const Control& c) const {
    if (repaint_) repaint_(c);
  }
  // Setters that repaint.
  void setText(std::string_view name, std::string text);
  void setEnabled(std::string_view name, bool enabled);
  void setVisible(std::string_view name, bool visible);
  void setValue(std::string_view name, int value);
  void setColor(std::string_view name, TextColor color);
  void close(Outcome outcome) { outcome_ = outcome; }
  void note(std::string_view kind, std::string_view text) const;

  virtual void onClick(std::string_view name) = 0;
  virtual void onEdit(std::string_view, const std::string&) {}
  virtual void onChecked(std::string_view, bool) {}

 private:
  std::string name_;
  std::string caption_;
  std::vector<Control> controls_;
  void logged(std::string_view kind, const Control& c, std::string_view what) const;

  Picture icon_;
  Outcome outcome_ = Outcome::Open;
  std::function<void(const Control&)> repaint_;
  NoteHook log_, notes_;
};

// Shows one screen and lets the operator act on it until it closes itself.
// Implemented by the console and Qt front ends and by tests.
class ScreenHost {
 public:
  virtual ~ScreenHost() = default;
  // Returns once screen.isOpen() is false.
  virtual void run(Screen& screen) = 0;
};

// Helpers for building controls.
Control label(std::string name, std::string text);
Control button(std::string name, std::string caption);

}  // namespace kova::wizard
