// A small installation for the schema-upgrade tests: DATA\KOVA.DBC with a
// few member tables, definition files written into SYS\ in the attribute
// form lee_sys reads, and a session on the table engine for a unit of
// type M.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/runtime/tests/test_support.h"
#include "kova/runtime/xbase_engine.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/field.h"
#include "xbase/structure.h"

namespace kova::testing {

namespace fs = std::filesystem;

// One cursor of a definition file: its fields ("table_name C 30",
// "fecha_creacion T", "field_len N 3") and rows of values in that order.
struct CursorText {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
};

inline std::string definitionXml(const std::vector<CursorText>& cursors) {
  std::string out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";
  for (const CursorText& c : cursors) {
    std::vector<std::string> names;
    out += "  <" + c.name + ">\n";
    for (const std::string& f : c.fields) {
      std::istringstream in(f);
      std::string name, type, width, dec;
      in >> name >> type >> width >> dec;
      names.push_back(name);
      out += "    <" + name + " type=\"" + type + "\"";
      if (!width.empty()) out += " width=\"" + width + "\"";
      if (type == "N") out += " precision=\"" + (dec.empty() ? std::string("0") : dec) + "\"";
      out += " />\n";
    }
    out += "  </" + c.name + ">\n";
    for (const auto& row : c.rows) {
      out += "  <" + c.name + ">\n";
      for (std::size_t i = 0; i < row.size(); ++i) out += "    <" + names[i] + " value=\"" + row[i] + "\" />\n";
      out += "  </" + c.name + ">\n";
    }
  }
  return out + "</NewDataSet>\n";
}

inline void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file under a folder with its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = readFile(e.path());
  return out;
}

// "name C 6"-style columns, long names allowed.
inline xbase::FieldDef col(const std::string& name, char type, int width = 0, int decimals = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  std::string up = name;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.name = up;
  return f;
}

struct UpgradeInstallation {
  TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s;

  explicit UpgradeInstallation(Session::Clock clock = fixedNow)
      : s(platform::WorkingFolder(dir.str()), boxes, std::move(clock)) {
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gctipo_unidad = std::string("M");
    s.globals.gcsec_ejec = std::string("000123");
    fs::create_directories(dir.path / "DATA");
    xbase::Database::create((dir.path / "DATA" / "KOVA.DBC").string());
  }
  fs::path data() const { return dir.path / "DATA"; }

  // Opens the container exclusively in the session, as updateversion does.
  void open() { opendbc(s, "1"); }
  xbase::Database& db() { return *engine.database(); }

  // A member table with rows of text values (one per field, "" leaves the
  // field blank; a row starting with "*" is stored deleted).
  void table(const std::string& name, const std::vector<xbase::FieldDef>& fields,
             const std::vector<std::vector<std::string>>& rows = {},
             const std::vector<std::pair<std::string, std::string>>& tags = {}) {
    auto d = xbase::Database::open((dir.path / "DATA" / "KOVA.DBC").string());
    d->addTable(name, fields);
    {
      xbase::Member m = d->openTable(name, true);
      for (auto row : rows) {
        const bool deleted = !row.empty() && row[0] == "*";
        if (deleted) row.erase(row.begin());
        xbase::RecordBuffer rec = m.table->blankRecord();
        for (std::size_t i = 0; i < row.size(); ++i)
          if (!row[i].empty())
            m.table->setValue(rec, static_cast<int>(i),
                              xbase::convertValue(xbase::Value::string(row[i]), m.table->field(static_cast<int>(i))));
        rec.setDeleted(deleted);
        m.table->appendRecord(rec);
      }
    }
    for (const auto& [tag, key] : tags) d->addTag(name, {tag, key});
  }

  void sys(const std::string& file, const std::vector<CursorText>& cursors) {
    writeFile(dir.path / "SYS" / file, definitionXml(cursors));
  }

  std::vector<std::string> errorTexts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes.boxes())
      if (b.buttons == platform::BoxButtons::OkCancel) out.push_back(b.text);
    return out;
  }
  void answerOk(int n) {
    for (int i = 0; i < n; ++i) boxes.answer(platform::BoxResult::Ok);
  }
};

}  // namespace kova::testing
