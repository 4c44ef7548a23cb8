// The organisation, personnel and user tables of the demo, with rows each
// upkeep task of the area visibly changes: a deleted sub-unit of the unit
// and an area pointing at another one, a deleted "none" project, accounts
// and persons without a state, users on the old regional menus, payroll
// birth dates, incomplete personnel details and a person without a document.
#include "kova/upkeep/organisation_tasks.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

void makeDemoOrganisationTables(kova::xbase::Database& db) {
  for (const upkeep::SchemaTable& t : upkeep::organisationSchema())
    upkeep::addOrExtendSchemaTable(db, t);

  fillNamed(db, "Sub_Unidad", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sub_unidad", "00"},
                                {"nombre", "SUB-UNIDAD ANTIGUA"}, {"estado", "I"}}},
            true);
  fillNamed(db, "Area", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_area", "0000"}, {"nombre", "SEDE"},
                          {"sub_unidad", "05"}, {"dependencia", "02"}, {"centro_gasto", "01"}, {"estado", "I"}},
                         {{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_area", "0012"}, {"nombre", "LOGÍSTICA"},
                          {"sub_unidad", "05"}, {"dependencia", "02"}, {"centro_gasto", "01"}, {"estado", "A"}}});

  fillNamed(db, "Convenio_Proyecto", {{{"proyecto", "000"}, {"organismo", "004"}, {"fondo", "007"},
                                       {"nombre", "Proyecto anulado"}, {"estado", "I"}}},
            true);
  fillNamed(db, "Convenio_Proyecto", {{{"proyecto", "001"}, {"organismo", "001"}, {"fondo", "001"},
                                       {"nombre", "Agua potable"}, {"estado", "A"}}});

  fillNamed(db, "Cta_Cte", {{{"sec_ejec", "000123"}, {"cta_cte", "00-000-123456"}, {"nombre", "Cuenta principal"}},
                            {{"sec_ejec", "000123"}, {"cta_cte", "00-000-654321"}, {"nombre", "Cuenta cerrada"},
                             {"estado", "I"}}});
  fillNamed(db, "Persona", {{{"persona", "00000001"}, {"nombre", "Luis Soto"}, {"estado", "I"}, {"estado_envio", "A"}},
                            {{"persona", "00000002"}, {"nombre", "Rosa Díaz"}, {"estado", "I"}, {"estado_envio", "P"}}});

  // Menus 21 and 22 are the regional ones before the renumbering; the
  // demo's users are put on them (run with gctipo_unidad=R to see it).
  fillNamed(db, "Users_Menu", {{{"cmenu_id", "21"}, {"nombre", "Regional (anterior)"}},
                               {{"cmenu_id", "22"}, {"nombre", "Regional consulta (anterior)"}},
                               {{"cmenu_id", "28"}, {"nombre", "Regional"}},
                               {{"cmenu_id", "29"}, {"nombre", "Regional consulta"}}});
  fillNamed(db, "Users_Opcion", {{{"cmenu_id", "28"}, {"copcion_id", "0001"}, {"nombre", "Registro"}}});
  setNamed(db, "users", 1, {{"cmenu_id", "21"}});
  setNamed(db, "users", 2, {{"cmenu_id", "22"}});
  setNamed(db, "users", 3, {{"cmenu_id", "21"}});

  // Personnel: Luis's birth date comes from the 2006 payroll, Rosa's is the
  // payroll's "unknown"; Luis's inactive detail gets its reason and
  // registration date; a detail without its regime goes with its amount;
  // the person without a document number goes with the holder, detail and
  // amount of the same blank document.
  auto person = [](const char* number) {
    return NamedRow{{"sec_ejec", "000123"}, {"tipo_documento", "1"}, {"numero_documento", number}};
  };
  auto with = [](NamedRow row, const NamedRow& more) {
    row.insert(row.end(), more.begin(), more.end());
    return row;
  };
  fillNamed(db, "Padron_Persona", {{{"tipo_documento", "1"}, {"numero_documento", "40000001"}, {"nombre", "Luis Soto"}},
                                   {{"tipo_documento", "1"}, {"numero_documento", "40000002"}, {"nombre", "Rosa Díaz"}},
                                   {{"tipo_documento", "1"}, {"numero_documento", ""}, {"nombre", "Sin documento"}}});
  fillNamed(db, "Planilla", {with(person("40000001"), {{"ano_eje", "2006"}, {"fecha_nacimiento", "19750317"}}),
                             with(person("40000002"), {{"ano_eje", "2006"}, {"fecha_nacimiento", "19010101"}})});
  fillNamed(db, "Personal_Titular", {person("40000001"), person("40000002"), person("")});
  fillNamed(db, "Personal_Beneficiario", {with(person("40000001"), {{"beneficiario", "70000001"}, {"nombre", "Ana Soto"}})});
  auto detail = [&](const char* number, const char* regime) {
    return with(person(number), {{"situacion_laboral", "01"}, {"regimen_laboral", regime}, {"condicion_laboral", "02"}});
  };
  fillNamed(db, "Personal_Titular_Det",
            {with(detail("40000001", "01"), {{"estado", "I"}, {"motivo_inactivacion", "00"}, {"estado_envio", "A"}}),
             with(detail("40000002", ""), {{"estado", "A"}, {"estado_envio", "A"}}),
             with(detail("", "01"), {{"estado", "A"}, {"estado_envio", "P"}})});
  fillNamed(db, "Personal_Titular_Det_Monto",
            {with(detail("40000001", "01"), {{"concepto", "0001"}, {"monto", "1200.00"}}),
             with(detail("40000002", ""), {{"concepto", "0001"}, {"monto", "900.00"}}),
             with(detail("", "01"), {{"concepto", "0001"}, {"monto", "300.00"}})});
}

}  // namespace kova::wizard
