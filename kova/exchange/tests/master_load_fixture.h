// A small installation for the reader and load tests: DATA\KOVA.DBC with a
// few member tables (long field names as the container keeps them, the
// table files holding the first ten characters), the exchange folders, and
// a session on the table engine with the unit's globals set.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kova/exchange/exchange_context.h"
#include "kova/runtime/globals.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/codepage_mark.h"
#include "xbase/dbc.h"
#include "xbase/index_set.h"

namespace kova::testing {

namespace fs = std::filesystem;

// With both flags left false the tag is an ordinary one that allows duplicate keys, such as
// archivo in Control_Transmision. Entries are filled by position: name, expression, primary,
// candidate.
struct TagDef {
  std::string name, expression;
  bool primary = false;
  bool candidate = false;
};

// Describes one table before it exists on disk; buildInstallation turns it into a container
// member. The tags may be empty, as for Par_Ope.
struct TableDef {
  std::string name;
  std::vector<xbase::FieldDef> fields;
  std::vector<TagDef> tags;
};

// "name C 6", long names allowed.
inline xbase::FieldDef fld(const std::string& name, char type, int width = 0, int decimals = 0) {
  // The field is made under a short dummy name and renamed below, so a name longer than ten
  // characters such as COD_MAESTRO never passes through makeField. Types D and L are used without
  // a width.
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  std::string up = name;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.name = up;
  return f;
}

inline std::vector<TableDef> standardTables() {
  // Built anew on each call, so a test can change its copy before passing it to buildInstallation.
  // The primary keys join character fields only, so a key is as long as its field widths together:
  // for Maestro 20 + 4 = 24. The order in the expression counts, and Maestro_Anexo_Cab puts grupo
  // before ano_eje, unlike its field order.
  return {
      {"Control_Transmision",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("archivo", 'C', 40), fld("ambiente", 'C', 2),
        fld("modulo", 'C', 2), fld("submodulo", 'C', 3), fld("estado_envio", 'C', 1), fld("arc_envio", 'C', 44)},
       {{"pk", "ano_eje+sec_ejec+archivo", true}, {"archivo", "archivo"}}},
      {"Pais", {fld("pais", 'C', 3), fld("nombre", 'C', 30), fld("estado", 'C', 1)}, {{"pais", "pais", true}}},
      {"Fase",
       {fld("ano_eje", 'C', 4), fld("fase", 'C', 1), fld("nombre", 'C', 30), fld("estado", 'C', 1),
        fld("monto", 'N', 12, 2)},
       {{"fase", "ano_eje+fase", true}}},
      {"Banco",
       {fld("banco", 'C', 3), fld("nombre", 'C', 30), fld("fecha_alta", 'D'), fld("activo", 'L'),
        fld("estado", 'C', 1)},
       {{"banco", "banco", true}, {"nombre", "nombre", false, true}}},
      {"Par_Ope", {fld("ano_eje", 'C', 4), fld("valor", 'N', 12, 2)}, {}},
      {"Pp_Meta", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_meta", 'C', 4)},
       {{"pp_meta", "ano_eje+sec_ejec+sec_meta", true}}},
      // Tag expressions name the fields as the table file stores them.
      {"Maestro", {fld("cod_maestro", 'C', 20), fld("codigo", 'C', 4), fld("nombre", 'C', 30)},
       {{"maestro", "cod_maestr+codigo", true}}},
      {"Maestro_Detalle", {fld("cod_maestro", 'C', 20), fld("codigo", 'C', 4), fld("detalle", 'C', 2)},
       {{"detalle", "cod_maestr+codigo+detalle", true}}},
      {"Menus", {fld("cmenu_id", 'C', 2), fld("copcion", 'C', 4), fld("nombre", 'C', 30)},
       {{"menus", "cmenu_id+copcion", true}}},
      {"Users_Opcion", {fld("cuser_id", 'C', 10), fld("cmenu_id", 'C', 2), fld("copcion", 'C', 4)},
       {{"opcion", "cuser_id+cmenu_id+copcion", true}}},
      {"Tipo_Monto", {fld("tipo_monto", 'C', 2), fld("nombre", 'C', 30)}, {{"tipo_monto", "tipo_monto", true}}},
      {"Entidad_Estado", {fld("sec_ejec", 'C', 6), fld("estado", 'C', 1)}, {{"entidad", "sec_ejec", true}}},
      {"Act_Proy_Nombre", {fld("ano_eje", 'C', 4), fld("act_proy", 'C', 7), fld("nombre", 'C', 30), fld("estado", 'C', 1)},
       {{"act_proy", "ano_eje+act_proy", true}}},
      {"Act_Proy_x_Entidad", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("act_proy", 'C', 7)},
       {{"entidad", "ano_eje+sec_ejec+act_proy", true}}},
      {"Responsable_Ejecutora", {fld("sec_ejec", 'C', 6), fld("codigo", 'C', 2), fld("estado", 'C', 1)},
       {{"responsabl", "sec_ejec+codigo", true}}},
      {"Validacion_Contable", {fld("ano_ctb", 'C', 4), fld("codigo", 'C', 4)}, {{"validacion", "ano_ctb+codigo", true}}},
      {"Validacion_Presupuestal", {fld("ano_ctb", 'C', 4), fld("codigo", 'C', 4)},
       {{"validacion", "ano_ctb+codigo", true}}},
      {"Maestro_Anexo_Cab", {fld("ano_eje", 'C', 4), fld("grupo", 'C', 2), fld("estado", 'C', 1)},
       {{"anexo_cab", "grupo+ano_eje", true}}},
      {"Maestro_Anexo_Det", {fld("ano_eje", 'C', 4), fld("grupo", 'C', 2), fld("secuencia", 'C', 3)},
       {{"anexo_det", "ano_eje+grupo+secuencia", true}}},
      {"Tipo_Monto_Ejec", {fld("sec_ejec", 'C', 6), fld("tipo_monto", 'C', 2), fld("estado_envio", 'C', 1)},
       {{"tipo_monto", "sec_ejec+tipo_monto", true}}},
  };
}

// Creates DATA\KOVA.DBC with the tables, and the exchange folders.
inline void buildInstallation(const fs::path& root, const std::vector<TableDef>& tables) {
  // The folders come first because the container is created inside DATA. The nested path also
  // creates XML itself.
  for (const char* d : {"DATA", "XML/Receive", "Correo", "SYS"}) fs::create_directories(root / d);
  auto db = xbase::Database::create((root / "DATA" / "kova.dbc").string());
  for (const TableDef& t : tables) {
    // The order is table, tag, primary key: a tag is added to a table by name, and setPrimaryKey
    // names a tag that was just added.
    db->addTable(t.name, t.fields);
    for (const TagDef& tag : t.tags) {
      xbase::TagDef tag_def;
      tag_def.name = tag.name;
      tag_def.expression = tag.expression;
      // A primary tag has to be unique as well, so it is marked candidate even when the definition
      // does not say so. In Banco both tags become candidates, but only banco becomes the primary
      // key.
      tag_def.candidate = tag.primary || tag.candidate;
      db->addTag(t.name, tag_def);
      if (tag.primary) db->setPrimaryKey(t.name, tag.name);
    }
  }
}

// A 44-character incoming name: FTDMA, unit, environment 01, a sequence,
// the module control code at 34-36 and the unit type at 40.
inline std::string incomingName(const std::string& unit, const std::string& module, int seq, char type) {
  // Pads to 20 digits: 7 becomes nineteen zeros and a 7. An int has far fewer than 20 digits, so
  // the subtraction can't wrap. The positions hold only with a six-character unit such as 000123
  // and a three-character module: 5 + 6 + 2 + 20 + 3 + 3 + 1 + 4 = 44.
  std::string seqText = std::to_string(seq);
  seqText = std::string(20 - seqText.size(), '0') + seqText;
  return "FTDMA" + unit + "01" + seqText + module + "000" + std::string(1, type) + ".XML";
}

// Swaps the five-letter prefix and drops the extension: the 35 characters after FTDMA plus the new
// prefix make 40, the width of archivo in Control_Transmision.
inline std::string transmissionOf(const std::string& file) { return "TMDMA" + file.substr(5, 35); }

// The session is declared last, since it is built from dir and boxes and keeps a pointer to
// engine; it is therefore destroyed before them.
struct LoadFixture : ::testing::Test {
  TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, fixedNow};

  void SetUp() override {
    // The installation is on disk before the session gets its engine and varmain runs. The globals
    // below are assigned after varmain, so these values are the ones the tests see.
    buildInstallation(dir.path, standardTables());
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = std::string("M");
    s.globals.gctipo_transmision = std::string("0");
    s.globals.gcespliego = std::string("N");
  }

  // Only builds the path; the file exists once write has been called with it. The Receive folder
  // itself comes from buildInstallation.
  std::string receive(const std::string& name) const { return (dir.path / "XML" / "Receive" / name).string(); }
  void write(const std::string& path, const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }

  // Opens the container and the named tables as the loaders do (shared,
  // ordered by their primary tag, pessimistic table buffering).
  void openTables(const std::vector<std::string>& tables) {
    // The exchange context is made once and kept, so a later call only replaces the table list and
    // opens again. Without inicia there would be no context to put the list into.
    if (!s.exchange) inicia(s, "01");
    s.exchange->oCollectionTable = tables;
    abre_tablas(s, "");
  }

  // Every visible row of an open table or cursor as "f1|f2|..." texts, the
  // deleted ones marked with a leading '*' when `deleted` is set.
  std::vector<std::string> rows(const std::string& alias, const std::vector<std::string>& fields,
                                bool deleted = false) {
    // A missing area is recorded as a failure and gives no rows. EXPECT does not stop the
    // function, and ASSERT can't be used in one that returns a value, hence the explicit return.
    XbaseEngine::WorkArea* a = engine.area(alias);
    EXPECT_NE(a, nullptr) << alias;
    if (!a) return {};
    std::vector<std::string> out;
    if (!a->cursor) a->table->refresh();  // another handle may have written
    // Lets callers use the long names, such as cod_maestro, although the table file stores only
    // the first ten characters.
    const auto names = systemFieldNames(s, alias);
    // Record numbers start at 1. Rows are read by number, so they come in physical order whatever
    // tag is active, and the area's current record is not moved by this loop.
    for (std::uint32_t r = 1; r <= a->table->recordCount(); ++r) {
      const auto rec = a->table->readRecord(r);
      if (rec.deleted() && !deleted) continue;
      // A Pais row of PER, PERU and A reads "PER|PERU|A", and "*PER|PERU|A" if it is deleted and
      // deleted rows were asked for.
      std::string line = rec.deleted() ? "*" : "";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const int f = systemField(names, *a->table, fields[i]);
        EXPECT_GE(f, 0) << alias << "." << fields[i];
        // An unknown field has already failed the test; skipping it keeps the index out of
        // getValue and leaves its column out of the line.
        if (f < 0) continue;
        const xbase::Value v = a->table->getValue(rec, f);
        std::string t;
        if (v.kind() == xbase::Value::Kind::String) {
          // Text is decoded by the table's own code page mark, then the blanks that pad it to the
          // field width are cut, so expected values can be written without padding.
          t = xbase::decodeText(v.asString(), a->table->codepageMark());
          while (!t.empty() && t.back() == ' ') t.pop_back();
        } else {
          // Numbers, dates, logicals and other kinds appear in their debug form, which expected
          // rows have to match exactly.
          t = v.debugString();
        }
        line += (i ? "|" : "") + t;
      }
      out.push_back(line);
    }
    return out;
  }

  std::string readText(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The text of every log file in Correo.
  std::string logs() const {
    std::string out;
    // Directory order is not fixed, so with several logs the result should be searched for a text,
    // not compared as a whole. An empty Correo folder gives an empty string.
    for (const auto& e : fs::directory_iterator(dir.path / "Correo")) out += readText(e.path());
    return out;
  }
};

}  // namespace kova::testing
