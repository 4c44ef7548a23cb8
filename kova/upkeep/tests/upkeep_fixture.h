// A small installation for the upkeep tests: DATA\KOVA.DBC with the tables
// of the calendar and control-row tasks (long field names in the
// container), a session on the table engine with the unit's globals, and
// helpers that put rows in and read them back through the engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/runtime/tests/test_support.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upkeep/upkeep_schema.h"
#include "kova/upkeep/upkeep_table.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"

namespace kova::testing {

namespace fs = std::filesystem;

using Row = std::map<std::string, std::string>;

// One installation and its session; a table of cases makes one per case.
struct Installation {
  TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, fixedNow};

  // Tables to leave out of the container, or to replace (same name).
  std::vector<upkeep::SchemaTable> schema = upkeep::calendarSchema();

  Installation() {
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcano_eje = std::string("2008");
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_ue = std::string("01");
    s.globals.gctipo_unidad = std::string("M");
    s.globals.glflg_muni = false;
    s.globals.gcespliego = std::string("N");
  }

  ~Installation() {
    engine.closeAll();
    engine.closeDatabases();
  }

  // Creates the container from `schema`; call once, before rows.
  void build() {
    fs::create_directories(dir.path / "DATA");
    auto db = xbase::Database::create((dir.path / "DATA" / "kova.dbc").string());
    for (const auto& t : schema) upkeep::addSchemaTable(*db, t);
  }
  void drop(const std::string& table) {
    std::erase_if(schema, [&](const upkeep::SchemaTable& t) { return t.name == table; });
  }
  void replace(const upkeep::SchemaTable& table) {
    drop(table.name);
    schema.push_back(table);
  }

  void open() {
    if (!engine.databaseOpen()) opendbc(s, "1");
  }

  void insert(const std::string& table, const std::vector<Row>& rows, bool deleted = false) {
    open();
    ASSERT_TRUE(opentable(s, table, "", "", "", "EXCLUSIVE", 1)) << table;
    upkeep::UpkeepTable t(s, table);
    for (const Row& r : rows) {
      xbase::RecordBuffer rec = t.blank();
      for (const auto& [f, v] : r) t.put(rec, f, v);
      const std::uint32_t recno = t.append(rec);
      if (deleted) t.remove(recno);
    }
    engine.close(table);
  }

  // Visible rows as "f1|f2|..." with trailing blanks removed, in record order.
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& fields) {
    open();
    EXPECT_TRUE(opentable(s, table, "", "", "", "EXCLUSIVE", 1)) << table;
    upkeep::UpkeepTable t(s, table);
    std::vector<std::string> out;
    for (std::uint32_t r : t.select([](const xbase::RecordBuffer&) { return true; })) {
      const auto rec = t.read(r);
      std::string line;
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + upkeep::trimmed(t.text(rec, fields[i]));
      out.push_back(line);
    }
    engine.close(table);
    return out;
  }
  std::size_t count(const std::string& table) { return rows(table, {}).size(); }
  // Records in the file, deleted ones included.
  std::uint32_t rawCount(const std::string& table) {
    open();
    EXPECT_TRUE(opentable(s, table, "", "", "", "EXCLUSIVE", 1)) << table;
    const std::uint32_t n = engine.area(table)->table->recordCount();
    engine.close(table);
    return n;
  }

  void unit(const std::string& es_pliego, const std::string& mes_cierre, const std::string& liquidacion = "N") {
    insert("Ejecutora", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_unidad", "M"}, {"nombre", "DEMO"},
                          {"es_pliego", es_pliego}, {"es_provincial", "N"}, {"mes_apertura", "01"},
                          {"mes_cierre", mes_cierre}, {"liquidacion_pliego", liquidacion}}});
  }
};

}  // namespace kova::testing
