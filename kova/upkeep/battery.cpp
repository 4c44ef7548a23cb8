/*
 * Runs the upkeep tasks, singly or as a battery. batteryRows fixes the order and the captions,
 * while knownTasks gathers the task definitions from the groups and fills the gaps, so that each
 * battery code finds an entry. utility looks up one code and runs it; upd_severalprocesses reopens
 * the database, sets the formulation globals and then runs every row in turn. Those globals are
 * set before the first task so that the tasks can read them.
 */
#include "kova/upkeep/battery.h"

#include "kova/runtime/error_guard.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/upkeep/organisation_tasks.h"
#include "kova/upkeep/project_tasks.h"
#include "kova/upkeep/upkeep_table.h"

namespace kova {
namespace upkeep {

const std::vector<BatteryRow>& batteryRows() {
  // Built at the first call and kept until the program ends, so references to it and the caption
  // pointers stay valid. The order of the rows is the order of execution and of the reports.
  static const std::vector<BatteryRow> rows = {
      {"UPD_MES", "Actualizando Meses"},
      {"UPD_PERIODO_EJECUCION", "Actualizando Periodo"},
      {"UPD_EJECUTORA", "Actualizando Ejecutora"},
      {"UPD_CONTROL_CONTABLE", "Actualizando Control_Contable"},
      {"UPD_CONTROL_MPP", "Actualizando Control_Mpp"},
      {"UPD_CONTROL_PRESUPUESTO", "Actualizando Control_Presupuesto"},
      {"UPD_CONTROL_FICHA", "Actualizando Control_Ficah"},
      {"UPD_CONTROL_PRESUPUESTO_MES", "Actualizando Control_Presupuesto_Mes"},
      {"UPD_CONTROL_PROCESO_PTO", "Actualizando Control_Proceso_Pto"},
      {"UPD_CONTROL_MCPP", "Actualizando Control_MCPP"},
      {"UPD_CONTROL_EVALUACION", "Actualizando Control_Evaluacion"},
      {"UPD_CONTROL_DEUDA", "Actualizando Control_Deuda"},
      {"UPD_CONTROL_COA", "Actualizando Control_COA"},
      {"UPD_EJECUCION_MPP", "Actualizando Ejecucion_MPP"},
      {"UPD_ENTIDAD_INVERSIONISTA", "Actualizando Entidad_Inversionista"},
      {"UPD_SECUENCIA", "Actualizando Máximas Secuencias en Ejecutora"},
      {"UPD_MAESTRO_ANEXO", "Actualizando Maestro de los Anexos Contables"},
      {"UPD_ACUMULADO_PTO", "Actualizando Acumulado_Pto"},
      {"UPD_EJECUCION_PRESUPUESTO_DET", "Actualizando Estados Presupuestarios"},
      {"UPD_JUSTIFICACION", "Actualizando Justificación"},
      {"UPD_PROYECTO", "Actualizando Proyecto"},
      {"UPD_NOTA_MODIFICATORIA", "Actualizando Nota_Modificatoria"},
      {"UPD_META", "Actualizando Meta"},
      {"UPD_TMP_META", "Actualizando Tmp_Meta"},
      {"UPD_AREA", "Actualizando Area"},
      {"UPD_CONVENIO_PROYECTO", "Actualizando Convenio"},
      {"UPD_CTA_CTE", "Actualizando Cta_Cte"},
      {"DEL_ACT_PROY", "Eliminando Act_Proy"},
      {"UPD_PERSONA_ESTADO", "Actualizando Persona_Estado"},
      {"UPD_PROGRAMACION", "Actualizando Programación"},
      {"UPD_ELEMENTO_GRUPO_GASTO", "Actualizando Elemento_Grupo_Gasto"},
      {"UPD_PP_META", "Actualizando Pp_Meta"},
      {"UPD_ACT_PROY_TMP", "Actualizando Act_Proy_Tmp"},
      {"UPD_TIPO_RECURSO", "Actualizando Tipo_Recurso"},
      {"UPD_HT_EVAL", "Actualizando Hojas de Trabajo de Evaluación"},
      {"UPD_TABLAS_MEP", "Actualizando Datos del MEP"},
      {"UPD_USERS", "Actualizando Datos del Menu x Usuarios"},
  };
  return rows;
}

std::string captionOf(std::string_view code) {
  // The view is compared with the characters of the code, not with its address, and upper and
  // lower case differ.
  for (const BatteryRow& r : batteryRows())
    if (code == r.code) return r.caption;
  return {};
}

// The list is built anew at each call, so callers that need several tasks should keep the result,
// as upd_severalprocesses does.
std::vector<UpkeepTask> knownTasks() {
  std::vector<UpkeepTask> tasks;
  addCalendarTasks(tasks);
  addBudgetTasks(tasks);
  addOrganisationTasks(tasks);
  addProjectTasks(tasks);
  // Two codes that callers may pass and that show their caption only.
  tasks.push_back({"UPD_ACT_PROY", {}, [](TaskRun&) {}});
  tasks.push_back({"UPD_COMPONENTE", {}, [](TaskRun&) {}});
  // Every other code of the battery, and the two callable ones beyond it,
  // still waits for its task: its caption is shown and nothing is done.
  auto known = [&](std::string_view code) {
    // Looks in the growing list itself, so entries added a moment ago count as known and no code
    // is filled in twice.
    for (const UpkeepTask& t : tasks)
      if (t.code == code) return true;
    return false;
  };
  // upd_severalprocesses depends on this loop: it uses the task it finds for a row without a check
  // for null. The entries added here carry no tables and an empty function.
  for (const BatteryRow& r : batteryRows())
    if (!known(r.code)) tasks.push_back({r.code, {}, {}});
  for (const char* code : {"UPD_CFUNCIONAL_EJEC", "UPD_MCPP"})
    if (!known(code)) tasks.push_back({code, {}, {}});
  return tasks;
}

// The first row of Par_Ope in primary-tag order sets the formulation year
// and the budget-type globals by the unit's type.
void setFormulationGlobals(Session& s) {
  // When the table does not open, the globals keep their earlier values.
  if (!opentable(s, "Par_Ope", "", "", "", "EXCLUSIVE", 1)) return;
  // opentable leaves the table it opened as the current one, which is how its alias is learned.
  const std::string alias = s.currentAlias();
  // Closes Par_Ope on each way out, also when a field is missing and reading it throws. It is
  // declared before the UpkeepTable, so that wrapper is destroyed first.
  struct Close {
    Session& s;
    std::string alias;
    ~Close() {
      if (s.engine().isOpen(alias)) s.engine().close(alias);
      s.setCurrentAlias({});
    }
  } close{s, alias};
  UpkeepTable par(s, alias);
  xbase::Table& t = par.table();
  t.goTop();
  // An empty table gives a blank record, so the year and the budget type are then set to blank
  // instead of staying as they were.
  const xbase::RecordBuffer rec = t.eof() ? t.blankRecord() : t.currentRecord();
  Globals& g = s.globals;
  const std::string year = par.text(rec, "ano_formulacion");
  const std::string unit_type = g.gctipo_unidad.get();
  std::string current, own;
  bool own_changes = true;
  // For type M only the budget type in force is replaced; gctipo_presupuesto keeps its value.
  if (textEquals(unit_type, "M")) {
    current = par.text(rec, "tipo_presupuesto_gl");
    // Types R and E need their own column. Where Par_Ope has no tipo_presupuesto_gr, an R unit
    // falls through to the last branch and takes tipo_presupuesto_sp.
    own_changes = false;
  } else if (par.hasField("tipo_presupuesto_gr") && textEquals(unit_type, "R")) {
    current = own = par.text(rec, "tipo_presupuesto_gr");
  } else if (par.hasField("tipo_presupuesto_gn") && textEquals(unit_type, "E")) {
    current = own = par.text(rec, "tipo_presupuesto_gn");
  } else {
    current = own = par.text(rec, "tipo_presupuesto_sp");
  }
  // Set together, after every field was read: a missing one changes none.
  g.gcano_formulacion = year;
  g.gctipo_presupuesto_vigente = current;
  if (own_changes) g.gctipo_presupuesto = own;
}

}  // namespace upkeep

upkeep::TaskReport utility(Session& s, std::string_view lpproceso, std::string_view lpwarning) {
  // The first entry with the code is run; the loop variable refers into a temporary list that
  // lives until the loop ends, long enough for runTask.
  for (const upkeep::UpkeepTask& t : upkeep::knownTasks())
    if (t.code == lpproceso) return upkeep::runTask(s, t, lpwarning);
  s.ui().showStatus(std::string(lpwarning) + "...");
  // An unknown code is no error: the caller gets a report that holds the code and is otherwise as
  // constructed.
  upkeep::TaskReport none;
  none.code = std::string(lpproceso);
  return none;
}

std::vector<upkeep::TaskReport> upd_severalprocesses(Session& s, std::string_view lpparm1) {
  {
    // The inner block ends this guard before the tasks start, so it covers the preparation only.
    ErrorGuard guard(s, "upd_severalprocesses");
    guard.step("open the database", [&] {
      // Tables left open by the caller are closed first, and the container is then opened anew
      // with mode "1".
      closetable(s);
      s.engine().closeDatabases();
      opendbc(s, "1");
    });
    guard.step("Par_Ope", [&] { upkeep::setFormulationGlobals(s); });
  }
  const std::vector<upkeep::UpkeepTask> tasks = upkeep::knownTasks();
  std::vector<upkeep::TaskReport> reports;
  for (const upkeep::BatteryRow& row : upkeep::batteryRows()) {
    // Never null after the loop, because knownTasks adds an entry for each battery row that no
    // group supplies.
    const upkeep::UpkeepTask* task = nullptr;
    for (const upkeep::UpkeepTask& t : tasks)
      if (t.code == row.code) task = &t;
    // The caption comes from the row, and one report is added per row, so reports[i] belongs to
    // batteryRows()[i].
    reports.push_back(upkeep::runTask(s, *task, row.caption));
  }
  s.ui().clearStatus();
  if (lpparm1 == "1")
    s.ui().messageBox("La Actualización de los Datos ha culminado", "Proceso", platform::BoxIcon::Information);
  return reports;
}

}  // namespace kova
