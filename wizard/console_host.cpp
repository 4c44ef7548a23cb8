/*
 * Plays one screen at a time over text streams: it prints the screen, follows its changes, lets it
 * do its opening work and then hands it to the autopilot or to a numbered menu. shown_ keeps the
 * state in which a control was last seen, and repaint prints differences against it. The first
 * print must therefore come before the change callback is set.
 */
#include "wizard/console_host.h"

#include <string>
#include <vector>

namespace kova::wizard {

ConsoleHost::ConsoleHost(std::istream& in, std::ostream& out, Autopilot* pilot)
    : in_(in), out_(out), pilot_(pilot) {}

void ConsoleHost::print(const Screen& screen) {
  shown_.clear();
  out_ << "\n=== " << screen.caption() << " (" << screen.name() << ") ===\n";
  for (const Control& c : screen.controls()) {
    // Stored before the visibility test, so that a hidden control shown later is compared with its
    // real earlier state.
    shown_[c.name] = c;
    if (!c.visible) continue;
    switch (c.kind) {
      case ControlKind::Label:
        // Status texts and the percentage are held back here; repaint prints them in their own
        // form once they change.
        if (!c.text.empty() && c.name.rfind("lbestado", 0) != 0 && c.name != "lbporcentaje")
          out_ << "  " << c.text << "\n";
        break;
      case ControlKind::TextBox:
        out_ << "  [" << c.name << "] " << c.text << (c.enabled ? "" : " (disabled)") << "\n";
        break;
      case ControlKind::CheckBox:
        out_ << "  [" << (c.checked ? 'x' : ' ') << "] " << c.text << "\n";
        break;
      default:
        break;
    }
  }
  out_.flush();
}

namespace {

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

void ConsoleHost::repaint(const Control& c) {
  auto it = shown_.find(c.name);
  // A control not seen before is compared with a default Control.
  Control before = it == shown_.end() ? Control{} : it->second;
  shown_[c.name] = c;
  if (c.text != before.text) {
    if (c.name.rfind("lbestado", 0) == 0) {
      if (!trimmed(c.text).empty()) out_ << "  > " << c.text << (c.color == TextColor::Red ? "  [red]" : "") << "\n";
    } else if (c.name == "lbporcentaje") {
      out_ << "  [" << trimmed(c.text) << "]\n";
    } else if (c.kind == ControlKind::TextBox) {
      out_ << "  [" << c.name << "] " << c.text << "\n";
    } else {
      out_ << "  " << c.name << ": " << c.text << "\n";
    }
  } else if (c.color != before.color) {
    // Colour gets its own line when the text stayed the same; a new status text carries its red
    // mark itself.
    out_ << "  (" << c.name << (c.color == TextColor::Red ? " red" : " black") << ")\n";
  }
  if (c.enabled != before.enabled) out_ << "  (" << c.name << (c.enabled ? " enabled" : " disabled") << ")\n";
  if (c.visible != before.visible) {
    if (c.kind == ControlKind::Picture && c.visible && !c.tip.empty()) {
      // A check-list mark: the row it belongs to starts or is done.
      const bool done = c.picture.find("checkmrk") != std::string::npos;
      out_ << "  [" << (done ? "x" : ">") << "] " << c.tip << "\n";
    } else if (c.name == "lbfin" && c.visible) {
      out_ << "  > " << c.text << "\n";
    } else {
      out_ << "  (" << c.name << (c.visible ? " shown" : " hidden") << ")\n";
    }
  }
  if (c.checked != before.checked) out_ << "  [" << (c.checked ? 'x' : ' ') << "] " << c.text << "\n";
  out_.flush();
}

void ConsoleHost::run(Screen& screen) {
  print(screen);
  screen.setRepaint([this](const Control& c) { repaint(c); });
  screen.setNotes([this](std::string_view, std::string_view text) {
    out_ << "  " << text << "\n";
    out_.flush();
  });
  // The screen may finish and close in here, hence the test that follows.
  screen.shown();
  if (screen.isOpen()) {
    if (pilot_) {
      if (!pilot_->drive(screen)) {
        stuck_ = true;
        out_ << "  (unattended: the screen stays open; the run ends)\n";
        screen.closeBox();
      }
    } else {
      interact(screen);
    }
  }
  // Both callbacks capture this host, so they are taken off before the screen goes back to the
  // caller.
  screen.setRepaint({});
  screen.setNotes({});
}

void ConsoleHost::interact(Screen& screen) {
  while (screen.isOpen()) {
    std::vector<const Control*> actions;
    out_ << "\n";
    for (const Control& c : screen.controls()) {
      if (!c.enabled || !c.visible) continue;
      std::string what;
      if (c.kind == ControlKind::Button) what = c.text.empty() ? c.tip + " (" + c.name + ")" : c.text;
      else if (c.kind == ControlKind::TextBox) what = "change " + c.name + " [" + c.text + "]";
      else if (c.kind == ControlKind::CheckBox) what = std::string(c.checked ? "clear" : "set") + " \"" + c.text + "\"";
      else continue;
      actions.push_back(&c);
      out_ << "  " << actions.size() << ") " << what << "\n";
    }
    out_ << "Choice: " << std::flush;
    std::string line;
    if (!std::getline(in_, line)) {
      out_ << "\n(end of input: closing the screen)\n";
      screen.closeBox();
      return;
    }
    std::size_t pick = 0;
    try {
      // Leading digits are enough: "2x" picks 2. Text without a number throws and shows the menu
      // again; "-1" wraps to a huge value and fails the range test.
      pick = std::stoul(line);
    } catch (const std::exception&) {
      continue;
    }
    if (pick == 0 || pick > actions.size()) continue;
    const Control& c = *actions[pick - 1];
    // Copied because the calls below act on the screen that owns c.
    std::string name = c.name;
    if (c.kind == ControlKind::Button) {
      screen.click(name);
    } else if (c.kind == ControlKind::CheckBox) {
      screen.setChecked(name, !c.checked);
    } else {
      out_ << name << ": " << std::flush;
      std::string value;
      // At end of input the loop goes round once more, and its own failed read closes the screen.
      if (!std::getline(in_, value)) continue;
      screen.edit(name, value);
    }
  }
}

}  // namespace kova::wizard
