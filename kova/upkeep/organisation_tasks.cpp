/*
 * Repairs and completes the organisation, user and personnel tables through tasks that take their
 * tables from a `TaskRun`. `addOrganisationTasks` pairs each task's function with the tables and
 * tags it asks for. The catalogue tasks look a row up with deleted ones visible, so a second run
 * finds the row again instead of adding a twin; the others change columns only where a condition
 * holds. The personnel clean-up joins its tables through sets of trimmed keys held in memory and
 * deletes dependent rows before their owners. The schema's column order matters, because `updArea`
 * fills new rows by position.
 */
#include "kova/upkeep/organisation_tasks.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/upkeep/upkeep_table.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace kova::upkeep {

namespace {

// The session's unit code, read afresh at each call and not trimmed here; callers compare it with
// `textEquals` or trim it before it enters a key.
std::string unit(Session& s) { return s.globals.gcsec_ejec.get(); }

// A comparison with "==": the whole text, trailing blanks aside.
bool exactly(std::string_view text, std::string_view value) { return trimmed(text) == value; }

// The table's own fields (system ones left out), in definition order.
std::vector<int> ownFields(UpkeepTable& t) {
  // Holds indexes into the full field list, not positions among the own fields: with a system
  // field at index 0, the result starts at 1. The values can therefore be passed straight to `put`
  // and `fieldName`.
  std::vector<int> out;
  for (int i = 0; i < t.table().fieldCount(); ++i)
    if (!t.table().field(i).system) out.push_back(i);
  return out;
}

// A new row filled by position: value i goes into the table's field i.
void appendByPosition(UpkeepTable& t, const std::vector<std::string>& values) {
  // The count is checked before anything is written, so a table that is too narrow gets no
  // half-filled row. A table with more fields than values is accepted, and the surplus fields keep
  // what `blank` gave them.
  const std::vector<int> fields = ownFields(t);
  if (fields.size() < values.size())
    throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, t.alias(),
                            "the table " + t.alias() + " has fewer than " + std::to_string(values.size()) + " fields");
  xbase::RecordBuffer rec = t.blank();
  for (std::size_t i = 0; i < values.size(); ++i) t.put(rec, fields[i], values[i]);
  t.append(rec);
}

// Undeletes a row and gives it the values: one change to the row.
void bringBack(UpkeepTable& t, std::uint32_t recno, const FieldTexts& values) {
  // The recall comes before the read because the buffer carries the deletion mark: a buffer read
  // earlier would put the mark back when written.
  const bool was_deleted = t.recall(recno);
  xbase::RecordBuffer rec = t.read(recno);
  const xbase::RecordBuffer before = rec;
  for (const auto& [name, value] : values) t.put(rec, name, value);
  // A row that was visible goes through `update`. A row just recalled is written directly, and
  // only if the values altered its bytes, so the recall and the new values stay one change.
  if (!was_deleted) t.update(recno, rec);
  else if (rec.bytes() != before.bytes()) t.table().writeRecord(recno, rec);
}

// Looks the row up with deleted rows visible; a missing one is added by
// position, a found one is brought back and given `values`.
void restoreOrAdd(UpkeepTable& t, int key_fields, const std::vector<std::string>& position_values,
                  const FieldTexts& values) {
  // The key is the first `key_fields` own fields, named by the table and paired with the values at
  // the same positions. With 3 and {"2006", "000123", "00", ...} a `Sub_Unidad` row is sought by
  // ano_eje "2006", sec_ejec "000123" and sub_unidad "00". `position_values` must hold at least
  // `key_fields` entries, since its index is not checked.
  const std::vector<int> fields = ownFields(t);
  FieldTexts key;
  for (int i = 0; i < key_fields && i < static_cast<int>(fields.size()); ++i)
    key.emplace_back(t.fieldName(fields[static_cast<std::size_t>(i)]), position_values[static_cast<std::size_t>(i)]);
  const auto found = t.findAny("", key);
  if (!found) {
    appendByPosition(t, position_values);
    return;
  }
  // A found row gets only the fields listed in `values`; its other columns keep their contents,
  // unlike an added row, which is filled from `position_values`.
  bringBack(t, *found, values);
}

// Gives the unit a "00" entry in three catalogues and a "0000" area for each year it has in
// `Ejecutora`, all named after the unit. With no `Ejecutora` row for the unit nothing is written.
void updArea(TaskRun& run) {
  Session& s = run.session();
  const std::string u = unit(s);
  UpkeepTable& ejecutora = run.table("Ejecutora");
  // Distinct and in their order, as a query would give them.
  std::set<std::tuple<std::string, std::string, std::string>> units;
  const int ano = ejecutora.requireField("ano_eje"), sec = ejecutora.requireField("sec_ejec"),
            nombre = ejecutora.requireField("nombre");
  for (std::uint32_t r : ejecutora.select(
           [&](const xbase::RecordBuffer& rec) { return textEquals(ejecutora.text(rec, sec), u); })) {
    const xbase::RecordBuffer rec = ejecutora.read(r);
    // Only the name is trimmed, so names that differ in trailing blanks count once. Two different
    // names for one year and unit remain two entries: the first in sort order adds or revives the
    // row, the second finds it and overwrites the name.
    units.emplace(ejecutora.text(rec, ano), ejecutora.text(rec, sec), trimmed(ejecutora.text(rec, nombre)));
  }
  for (const auto& [y, code, name] : units) {
    for (const char* table : {"Sub_Unidad", "Dependencia", "Centro_Gasto"})
      run.step(table, [&] {
        restoreOrAdd(run.table(table), 3, {y, code, "00", name, "A"}, {{"nombre", name}, {"estado", "A"}});
      });
    // The area is written after the three catalogues whose "00" codes it refers to. Its eight
    // values follow the column order year, unit, sec_area, nombre, sub_unidad, dependencia,
    // centro_gasto, estado. An existing area is pointed back to the "00" codes even if it had
    // others.
    run.step("Area", [&] {
      restoreOrAdd(run.table("Area"), 3, {y, code, "0000", name, "00", "00", "00", "A"},
                   {{"nombre", name}, {"estado", "A"}, {"sub_unidad", "00"}, {"dependencia", "00"},
                    {"centro_gasto", "00"}});
    });
  }
}

// The one row of a catalogue that stands for "none": added, or brought back
// and set to these values.
void ensureNoneRow(UpkeepTable& t, const FieldTexts& key, const FieldTexts& values) {
  // Unlike `restoreOrAdd`, this works by field name, so column order does not matter. In a new row
  // the key goes in first and `values` second, so a field named in both takes its content from
  // `values`; a found row receives `values` alone.
  const auto found = t.findAny("", key);
  if (!found) {
    xbase::RecordBuffer rec = t.blank();
    for (const auto& [name, value] : key) t.put(rec, name, value);
    for (const auto& [name, value] : values) t.put(rec, name, value);
    t.append(rec);
    return;
  }
  bringBack(t, *found, values);
}

// Writes the "none" rows from the organism down to the agreement, so the "000" codes that
// `Convenio_Proyecto` carries already have their rows in the other two tables.
void updConvenioProyecto(TaskRun& run) {
  run.step("Convenio_Organismo", [&] {
    ensureNoneRow(run.table("Convenio_Organismo"), {{"organismo", "000"}},
                  {{"organismo", "000"}, {"nombre", "Sin Organismo"}, {"estado", "A"}});
  });
  run.step("Convenio_Organismo_Fondo", [&] {
    ensureNoneRow(run.table("Convenio_Organismo_Fondo"), {{"organismo", "000"}, {"fondo", "000"}},
                  {{"fondo", "000"}, {"nombre", "Sin Fondo"}, {"estado", "A"}});
  });
  run.step("Convenio_Proyecto", [&] {
    ensureNoneRow(run.table("Convenio_Proyecto"), {{"proyecto", "000"}},
                  {{"proyecto", "000"}, {"organismo", "000"}, {"fondo", "000"}, {"nombre", "Sin Proyecto"},
                   {"estado", "A"}});
  });
}

// Sets the state "A" only on accounts whose state is blank; a state already given is left alone,
// so running it again changes nothing more.
void updCtaCte(TaskRun& run) {
  UpkeepTable& t = run.table("Cta_Cte");
  const int estado = t.requireField("estado");
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (isBlank(t.text(rec, estado))) t.put(rec, estado, "A");
  });
}

// Here the sending state decides: a person with estado_envio "A" gets estado "A" whatever it held
// before, while persons with another sending state are not touched.
void updPersonaEstado(TaskRun& run) {
  UpkeepTable& t = run.table("Persona");
  const int envio = t.requireField("estado_envio"), estado = t.requireField("estado");
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (textEquals(t.text(rec, envio), "A")) t.put(rec, estado, "A");
  });
}

// Moves users from menu "21" to "28" and from "22" to "29", only when the session's unit type is
// "R". Other menu codes stay as they are.
void updUsers(TaskRun& run) {
  if (!textEquals(run.session().globals.gctipo_unidad.get(), "R")) return;
  UpkeepTable& users = run.table("Users");
  const int menu = users.requireField("cmenu_id");
  // The renumbering is done once: a user on the new menus means it was.
  bool renumbered = false;
  // The scan stops at the first visible user on "28" or "29", which also keeps a later row from
  // resetting the flag. Deleted users are passed over, so an old deleted row on a new menu does
  // not block the renumbering.
  users.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (!rec.deleted()) {
      const std::string m = users.text(rec, menu);
      renumbered = textEquals(m, "28") || textEquals(m, "29");
    }
    return !renumbered;
  });
  if (renumbered) return;
  users.updateEach([&](xbase::RecordBuffer& rec) {
    const std::string m = users.text(rec, menu);
    if (textEquals(m, "21")) users.put(rec, menu, "28");
    else if (textEquals(m, "22")) users.put(rec, menu, "29");
  });
}

// ---- personnel

using PersonKey = std::tuple<std::string, std::string, std::string>;  // unit, document type, number
using DetailKey = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

// Field positions of one table, looked up once so the scans need not search by name for each
// record. An instance fits only the table it was built from: `titulares` and `beneficiarios` each
// need their own, though the keys they produce can be compared.
struct PersonFields {
  int sec, tipo, num;
  explicit PersonFields(UpkeepTable& t)
      : sec(t.requireField("sec_ejec")), tipo(t.requireField("tipo_documento")),
        num(t.requireField("numero_documento")) {}
  // The parts are trimmed because the keys are compared as whole strings between tables, where
  // trailing blanks would make equal codes differ.
  PersonKey key(UpkeepTable& t, const xbase::RecordBuffer& rec) const {
    return {trimmed(t.text(rec, sec)), trimmed(t.text(rec, tipo)), trimmed(t.text(rec, num))};
  }
};

// Extends the person's key by the three labour codes, so one person can have several details, each
// with its own amounts. Its `key` hides the one of `PersonFields`; a caller that wants only the
// person must name the base class.
struct DetailFields : PersonFields {
  int situacion, regimen, condicion;
  explicit DetailFields(UpkeepTable& t)
      : PersonFields(t), situacion(t.requireField("situacion_laboral")), regimen(t.requireField("regimen_laboral")),
        condicion(t.requireField("condicion_laboral")) {}
  DetailKey key(UpkeepTable& t, const xbase::RecordBuffer& rec) const {
    const auto [a, b, c] = PersonFields::key(t, rec);
    return {a, b, c, trimmed(t.text(rec, situacion)), trimmed(t.text(rec, regimen)), trimmed(t.text(rec, condicion))};
  }
};

// Soft-deletes every visible row of `t` the test picks, in one scan.
void removeWhere(UpkeepTable& t, const std::function<bool(const xbase::RecordBuffer&)>& pick) {
  // The row numbers are collected before the first deletion, so the test is applied to the table
  // as it stood at the start.
  for (std::uint32_t r : t.select(pick)) t.remove(r);
}

// A payroll birth date "YYYYMMDD" as the date to store; the empty date for
// 1 January 1901 (the payroll's "unknown") and for a text that is no date.
xbase::Date payrollDate(const std::string& text) {
  // Only the first eight characters count. The digit check keeps `stoi` from throwing, and a day
  // that does not exist ends in the catch: "19750230" has digits only but gives the empty date, as
  // does "19010101", while "19750228" gives 28 February 1975.
  const std::string t = trimmed(text);
  if (t.size() < 8) return {};
  for (int i = 0; i < 8; ++i)
    if (t[static_cast<std::size_t>(i)] < '0' || t[static_cast<std::size_t>(i)] > '9') return {};
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(4, 2)), d = std::stoi(t.substr(6, 2));
  if (y == 1901 && m == 1 && d == 1) return {};
  try {
    return xbase::Date::fromYmd(y, m, d);
  } catch (const xbase::XbaseError&) {
    return {};
  }
}

// Runs its steps in a fixed order: the first four fill missing columns, the last two delete rows.
// Only the birth date lookup and the final step are limited to the session's unit; the other steps
// go over whole tables.
void updMcpp(TaskRun& run) {
  Session& s = run.session();
  const std::string u = unit(s);
  UpkeepTable& montos = run.table("Personal_Titular_Det_Monto");
  UpkeepTable& beneficiarios = run.table("Personal_Beneficiario");
  UpkeepTable& detalles = run.table("Personal_Titular_Det");
  UpkeepTable& titulares = run.table("Personal_Titular");
  UpkeepTable& planilla = run.table("Planilla");
  UpkeepTable& padron = run.table("Padron_Persona");

  run.step("fecha_nacimiento", [&] {
    const int tipo = padron.requireField("tipo_documento"), num = padron.requireField("numero_documento");
    const int nacimiento = padron.requireField("fecha_nacimiento");
    const int pay_date = planilla.requireField("fecha_nacimiento");
    padron.updateEach([&](xbase::RecordBuffer& rec) {
      // A birth date already present is kept. An empty one is looked up in the 2006 payroll of the
      // unit by document type and number; no payroll row or a blank text leaves the person
      // unchanged.
      if (!padron.table().getValue(rec, nacimiento).asDate().isEmpty()) return;
      const auto found = planilla.find("num_doc", {{"ano_eje", "2006"}, {"sec_ejec", u},
                                                   {"tipo_documento", padron.text(rec, tipo)},
                                                   {"numero_documento", padron.text(rec, num)}});
      if (!found) return;
      const std::string text = planilla.text(planilla.read(*found), pay_date);
      if (isBlank(text)) return;
      padron.table().setValue(rec, nacimiento, xbase::Value::date(payrollDate(text)));
    });
  });
  run.step("motivo_inactivacion", [&] {
    const int estado = detalles.requireField("estado"), motivo = detalles.requireField("motivo_inactivacion");
    detalles.updateEach([&](xbase::RecordBuffer& rec) {
      // Inactive details need a reason: "00" or blank becomes "01", any other reason stays, and
      // details in another state are not touched.
      const std::string m = detalles.text(rec, motivo);
      if (exactly(detalles.text(rec, estado), "I") && (exactly(m, "00") || isBlank(m)))
        detalles.put(rec, motivo, "01");
    });
  });
  run.step("fecha_registro", [&] {
    const int registro = detalles.requireField("fecha_registro"), envio = detalles.requireField("estado_envio");
    detalles.updateEach([&](xbase::RecordBuffer& rec) {
      if (detalles.table().getValue(rec, registro).asDate().isEmpty() && exactly(detalles.text(rec, envio), "A"))
        detalles.table().setValue(rec, registro, xbase::Value::date(xbase::Date::fromYmd(2006, 1, 2)));
    });
  });
  run.step("tiene_beneficiario", [&] {
    const PersonFields holder(titulares), beneficiary(beneficiarios);
    const int tiene = titulares.requireField("tiene_beneficiario");
    // The beneficiaries' keys are gathered first, so each holder costs one set lookup instead of a
    // search in the table. Only a blank flag is filled, with "S" or "N"; an existing answer is not
    // recomputed.
    std::set<PersonKey> with;
    for (std::uint32_t r : beneficiarios.select([](const xbase::RecordBuffer&) { return true; }))
      with.insert(beneficiary.key(beneficiarios, beneficiarios.read(r)));
    titulares.updateEach([&](xbase::RecordBuffer& rec) {
      if (isBlank(titulares.text(rec, tiene)))
        titulares.put(rec, tiene, with.count(holder.key(titulares, rec)) ? "S" : "N");
    });
  });
  run.step("detalles incompletos", [&] {
    const DetailFields detail(detalles), amount(montos);
    // One blank among the three labour codes makes a detail incomplete. The blank is part of its
    // key, as in {unit, "1", "12345678", "", "03", "01"}, so only amounts with the same gap match
    // and the person's complete details remain.
    std::set<DetailKey> incomplete;
    for (std::uint32_t r : detalles.select([&](const xbase::RecordBuffer& rec) {
           return isBlank(detalles.text(rec, detail.situacion)) || isBlank(detalles.text(rec, detail.regimen)) ||
                  isBlank(detalles.text(rec, detail.condicion));
         }))
      incomplete.insert(detail.key(detalles, detalles.read(r)));
    if (incomplete.empty()) return;
    // The amounts go first, so an interrupted run leaves none without its detail.
    removeWhere(montos, [&](const xbase::RecordBuffer& rec) { return incomplete.count(amount.key(montos, rec)) > 0; });
    removeWhere(detalles,
                [&](const xbase::RecordBuffer& rec) { return incomplete.count(detail.key(detalles, rec)) > 0; });
  });
  run.step("personas sin documento", [&] {
    const int tipo = padron.requireField("tipo_documento"), num = padron.requireField("numero_documento");
    const PersonFields holder(titulares);
    const DetailFields detail(detalles), amount(montos);
    const std::vector<std::uint32_t> persons = padron.select([&](const xbase::RecordBuffer& rec) {
      return isBlank(padron.text(rec, tipo)) || isBlank(padron.text(rec, num));
    });
    if (persons.empty()) return;
    std::set<PersonKey> documents;
    for (std::uint32_t r : persons) {
      const xbase::RecordBuffer rec = padron.read(r);
      // `Padron_Persona` has no unit column, so the session's unit is put into the key, trimmed
      // like the keys it is compared with. Holders of other units with the same blank document are
      // therefore kept.
      documents.emplace(trimmed(u), trimmed(padron.text(rec, tipo)), trimmed(padron.text(rec, num)));
    }
    // The unit's holders of those documents; their details and amounts go with them.
    const std::vector<std::uint32_t> holder_rows = titulares.select(
        [&](const xbase::RecordBuffer& rec) { return documents.count(holder.key(titulares, rec)) > 0; });
    // Holds only documents that really have a holder row, and is read before any deletion. The
    // details are then chosen by person, and the amounts by the full six-part key of those
    // details.
    std::set<PersonKey> holders;
    for (std::uint32_t r : holder_rows) holders.insert(holder.key(titulares, titulares.read(r)));
    std::set<DetailKey> details;
    for (std::uint32_t r : detalles.select([&](const xbase::RecordBuffer& rec) {
           return holders.count(detail.PersonFields::key(detalles, rec)) > 0;
         }))
      details.insert(detail.key(detalles, detalles.read(r)));
    // The deletions run from amounts to details, holders and persons. The persons go last because
    // this step starts from them: if it breaks off earlier, the next run still finds them and can
    // continue.
    removeWhere(montos, [&](const xbase::RecordBuffer& rec) { return details.count(amount.key(montos, rec)) > 0; });
    removeWhere(detalles, [&](const xbase::RecordBuffer& rec) { return details.count(detail.key(detalles, rec)) > 0; });
    for (std::uint32_t r : holder_rows) titulares.remove(r);
    for (std::uint32_t r : persons) padron.remove(r);
  });
}

}  // namespace

// The table lists must cover what the functions request through `run.table`. The second text of
// each pair is the tag: "num_doc" for `Planilla` is the one `updMcpp` names in its lookup.
void addOrganisationTasks(std::vector<UpkeepTask>& tasks) {
  tasks.push_back({"UPD_AREA",
                   {{"Ejecutora", ""}, {"Area", ""}, {"Sub_Unidad", ""}, {"Dependencia", ""}, {"Centro_Gasto", ""}},
                   updArea});
  tasks.push_back({"UPD_CONVENIO_PROYECTO",
                   {{"Convenio_Proyecto", ""}, {"Convenio_Organismo_Fondo", ""}, {"Convenio_Organismo", ""}},
                   updConvenioProyecto});
  tasks.push_back({"UPD_CTA_CTE", {{"Cta_Cte", ""}}, updCtaCte});
  tasks.push_back({"UPD_PERSONA_ESTADO", {{"Persona", ""}}, updPersonaEstado});
  tasks.push_back({"UPD_USERS", {{"Users_Menu", ""}, {"Users_Opcion", ""}, {"Users", "user_id"}}, updUsers});
  tasks.push_back({"UPD_MCPP",
                   {{"Personal_Titular_Det_Monto", "perso_titm"},
                    {"Personal_Beneficiario", "perso_titu"},
                    {"Personal_Titular_Det", "perso_titd"},
                    {"Personal_Titular", "perso_titu"},
                    {"Planilla", "num_doc"},
                    {"Padron_Persona", ""}},
                   updMcpp});
}

// Column order is part of the contract for `Sub_Unidad`, `Dependencia`, `Centro_Gasto` and `Area`:
// `updArea` takes the first three columns as the key and fills the rest by position, so a column
// inserted among them would shift the values.
std::vector<SchemaTable> organisationSchema() {
  const std::string unit = "ano_eje C(4), sec_ejec C(6), ";
  const std::string person = "sec_ejec C(6), tipo_documento C(1), numero_documento C(11)";
  // Index expressions use field names cut to the ten characters a DBF file holds, so
  // tipo_documento becomes tipo_docum and numero_documento numero_doc. The key is 6 + 1 + 11 = 18
  // characters.
  const std::string PERSON = "sec_ejec+tipo_docum+numero_doc";
  const std::string detail = person + ", situacion_laboral C(2), regimen_laboral C(2), condicion_laboral C(2)";
  // Appends the three labour codes, 18 + 2 + 2 + 2 = 24 characters, in the same order as the parts
  // of `DetailKey`.
  const std::string DETAIL = PERSON + "+situacion_+regimen_la+condicion_";
  return {
      {"Sub_Unidad", unit + "sub_unidad C(2), nombre C(60), estado C(1)",
       {{"sub_unidad", "ano_eje+sec_ejec+sub_unidad", true}}},
      {"Dependencia", unit + "dependencia C(2), nombre C(60), estado C(1)",
       {{"dependenci", "ano_eje+sec_ejec+dependenci", true}}},
      {"Centro_Gasto", unit + "centro_gasto C(2), nombre C(60), estado C(1)",
       {{"centro_gas", "ano_eje+sec_ejec+centro_gas", true}}},
      {"Area",
       unit + "sec_area C(4), nombre C(60), sub_unidad C(2), dependencia C(2), centro_gasto C(2), estado C(1)",
       {{"area", "ano_eje+sec_ejec+sec_area", true}}},
      {"Convenio_Organismo", "organismo C(3), nombre C(40), estado C(1)", {{"organismo", "organismo", true}}},
      {"Convenio_Organismo_Fondo", "organismo C(3), fondo C(3), nombre C(40), estado C(1)",
       {{"fondo", "organismo+fondo", true}}},
      {"Convenio_Proyecto", "proyecto C(3), organismo C(3), fondo C(3), nombre C(40), estado C(1)",
       {{"proyecto", "proyecto", true}}},
      {"Cta_Cte", "sec_ejec C(6), cta_cte C(20), nombre C(40), estado C(1)",
       {{"cta_cte", "sec_ejec+cta_cte", true}}},
      {"Persona", "persona C(8), nombre C(40), estado C(1), estado_envio C(1)", {{"persona", "persona", true}}},
      {"Users_Menu", "cmenu_id C(2), nombre C(30)", {{"cmenu_id", "cmenu_id", true}}},
      {"Users_Opcion", "cmenu_id C(2), copcion_id C(4), nombre C(30)",
       {{"opcion", "cmenu_id+copcion_id", true}}},
      {"Padron_Persona", "tipo_documento C(1), numero_documento C(11), nombre C(40), fecha_nacimiento D",
       {{"persona", "tipo_docum+numero_doc", true}}},
      {"Planilla", "ano_eje C(4), " + person + ", fecha_nacimiento C(8)",
       {{"planilla", "ano_eje+" + PERSON, true}, {"num_doc", "ano_eje+" + PERSON}}},
      {"Personal_Titular", person + ", tiene_beneficiario C(1)",
       {{"titular", PERSON, true}, {"perso_titu", PERSON}}},
      {"Personal_Beneficiario", person + ", beneficiario C(11), nombre C(40)",
       {{"benef", PERSON + "+beneficiar", true}, {"perso_titu", PERSON}}},
      {"Personal_Titular_Det",
       detail + ", estado C(1), motivo_inactivacion C(2), fecha_registro D, estado_envio C(1)",
       {{"titular_de", DETAIL, true}, {"perso_titd", DETAIL}}},
      {"Personal_Titular_Det_Monto", detail + ", concepto C(4), monto N(12,2)",
       {{"monto", DETAIL + "+concepto", true}, {"perso_titm", DETAIL}}},
  };
}

}  // namespace kova::upkeep
