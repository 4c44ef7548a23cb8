/*
 * Keeps the controls' state and passes each change on in a fixed order: store, log, repaint, then
 * the derived screen's handler if the operator made it. Operator actions are filtered by the
 * control's state and by whether the screen is open; the setters used by steps are not, so a step
 * can change a hidden or disabled control. Every access by name goes through control().
 */
#include "wizard/screen.h"

#include <stdexcept>

namespace kova::wizard {

// Returns the first match, so a second control with the same name could not be reached.
const Control& Screen::control(std::string_view name) const {
  for (const Control& c : controls_)
    if (c.name == name) return c;
  throw std::out_of_range("screen " + name_ + " has no control " + std::string(name));
}

// The cast is sound because this member is not const and so neither are the controls; the search
// and its exception stay in one place.
Control& Screen::at(std::string_view name) { return const_cast<Control&>(control(name)); }

// The returned reference holds only until the next add(), which may move the whole list.
Control& Screen::add(Control c) {
  controls_.push_back(std::move(c));
  return controls_.back();
}

void Screen::click(std::string_view name) {
  // Looked up before the filter, so an unknown name throws even on a closed screen.
  const Control& c = control(name);
  if (!isOpen() || !c.enabled || !c.visible) return;
  onClick(name);
}

void Screen::edit(std::string_view name, std::string text) {
  Control& c = at(name);
  if (!isOpen() || !c.enabled || !c.visible || c.kind != ControlKind::TextBox) return;
  c.text = std::move(text);
  changed(c);
  // The handler runs after the new text is stored and repainted. Typing is not logged here, unlike
  // setText.
  onEdit(name, c.text);
}

void Screen::setChecked(std::string_view name, bool checked) {
  Control& c = at(name);
  if (!isOpen() || !c.enabled || !c.visible || c.kind != ControlKind::CheckBox) return;
  if (c.checked == checked) return;
  c.checked = checked;
  logged("state", c, checked ? "checked" : "cleared");
  changed(c);
  onChecked(name, checked);
}

// A status line is logged as its bare text, anything else with the control's name, as in
// "cmdsalir: enabled".
void Screen::logged(std::string_view kind, const Control& c, std::string_view what) const {
  if (log_) log_(kind, kind == "status" ? std::string(what) : c.name + ": " + std::string(what));
}

void Screen::note(std::string_view kind, std::string_view text) const {
  if (log_) log_(kind, text);
  if (notes_) notes_(kind, text);
}

void Screen::setText(std::string_view name, std::string text) {
  Control& c = at(name);
  if (c.text == text) return;
  c.text = std::move(text);
  // The kind follows from the control: text boxes give "field", names starting with "lbestado"
  // give "status", and the rest, such as "lbfin", give "text".
  const char* kind = c.kind == ControlKind::TextBox ? "field" : c.name.rfind("lbestado", 0) == 0 ? "status" : "text";
  logged(kind, c, c.text);
  changed(c);
}

void Screen::setEnabled(std::string_view name, bool enabled) {
  Control& c = at(name);
  if (c.enabled == enabled) return;
  c.enabled = enabled;
  logged("state", c, enabled ? "enabled" : "disabled");
  changed(c);
}

void Screen::setVisible(std::string_view name, bool visible) {
  Control& c = at(name);
  if (c.visible == visible) return;
  c.visible = visible;
  logged("state", c, visible ? "shown" : "hidden");
  changed(c);
}

// The value is stored as given, without a range check; callers keep it within 0 to 100.
void Screen::setValue(std::string_view name, int value) {
  Control& c = at(name);
  if (c.value == value) return;
  c.value = value;
  logged("progress", c, std::to_string(value));
  changed(c);
}

void Screen::setColor(std::string_view name, TextColor color) {
  Control& c = at(name);
  if (c.color == color) return;
  c.color = color;
  logged("state", c, color == TextColor::Red ? "red" : "black");
  changed(c);
}

Control label(std::string name, std::string text) {
  Control c;
  c.name = std::move(name);
  c.kind = ControlKind::Label;
  c.text = std::move(text);
  return c;
}

Control button(std::string name, std::string caption) {
  Control c;
  c.name = std::move(name);
  c.kind = ControlKind::Button;
  c.text = std::move(caption);
  return c;
}

}  // namespace kova::wizard
