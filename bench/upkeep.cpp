// The upkeep battery on an installation whose tables already hold what the
// battery would write for 10 years and 1,000 units: control rows, counters
// that match the documents, the closing month's annexes, every quarter
// programmed, the organisation entries (the battery then changes nothing:
// every candidate row is found through its tag), against one scan of every
// table the battery touches (each opened as the battery opens it). Goal:
// the battery within 3 times the scans. Prints both times, best of the
// rounds, and the ratio.
//
//   bench_upkeep [--units N] [--years Y] [--rounds R]
//
// Works in a new folder under $TMPDIR (else /tmp), removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upkeep/battery.h"
#include "kova/upkeep/organisation_tasks.h"
#include "kova/upkeep/project_schema.h"
#include "kova/upkeep/upkeep_schema.h"
#include "kova/upkeep/upkeep_table.h"
#include "platform/file.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"

using namespace kova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The built years start at 1999, so the default of 10 ends with 2008, the year main gives the
// session. With fewer years that year would have no rows of its own and the battery would no
// longer meet a complete installation.
struct Options {
  int units = 1000;
  int years = 10;
  int rounds = 3;
};

// Pads with zeros on the left: digits(7, 6) gives "000007". A number already wider than the width
// is kept whole, as digits(12345, 4) gives "12345". The max with 0 keeps a negative difference
// from turning into a huge unsigned count.
std::string digits(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), '0') + s;
}

// The battery's tables: the control rows, the budget and accounting
// tables, the organisation tables and the goals.
std::vector<upkeep::SchemaTable> tables() {
  // Both build and main take their table list from here, so the scan covers the same tables that
  // were filled and tagged. Meta is given only its key fields and tag at this point, and the list
  // is then merged with the project schema.
  std::vector<upkeep::SchemaTable> out = upkeep::calendarSchema();
  for (auto& t : upkeep::budgetSchema()) out.push_back(t);
  for (auto& t : upkeep::organisationSchema()) out.push_back(t);
  out.push_back({"Meta", "ano_eje C(4), sec_ejec C(6), sec_func C(4)", {{"meta", "ano_eje+sec_ejec+sec_func", true}}});
  return upkeep::mergeSchemas(out, upkeep::projectSchema());
}

// Every row a unit's year needs, as the battery would seed it, for each unit
// and year; the tags are built after the rows are in.
void build(const std::string& root, const Options& o) {
  fs::create_directories(fs::path(root) / "DATA");
  auto db = xbase::Database::create((fs::path(root) / "DATA" / "kova.dbc").string());
  std::vector<upkeep::SchemaTable> schema = tables();
  for (auto& t : schema) {
    // The tags are cleared on a copy because schema itself must keep them: the loop at the end of
    // this function reads them to build the indexes.
    upkeep::SchemaTable bare = t;
    bare.tags.clear();
    upkeep::addSchemaTable(*db, bare);
  }
  // The container handle is released here, before the engine opens the same kova.dbc for the
  // session below.
  db.reset();
  ui::ScriptedUi ui;
  XbaseEngine engine;
  // The clock is fixed at 1 January 2008, the same moment main uses, so the session's date does
  // not depend on the day of the run.
  Session s(platform::WorkingFolder(root), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; });
  s.setEngine(&engine);
  opendbc(s, "1");
  // Opens one table exclusively, lets the callback append its rows, and closes it again, so the
  // fills hold their tables one after another. The UpkeepTable lives only inside the call and must
  // not be kept by the callback.
  auto fill = [&](const std::string& table, const std::function<void(upkeep::UpkeepTable&)>& rows) {
    opentable(s, table, "", "", "", "EXCLUSIVE", 1);
    upkeep::UpkeepTable t(s, table);
    rows(t);
    engine.close(table);
  };
  // Each row starts from a blank record, so fields not named in values stay blank. Values are
  // texts matched to fields by name, which lets a caller list just the fields that matter.
  auto add = [](upkeep::UpkeepTable& t, const upkeep::FieldTexts& values) {
    xbase::RecordBuffer rec = t.blank();
    for (const auto& [f, v] : values) t.put(rec, f, v);
    t.append(rec);
  };
  // Calls f once for each year and unit, years outermost, with both already in key form: the first
  // call gets "1999" and "000001". At the default sizes that is 10,000 calls, so a fill adding 12
  // rows a call writes 120,000.
  auto each = [&](const std::function<void(const std::string&, const std::string&)>& f) {
    for (int y = 0; y < o.years; ++y)
      for (int u = 1; u <= o.units; ++u) f(std::to_string(1999 + y), digits(u, 6));
  };
  const char* types[] = {"11", "21", "31"};
  // Months run from "00" to "14", 15 rows, which covers the "00" to "13" used by the accounting
  // control rows and the "13" of the annexes.
  fill("Mes", [&](auto& t) {
    for (int m = 0; m <= 14; ++m) add(t, {{"mes_eje", digits(m, 2)}, {"nombre", "Mes"}, {"estado", "A"}});
  });
  fill("Periodo_Ejecucion", [&](auto& t) {
    for (int y = 0; y < o.years; ++y) add(t, {{"ano_eje", std::to_string(1999 + y)}});
  });
  fill("Par_Ope", [&](auto& t) { add(t, {{"ano_eje", "2008"}, {"ano_formulacion", "2009"}}); });
  // Two documents of each kind per unit and year; the unit's counters hold
  // the greatest already.
  fill("Ejecutora", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // These counters must equal the highest number among the documents filled further down, in
      // the same width. "0000000002" matches documents 1 and 2; for 2008, y + "5002" gives
      // "20085002", the second 084 document, and y + "0002" gives "20080002", the second 081 and
      // 082 document. Changing the number of documents means changing these too.
      add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"tipo_unidad", "E"}, {"nombre", "UNIDAD " + u}, {"es_pliego", "N"},
              {"mes_apertura", "01"}, {"mes_cierre", "12"}, {"expediente", "0000000002"}, {"rendicion", "0000000002"},
              {"nota", "0000000002"}, {"secuencia_oper", "0000000002"}, {"secuencia_t6", "0000002"},
              {"reg_multiple", "0000000002"}, {"sec_func", "0002"}, {"secuencia_abono", y + "5002"},
              {"secuencia_trans", y + "0002"}, {"secuencia_gsc", y + "0002"}});
    });
  });
  fill("Users", [&](auto& t) {
    for (int u = 1; u <= o.units; ++u) add(t, {{"user_id", "U" + digits(u, 6)}, {"tipo_ue", "01"}, {"ambiente", "01"}});
  });
  fill("Control_Contable", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // Fourteen months, "00" to "13", unlike the twelve of the other monthly control tables.
      for (int m = 0; m <= 13; ++m) add(t, {{"ano_ctb", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"mes_ctb", digits(m, 2)}});
    });
  });
  for (const std::string table : {"Control_Mpp", "Control_Presupuesto_Mes"})
    fill(table, [&](auto& t) {
      each([&](auto& y, auto& u) {
        for (int m = 1; m <= 12; ++m) {
          upkeep::FieldTexts row = {{"ano_eje", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"mes_eje", digits(m, 2)}};
          // Only Control_Presupuesto_Mes gets this field; the rest of the row is common to both
          // tables, which is why they share a loop.
          if (table == "Control_Presupuesto_Mes") row.push_back({"fase_pto", "051"});
          add(t, row);
        }
      });
    });
  fill("Control_Coa", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (int m = 1; m <= 12; ++m) add(t, {{"ano_coa", y}, {"sec_ejec", u}, {"mes_coa", digits(m, 2)}});
    });
  });
  for (const std::string table : {"Control_Presupuesto", "Pp_Proy_Control_Ficha"})
    fill(table, [&](auto& t) {
      each([&](auto& y, auto& u) {
        for (const char* type : types) {
          upkeep::FieldTexts row = {
              {"ano_eje", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"tipo_presupuesto", type}, {"estado_envio", "P"}};
          // The years are four-digit texts, so comparing them as strings gives their numeric
          // order: "1999" to "2007" get "S", and "2008" and later get "N".
          if (table == "Control_Presupuesto") row.push_back({"indicador_cierre", y < std::string("2008") ? "S" : "N"});
          add(t, row);
        }
      });
    });
  fill("Control_Techo_Formulacion", [&](auto& t) {
    each([&](auto& y, auto& u) { add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"estado_envio", "P"}}); });
  });
  fill("Control_Techo_Formulacion_Tap", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (const char* type : types) add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"tipo_presupuesto", type}});
    });
  });
  fill("Control_Proceso_Pto", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // Four quarters by two process types give 8 rows per unit and year. The unit goes into both
      // sec_ejec and sec_ejec2.
      for (int q = 1; q <= 4; ++q)
        for (const char* type : {"10", "20"})
          add(t, {{"ano_eje", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"sec_ejec2", u}, {"trimestre", std::to_string(q)},
                  {"tipo_proceso_pto", type}});
    });
  });
  fill("Tmp_control_evaluacion", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (const char* half : {"1", "2"}) add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"semestre", half}});
    });
  });
  fill("Control_Mcpp", [&](auto& t) {
    for (int u = 1; u <= o.units; ++u) add(t, {{"sec_ejec", digits(u, 6)}});
  });
  fill("Control_Deuda", [&](auto& t) {
    for (int u = 1; u <= o.units; ++u) add(t, {{"sec_ejec", digits(u, 6)}, {"tipo_deuda", "I"}});
  });
  fill("Ejecutora_Secuencia", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // These two counters are six digits wide because the Proyecto_Nota and Justificacion_Detalle
      // rows below number their documents in six digits, ending at "000002".
      add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"nota_proyecto", "000002"}, {"secuencia_justificacion", "000002"}});
    });
  });
  // Each entry pairs a document table with the width of its number. The order is tied to value_of,
  // which is read with the same index, so an entry added or moved here needs the same change
  // there.
  const std::pair<const char*, int> documents[] = {{"Expediente", 10},    {"Rendicion", 10},
                                                   {"Nota_Contable", 10}, {"Operacion_Contable_Ejecutora", 10},
                                                   {"Expediente_Secuencia", 10}, {"Proyecto_Nota", 6},
                                                   {"Justificacion_Detalle", 6}, {"Meta", 4}};
  // The number field of each table in documents, by position: index 7 joins Meta, width 4, to
  // sec_func, giving "0001" and "0002", the last of which is the sec_func counter in Ejecutora.
  const char* value_of[] = {"expediente", "rendicion", "nota", "secuencia_oper", "reg_multiple", "nota_proyecto",
                            "secuencia_justificacion", "sec_func"};
  // Rows of the tables the project tasks share as those tasks leave them:
  // goals in state "U" with their initial quantity, notes classified.
  const std::map<std::string, upkeep::FieldTexts> settled = {
      {"Meta", {{"estado", "U"}, {"cantidad", "1"}, {"cantidad_inicial", "1"}}},
      {"Proyecto_Nota", {{"especifica_gasto", "00"}, {"sub_especifica_gasto", "0000"}}}};
  for (std::size_t d = 0; d < std::size(documents); ++d)
    fill(documents[d].first, [&](auto& t) {
      // The lookup is done once per table, outside the row loops. Tables with no entry in settled
      // get just the year, unit and number.
      const auto more = settled.find(documents[d].first);
      each([&](auto& y, auto& u) {
        for (int n = 1; n <= 2; ++n) {
          upkeep::FieldTexts row = {{"ano_eje", y}, {"sec_ejec", u}, {value_of[d], digits(n, documents[d].second)}};
          if (more != settled.end()) row.insert(row.end(), more->second.begin(), more->second.end());
          add(t, row);
        }
      });
    });
  // The justifications those details name (none: blank project and code).
  fill("Justificacion", [&](auto& t) {
    // One row per unit, with no year: only sec_ejec is set, so the other fields stay blank like
    // the project and code of the details.
    for (int u = 1; u <= o.units; ++u) add(t, {{"sec_ejec", digits(u, 6)}});
  });
  fill("Expediente_T6", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // The number is "T6" and seven digits, so the second is "T60000002", in step with the
      // seven-digit secuencia_t6 of Ejecutora.
      for (int n = 1; n <= 2; ++n) add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"cod_doc", "099"}, {"num_doc", "T6" + digits(n, 7)}});
    });
  });
  fill("Expediente_Documento", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (int n = 1; n <= 2; ++n) {
        // The 084 documents are numbered from 5001 and the other two kinds from 0001, each after
        // the year, so 1999 has "19995001" and "19995002" here.
        add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"cod_doc", "084"}, {"num_doc", y + digits(5000 + n, 4)}});
        add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"cod_doc", "081"}, {"num_doc", y + digits(n, 4)}});
        add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"cod_doc", "082"}, {"num_doc", y + digits(n, 4)}});
      }
    });
  });
  // Each year's annex master (10 + 5 + 5 lines) and every unit's rows of its
  // closing month.
  fill("Maestro_Anexo_Det", [&](auto& t) {
    for (int y = 0; y < o.years; ++y)
      for (const auto& [tipo, n] : {std::pair<const char*, int>{"AAFF", 10}, {"EEFF", 5}, {"EEPP", 5}})
        for (int i = 1; i <= n; ++i)
          add(t, {{"ano_eje", std::to_string(1999 + y)}, {"tipo", tipo}, {"codigo", "C" + digits(i, 2)}, {"grupo", "01"},
                  {"subgrupo", "01"}, {"secuencia", "0001"}, {"estado", "A"}});
  });
  fill("Tmp_Anexo_Financiero_Det", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // Codes "C01" to "C10" with the same grupo, subgrupo and secuencia as the ten AAFF lines of
      // the master, so each of those lines already has its row for every unit. If the master's
      // count grows, this one must follow.
      for (int i = 1; i <= 10; ++i)
        add(t, {{"ano_ctb", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"sec_area", "0001"}, {"mes_ctb", "13"},
                {"codigo", "C" + digits(i, 2)}, {"grupo", "01"}, {"subgrupo", "01"}, {"secuencia", "0001"},
                {"monto_01", "1.50"}});
    });
  });
  fill("Tmp_Estado_Financiero_Det", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (int i = 1; i <= 5; ++i)
        add(t, {{"ano_ctb", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"sec_area", "0001"}, {"mes_ctb", "13"},
                {"codigo", "C" + digits(i, 2)}, {"secuencia", "0001"}});
    });
  });
  fill("Tmp_Ejecucion_Presupuesto_Det", [&](auto& t) {
    each([&](auto& y, auto& u) {
      for (int i = 1; i <= 5; ++i)
        add(t, {{"ano_eje", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"sec_area", "0001"}, {"codigo", "C" + digits(i, 2)},
                {"secuencia", "0001"}});
    });
  });
  // One accumulated and one programmed row per quarter, unit and year.
  for (const std::string table : {"Gasto_Acumulado", "Programacion_Trimestral_Gasto"})
    fill(table, [&](auto& t) {
      each([&](auto& y, auto& u) {
        for (int q = 1; q <= 4; ++q) {
          // The month is the last of its quarter: q = 1 gives "03" and q = 4 gives "12". Both
          // tables use the same origin and funding source, so their rows cover the same pair.
          upkeep::FieldTexts row = {
              {"ano_eje", y}, {"sec_ejec", u}, {"origen", "01"}, {"fuente_financ", "00"}, {"mes", digits(3 * q, 2)}};
          row.push_back(table == "Gasto_Acumulado" ? upkeep::FieldText{"programacion", "10"}
                                                   : upkeep::FieldText{"trimestre", std::to_string(q)});
          add(t, row);
        }
      });
    });
  // The monthly accumulation rows of that funding pair.
  fill("Acumulado_Mensual_Presupuesto", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // Every quarter is crossed with all twelve months, not just its own three: 48 rows per unit
      // and year, or 480,000 at the default sizes, more than any other fill here.
      for (int q = 1; q <= 4; ++q)
        for (int m = 1; m <= 12; ++m)
          add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"origen", "01"}, {"fuente_financ", "00"},
                  {"trimestre", std::to_string(q)}, {"mes", digits(m, 2)}});
    });
  });
  // The unit's organisation entries and the agreement catalogues' none rows.
  const std::pair<const char*, const char*> entries[] = {
      {"Sub_Unidad", "00"}, {"Dependencia", "00"}, {"Centro_Gasto", "00"}};
  for (const auto& [table, code] : entries)
    fill(table, [&](auto& t) {
      each([&](auto& y, auto& u) {
        xbase::RecordBuffer rec = t.blank();
        const std::vector<std::string> values = {y, u, code, "UNIDAD " + u, "A"};
        // Fields are set by position, not by name, so one loop serves three tables. It relies on
        // the first five fields of each being year, unit, code, name and state, in that order.
        for (std::size_t i = 0; i < values.size(); ++i) t.put(rec, static_cast<int>(i), values[i]);
        t.append(rec);
      });
    });
  fill("Area", [&](auto& t) {
    each([&](auto& y, auto& u) {
      // The three "00" codes point at the Sub_Unidad, Dependencia and Centro_Gasto rows of the
      // same unit and year filled just above.
      add(t, {{"ano_eje", y}, {"sec_ejec", u}, {"sec_area", "0000"}, {"nombre", "UNIDAD " + u}, {"sub_unidad", "00"},
              {"dependencia", "00"}, {"centro_gasto", "00"}, {"estado", "A"}});
    });
  });
  fill("Convenio_Organismo", [&](auto& t) { add(t, {{"organismo", "000"}, {"nombre", "Sin Organismo"}, {"estado", "A"}}); });
  fill("Convenio_Organismo_Fondo", [&](auto& t) {
    add(t, {{"organismo", "000"}, {"fondo", "000"}, {"nombre", "Sin Fondo"}, {"estado", "A"}});
  });
  fill("Convenio_Proyecto", [&](auto& t) {
    // The "000" organismo and fondo are the codes of the two rows added before this one, so the
    // three none rows refer to each other. They exist once, not per unit or year.
    add(t, {{"proyecto", "000"}, {"organismo", "000"}, {"fondo", "000"}, {"nombre", "Sin Proyecto"}, {"estado", "A"}});
  });
  fill("Cta_Cte", [&](auto& t) {
    for (int u = 1; u <= o.units; ++u) add(t, {{"sec_ejec", digits(u, 6)}, {"cta_cte", "1"}, {"estado", "A"}});
  });
  fill("Persona", [&](auto& t) {
    for (int u = 1; u <= o.units; ++u) add(t, {{"persona", digits(u, 8)}, {"estado", "A"}, {"estado_envio", "A"}});
  });
  // Tables and then databases are closed through the engine before the container is opened again
  // directly to add the tags.
  engine.closeAll();
  engine.closeDatabases();
  auto again = xbase::Database::open((fs::path(root) / "DATA" / "kova.dbc").string());
  for (const auto& t : schema) {
    bool has_primary = false;
    for (const auto& tag : t.tags) {
      xbase::TagDef def{tag.name, tag.expression};
      // Only the first tag marked primary becomes a candidate and then the table's primary key; a
      // later one marked primary is added as an ordinary tag. has_primary starts afresh for each
      // table.
      def.candidate = tag.primary && !has_primary;
      again->addTag(t.name, def);
      if (def.candidate) {
        // This follows addTag because the key is named by its tag, which has to exist by then.
        again->setPrimaryKey(t.name, tag.name);
        has_primary = true;
      }
    }
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read as name and value pairs. A last name without a value is ignored, while an
  // unknown name ends the run with status 2 before any folder is made.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--units") o.units = v;
    else if (a == "--years") o.years = v;
    else if (a == "--rounds") o.rounds = v;
    else {
      std::fprintf(stderr, "usage: bench_upkeep [--units N] [--years Y] [--rounds R]\n");
      return 2;
    }
  }
  const std::string root = platform::makeTempDir("kova-bench-upkeep");
  const auto built = Clock::now();
  build(root, o);
  std::printf("installation: %d units x %d years, built in %.2f s\n", o.units, o.years, seconds(Clock::now() - built));

  // Starting values far above any expected time, so the first round replaces them.
  double best_battery = 1e9, best_scan = 1e9;
  std::uint64_t added = 0;
  // Each round has its own engine and session, so no open table or session state carries over. The
  // files do carry over: they are built once, and a change the battery made in one round would be
  // there in the next.
  for (int r = 0; r < o.rounds; ++r) {
    ui::ScriptedUi ui;
    XbaseEngine engine;
    Session s(platform::WorkingFolder(root), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; });
    s.setEngine(&engine);
    varmain(s);
    s.globals.gcano_eje = std::string("2008");
    // The middle unit is the one the battery runs for: 1000 units give "000500", whose rows build
    // has filled.
    s.globals.gcsec_ejec = digits(o.units / 2, 6);
    s.globals.gctipo_unidad = std::string("E");
    s.globals.glflg_muni = false;
    s.globals.gcsec_area = std::string("0001");
    s.globals.gcliquidacion = std::string("N");

    // The scan's time includes opening the database and listing the tables. The battery then runs
    // with the database already open and after the same files have just been read, so the order of
    // the two parts affects both figures.
    auto t0 = Clock::now();
    opendbc(s, "1");
    std::uint64_t rows = 0;
    std::vector<std::string> touched;
    for (const auto& t : tables()) touched.push_back(t.name);
    for (const std::string& table : touched) {
      opentable(s, table, "", "", "", "EXCLUSIVE", 1);
      upkeep::UpkeepTable t(s, table);
      const int f = 0;
      t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
        // Reading the first field's text makes the scan fetch something from each record. The
        // comparison adds 1 or 0, so rows counts the records whose first field has text.
        rows += t.text(rec, f).size() > 0;
        return true;
      });
      engine.close(table);
    }
    best_scan = std::min(best_scan, seconds(Clock::now() - t0));

    t0 = Clock::now();
    const auto reports = upd_severalprocesses(s, "2");
    // The least time of each part is kept separately, so the final ratio can set a battery time
    // from one round against a scan time from another.
    best_battery = std::min(best_battery, seconds(Clock::now() - t0));
    for (const auto& rep : reports)
    {
      std::uint64_t n_rep = 0;
      // Additions, changes and deletions are summed together, so the total called added covers all
      // three, over all rounds. The lines naming the changes are printed in the first round only.
      for (const auto& [name, n] : rep.tables) n_rep += n.added + n.changed + n.deleted;
      added += n_rep;
      if (r == 0 && n_rep) std::printf("changed: %s\n", rep.line().c_str());
    }
    // Everything is closed before the round ends, since the next round's engine opens the same
    // tables exclusively.
    engine.closeAll();
    engine.closeDatabases();
    if (r == 0) std::printf("rows scanned: %llu\n", static_cast<unsigned long long>(rows));
  }
  std::printf("scan of every table: %.3f s\nbattery:             %.3f s\nratio:               %.2f (goal <= 3)\n",
              best_scan, best_battery, best_battery / best_scan);
  std::printf("rows the battery changed: %llu (the unit's year was complete)\n", static_cast<unsigned long long>(added));
  std::error_code ec;
  // The error code form is used so that a folder that can't be removed does not throw after the
  // figures are printed. The exit status is 0 whatever the ratio or the number of changed rows.
  fs::remove_all(root, ec);
  return 0;
}
