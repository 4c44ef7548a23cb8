/*
 * Builds the demo's definition files as XML text, along with its stored-procedure source and
 * package files. Compact tables of definitions and changes are expanded into one block per record,
 * and each group of records follows a block that describes its fields. Definitions derived from
 * the upkeep schema are first brought into the same column notation as the handwritten ones, so
 * one parser serves both. The finished XML is converted to Windows-1252 only at the end.
 */
#include "wizard/demo_definitions.h"

#include <sstream>

#include "kova/upkeep/upkeep_schema.h"
#include "platform/codepage.h"

namespace kova::wizard {

namespace {

struct Tag {
  std::string name;
  std::string key;
  std::string kind;  // "P" primary, "" regular
};

// One table definition, from which tableFile writes a table record, a record per column and a
// record per tag. Empty columns are allowed: the table and its tags are still listed, but no
// column records are written for it.
struct TableDef {
  std::string file;
  std::string created;
  std::string columns;  // "name C 4, monto N 12 2, fecha D, nota T null, codigo C 3 'PEN'"
  std::vector<Tag> tags;
  // Must hold three characters, since tableFile reads positions 0 to 2 without checking the
  // length.
  std::string triggers = "000";  // insert, update, delete
};

// Day-first texts, copied unchanged into the fecha_creacion values.
const char* const k2007 = "20/06/2007 18:00:00";
const char* const k2008 = "15/03/2008 09:30:00";

// Tables of the version: new ones for the upkeep battery and the catalogue
// import, the exchange rates in their new structure and their successor,
// one defined before 2007 (created only in mode 1), and the demo's own
// tables whose columns change or whose tags the regeneration rebuilds.
// "ano_eje C(4), uit N(12,2)" in the form below ("ano_eje C 4, uit N 12 2").
std::string columnsOf(const std::string& fields) {
  // Depth tells the two uses of a comma apart: inside parentheses it separates width from decimals
  // and becomes a space, outside it separates columns and stays. "a C(4), b N(12,2)" thus becomes
  // "a C 4, b N 12 2", which tableFile can split at every comma.
  std::string out;
  int depth = 0;
  for (char c : fields) {
    if (c == '(') {
      ++depth;
      out += ' ';
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth > 0) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<TableDef> tables();

// The tables of the upkeep battery as it expects them, with their tags.
std::vector<TableDef> upkeepTables() {
  std::vector<TableDef> out;
  for (const auto& t : upkeep::calendarSchema()) {
    // users.DBF and par_ope.DBF are defined in tables() without columns, so taking them from the
    // schema too would list them twice. The comparison is case-sensitive and relies on the
    // schema's spelling.
    if (t.name == "Users" || t.name == "Par_Ope" || t.name == "Ejecutora") continue;
    TableDef d{t.name + ".DBF", k2007, columnsOf(t.fields), {}};
    for (const auto& g : t.tags) d.tags.push_back({g.name, g.expression, g.primary ? "P" : ""});
    out.push_back(d);
  }
  return out;
}

std::vector<TableDef> tables() {
  return {
      {"OPERACION.DBF", k2008, "ano_eje C 4, operacion C 4, nombre C 60", {{"OPERACION", "ano_eje+operacion", "P"}}, "111"},
      {"OPERACION_FASE.DBF", k2008, "ano_eje C 4, operacion C 4, ciclo C 1, fase C 1, nombre C 60",
       {{"OPER_FASE", "ano_eje+operacion+ciclo+fase", "P"}, {"OPERACION", "ano_eje+operacion", ""}}, "111"},
      {"PLAN_CTB_MAYOR.DBF", k2008, "ano_eje C 4, mayor C 4, nombre C 60", {{"MAYOR", "ano_eje+mayor", "P"}}},
      {"TO.DBF", k2008, "ano_eje C 4, ciclo C 1, clasificador C 12, nombre C 60",
       {{"TO", "ano_eje+ciclo+clasificador", "P"}}},
      {"tipo_cambio.DBF", k2007, "moneda C 3 'PEN', fecha D, monto N 10 4", {{"tcambio", "moneda+DTOS(fecha)", "P"}}},
      {"Tipo_Cambio_Mep.DBF", k2007, "organismo C 3, fecha D, monto N 10 4 0, fecha_registro T null", {}},
      {"Ficha_2006.DBF", "01/06/2006 10:00:00", "ano_eje C 4, ficha C 6", {{"ficha", "ano_eje+ficha", "P"}}},
      {"users.DBF", k2007, "", {{"user_id", "cuser_id", "P"}, {"cuser_id", "cuser_id", ""}}},
      {"proveedor.DBF", k2007, "", {{"ruc", "ruc", "P"}, {"nombre", "nombre", ""}}},
      {"meta.DBF", k2007, "", {{"meta", "ano_eje+sec_ejec+meta", "P"}}},
      {"par_ope.DBF", k2007, "", {}},
      {"clasificador.DBF", k2007, "", {{"codigo", "codigo", "P"}}},
  };
}

// A column change as changeFile writes it. Unlike the table definitions, table carries the DATA
// folder and type keeps the parenthesised form, such as "C(8)".
struct Change {
  const char* kind;
  const char* table;
  const char* column;
  const char* type;
};

std::vector<Change> changes() {
  return {
      {"ADD", "DATA\\users.DBF", "cuser_id", "C(8)"},
      {"ADD", "DATA\\users.DBF", "cuserlname", "C(40)"},
      {"ADD", "DATA\\users.DBF", "cpassword", "C(20)"},
      {"ADD", "DATA\\users.DBF", "tipo_ue", "C(2)"},
      {"ADD", "DATA\\users.DBF", "cmenu_id", "C(2)"},
      {"ADD", "DATA\\users.DBF", "cestado", "N(1)"},
      {"ALT", "DATA\\users.DBF", "sec_ejec", "C(8)"},
      {"ADD", "DATA\\proveedor.DBF", "direccion", "C(60)"},
      {"ADD", "DATA\\proveedor.DBF", "fecha_inscripcion", "D"},
      {"ALT", "DATA\\proveedor.DBF", "nombre", "C(80)"},
      {"ALT", "DATA\\meta.DBF", "nombre", "C(100)"},
      {"ADD", "DATA\\clasificador.DBF", "nivel", "N(2)"},
  };
}

// Writes one record as an element named after the cursor, with a child per field. Values go in
// exactly as given, so one containing a double quote would end its attribute early; column
// defaults pass through quoted for that reason.
std::string row(const std::string& cursor, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out = "   <" + cursor + ">\n";
  for (const auto& [k, v] : values) out += "      <" + k + " value=\"" + v + "\" />\n";
  return out + "   </" + cursor + ">\n";
}

// Describes a cursor's fields in the same element form as its records, but with type attributes in
// place of values. Words missing from a description leave their strings empty: "fecha_creacion T"
// gets no width, and "ind_insert N 1" gets width 1 and precision 0.
std::string structure(const std::string& cursor, const std::vector<std::string>& fields) {
  std::string out = "   <" + cursor + ">\n";
  for (const auto& f : fields) {
    std::istringstream in(f);
    std::string name, type, width, dec;
    in >> name >> type >> width >> dec;
    out += "      <" + name + " type=\"" + type + "\"";
    if (!width.empty()) out += " width=\"" + width + "\"";
    if (type == "N") out += " precision=\"" + (dec.empty() ? std::string("0") : dec) + "\"";
    out += " />\n";
  }
  return out + "   </" + cursor + ">\n";
}

// Makes a column default fit for an attribute value: 'PEN' with its single quotes becomes
// &apos;PEN&apos;, so the quotes survive as part of the default.
std::string quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') out += "&apos;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Opens NewDataSet, which each file builder has to close itself after its last record.
const char* kHead = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";

std::string tableFile() {
  std::string out = kHead;
  out += structure("c_sys_file", {"table_name C 40", "estado C 1", "fecha_creacion T", "ind_insert N 1",
                                  "ind_update N 1", "ind_delete N 1"});
  // The upkeep tables come first, and the same combined list drives the table, column and tag
  // records, so the three groups agree on names and order.
  auto defs = upkeepTables();
  for (const auto& t : tables()) defs.push_back(t);
  for (const auto& t : defs)
    out += row("c_sys_file", {{"table_name", t.file}, {"estado", "A"}, {"fecha_creacion", t.created},
                              {"ind_insert", std::string(1, t.triggers[0])}, {"ind_update", std::string(1, t.triggers[1])},
                              {"ind_delete", std::string(1, t.triggers[2])}});
  // An inactive table with neither columns nor tags. It stays out of defs, so this record is its
  // only trace here; changeFile lists it among the retired tables as well.
  out += row("c_sys_file", {{"table_name", "Anexo_Retirado.DBF"}, {"estado", "I"}, {"fecha_creacion", k2007},
                            {"ind_insert", "0"}, {"ind_update", "0"}, {"ind_delete", "0"}});
  out += structure("c_sys_flds", {"table_name C 40", "field_name C 30", "field_type C 1", "field_len N 3",
                                  "field_dec N 2", "field_null N 1", "field_defa C 20"});
  for (const auto& t : defs) {
    std::istringstream cols(t.columns);
    for (std::string item; std::getline(cols, item, ',');) {
      // name TYPE [width [decimals]] [null] [default]
      std::istringstream in(item);
      std::vector<std::string> w;
      for (std::string word; in >> word;) w.push_back(word);
      // The at() calls make a malformed column throw: a type is required, a width for everything
      // but D and T, and decimals for N even when they are 0.
      const std::string& type = w.at(1);
      std::size_t i = 2;
      std::string len = "8", dec = "0", null = "0", def;
      if (type != "D" && type != "T") len = w.at(i++);
      if (type == "N") dec = w.at(i++);
      // What remains after the type and sizes is either the word null or the default, in any
      // order. "monto N 10 4 0" gives length 10, 4 decimals and default 0, while "fecha_registro T
      // null" keeps length 8 and sets null to 1. A default can't contain a space or a comma, as
      // both split the text earlier.
      for (; i < w.size(); ++i) (w[i] == "null" ? null : def) = w[i] == "null" ? "1" : w[i];
      out += row("c_sys_flds", {{"table_name", t.file}, {"field_name", w[0]}, {"field_type", type}, {"field_len", len},
                                {"field_dec", dec}, {"field_null", null}, {"field_defa", quoted(def)}});
    }
  }
  out += structure("c_sys_indi", {"table_name C 40", "tag_name C 30", "key_flds C 120", "tag_orden C 1", "tag_tipo C 1",
                                  "estado C 1", "fecha_creacion T"});
  // Tags take the creation stamp of their table. Tables without tags, such as par_ope.DBF, add
  // nothing here.
  for (const auto& t : defs)
    for (const auto& g : t.tags)
      out += row("c_sys_indi", {{"table_name", t.file}, {"tag_name", g.name}, {"key_flds", g.key}, {"tag_orden", "A"},
                                {"tag_tipo", g.kind}, {"estado", "A"}, {"fecha_creacion", t.created}});
  return out + "</NewDataSet>\n";
}

std::string changeFile() {
  std::string out = kHead;
  out += structure("c_sys_drop", {"table_name C 40", "estado C 1"});
  out += row("c_sys_drop", {{"table_name", "retirado.DBF"}, {"estado", "A"}});
  out += row("c_sys_drop", {{"table_name", "Anexo_Retirado.DBF"}, {"estado", "A"}});
  out += structure("c_sys_modi", {"tipo C 3", "table_name C 40", "estado C 1", "fecha_creacion T", "campo C 30",
                                  "tipo_dato C 12"});
  for (const auto& c : changes())
    out += row("c_sys_modi", {{"tipo", c.kind}, {"table_name", c.table}, {"estado", "A"}, {"fecha_creacion", k2007},
                              {"campo", c.column}, {"tipo_dato", c.type}});
  return out + "</NewDataSet>\n";
}

std::string relationFile() {
  std::string out = kHead;
  out += structure("c_sys_rela", {"table_name C 40", "table_refe C 40", "tag_name C 30", "estado C 1", "fecha_creacion T"});
  // Both tables have a tag OPERACION on ano_eje+operacion. It is primary in OPERACION but regular
  // in OPERACION_FASE, where one operation can have several rows for its cycles and phases.
  out += row("c_sys_rela", {{"table_name", "OPERACION_FASE.DBF"}, {"table_refe", "OPERACION.DBF"}, {"tag_name", "OPERACION"},
                            {"estado", "A"}, {"fecha_creacion", k2008}});
  return out + "</NewDataSet>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> demoDefinitionFiles() {
  // Converting the complete text lets all the builders above work in UTF-8.
  auto latin1 = [](const std::string& s) { return platform::fromUtf8(s, platform::CodePage::Windows1252); };
  return {{"sys_dbf_005000M.xml", latin1(tableFile())},
          {"sys_modi_005000M.xml", latin1(changeFile())},
          {"sys_rela_005000M.xml", latin1(relationFile())}};
}

std::string demoStoredProcedures() {
  // The insert procedure of OPERACION first occurs as the start of
  // OPERACION_FASE's, so OPERACION gets no insert trigger.
  std::string source =
      "PROCEDURE __RI_INSERT_OPERACION_FASE\r\n  RETURN .T.\r\nENDPROC\r\n"
      "PROCEDURE __RI_UPDATE_OPERACION\r\n  RETURN .T.\r\nENDPROC\r\n"
      "PROCEDURE __RI_DELETE_OPERACION\r\n  RETURN .T.\r\nENDPROC\r\n"
      "PROCEDURE __RI_INSERT_OPERACION\r\n  RETURN .T.\r\nENDPROC\r\n"
      "PROCEDURE __RI_UPDATE_OPERACION_FASE\r\n  RETURN .T.\r\nENDPROC\r\n"
      "PROCEDURE __RI_DELETE_OPERACION_FASE\r\n  RETURN .T.\r\nENDPROC\r\n";
  std::string header = "KOVA stored procedures, demo version 2008.1";
  // Pads the 43-character text with blanks so that the source begins at byte 86. A longer text
  // would be cut to the same length, which keeps that offset fixed.
  header.resize(86, ' ');
  return header + source;
}

std::vector<std::pair<std::string, std::string>> demoPackageFiles() {
  return {{"KOVAREP.EXE", "KOVA reports (version 2008.1, from the update package)\n"},
          {"leame_2008.txt", "notes of version 2008.1\n"}};
}

}  // namespace kova::wizard
