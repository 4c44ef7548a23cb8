// The calendar, period, unit and control-row tasks of the battery. Each
// seeds the rows the budget year needs through the tag its table is looked
// up by (one lookup per candidate row) and fixes values set-wide in one
// pass; nothing here changes a row that exists beyond those fixes.
#include <array>
#include <string>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/upkeep/battery.h"
#include "kova/upkeep/upkeep_table.h"

namespace kova::upkeep {

namespace {

// Indexed by month number minus one, so the order is part of the data: updMes pairs mes_eje "01"
// with index 0 and "12" with index 11.
constexpr std::array<const char*, 12> kMonthNames = {"Enero", "Febrero", "Marzo",     "Abril",   "Mayo",      "Junio",
                                                     "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};
// updControlPresupuesto spells out the same three codes again when it removes other types. A code
// added only here, say "41", would be inserted by its first step and removed by its second.
constexpr std::array<const char*, 3> kBudgetTypes = {"11", "21", "31"};

// Pads to the two-character form used in the month keys: 0 gives "00", 9 gives "09", 13 gives
// "13". Callers pass 0 to 13.
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string year(Session& s) { return s.globals.gcano_eje.get(); }
std::string unit(Session& s) { return s.globals.gcsec_ejec.get(); }
// Reads a global that the last step of updEjecutora refreshes from the Ejecutora table. Tasks that
// branch on it, directly or through levels, need that refresh to have happened first.
bool sectorHead(Session& s) { return textEquals(s.globals.gcespliego.get(), "S"); }

// Level "01", then "02" for a sector head.
std::vector<std::string> levels(Session& s) {
  std::vector<std::string> out = {"01"};
  if (sectorHead(s)) out.push_back("02");
  return out;
}

// Fills an empty table with fifteen rows: "00" for the opening, "01" to "12" for the months, "13"
// for the closing and "14" for the liquidation.
void updMes(TaskRun& run) {
  UpkeepTable& mes = run.table("Mes");
  // A table with any row is left as it is, even with months missing.
  if (!mes.empty()) return;
  mes.ensure("mes", {{"mes_eje", "00"}}, {{"nombre", "Apertura"}, {"estado", "A"}});
  for (int m = 1; m <= 12; ++m)
    mes.ensure("mes", {{"mes_eje", twoDigits(m)}}, {{"nombre", kMonthNames[static_cast<std::size_t>(m - 1)]}, {"estado", "A"}});
  mes.ensure("mes", {{"mes_eje", "13"}}, {{"nombre", "Cierre"}, {"estado", "A"}});
  mes.ensure("mes", {{"mes_eje", "14"}}, {{"nombre", "Liquidación"}, {"estado", "A"}});
}

void updPeriodo(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s);
  // The year is both the key and part of the label, so 2010 gives "año 2010". The uit of "0" is
  // only a starting value for a new row.
  run.table("Periodo_Ejecucion").ensure("", {{"ano_eje", y}}, {{"denominacion", "año " + y}, {"uit", "0"}});
}

void updEjecutora(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& ej = run.table("Ejecutora");
  run.step("closing months and sector heads", [&] {
    // An index of -1 means the column is absent or not a text field, and the pass below then skips
    // that fix instead of failing.
    const int opening = ej.hasTextField("mes_apertura") ? ej.field("mes_apertura") : -1;
    const int closing = ej.hasTextField("mes_cierre") ? ej.field("mes_cierre") : -1;
    const bool muni = s.globals.glflg_muni.get();
    const int ano = muni ? ej.requireField("ano_eje") : -1;
    const int type = muni ? ej.requireField("tipo_unidad") : -1;
    // Only the check matters here. The index is dropped because put below addresses es_pliego by
    // name.
    if (muni) ej.requireField("es_pliego");
    const std::string y = muni ? year(s) : std::string();
    // Skips the pass over the table when none of the three fixes can apply.
    if (opening < 0 && closing < 0 && !muni) return;
    ej.updateEach([&](xbase::RecordBuffer& rec) {
      // Only blank months are filled, so a unit that already has its own opening or closing month
      // keeps it.
      if (opening >= 0 && isBlank(ej.text(rec, opening))) ej.put(rec, "mes_apertura", "01");
      if (closing >= 0 && isBlank(ej.text(rec, closing))) ej.put(rec, "mes_cierre", "12");
      // Unlike the two month fixes, this one overwrites whatever es_pliego holds, but only in "M"
      // rows of the current year.
      if (muni && textEquals(ej.text(rec, ano), y) && textEquals(ej.text(rec, type), "M")) ej.put(rec, "es_pliego", "S");
    });
  });
  // Must follow the step above, which may just have set es_pliego to "S" on this very row. Without
  // a row the global becomes empty, so sectorHead is false and levels yields "01" alone.
  run.step("gcespliego", [&] {
    const auto row = ej.find("sec_ejec", {{"ano_eje", year(s)}, {"sec_ejec", unit(s)}});
    s.globals.gcespliego = row ? ej.text(ej.read(*row), "es_pliego") : std::string();
  });
}

void updControlContable(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& ctb = run.table("Control_Contable");
  UpkeepTable& ej = run.table("Ejecutora");
  const std::string y = year(s), u = unit(s);
  // Values for newly added rows only. They are not part of the lookup key, so an existing row with
  // other values still counts as present.
  const FieldTexts further = {
      {"sec_area", "0000"}, {"indicador_cierre", "N"}, {"indicador_pre_cierre", "N"}, {"estado_envio", "P"}};
  auto ensure = [&](const std::string& level, const std::string& month) {
    ctb.ensure("mes_ctb", {{"ano_ctb", y}, {"tipo_ue", level}, {"sec_ejec", u}, {"mes_ctb", month}}, further);
  };
  // Months "00" to "13" give fourteen rows per level, 28 for a sector head. Month "14" is
  // conditional and left to the next step.
  run.step("months", [&] {
    for (const std::string& level : levels(s))
      for (int m = 0; m <= 13; ++m) ensure(level, twoDigits(m));
  });
  run.step("liquidation month", [&] {
    const auto row = ej.find("", {{"ano_eje", y}, {"sec_ejec", u}});
    // With no Ejecutora row a blank record stands in. Its mes_cierre is not "12", so the
    // liquidation month is still added for the session's own level.
    const xbase::RecordBuffer rec = row ? ej.read(*row) : ej.blank();
    if (ej.text(rec, "mes_cierre") == "12") return;
    // Uses the session's level, not levels(s). Level "02" gets month "14" separately below, and
    // only when a real row asks for it.
    ensure(s.globals.gctipo_ue.get(), "14");
    if (row && ej.hasTextField("liquidacion_pliego") && textEquals(ej.text(rec, "liquidacion_pliego"), "S"))
      ensure("02", "14");
  });
}

// Twelve rows per level, 24 for a sector head. Only key fields are given.
void updControlMpp(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& mpp = run.table("Control_Mpp");
  for (const std::string& level : levels(s))
    for (int m = 1; m <= 12; ++m)
      mpp.ensure("", {{"ano_eje", year(s)}, {"tipo_ue", level}, {"sec_ejec", unit(s)}, {"mes_eje", twoDigits(m)}});
}

void updControlPresupuesto(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  UpkeepTable& pto = run.table("Control_Presupuesto");
  UpkeepTable& ej = run.table("Ejecutora");
  run.step("budget types", [&] {
    // Worked out from the unit's row, not from sectorHead: an "M" unit with es_provincial "S" gets
    // level "02" rows even if es_pliego is not "S". Without a row it stays false.
    bool sector = false;
    if (const auto row = ej.find("", {{"ano_eje", y}, {"sec_ejec", u}})) {
      const xbase::RecordBuffer rec = ej.read(*row);
      sector = (textEquals(ej.text(rec, "tipo_unidad"), "M") && textEquals(ej.text(rec, "es_provincial"), "S")) ||
               textEquals(ej.text(rec, "es_pliego"), "S");
    }
    for (const char* type : kBudgetTypes) {
      // In both inserts ambiente repeats the level, "01" here and "02" for the sector rows.
      pto.ensure("", {{"ano_eje", y}, {"tipo_ue", "01"}, {"sec_ejec", u}, {"tipo_presupuesto", type}},
                 {{"indicador_cierre", "N"}, {"ambiente", "01"}, {"estado_envio", "P"}});
      if (sector)
        pto.ensure("", {{"ano_eje", y}, {"tipo_ue", "02"}, {"sec_ejec", u}, {"tipo_presupuesto", type}},
                   {{"indicador_cierre", "N"}, {"ambiente", "02"}, {"estado_envio", "P"}});
    }
  });
  run.step("other budget types and closed years", [&] {
    // One pass: rows of other types go, rows up to 2007's type "11" are
    // closed; the compaction only runs when some row is marked deleted.
    const int type = pto.requireField("tipo_presupuesto");
    const int ano = pto.requireField("ano_eje");
    const int closed = pto.requireField("indicador_cierre");
    xbase::Table& t = pto.table();
    // Changes are collected during the scan and applied afterwards, so the table is not altered
    // while it is being walked.
    std::vector<std::uint32_t> gone;
    std::vector<std::pair<std::uint32_t, xbase::RecordBuffer>> closing;
    bool marked = false;
    const bool shown = t.showDeleted();
    // Rows already marked deleted have to be visible, or marks left by earlier work would never
    // trigger the compaction. The previous setting is put back after the scan.
    t.setShowDeleted(true);
    t.scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
      if (rec.deleted()) {
        marked = true;
        return true;
      }
      // The closing test compares year and type as one string against "200711". "200631" sorts
      // before it and is closed, as is "200711" itself, while "200721" sorts after it and stays
      // open. Rows already at "S" are left out to avoid a needless write.
      const std::string tp = pto.text(rec, type);
      if (tp != "11" && tp != "21" && tp != "31") {
        gone.push_back(recno);
      } else if (pto.text(rec, ano) + tp <= std::string("2007") + "11" && pto.text(rec, closed) != "S") {
        // The scan hands out a const record, so the change is made on a copy kept with its record
        // number.
        xbase::RecordBuffer copy = rec;
        pto.put(copy, "indicador_cierre", "S");
        closing.emplace_back(recno, std::move(copy));
      }
      return true;
    });
    t.setShowDeleted(shown);
    // Removals and updates both rely on the record numbers gathered by the scan. Packing renumbers
    // records, so it has to come last.
    for (std::uint32_t recno : gone) pto.remove(recno);
    for (auto& [recno, rec] : closing) pto.update(recno, rec);
    if (marked || !gone.empty()) pto.pack();
  });
  run.step("Users", [&] {
    UpkeepTable& users = run.table("Users");
    const int amb = users.requireField("ambiente");
    const int level = users.requireField("tipo_ue");
    users.updateEach([&](xbase::RecordBuffer& rec) {
      // The fallback is the user's own tipo_ue. If that is blank too, ambiente stays blank.
      if (isBlank(users.text(rec, amb))) users.put(rec, "ambiente", users.text(rec, level));
    });
  });
  run.step("Control_Techo_Formulacion", [&] {
    UpkeepTable& techo = run.table("Control_Techo_Formulacion");
    const int state = techo.requireField("estado_envio");
    techo.updateEach([&](xbase::RecordBuffer& rec) {
      if (isBlank(techo.text(rec, state))) techo.put(rec, "estado_envio", "P");
    });
    // The pass above repairs existing rows. A row added here already carries its "P".
    techo.ensure("techo_form", {{"ano_eje", y}, {"sec_ejec", u}}, {{"estado_envio", "P"}});
  });
  run.step("Control_Techo_Formulacion_Tap", [&] {
    UpkeepTable& tap = run.table("Control_Techo_Formulacion_Tap");
    for (const char* type : kBudgetTypes)
      tap.ensure("", {{"ano_eje", y}, {"sec_ejec", u}, {"tipo_presupuesto", type}}, {{"estado_envio", "P"}});
  });
}

// One row per level and budget type: three for an ordinary unit, six for a sector head.
void updControlFicha(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& ficha = run.table("Pp_Proy_Control_Ficha");
  for (const std::string& level : levels(s))
    for (const char* type : kBudgetTypes)
      ficha.ensure("", {{"ano_eje", year(s)}, {"tipo_ue", level}, {"sec_ejec", unit(s)}, {"tipo_presupuesto", type}},
                   {{"estado_envio", "P"}});
}

// Seeds level "01" only, even for a sector head, and fase_pto "051" is part of the key. A month
// present under another phase therefore does not count.
void updControlPresupuestoMes(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& mes = run.table("Control_Presupuesto_Mes");
  for (int m = 1; m <= 12; ++m)
    mes.ensure("",
               {{"ano_eje", year(s)}, {"tipo_ue", "01"}, {"sec_ejec", unit(s)}, {"mes_eje", twoDigits(m)},
                {"fase_pto", "051"}},
               {{"estado_envio", "P"}});
}

void updControlProcesoPto(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& proc = run.table("Control_Proceso_Pto");
  const std::string y = year(s), u = unit(s);
  const bool head = sectorHead(s);
  // The unit fills both sec_ejec and sec_ejec2, so a row pairing it with a different second unit
  // is not a match.
  auto ensure = [&](const char* level, const std::string& quarter, const char* type) {
    proc.ensure("tipo_proce",
                {{"ano_eje", y}, {"tipo_ue", level}, {"sec_ejec", u}, {"sec_ejec2", u}, {"trimestre", quarter},
                 {"tipo_proceso_pto", type}},
                {{"indicador_cierre", "N"}, {"indicador_apertura", "N"}, {"estado", "A"}, {"estado_envio", "P"}});
  };
  // Each quarter gets two rows at level "01" and, for a sector head, three more at "02", where
  // type "40" is added. That makes 8 or 20 rows for the year.
  for (int q = 1; q <= 4; ++q) {
    const std::string quarter = std::to_string(q);
    for (const char* type : {"10", "20"}) ensure("01", quarter, type);
    if (head)
      for (const char* type : {"10", "20", "40"}) ensure("02", quarter, type);
  }
}

// The key has no year, so one row per unit serves every year. A new row starts open, with
// ind_apertura "S".
void updControlMcpp(TaskRun& run) {
  run.table("Control_Mcpp").ensure("ctr_mcpp", {{"sec_ejec", unit(run.session())}},
                                   {{"ind_cierre", "N"}, {"ind_apertura", "S"}});
}

void updControlEvaluacion(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& ev = run.table("Tmp_control_evaluacion");
  for (const char* half : {"1", "2"})
    ev.ensure("", {{"ano_eje", year(s)}, {"sec_ejec", unit(s)}, {"semestre", half}},
              {{"estado_envio", "P"}, {"indicador_cierre", "N"}});
}

// Adds the unit's type "I" row if none exists. This task searches with select and appends by
// itself instead of calling ensure, and no year is involved.
void updControlDeuda(TaskRun& run) {
  const std::string u = unit(run.session());
  UpkeepTable& deuda = run.table("Control_Deuda");
  const int sec = deuda.requireField("sec_ejec");
  const int type = deuda.requireField("tipo_deuda");
  // Unit and type are compared as one joined text, so unit "001" looks for "001I".
  const std::string wanted = u + "I";
  const auto found = deuda.select([&](const xbase::RecordBuffer& rec) {
    return textEquals(deuda.text(rec, sec) + deuda.text(rec, type), wanted);
  });
  if (!found.empty()) return;
  xbase::RecordBuffer rec = deuda.blank();
  deuda.put(rec, "sec_ejec", u);
  deuda.put(rec, "tipo_deuda", "I");
  deuda.put(rec, "estado_envio", "P");
  deuda.append(rec);
}

void updControlCoa(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& coa = run.table("Control_Coa");
  for (int m = 1; m <= 12; ++m)
    coa.ensure("", {{"ano_coa", year(s)}, {"sec_ejec", unit(s)}, {"mes_coa", twoDigits(m)}},
               {{"sec_area", "0000"}, {"indicador_cierre", "N"}, {"estado_envio", "P"}});
}

}  // namespace

// Registers each task with its name, the tables it uses and its function. Where a tag such as
// "mes_ctb" is named here, the task passes the same one to ensure, so the two must change
// together.
void addCalendarTasks(std::vector<UpkeepTask>& tasks) {
  tasks.push_back({"UPD_MES", {{"Mes", "mes"}}, updMes});
  tasks.push_back({"UPD_PERIODO_EJECUCION", {{"Periodo_Ejecucion", ""}}, updPeriodo});
  // Placed ahead of the tasks that call levels or sectorHead, since it sets the global they read.
  // It also fills a blank mes_cierre with "12", which decides whether updControlContable adds
  // month "14".
  tasks.push_back({"UPD_EJECUTORA", {{"Ejecutora", ""}}, updEjecutora});
  tasks.push_back({"UPD_CONTROL_CONTABLE", {{"Ejecutora", ""}, {"Control_Contable", "mes_ctb"}}, updControlContable});
  tasks.push_back({"UPD_CONTROL_MPP", {{"Control_Mpp", ""}}, updControlMpp});
  tasks.push_back({"UPD_CONTROL_PRESUPUESTO",
                   {{"Control_Presupuesto", ""},
                    {"Control_Techo_Formulacion", "techo_form"},
                    {"Control_Techo_Formulacion_Tap", ""},
                    {"Users", ""},
                    {"Ejecutora", ""}},
                   updControlPresupuesto});
  tasks.push_back({"UPD_CONTROL_FICHA", {{"Pp_Proy_Control_Ficha", ""}}, updControlFicha});
  tasks.push_back({"UPD_CONTROL_PRESUPUESTO_MES", {{"Control_Presupuesto_Mes", ""}}, updControlPresupuestoMes});
  tasks.push_back({"UPD_CONTROL_PROCESO_PTO", {{"Control_Proceso_Pto", "tipo_proce"}}, updControlProcesoPto});
  tasks.push_back({"UPD_CONTROL_MCPP", {{"Control_Mcpp", "ctr_mcpp"}}, updControlMcpp});
  tasks.push_back({"UPD_CONTROL_EVALUACION", {{"Tmp_control_evaluacion", ""}}, updControlEvaluacion});
  tasks.push_back({"UPD_CONTROL_DEUDA", {{"Control_Deuda", ""}}, updControlDeuda});
  tasks.push_back({"UPD_CONTROL_COA", {{"Control_Coa", ""}}, updControlCoa});
}

}  // namespace kova::upkeep
