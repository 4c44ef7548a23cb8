#include "wizard/screen.h"

#include <stdexcept>

namespace kova::wizard {

const Control& Screen::control(std::string_view name) const {
  for (const Control& c : controls_)
    if (c.name == name) return c;
  throw std::out_of_range("screen " + name_ + " has no control " + std::string(name));
}

Control& Screen::at(std::string_view name) { return const_cast<Control&>(control(name)); }

Control& Screen::add(Control c) {
  controls_.push_back(std::move(c));
  return controls_.back();
}

void Screen::click(std::string_view name) {
  const Control& c = control(name);
  if (!isOpen() || !c.enabled || !c.visible) return;
  onClick(name);
}

void Screen::edit(std::string_view name, std::string text) {
  Control& c = at(name);
  if (!isOpen() || !c.enabled || !c.visible || c.kind != ControlKind::TextBox) return;
  c.text = std::move(text);
  changed(c);
  onEdit(name, c.text);
}

void Screen::setChecked(std::string_view name, bool checked) {
  Control& c = at(name);
  if (!isOpen() || !c.enabled || !c.visible || c.kind != ControlKind::CheckBox) return;
  if (c.checked == checked) return;
  c.checked = checked;
  changed(c);
  onChecked(name, checked);
}

void Screen::setText(std::string_view name, std::string text) {
  Control& c = at(name);
  c.text = std::move(text);
  changed(c);
}

void Screen::setEnabled(std::string_view name, bool enabled) {
  Control& c = at(name);
  c.enabled = enabled;
  changed(c);
}

void Screen::setVisible(std::string_view name, bool visible) {
  Control& c = at(name);
  c.visible = visible;
  changed(c);
}

void Screen::setValue(std::string_view name, int value) {
  Control& c = at(name);
  c.value = value;
  changed(c);
}

void Screen::setColor(std::string_view name, TextColor color) {
  Control& c = at(name);
  c.color = color;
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
