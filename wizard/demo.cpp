/*
 * Builds a complete practice environment on disk: an installed system with its database and files,
 * and beside it a payload with manifest, unit archive and deliveries. makeDemo runs the steps in
 * order: it refuses existing target folders, makes the installation, the payload and the text
 * catalogue, and, if given a package program, packs the update last from the files written before.
 * The data interlocks: table rows, transmission files and manifest entries refer to one another by
 * code and by file name, so a change in one place usually needs its counterpart changed too.
 */
#include "wizard/demo.h"

#include <functional>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/zip.h"
#include "kova/upgrade/update_package.h"
#include "kova/upkeep/upkeep_schema.h"
#include "wizard/art.h"
#include "wizard/payload.h"
#include "xbase/dbc.h"
#include "xbase/field.h"
#include "xbase/structure.h"
#include "wizard/demo_build.h"
#include "wizard/demo_definitions.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
namespace x = kova::xbase;
using namespace demo_build;
namespace {

// The budget-formulation tables a goal transmission (RAF) writes: its goals,
// the chains they derive, its spending rows and their sums.
void makeFormulationTables(x::Database& db) {
  // Every definition that starts with k3 must add further fields, because the text ends in a
  // comma; K3 likewise ends in a plus sign and needs another key part after it.
  const std::string k3 = "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), ";
  // Key expressions use the ten-character names of the table file, not the long ones of the field
  // list: tipo_presupuesto becomes tipo_presu, fuente_financ becomes fuente_fin. The parts are
  // character fields of fixed width, so joining them stays unambiguous: "2008", "000123" and "03"
  // give "200800012303".
  const std::string K3 = "ano_eje+sec_ejec+tipo_presu+";
  const std::string ffin = "origen C(2), fuente_financ C(2), tipo_recurso C(1)";
  const std::string chain = "funcion C(2), programa C(3), sub_programa C(4), act_proy C(7)";
  const std::string FF = "origen+fuente_fin+tipo_recur";
  // The same chain as the field list above, in table-file names. Its parts are 2, 3, 4 and 7
  // characters wide, which adds 16 characters to a key; the two lines must keep the same fields in
  // the same order.
  const std::string CH = "funcion+programa+sub_progra+act_proy";
  struct Def {
    const char* name;
    // Long field names, as the catalogue is to keep them; the keys in tags must spell the
    // shortened ones.
    std::string fields;
    std::vector<std::pair<std::string, std::string>> tags;  // the first is the primary one
  };
  // sec_componente and sec_componente_ejec share their first ten
  // characters: the table files name them SEC_COMPO1 and SEC_COMPO2.
  const std::vector<Def> defs = {
      {"Pp_Meta",
       k3 + "sec_meta C(4), sec_act_proy C(4), componente C(7), sec_componente C(4), sec_componente_ejec C(4), "
            "finalidad C(7), "
            "sec_finalidad C(7), nombre C(20), " + chain + ", monto N(14,2), monto_distribuido N(14,2)",
       {{"pp_meta", K3 + "sec_meta"}, {"act_proy", K3 + CH}, {"sec_meta", K3 + "sec_meta"}}},
      {"Tmp_Act_Proy",
       k3 + "sec_act_proy C(7), act_proy C(7), nombre C(30), tipo_act_proy C(1), estado C(1), estado_envio C(1), "
            "ambito_en C(1)",
       {{"sec_act_pr", K3 + "sec_act_pr"}}},
      {"Tmp_Componente",
       k3 + "sec_componente C(7), componente C(7), nombre C(30), tipo_componente C(1), estado C(1), "
            "estado_envio C(1)",
       {{"sec_comp", K3 + "componente"}}},
      {"Tmp_Finalidad",
       k3 + "sec_finalidad C(7), finalidad C(7), nombre C(30), estado C(1), estado_envio C(1), ambito_en C(1)",
       {{"sec_finali", K3 + "sec_finali"}}},
      {"Tmp_Componente_Ejec",
       k3 + chain + ", sec_act_proy C(7), componente C(7), sec_componente C(7), estrategia_nacional C(2), "
                    "sec_componente_ejec C(4), estado C(1), estado_envio C(1)",
       {{"cadena_eje", K3 + "funcion+programa+sub_progra+sec_act_pr+sec_compo1+estrategia"},
        {"comp_ejec", K3 + "sec_compo2"}}},
      {"Pp_Formulacion_Gastos",
       k3 + "sec_meta C(4), " + ffin + ", categ_gasto C(1), grupo_gasto C(1), monto N(14,2), monto_inicial N(14,2), " +
           chain,
       {{"fp_gasto", K3 + "sec_meta+" + FF + "+categ_gast+grupo_gast"}, {"sec_meta", K3 + "sec_meta"}}},
      // Three amounts share monto_dist: the table file names them MONTO_DIS1
      // to MONTO_DIS3.
      {"Pp_Formulacion",
       k3 + ffin + ", monto_asignado N(14,2), monto_distribuido N(14,2), monto_distribuido_gasto N(14,2), "
                   "monto_distribuido_ingreso N(14,2)",
       {{"fp_ejec", K3 + FF}}},
      {"Pp_Formulacion_Pliego_Det_Tap",
       k3 + "sec_ejec_ue C(6), origen C(2), fuente_financ C(2), tipo_act_proy C(1), monto_asignado N(14,2), "
            "monto_distribuido N(14,2), monto_distribuido_gasto N(14,2), monto_distribuido_ingreso N(14,2)",
       {{"fp_pliego", K3 + "sec_ejec_u+origen+fuente_fin+tipo_act_p"}}},
      {"Pp_Formula_Generica_Gto", k3 + ffin + ", categ_gasto C(1), grupo_gasto C(1), monto N(14,2)",
       {{"fp_gasto", K3 + FF + "+categ_gast+grupo_gast"}}},
      {"Pp_Formula_Acumulado_Act_Proy",
       k3 + ffin + ", " + chain + ", categ_gasto C(1), grupo_gasto C(1), monto N(14,2)",
       {{"fp_acum", K3 + FF + "+" + CH + "+categ_gast+grupo_gast"}}},
      // The distribution by kind of activity (first character of act_proy)
      // and the income side, which acumula_mfp recomputes after a goal
      // transmission of a unit that is not of type M.
      {"Pp_Formulacion_Tap",
       k3 + ffin + ", tipo_act_proy C(1), monto_asignado N(14,2), monto_distribuido_gasto N(14,2)",
       {{"fp_ejec", K3 + FF + "+tipo_act_p"}}},
      {"Pp_Formulacion_Ingresos", k3 + ffin + ", clasificador C(6), monto N(14,2)",
       {{"fp_ingreso", K3 + FF + "+clasificad"}}},
      // The names the programme chains take theirs from: an activity, a
      // component or a finality the central office has not named is
      // passed over by the chain transmissions.
      {"Act_Proy_Nombre",
       "ano_eje C(4), act_proy C(7), nombre C(60), tipo_proyecto C(1), sector_snip C(2), naturaleza_snip C(2), "
       "intervencion_snip C(3), ambito_en C(1), estado C(1)",
       {{"act_proy", "ano_eje+act_proy"}}},
      {"Componente_Nombre", "ano_eje C(4), componente C(7), nombre C(60), ambito_en C(1), estado C(1)",
       {{"componente", "ano_eje+componente"}}},
      {"Finalidad", "ano_eje C(4), finalidad C(7), nombre C(60), ambito_en C(1), estado C(1)",
       {{"finalidad", "ano_eje+finalidad"}}},
      // Project and result sheets, which carga_fichas copies to the budget
      // type ten above theirs.
      {"Pp_Proy_Comp_Cab",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), " + chain +
           ", tipo_detalle_proy C(1), sec_cabecera C(4), descripcion C(40)",
       {{"comp_secca", "ano_eje+tipo_ue+sec_ejec+tipo_presu+" + CH + "+tipo_detal+sec_cabece"}}},
      {"Pp_Resultado_Cab",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), sec_cabecera C(4), descripcion C(40)",
       {{"resul_cab", "ano_eje+tipo_ue+sec_ejec+tipo_presu+sec_cabece"}}},
  };
  // The table has to exist before its tags, and the tags before one of them is named as primary
  // key. Each definition needs at least one tag, since front() on an empty vector is undefined.
  for (const Def& d : defs) {
    db.addTable(d.name, longFields(d.fields));
    for (std::size_t i = 0; i < d.tags.size(); ++i) {
      x::TagDef t{d.tags[i].first, d.tags[i].second};
      // Only the first tag is a candidate key. For Pp_Meta that is pp_meta, which becomes the
      // primary key below, while act_proy and sec_meta stay ordinary tags; moving a tag to the
      // front of a list changes the table's primary key.
      t.candidate = i == 0;
      db.addTag(d.name, t);
    }
    db.setPrimaryKey(d.name, d.tags.front().first);
  }
  // Values follow the order of the field list, with empty strings for fields left blank. The goals
  // of the RAF file and the NOV chain use 1000001, the CFF chain uses 2000456. The CFF file also
  // names 2999999, which has to stay out of these rows to remain the unknown activity.
  fill(db, "Act_Proy_Nombre",
       {{"2008", "1000001", "GESTION ADMINISTRATIVA", "", "", "", "", "N", "A"},
        {"2008", "2000456", "CONSTRUCCION DE PISTAS", "1", "03", "01", "001", "L", "A"}});
  // The component codes of the deliveries: 3000001 belongs to the RAF goals and the NOV chain,
  // 3000789 to the two CFF chains. Removing either row would leave those deliveries without a
  // component name.
  fill(db, "Componente_Nombre",
       {{"2008", "3000001", "CONDUCCION Y ORIENTACION SUPERIOR", "N", "A"},
        {"2008", "3000789", "VIAS URBANAS", "L", "A"}});
  // One row for each delivery that names a finality: 0000001 for the RAF goals, 0000002 for the
  // CFP file and 0000003 for the NOV file.
  fill(db, "Finalidad",
       {{"2008", "0000001", "GESTION MUNICIPAL", "N", "A"}, {"2008", "0000002", "MANTENIMIENTO VIAL", "L", "A"},
        {"2008", "0000003", "LIMPIEZA PUBLICA", "L", "A"}});
  // Sheets of the budget type below the goal transmission's own, for a unit
  // that copies them (tipo_ue 01, the unit's own level).
  fill(db, "Pp_Proy_Comp_Cab",
       {{"2008", "01", "000123", "02", "03", "006", "0010", "1000001", "1", "0001", "Hoja del proyecto"}});
  // Like the project sheet above, this row has budget type 02; ten above it is 12, the type of the
  // second goal in the RAF file. The project sheet repeats that goal's chain 03, 006, 0010,
  // 1000001.
  fill(db, "Pp_Resultado_Cab", {{"2008", "01", "000123", "02", "0001", "Resultado esperado"}});
}

// The unit, its users and parameters with the fields the upkeep battery
// reads (long names in the catalogue), and the empty control tables it
// seeds. Unit 000123 (local government) is made its own sector head by the
// battery; the regional unit 000456 is none, its closing month blank
// until the battery fills it.
void makeUpkeepTables(x::Database& db) {
  // The accounts as the system's login and the menu load keep them: the
  // user id cuser_id, ordered by the tag user_id.
  upkeep::addSchemaTable(db, {"users",
                              "cuser_id C(10), sec_ejec C(6), nombre C(40), tipo_ue C(2), ambiente C(2), cmenu_id C(2), "
                              "cuserlname C(40), cpassword C(20), cestado N(1), cpassword_ctb C(20), "
                              "cpassword_pre C(20), cpassword_pl C(20)",
                              {{"user_id", "cuser_id", true}}});
  // The rows stop after the fifth field, ambiente, so they give no menu, password or state.
  // KOVAADMI is the one account with an ambiente; ANA belongs to the regional unit 000456 and the
  // other two to 000123.
  fill(db, "users",
       {{"ANA", "000456", "Ana Pérez", "01", ""}, {"KOVAADMI", "000123", "Administrador", "01", "01"},
        {"ZOE", "000123", "Zoe Ruiz", "02", ""}});
  // The counter fields are appended after the nine named ones, so the rows below can stop at
  // liquidacion_pliego. A new named field must go in with a value in each row, or the values after
  // it shift into the wrong fields.
  upkeep::addSchemaTable(db, {"ejecutora",
                              "ano_eje C(4), sec_ejec C(6), tipo_unidad C(1), nombre C(60), es_pliego C(1), "
                              "es_provincial C(1), mes_apertura C(2), mes_cierre C(2), liquidacion_pliego C(1), " +
                                  upkeep::ejecutoraCounters(),
                              {{"sec_ejec", "ano_eje+sec_ejec", true}}});
  // The key joins year and unit, which lets 000123 appear twice: "2007000123" and "2008000123" are
  // different keys. The three units of 2008 have the types M, R and E.
  fill(db, "ejecutora",
       {{"2007", "000123", "M", "MUNICIPALIDAD DISTRITAL DE DEMO (2007)", "N", "N", "01", "12", "N"},
        {"2008", "000123", "M", "MUNICIPALIDAD DISTRITAL DE DEMO", "N", "N", "01", "12", "N"},
        {"2008", "000456", "R", "GOBIERNO REGIONAL DE DEMO", "N", "N", "", "", "N"},
        {"2008", "000789", "E", "EMPRESA MUNICIPAL DE DEMO", "N", "N", "01", "12", "N"}});
  upkeep::addSchemaTable(db, {"par_ope",
                              "ano_proceso C(4), mes_proceso C(2), ano_formulacion C(4), tipo_presupuesto_gl C(2), "
                              "tipo_presupuesto_gr C(2), tipo_presupuesto_gn C(2), tipo_presupuesto_sp C(2)",
                              {}});
  // A single row of parameters, which is why the table has no tag: process year 2008 and month 06,
  // formulation year 2009, then the four budget types in field order.
  fill(db, "par_ope", {{"2008", "06", "2009", "01", "02", "03", "04"}});
  // The three tables named here were just built with their own fields and rows, so the schema's
  // versions are passed over. The comparison is exact and uses the schema's spelling, not the
  // lower-case names given above.
  for (const upkeep::SchemaTable& t : upkeep::calendarSchema())
    if (t.name != "Ejecutora" && t.name != "Users" && t.name != "Par_Ope") upkeep::addSchemaTable(db, t);
  // The catalogues the text import loads: operations 0001, 0002 and 0009
  // of 2008 (the demo's change file deletes 0009 with its phases), the
  // expense and income classifiers OPERACION_TEMP draws its defaults from.
  for (const upkeep::SchemaTable& t : upkeep::catalogueSchema()) upkeep::addSchemaTable(db, t);
  // The catalogue files of writeDemoCatalogue build on these rows: they insert phases C and D for
  // operation 0001 and phase G for 0002, and their DEL line names 0009.
  fill(db, "OPERACION", {{"2008", "0001", "G", "231511", "Compra de bienes"},
                         {"2008", "0002", "G", "231512", "Pago de servicios"},
                         {"2008", "0009", "G", "231599", "Operación retirada"}});
  fill(db, "OPERACION_FASE", {{"2008", "0009", "G", "C", "000", "Compromiso"}});
  // The parts 2, 3, 15 and 11 joined give 231511, the code that operation 0001 carries above. A
  // change to one of the two rows should be made in the other.
  fill(db, "ELEMENTO_GASTO", {{"2008", "2", "3", "15", "11", "Materiales de oficina"}});
  fill(db, "ELEMENTO_INGRESO", {{"2008", "1", "3", "01", "01", "Tasas"}});
  // A budget-control row of a type the battery removes.
  fill(db, "Control_Presupuesto", {{"2008", "01", "000123", "12", "N", "01", "P"}});
}

// Tables with dependencies between them set the order here: the menu tables must exist before the
// organisation step extends them, and the budget step comes after the projects with which it
// shares tables.
void makeDatabase(const std::string& data) {
  // The folder comes first, because the catalogue file is created inside it.
  platform::makeFolders(data);
  auto db = x::Database::create(at(data, "KOVA.DBC"));
  makeUpkeepTables(*db);
  table(*db, "clasificador", "CODIGO C(12), DESCRIP C(60)", "codigo", "CODIGO",
        {{"2.3.1.5.1", "Materiales de oficina"}, {"2.3.2.7.1", "Servicios de consultoría"}});
  table(*db, "proveedor", "RUC C(11), NOMBRE C(60)", "ruc", "RUC",
        {{"20100070970", "Distribuidora Demo S.A."}, {"20501234567", "Servicios Andinos S.R.L."}});
  // The key is 4 + 6 + 4 = 14 characters, "20080001230001" for the first goal, so the same goal
  // number can recur in another year or unit.
  table(*db, "meta", "ANO_EJE C(4), SEC_EJEC C(6), META C(4), NOMBRE C(60)", "meta", "ANO_EJE+SEC_EJEC+META",
        {{"2008", "000123", "0001", "Gestión administrativa"}, {"2008", "000123", "0002", "Obras viales"}});
  // What the master-data load needs: its control table and two master tables.
  {
    // The catalogue keeps the long name; the table file holds its first ten characters.
    auto fields = x::parseFieldList(
        "ano_eje C(4), sec_ejec C(6), archivo C(40), ambiente C(2), modulo C(2), submodulo C(3), fecha D, "
        "hora C(8), estado_env C(1), arc_envio C(44)");
    // Index 8 is the ninth field, estado_env, whose ten characters are the start of estado_envio.
    // A field inserted before it in the list above would make this line rename the wrong one.
    fields[8].name = "estado_envio";
    // The widths fit the delivered names exactly. An archivo such as
    // TMDMA0050000120070620180000000001100000M is 5 + 6 + 29 = 40 characters, and arc_envio adds
    // ".XML" for 44.
    db->addTable("Control_Transmision", fields);
    db->addTag("Control_Transmision", {"pk", "ano_eje+sec_ejec+archivo"});
    db->setPrimaryKey("Control_Transmision", "pk");
  }
  // A second way in, by transmission name alone, beside the primary key that starts with year and
  // unit.
  db->addTag("Control_Transmision", {"archivo", "archivo"});
  // Code 604 is also in the general delivery, there as "PERÚ", so this row shows an existing
  // record being met by a new one; 152 and 068 arrive as codes the table does not have yet.
  table(*db, "Pais", "pais C(3), nombre C(30), estado C(1)", "pais", "pais", {{"604", "PERU (antiguo)", "A"}});
  // The MAS delivery names bank 18 and bank 2 but not 099, which makes 099 the row that shows what
  // happens to undelivered ones. Note that 018 is stored with its leading zero and delivered
  // without it.
  table(*db, "Banco", "banco C(3), nombre C(30), estado C(1)", "banco", "banco",
        {{"018", "BANCO DE LA NACION (antiguo)", "A"}, {"099", "BANCO CERRADO", "A"}});
  makeFormulationTables(*db);
  // What the demo's version update changes: a table it retires and the
  // exchange rates in their old structure, which it carries into their
  // successor.
  table(*db, "retirado", "CODIGO C(4), NOMBRE C(40)", "codigo", "CODIGO", {{"0001", "Tabla que la versión retira"}});
  // Two dates for organism 001 and one for 002, written yyyymmdd, with rates to four decimals.
  // Having both a repeated organism and a repeated date shows that neither field alone identifies
  // a rate.
  table(*db, "tipo_cambio", "ORGANISMO C(3), FECHA D, MONTO N(10,4)", "", "",
        {{"001", "20080102", "3.1450"}, {"001", "20080103", "3.1470"}, {"002", "20080102", "4.0210"}});
  makeDemoProjectTables(*db);
  makeDemoBudgetTables(*db);  // after the projects: both areas read some of the same tables
  makeDemoMenuTables(*db);  // before the organisation: it extends two of the menu tables
  makeDemoOrganisationTables(*db);
  makeDemoVoucherTables(*db);
  makeDemoMailboxTables(*db);
}

// The unit settings (read by lee_sys 34 and 35) and the table definitions for
// units of type M (lee_sys 31), as the central office delivers them.
constexpr const char* kSysCont = R"(<?xml version="1.0" encoding="ISO-8859-1" standalone="yes" ?>
<NewDataSet>
   <c_sys_cont>
      <ano_ini type="N" width="4" precision="0" />
      <sec_ejec type="N" width="6" precision="0" />
      <sec_ejec2 type="C" width="6" />
      <sec_ejec_pliego type="C" width="6" />
      <sec_area type="N" width="4" precision="0" />
      <mes_ini type="N" width="2" precision="0" />
      <hoja_calculo type="C" width="3" />
      <archivo_bmp type="C" width="40" />
      <tipo_unidad type="C" width="1" />
      <espliego type="C" width="1" />
      <esregion type="C" width="1" />
      <esprovincial type="C" width="1" />
      <acceso_consucode type="C" width="1" />
      <verifica_generica_act_proy type="N" width="1" precision="0" />
      <indicador_operacion type="N" width="1" precision="0" />
      <indicador_version_demo type="N" width="1" precision="0" />
      <indicador_firma_digital type="N" width="1" precision="0" />
      <verifica_planilla type="N" width="1" precision="0" />
      <verifica_presupuesto type="N" width="1" precision="0" />
      <sector type="C" width="2" />
      <pliego type="C" width="3" />
      <ejecutora type="C" width="3" />
      <ubigeo type="C" width="6" />
      <mes_apertura type="C" width="2" />
      <mes_cierre type="C" width="2" />
      <tipo_liquidacion type="N" width="1" precision="0" />
      <verifica_liquidacion type="N" width="1" precision="0" />
      <verifica_liquidacion_pliego type="N" width="1" precision="0" />
      <mes_ctb_cierre type="N" width="2" precision="0" />
      <mes_liquidacion_cierre type="C" width="2" />
      <tipo_presupuesto_gl type="C" width="2" />
      <tipo_presupuesto_gr type="C" width="2" />
      <tipo_presupuesto_gn type="C" width="2" />
      <clave_sat_aplicacion type="C" width="20" />
      <clave_sat_database type="C" width="20" />
      <clave_sat_transaccion type="C" width="20" />
      <clave_sat_adjunto type="C" width="20" />
      <casilla_origen type="C" width="20" />
      <casilla_destino type="C" width="20" />
      <servidor_destino type="C" width="40" />
      <ruta_origen_xml type="C" width="60" />
      <ruta_destino_xml type="C" width="60" />
      <ruta_drive type="C" width="60" />
      <ruta_correo type="C" width="60" />
      <ruta_web_service type="C" width="60" />
      <ruta_sat type="C" width="60" />
      <ruta_mensaje_sat type="C" width="60" />
      <tipo_transmision type="N" width="1" precision="0" />
      <indicador_sobreescritura_sat type="N" width="3" precision="1" />
      <indicador_envio_sat type="N" width="1" precision="0" />
      <indicador_busqueda_sat type="N" width="1" precision="0" />
      <indicador_web_service type="N" width="1" precision="0" />
      <archivo_ftp type="C" width="40" />
      <archivo_tci type="C" width="40" />
   </c_sys_cont>
   <c_sys_cont>
      <ano_ini value="2007" />
      <sec_ejec value="123" />
      <sec_ejec2 value="123" />
      <sec_ejec_pliego value="1" />
      <sec_area value="12" />
      <mes_ini value="6" />
      <hoja_calculo value="XLS" />
      <archivo_bmp value="  kova.bmp  " />
      <tipo_unidad value="M" />
      <espliego value="N" />
      <esregion value="N" />
      <esprovincial value="S" />
      <acceso_consucode value="N" />
      <verifica_generica_act_proy value="1" />
      <indicador_operacion value="0" />
      <indicador_version_demo value="1" />
      <indicador_firma_digital value="0" />
      <verifica_planilla value="1" />
      <verifica_presupuesto value="0" />
      <sector value="01" />
      <pliego value="001" />
      <ejecutora value="005" />
      <ubigeo value="150101" />
      <mes_apertura value="00" />
      <mes_cierre value="13" />
      <tipo_liquidacion value="2" />
      <verifica_liquidacion value="1" />
      <verifica_liquidacion_pliego value="0" />
      <mes_ctb_cierre value="3" />
      <mes_liquidacion_cierre value="4" />
      <tipo_presupuesto_gl value="03" />
      <tipo_presupuesto_gr value="02" />
      <tipo_presupuesto_gn value="01" />
      <clave_sat_aplicacion value=" APL " />
      <clave_sat_database value="DBC" />
      <clave_sat_transaccion value="TRN" />
      <clave_sat_adjunto value="ADJ" />
      <casilla_origen value="ORI" />
      <casilla_destino value="DST" />
      <servidor_destino value="mail.example.org" />
      <ruta_origen_xml value="XML\Send\" />
      <ruta_destino_xml value="XML\Receive\" />
      <ruta_drive value="C:\" />
      <ruta_correo value="Correo\" />
      <ruta_web_service value="http://localhost/ws" />
      <ruta_sat value="Sat\" />
      <ruta_mensaje_sat value="Sat\Msg\" />
      <tipo_transmision value="0" />
      <indicador_sobreescritura_sat value="2.7" />
      <indicador_envio_sat value="1" />
      <indicador_busqueda_sat value="0" />
      <indicador_web_service value="1" />
      <archivo_ftp value="ftp.txt" />
      <archivo_tci value="tci.txt" />
   </c_sys_cont>
</NewDataSet>
)";


void makeFiles(const std::string& inst) {
  // Both names match KOVA*.exe, so the backup counts them and copies them into Exes.
  put(inst, "KOVA.exe", "KOVA main program (installed version 2007)\n");
  put(inst, "KOVAREP.exe", "KOVA reports (installed version 2007)\n");
  // calcula_espacio_exe takes *.exe and so includes this file in the space needed. It does not
  // match KOVA*.exe, so it is missing from backupFileCount and from Exes; a whole backup takes it
  // into Otros.
  put(inst, "setup.exe", "an older installer, counted for space but not backed up\n");
  put(inst, "Bitmaps\\kova.bmp", "BM demo picture\n");
  put(inst, "Bitmaps\\logo.bmp", "BM demo logo\n");
  // As a hidden file it stays out of the size and the count; a whole backup keeps it under
  // Otros\Bitmaps, with what the Bitmaps copy left over.
  put(inst, "Bitmaps\\.thumbs.db", "hidden: neither counted nor copied\n");
  put(inst, "Dll\\kvrutina.dll", "class library (installed)\n");
  put(inst, "Dll\\kvcorreo.dll", "class library (installed)\n");
  put(inst, "Reports\\ejecucion.frx", "report layout\n");
  put(inst, "Reports\\ejecucion.frt", "report memo\n");
  put(inst, "Sys\\sys_cont.ovr", "unit settings (installed)\n");
  // The version already delivered to this installation: its definitions,
  // a program to install (.EX_) and one that stays in transfer.
  for (const auto& [name, content] : demoDefinitionFiles()) put(inst, "Sys\\" + name, content);
  put(inst, "Correo\\kova.trg", demoStoredProcedures());
  // The unpacking empties Transfer, so makePayload delivers KOVA2.EX_ again, with the same
  // content, and the manifest's KOVA*.EX_ rule puts it back here.
  put(inst, "transfer\\KOVA2.EX_", "KOVA second program (version 2008.1)\n");
  put(inst, "transfer\\KOVAMAIN.EXE", "KOVA main program as delivered (never moved)\n");
}

// Master-data files from the central office, which the placement rules put
// into the receive folder: a general one for every unit of type M, and the
// demo unit's own with a MAS transmission (the rows it does not deliver
// become inactive), and its budget formulation.
void makeMasterData(const std::string& files) {
  // The source literals are UTF-8 while the XML headers declare ISO-8859-1, so the text is
  // converted before writing. "Ú" is two bytes in the first and one in the second; unconverted, a
  // reader that follows the header would get two wrong characters for it.
  auto latin1 = [](const std::string& utf8) { return platform::fromUtf8(utf8, platform::CodePage::Iso8859_1); };
  // The transmission is named three times and the three must agree: the file name starts with
  // FTDMA, archivo has the same digits after TMDMA, and arc_envio repeats the file name with its
  // ending. Unit 005000 marks the general file, and its submodulo is empty.
  put(files, "FTDMA0050000120070620180000000001100000M.XML",
      latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
             "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"005000\" "
             "archivo=\"TMDMA0050000120070620180000000001100000M\" ambiente=\"01\" tipo_unidad=\"M\" "
             "modulo=\"TM\" submodulo=\"\" fecha=\"20/06/2007\" hora=\"18:00:00\" estado_envio=\"0\" "
             "arc_envio=\"FTDMA0050000120070620180000000001100000M.XML\" />\n"
             "   <c_pais pais=\"604\" nombre=\"PERÚ\" estado=\"A\" />\n"
             "   <c_pais pais=\"152\" nombre=\"CHILE\" estado=\"A\" />\n"
             "   <c_pais pais=\"068\" nombre=\"BOLIVIA\" estado=\"A\" />\n</NewDataSet>\n"));
  // Same layout as the general file, but with the unit's own number 000123 in the name and in
  // sec_ejec. The name's running number goes from 1 to 2, which keeps archivo, part of the control
  // table's key, distinct.
  put(files, "FTDMA0001230120070620180000000002100000M.XML",
      latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
             "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"000123\" "
             "archivo=\"TMDMA0001230120070620180000000002100000M\" ambiente=\"01\" tipo_unidad=\"M\" "
             "modulo=\"TM\" submodulo=\"MAS\" fecha=\"20/06/2007\" hora=\"18:05:00\" estado_envio=\"0\" "
             "arc_envio=\"FTDMA0001230120070620180000000002100000M.XML\" />\n"
             "   <c_banco banco=\"18\" nombre=\"BANCO DE LA NACIÓN\" estado=\"A\" />\n"
             "   <c_banco banco=\"2\" nombre=\"BANCO DE CRÉDITO\" estado=\"A\" />\n</NewDataSet>\n"));
  // The unit's budget formulation (RAF): one goal of budget type 03, which
  // a unit of type M also holds under 12, and a spending row of that goal.
  const std::string raf = "TMDMA0001230120070620180000000003100000M";
  // Ends in a blank because another attribute follows directly wherever it is inserted. The values
  // repeat the chain of the project sheet that makeFormulationTables stores for this unit.
  const std::string rafChain = "funcion=\"03\" programa=\"006\" sub_programa=\"0010\" act_proy=\"1000001\" ";
  // The amounts belong together: 20000.00 is assigned both in total and for activity kind 1, the
  // first digit of 1000001, and the spending row uses 12500.50 of it, leaving 7499.50. That row
  // points to goal 0001 of budget type 03 through sec_meta and tipo_presupuesto, so those two must
  // match the first goal.
  put(files, "FTDMA0001230120070620180000000003100000M.XML",
      latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
             "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"000123\" archivo=\"" + raf +
             "\" ambiente=\"01\" tipo_unidad=\"M\" modulo=\"TM\" submodulo=\"RAF\" fecha=\"20/06/2007\" "
             "hora=\"18:10:00\" estado_envio=\"0\" arc_envio=\"FTDMA0001230120070620180000000003100000M.XML\" />\n"
             "   <c_pp_meta archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" sec_meta=\"0001\" " + rafChain +
             "sec_act_proy=\"0001\" componente=\"3000001\" sec_componente=\"0001\" finalidad=\"0000001\" "
             "sec_finalidad=\"0000001\" nombre=\"GESTIÓN MUNICIPAL\" />\n"
             "   <c_pp_meta archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"12\" sec_meta=\"0002\" " + rafChain +
             "sec_act_proy=\"0001\" componente=\"3000001\" sec_componente=\"0001\" finalidad=\"0000001\" "
             "sec_finalidad=\"0000001\" nombre=\"GESTIÓN MUNICIPAL (RECURSOS PROPIOS)\" />\n"
             // A row of another unit: the rule of 21 and 31 keeps it out of the
             // second budget type.
             "   <c_pp_meta archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000456\" tipo_presupuesto=\"12\" sec_meta=\"0001\" " + rafChain +
             "sec_act_proy=\"0001\" componente=\"3000001\" sec_componente=\"0001\" finalidad=\"0000001\" "
             "sec_finalidad=\"0000001\" nombre=\"META DE OTRA UNIDAD\" />\n"
             "   <c_pp_formulacion archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" origen=\"01\" fuente_financ=\"00\" "
             "tipo_recurso=\"1\" monto_asignado=\"20000.00\" />\n"
             "   <c_pp_formulacion_tap archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" origen=\"01\" fuente_financ=\"00\" "
             "tipo_recurso=\"1\" tipo_act_proy=\"1\" monto_asignado=\"20000.00\" />\n"
             "   <c_pp_formulacion_gastos archivo=\"" + raf +
             "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" sec_meta=\"0001\" origen=\"01\" "
             "fuente_financ=\"00\" tipo_recurso=\"1\" categ_gasto=\"5\" grupo_gasto=\"3\" monto=\"12500.50\" />\n"
             "</NewDataSet>\n"));
  // Finalities and programme chains the central office adds (CFP, CFF and
  // NOV, the last through the record names Finalidad_GURT and
  // Cadena_Funcional_Programatica), one transmission to a file as the
  // central office sends them. One chain names an activity no name row
  // knows, and is passed over.
  auto finality = [](const std::string& element, const std::string& archivo, const std::string& finalidad) {
    // Beyond year, unit and budget type, the row carries just the finality's code. Name, state and
    // sequence go out empty, so the code has to be one that the Finalidad table names.
    return "   <" + element + " archivo=\"" + archivo +
           "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" sec_finalidad=\"\" finalidad=\"" +
           finalidad + "\" nombre=\"\" estado=\"\" estado_envio=\"\" ambito_en=\"\" />\n";
  };
  auto chainRow = [](const std::string& element, const std::string& archivo, const std::string& actProy,
                     const std::string& componente) {
    // Function, programme and sub-programme are fixed at 15, 036 and 0074, so the delivered chains
    // differ in activity and component alone. The sequence fields are sent empty, as in the
    // finality rows.
    return "   <" + element + " archivo=\"" + archivo +
           "\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" funcion=\"15\" programa=\"036\" "
           "sub_programa=\"0074\" sec_act_proy=\"\" act_proy=\"" + actProy + "\" componente=\"" + componente +
           "\" sec_componente=\"\" estrategia_nacional=\"00\" sec_componente_ejec=\"\" estado=\"\" "
           "estado_envio=\"\" />\n";
  };
  // The rows come in as a function because each must repeat archivo, which is put together from
  // seq in here and not known to the caller beforehand.
  auto deliver = [&](const std::string& seq, const std::string& sub, const std::string& hora,
                     const std::function<std::string(const std::string&)>& rows) {
    // seq must be two characters: 21 before it and 6 after it make the 29 that follow the unit
    // number, and with TMDMA000123 the 40 that the archivo field holds. For "41" the result is
    // TMDMA0001230120070620180000000004100000M.
    const std::string tail = "012007062018000000000" + seq + "00000M";
    const std::string archivo = "TMDMA000123" + tail;
    // File name, archivo and arc_envio share one tail and so cannot drift apart. The manifest in
    // makePayload spells these names out by hand, however, so a delivery with a new sequence also
    // needs a [sys_xue] entry there.
    put(files, "FTDMA000123" + tail + ".XML",
        latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
               "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"000123\" archivo=\"" + archivo +
               "\" ambiente=\"01\" tipo_unidad=\"M\" modulo=\"TM\" submodulo=\"" + sub +
               "\" fecha=\"20/06/2007\" hora=\"" + hora + "\" estado_envio=\"0\" arc_envio=\"FTDMA000123" + tail +
               ".XML\" />\n" + rows(archivo) + "</NewDataSet>\n"));
  };
  deliver("41", "CFP", "18:15:00", [&](const std::string& a) { return finality("c_tmp_finalidad", a, "0000002"); });
  // Two rows in one transmission, one with a named activity and one without, show that an unknown
  // code costs its own row and not the whole file.
  deliver("42", "CFF", "18:16:00", [&](const std::string& a) {
    return chainRow("c_tmp_componente_ejec", a, "2000456", "3000789") +
           chainRow("c_tmp_componente_ejec", a, "2999999", "3000789");
  });
  // One transmission with two kinds of record, under other element names than the CFP and CFF
  // files use for the same fields.
  deliver("43", "NOV", "18:17:00", [&](const std::string& a) {
    return finality("c_finalidad_gurt", a, "0000003") +
           chainRow("c_cadena_funcional_programatica", a, "1000001", "3000001");
  });
}

// Writes the files first and the manifest last. A file meant for installation needs two entries
// that agree, one put call here and one record in the manifest text, whose archivo is the path
// below this folder with forward slashes.
void makePayload(const std::string& dir) {
  makeMasterData(at(dir, "files"));
  // The menu file's name comes with its bytes and is spliced into the manifest further down, so
  // both places follow a change of the name.
  const auto [menuName, menuBytes] = demoMenuFile();
  put(dir, "files\\" + menuName, menuBytes);
  put(dir, "files\\unzip32.dll", "zip extraction library (demo)\n");
  put(dir, "files\\KOVA2.EX_", "KOVA second program (version 2008.1)\n");
  // Lower case here and in the manifest, against KOVA.exe in the installation: the demo thus
  // includes a new version whose name differs from the installed one in case.
  put(dir, "files\\kova.exe", "KOVA main program (version 2008.1)\n");
  put(dir, "files\\kovarep.exe", "KOVA reports (version 2008.1)\n");
  put(dir, "files\\InstMsiAW.exe", "installer engine (demo)\n");
  put(dir, "files\\sys_file_005000.xml", "<sys_file/>\n");
  put(dir, "files\\sys_menu_005000.xml", "<sys_menu/>\n");
  // The manifest marks this report with unit type M and the next one with R, so the two show the
  // choice by unit type; the demo unit 000123 is of type M.
  put(dir, "files\\reporte_local.frx", "report for local governments\n");
  put(dir, "files\\reporte_regional.frx", "report for regional governments\n");
  // The manifest lists this library with extension = lib although its name ends in .dll. The dll
  // entries also go to the system directory, as unzip32.dll does; this one is placed by its name,
  // through the kv*.dll rule.
  put(dir, "files\\kvrutina.dll", "class library (version 2008.1)\n");
  put(dir, "files\\leame.txt", "notes for every unit\n");
  const auto& pic = builtInPicture();
  const auto& icon = builtInIcon();
  put(dir, "files\\kova.bmp", std::string(pic.begin(), pic.end()));
  put(dir, "files\\kovaprog.ico", std::string(icon.begin(), icon.end()));
  auto latin1 = [](const char* utf8) { return platform::fromUtf8(utf8, platform::CodePage::Iso8859_1); };
  // Folder and file name carry the unit, and the name ends in its type letter: 000123 with M,
  // 000456 with R. The settings for 000123 are the full text above; the regional unit gets a stub.
  put(dir, "zip\\000123\\sys_cont_000123_M.xml", latin1(kSysCont));
  for (const auto& [name, content] : demoDefinitionFiles()) put(dir, "files\\" + name, content);
  for (const auto& [name, content] : demoPackageFiles()) put(dir, "package\\" + name, content);
  put(dir, "zip\\000456\\sys_cont_000456_R.xml", "<sys_cont unit=\"000456\"/>\n");
  put(dir, "zip\\leame_zip.txt", "a file straight from the archive\n");
  // The archive is made from files on disk, so the zip folder must be written before this point.
  // Each name serves twice, as the path below that folder and as the entry's name inside the
  // archive, where the separator is a forward slash.
  std::vector<platform::ZipInput> entries;
  for (const char* e : {"000123/sys_cont_000123_M.xml",
                        "000456/sys_cont_000456_R.xml", "leame_zip.txt"})
    entries.push_back({at(at(dir, "zip"), e), e});
  // Written into files because the manifest delivers the archive like any other common file. A new
  // unit file has to be added to the list above as well as to the zip folder, or it does not reach
  // the archive.
  platform::createZip(at(dir, "files\\unidades.zip"), entries);

  // A section header is repeated for each record, so a new file means a new header with its own
  // lines. Narrow placement rules stand before wide ones: KOVADATA.EXE and the InstMsiA rule come
  // before the general *.exe rule, which would otherwise fit those files too. In the C++ text a
  // destination's backslash is doubled.
  const std::string manifest =
      "# Demo payload of the KOVA wizard (kovapack make-demo).\n"
      "[sys_install]\n"
      "appname = KOVA\n"
      "appvername = KOVA Versión 2008.1 (demo)\n"
      "defaultdir = C:\\KOVA\\\n"
      "flg_actual = 1\nflg_genera = 1\nflg_xml = 1\nflg_txt = 1\nflg_uepli = 1\n"
      "\n# Common files: dll ones also go to the system directory.\n"
      "[sys_archivos_comunes]\nnombre = unzip32.dll\narchivo = files/unzip32.dll\nextension = dll\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = kova.exe\narchivo = files/kova.exe\nextension = exe\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = kovarep.exe\narchivo = files/kovarep.exe\nextension = exe\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = InstMsiAW.exe\narchivo = files/InstMsiAW.exe\nextension = exe\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = sys_file_005000.xml\narchivo = files/sys_file_005000.xml\nextension = xml\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = sys_dbf_005000M.xml\narchivo = files/sys_dbf_005000M.xml\nextension = xml\ntipo_ue = M\n"
      "[sys_archivos_comunes]\nnombre = sys_modi_005000M.xml\narchivo = files/sys_modi_005000M.xml\nextension = xml\ntipo_ue = M\n"
      "[sys_archivos_comunes]\nnombre = sys_rela_005000M.xml\narchivo = files/sys_rela_005000M.xml\nextension = xml\ntipo_ue = M\n"
      "[sys_archivos_comunes]\nnombre = sys_menu_005000.xml\narchivo = files/sys_menu_005000.xml\nextension = xml\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = FTDMA0050000120070620180000000001100000M.XML\narchivo = files/FTDMA0050000120070620180000000001100000M.XML\nextension = xml\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = reporte_local.frx\narchivo = files/reporte_local.frx\nextension = frx\ntipo_ue = M\n"
      "[sys_archivos_comunes]\nnombre = reporte_regional.frx\narchivo = files/reporte_regional.frx\nextension = frx\ntipo_ue = R\n"
      "[sys_archivos_comunes]\nnombre = kvrutina.dll\narchivo = files/kvrutina.dll\nextension = lib\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = unidades.zip\narchivo = files/unidades.zip\nextension = zip\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = " + menuName + "\narchivo = files/" + menuName +
      "\nextension = ini\ntipo_ue = M\n"
      "\n# The welcome screen's picture and the windows' icon.\n"
      "[sys_archivos_comunes]\nnombre = kova.bmp\narchivo = files/kova.bmp\nextension = bmp\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = kovaprog.ico\narchivo = files/kovaprog.ico\nextension = ico\ntipo_ue = T\n"
      "\n# Unit files.\n"
      "[sys_xue]\nnombre = FTDMA0001230120070620180000000002100000M.XML\narchivo = files/FTDMA0001230120070620180000000002100000M.XML\nsec_ejec = 000123\n"
      "[sys_xue]\nnombre = FTDMA0001230120070620180000000003100000M.XML\narchivo = files/FTDMA0001230120070620180000000003100000M.XML\nsec_ejec = 000123\n"
      "[sys_xue]\nnombre = FTDMA0001230120070620180000000004100000M.XML\narchivo = files/FTDMA0001230120070620180000000004100000M.XML\nsec_ejec = 000123\n"
      "[sys_xue]\nnombre = FTDMA0001230120070620180000000004200000M.XML\narchivo = files/FTDMA0001230120070620180000000004200000M.XML\nsec_ejec = 000123\n"
      "[sys_xue]\nnombre = FTDMA0001230120070620180000000004300000M.XML\narchivo = files/FTDMA0001230120070620180000000004300000M.XML\nsec_ejec = 000123\n"
      "[sys_xue]\nnombre = leame.txt\narchivo = files/leame.txt\ntipo_ue = T\n"
      "[sys_archivos_comunes]\nnombre = KOVA2.EX_\narchivo = files/KOVA2.EX_\nextension = ex_\ntipo_ue = T\n"
      "\n# Placement rules, applied in this order. The unpacking empties Transfer,\n"
      "# so the update package and the programs it installs come with the payload.\n"
      "[sys_empaquetados]\nextension = KOVADATA.EXE\ndestino = Transfer\\\n"
      "[sys_empaquetados]\nextension = KOVA*.EX_\ndestino = Transfer\\\n"
      "[sys_empaquetados]\nextension = *.exe\ntipo_arch = InstMsiA\ndestino = XmlSetup\\\n"
      "[sys_empaquetados]\nextension = *.exe\ntipo_arch = Programa\n"
      "[sys_empaquetados]\nextension = *.xml\nflag_xml = 1\ndestino = SYS\\\n"
      "[sys_empaquetados]\nextension = *.xml\nflag_xml = 2\ndestino = SYS\\\n"
      "[sys_empaquetados]\nextension = *.xml\nflag_xml = 3\ndestino = Xml\\Receive\\\n"
      "[sys_empaquetados]\nextension = *.xml\nflag_xml = 4\ndestino = Xml\\Receive\\\n"
      "[sys_empaquetados]\nextension = FTDMA005000*.INI\ndestino = Xml\\Receive\\\n"
      "[sys_empaquetados]\nextension = *.frx\ndestino = Reports\\\n"
      "[sys_empaquetados]\nextension = kv*.dll\ndestino = Dll\\\n"
      "[sys_empaquetados]\nextension = leame*.txt\ndestino = Correo\\\n";
  // The text must end with a line break, because makeDemo may append another record straight after
  // it.
  put(dir, "manifest.txt", manifest);
}

}  // namespace

// Tables and loose files are separate steps. Vouchers and mailboxes have a part in each, so the
// calls here complete what makeDatabase started, and a change to their tables may need one in
// their files.
void makeDemoInstallation(const std::string& inst) {
  makeDatabase(at(inst, "DATA"));
  makeFiles(inst);
  makeDemoVoucherFiles(inst);
  makeDemoMailboxFiles(inst);
}

// Writes three fixed-width text files for the catalogue import and returns their paths in the
// order of the list below. Lines start with INS or DEL, then the year and the code; the fields
// have no separators, so position alone tells them apart.
std::vector<std::string> writeDemoCatalogue(const std::string& folder) {
  // Fills with blanks up to n and cuts anything longer. It counts bytes before the conversion to
  // Windows-1252, so padded names must be plain ASCII: an accented letter counts as two here,
  // becomes one, and would move the rest of the line one column to the left.
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  // Lines are bytes of the tables' code page (Windows-1252), CR LF ended.
  auto lines = [](const std::vector<std::string>& l) {
    std::string out;
    for (const auto& x : l) out += platform::fromUtf8(x, platform::CodePage::Windows1252) + "\r\n";
    return out;
  };
  // Columns add up to 65: INS (3), year (4), code (4), name (30), a blank, date (8), "T", ten
  // blanks and "0.00". The code must be four characters, otherwise everything after it shifts.
  auto mayor = [&](const std::string& code, const std::string& name) {
    return "INS2008" + code + pad(name, 30) + " " + "20080101" + "T" + pad("", 10) + "0.00";
  };
  // The fields follow the OPERACION_FASE row: year, operation, G, phase, 000, name. That makes 3 +
  // 4 + 4 + 1 + 1 + 3 + 20 = 36 characters, with a four-character operation and a one-letter
  // phase. The deletion line stops after the operation: DEL20080009.
  auto fase = [&](const std::string& op, const std::string& f, const std::string& name) {
    return "INS2008" + op + "G" + f + "000" + pad(name, 20);
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tabla_19_01.txt", lines({mayor("1101", "Caja y bancos"), mayor("9101", "Cuentas de orden"),
                                 mayor("0101", "Presupuesto aprobado")})},
      {"tabla_18_02_vexue000123.txt", lines({fase("0001", "C", "Compromiso"), fase("0001", "D", "Devengado"),
                                             fase("0002", "G", "Girado")})},
      {"tabla_18_11.txt", lines({"DEL20080009"})},
  };
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) {
    put(folder, name, bytes);
    out.push_back(at(folder, name));
  }
  return out;
}

DemoPaths makeDemo(const std::string& dir, const std::string& package_program) {
  // The last member, the package path, stays empty unless the block below builds a package;
  // callers can tell from it whether there is one.
  DemoPaths p{at(dir, "KOVA"), at(dir, "payload\\manifest.txt"), ""};
  // Both folders are checked before anything is written, so a refusal leaves the chosen folder as
  // it was. A second run into the same folder therefore throws PayloadError.
  for (const char* sub : {"KOVA", "payload"})
    if (platform::statEntry(at(dir, sub))) throw PayloadError(at(dir, sub) + " exists already; choose an empty folder");
  makeDemoInstallation(p.installation);
  makePayload(at(dir, "payload"));
  // Joins the files that makePayload has put into the package folder. It must come before the
  // listing further down, which takes whatever lies in that folder as members of the update
  // package.
  writeDemoCatalogue(at(dir, "payload\\package"));
  // Without a package program the demo is complete but brings no KOVADATA.EXE; the manifest then
  // still has the placement rule for it, with no file record to go with it.
  if (!package_program.empty()) {
    const std::string files = at(dir, "payload\\package");
    std::vector<std::string> members;
    platform::ListOptions sorted;
    // Sorting gives the package the same order of members on each run, whatever order the file
    // system lists them in.
    sorted.sorted = true;
    for (const auto& e : platform::listFolder(files, "*", sorted)) members.push_back(platform::childPath(files, e.name));
    platform::makeFolders(at(p.installation, "transfer"));
    p.package = at(p.installation, "transfer") + "/KOVADATA.EXE";
    // Takes the program, the listed members and the target path. The result goes into the
    // installation's transfer folder, outside the listed folder, so the package does not become
    // one of its own members on the way.
    buildUpdatePackage(package_program, members, p.package);
    // The wizard's unpacking empties Transfer: its payload brings the package
    // again, for the version update to run.
    platform::copyFile(p.package, at(dir, "payload\\files\\KOVADATA.EXE"));
    // Matches the KOVADATA.EXE placement rule that the manifest already holds, which sends the
    // file to Transfer.
    const std::string entry =
        "[sys_archivos_comunes]\nnombre = KOVADATA.EXE\narchivo = files/KOVADATA.EXE\nextension = exe\ntipo_ue = T\n";
    // Read and written back as bytes with the record added at the end, so the accented "Versión"
    // in appvername keeps the encoding it was written in.
    const auto manifest = platform::readWholeFile(p.manifest);
    const std::string text = std::string(manifest.begin(), manifest.end()) + entry;
    platform::writeWholeFileAtomic(p.manifest, text.data(), text.size());
  }
  return p;
}

}  // namespace kova::wizard
