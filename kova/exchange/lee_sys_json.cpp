/*
 * Runs lee_sys and tells what it left behind as JSON lines. The state of the globals is written to
 * text before the call and compared after it, and then the rows of the code's cursors follow. A
 * cursor that lee_sys has closed again gives no lines.
 */
#include "kova/exchange/lee_sys_json.h"

#include <cstdio>
#include <map>

#include "kova/exchange/exchange_values.h"
#include "kova/exchange/lee_sys.h"
#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions.h"
#include "kova/exchange/master_load_rows.h"
#include "platform/codepage.h"
#include "platform/json_text.h"

namespace kova {

namespace {

std::string quoted(std::string_view s) { return platform::jsonQuoted(s); }

// The overloads let stateOf write a global of whatever type it has. Pass a std::string and not a
// character pointer, which would convert to bool and print true.
std::string json(const std::string& v) { return quoted(v); }
std::string json(const Number& v) { return v.toString(); }
std::string json(bool v) { return v ? "true" : "false"; }
std::string json(const DateTime& v) { return quoted(exchange::writeDateTime(v)); }

// Gives three distinguishable states. A text global holding the word null comes out in quotes, so
// it differs from the bare null of an unset one.
template <class T>
std::string stateOf(const Global<T>& g) {
  if (!g.declared()) return "undeclared";
  return g.isSet() ? json(g.get()) : "null";
}

std::string json(const xbase::Value& v) {
  using K = xbase::Value::Kind;
  switch (v.kind()) {
    case K::Null: return "null";
    case K::String: {
      // Only trailing spaces go, so "AB  " gives "AB" while leading blanks and other white space
      // stay.
      std::string text = platform::toUtf8(v.asString(), platform::CodePage::Windows1252);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return quoted(text);
    }
    case K::Number: return v.asDecimal().toString();
    case K::Integer: return std::to_string(v.asInteger());
    case K::Double: return xbase::Decimal::fromDouble(v.asDouble()).toString();
    case K::Logical: return json(v.asLogical());
    case K::Date: return quoted(exchange::writeDate(fromEngine(v.asDate())));
    case K::DateTime: return quoted(exchange::writeDateTime(fromEngine(v.asDateTime())));
  }
  return "null";
}

std::string cursorLines(Session& s, const std::string& alias) {
  XbaseEngine::WorkArea* a = tableEngine(s).area(alias);
  // A cursor that is not open is no error; it adds nothing to the output.
  if (!a) return {};
  std::string out;
  xbase::Table& t = *a->table;
  t.scan([&](std::uint32_t recno, const xbase::RecordBuffer& row) {
    out += "{\"cursor\": " + quoted(alias) + ", \"recno\": " + std::to_string(recno) + ", \"fields\": {";
    for (int i = 0; i < t.fieldCount(); ++i)
      out += (i ? ", " : "") + quoted(t.field(i).name) + ": " + json(t.getValue(row, i));
    out += "}}\n";
    return true;
  });
  return out;
}

}  // namespace

std::string leeSysJsonLines(Session& s, std::string_view code, const InstallerSettings& settings) {
  // Has to be taken before lee_sys runs, since the globals are overwritten in place.
  std::map<std::string, std::string> before;
  s.globals.forEach([&](auto& g) { before[g.name()] = stateOf(g); });
  lee_sys(s, code, settings);
  std::string out;
  s.globals.forEach([&](auto& g) {
    const std::string now = stateOf(g);
    // Both conditions are needed: a global set again to the same value prints nothing, and one
    // that lost its value prints nothing either.
    if (now != before[g.name()] && g.isSet())
      out += "{\"global\": " + quoted(g.name()) + ", \"value\": " + now + "}\n";
  });
  if (const SysDefinitionCode* c = sysDefinitionCode(code))
    for (std::string_view member : c->members) out += cursorLines(s, "c_" + std::string(member));
  return out;
}

}  // namespace kova
