/*
 * Builds the table definitions for projects, notes, goals and activities from shared text
 * fragments. Lower-case fragments hold column lists with their types, and the upper-case ones hold
 * the matching index expressions, so a group of columns and its key must be changed together. Most
 * tables are written out in one list; a loop then adds those that share the same spending columns
 * and differ only in name, with one exception.
 */
#include "kova/upkeep/project_schema.h"

#include <string>

namespace kova::upkeep {

// Returns a newly built list at each call and touches no table. Column definitions use the long
// names, index expressions the names as the file holds them: at most ten characters, with a digit
// at the end where two long names would be cut to the same text.
std::vector<SchemaTable> projectSchema() {
  // A file's stage of a document: the key of its sequences and documents.
  const std::string file = "ano_eje C(4), sec_ejec C(6), expediente C(10), ciclo C(1), fase C(1), secuencia C(4), "
                           "correlativo C(4), ";
  // The same seven columns as `file`, with correlativo cut to ten characters: 4 + 6 + 10 + 1 + 1 +
  // 4 + 4 = 30. The detail tables append their own sequence, which is secuencia1 in
  // `Justificacion_Detalle`, where two long names collide, but secuencia_ in `Proyecto_Detalle`,
  // where only one is cut.
  const std::string FILE = "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ";
  // Ends in a comma and a blank because further columns always follow it. `Act_Proy` spells its
  // columns out instead, since it stops at act_proy and has no componente.
  const std::string chain = "funcion C(2), programa C(3), sub_programa C(4), act_proy C(7), componente C(7), ";
  // Adds 2 + 3 + 4 + 7 + 7 = 23 characters to a key. In `Tmp_Meta` it stands between year with
  // unit (10) and meta (4), which makes 37. Keys are joined by fixed widths, so the order here
  // decides how rows sort.
  const std::string CHAIN = "funcion+programa+sub_progra+act_proy+componente";
  // Begins with the unit and the project, which the shared index on sec_ejec+proyecto relies on to
  // find all spending rows of one project.
  const std::string spending = "sec_ejec C(6), proyecto C(6), grupo_gasto C(1), categ_gasto C(1), elemento_gasto C(2), ";
  // The three expense levels follow unit and project: 6 + 6 + 1 + 1 + 2 = 16 characters.
  // `Proyecto_Elemento_Gasto` uses it as it is, the specific table adds 2 and the sub-specific
  // table 4 more, 22 in all, so each level's key is a prefix of the next.
  const std::string SPENDING = "sec_ejec+proyecto+grupo_gast+categ_gast+elemento_g";
  // Has no closing comma, unlike the other column fragments, because it ends the list in
  // `Proyecto_Detalle`; where columns follow, the text after it must start with a comma.
  const std::string classifiers = "especifica_gasto C(2), sub_especifica_gasto C(4)";
  // Where a table has two indexes, the second serves a different access path. In
  // `Tmp_Componente_Ejec` one goes by sec_compo2, the file's name for sec_componente_ejec, and the
  // other by the strategy and the whole functional chain; using sec_compo1 there would index
  // sec_componente instead.
  std::vector<SchemaTable> out = {
      {"Justificacion", "sec_ejec C(6), proyecto C(6), justificacion C(4), nombre C(60)",
       {{"Justifica", "sec_ejec+proyecto+justificac", true}}},
      {"Justificacion_Detalle",
       // secuencia_det and secuencia_justificacion (the unit's counter of
       // them): SECUENCIA1 and SECUENCIA2 in the file.
       file + "secuencia_det C(4), proyecto C(6), justificacion C(4), monto_nacional N(14,2), "
              "monto_extranjero N(14,2), tipo_cambio N(10,4), secuencia_justificacion C(6)",
       {{"sec_det", FILE + "+secuencia1", true}}},
      // fecha_entrega and fecha_entrega_kova: FECHA_ENT1 and FECHA_ENT2 in the file.
      {"Proyecto_Detalle",
       file + "secuencia_det C(4), proyecto C(6), fecha_doc D, fecha_entrega D, fecha_entrega_kova D, "
              "monto_nacional N(14,2), monto_extranjero N(14,2), tipo_cambio N(10,4), " + classifiers,
       {{"sec_det", FILE + "+secuencia_", true}, {"exp_sec", FILE}}},
      {"Expediente_Secuencia", file + "fecha_doc D, monto N(14,2)", {{"exp_sec", FILE, true}}},
      {"Expediente_Documento", file + "cod_doc C(3), num_doc C(20), fecha_doc D, fecha_entrega D",
       {{"documento", FILE + "+cod_doc+num_doc", true}, {"exp_sec", FILE}}},
      // A note and its sequences carry two unit codes: the note's own unit
      // and the second code of the installation (gcsec_ejec2).
      {"Nota_Modificatoria_Cab", "ano_eje C(4), sec_ejec C(6), sec_ejec2 C(6), sec_nota C(4), estado C(1)",
       {{"mp_notacab", "ano_eje+sec_ejec+sec_ejec2+sec_nota", true}}},
      // estado_envio and estado_envio2: ESTADO_EN1 and ESTADO_EN2.
      {"Nota_Modificatoria_Sec",
       "ano_eje C(4), sec_ejec C(6), sec_ejec2 C(6), sec_nota C(4), secuencia C(4), sec_doc C(4), sec_doc_r C(4), "
       "estado C(1), estado2 C(1), estado_envio C(1), estado_envio2 C(1)",
       {{"mp_notasec", "ano_eje+sec_ejec+sec_ejec2+sec_nota+secuencia", true}}},
      {"Nota_Modificatoria_Doc",
       "ano_eje C(4), sec_ejec C(6), sec_doc C(4), sec_ejec2 C(6), sec_nota C(4), secuencia C(4), ind_doc C(1), "
       "estado C(1), estado_envio C(1), enviado C(1), observacion C(60)",
       {{"mp_notadoc", "ano_eje+sec_ejec+sec_doc", true}}},
      {"Nota_Modificatoria_Doc_Sec",
       "ano_eje C(4), sec_ejec C(6), sec_doc C(4), sec_ejec2 C(6), sec_nota C(4), secuencia C(4), estado C(1), "
       "actual C(1)",
       {{"mp_notados", "ano_eje+sec_ejec+sec_doc+sec_ejec2+sec_nota+secuencia", true},
        {"secuencia", "ano_eje+sec_ejec2+sec_nota+secuencia"}}},
      // unidad_med keeps its name; unidad_medida is UNIDAD_ME1 in the file.
      {"Meta",
       "ano_eje C(4), sec_ejec C(6), sec_func C(4), " + chain +
           "meta C(4), nombre C(100), cantidad N(12,2), cantidad_inicial N(12,2), unidad_med C(3), "
           "unidad_medida C(3), estado C(1), estado_envio C(1)",
       {{"meta", "ano_eje+sec_ejec+sec_func", true}}},
      {"Meta_Modificacion",
       "ano_eje C(4), sec_ejec C(6), sec_func C(4), secuencia C(4), cantidad_old N(12,2), cantidad_new N(12,2)",
       {{"secuencia", "ano_eje+sec_ejec+sec_func+secuencia", true}}},
      {"Meta_Encargo", "ano_eje C(4), sec_ejec C(6), sec_func C(4), sec_encargo C(4), estado C(1), estado_envio C(1)",
       {{"meta", "ano_eje+sec_ejec+sec_func+sec_encarg", true}}},
      {"Tmp_Meta",
       "ano_eje C(4), sec_ejec C(6), " + chain +
           "meta C(4), sec_func C(4), nombre C(100), cantidad N(12,2), unidad_medida C(3), estado C(1), "
           "estado_envio C(1)",
       {{"tmp_meta", "ano_eje+sec_ejec+" + CHAIN + "+meta", true}}},
      {"Componente_Ejec",
       "ano_eje C(4), sec_ejec C(6), " + chain + "nombre C(100), unidad_medida C(3), estado C(1), estado_envio C(1)",
       {{"componente", "ano_eje+sec_ejec+" + CHAIN, true}}},
      {"Act_Proy", "ano_eje C(4), funcion C(2), programa C(3), sub_programa C(4), act_proy C(7), estado C(1)",
       {{"act_proy", "ano_eje+funcion+programa+sub_progra+act_proy", true}, {"nombre", "ano_eje+act_proy"}}},
      {"Act_Proy_Nombre",
       "ano_eje C(4), act_proy C(7), nombre C(60), tipo_proyecto C(1), sector_snip C(2), naturaleza_snip C(2), "
       "intervencion_snip C(3), ambito_en C(1), estado C(1)",
       {{"act_proy", "ano_eje+act_proy", true}}},
      {"Act_Proy_x_Entidad", "ano_eje C(4), act_proy C(7), sec_ejec C(6), tipo_entidad C(1)",
       {{"PROY_ENT", "ano_eje+act_proy+sec_ejec", true}}},
      {"Tmp_Act_Proy",
       "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_act_proy C(7), act_proy C(7), nombre C(30), "
       "tipo_act_proy C(1), estado C(1), estado_envio C(1), ambito_en C(1)",
       {{"sec_act_pr", "ano_eje+sec_ejec+tipo_presu+sec_act_pr", true},
        {"est_sec", "ano_eje+sec_ejec+tipo_presu+estado+sec_act_pr"}}},
      {"Tmp_Act_Proy_x_Entidad",
       "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), act_proy C(7), sec_ejec_entidad C(6), tipo_entidad C(1), "
       "estado C(1), estado_envio C(1)",
       {{"TPROY_ENT", "ano_eje+sec_ejec+tipo_presu+act_proy+sec_ejec_e", true}}},
      {"Pliego_Ejecutora", "ano_eje C(4), sec_ejec C(6), sec_ejec_pliego C(6)",
       {{"pliego_eje", "ano_eje+sec_ejec", true}}},
      {"Proyecto_Especifica_Gasto", spending + "especifica_gasto C(2), nombre C(60)",
       {{"especifica", SPENDING + "+especifica", true}}},
      {"Proyecto_Sub_Especifica_Gasto", spending + classifiers + ", nombre C(60)",
       {{"sub_especi", SPENDING + "+especifica+sub_especi", true}}},
      {"Proyecto_Elemento_Gasto", spending + "nombre C(60)", {{"elemento", SPENDING, true}}},
      // sec_componente and sec_componente_ejec: SEC_COMPO1 and SEC_COMPO2.
      {"Tmp_Componente_Ejec",
       "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), " + chain +
           "sec_act_proy C(7), sec_componente C(7), estrategia_nacional C(2), sec_componente_ejec C(4), "
           "estado C(1), estado_envio C(1)",
       {{"comp_ejec", "ano_eje+sec_ejec+tipo_presu+sec_compo2", true},
        {"cadena_en", "ano_eje+sec_ejec+tipo_presu+estrategia+" + CHAIN}}},
      {"Pp_Cadena_Funcional_Ejec",
       "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_cadena C(4), " + chain +
           "estrategia_nacional C(2), estado C(1)",
       {{"cadena", "ano_eje+sec_ejec+tipo_presu+sec_cadena", true}}},
  };
  // The tables whose rows carry a specific and a sub-specific classifier.
  for (const char* name : {"Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad", "Proyecto_Acumulado",
                           "Proyecto_Meta_Fisica_Det", "Proyecto_Nota", "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
    out.push_back({name,
                   spending + classifiers + ", monto N(14,2)" +
                       // The notes are numbered per unit and year.
                       (std::string(name) == "Proyecto_Nota" ? ", ano_eje C(4), nota_proyecto C(6)" : ""),
                   {{"proyecto", "sec_ejec+proyecto"}}});
  // The seven tables added by the loop stand at the end, each with the tag "proyecto" on unit and
  // project, 12 characters. `Proyecto_Nota` alone has two more columns, placed after monto so that
  // the shared columns keep the same positions in all seven.
  return out;
}

}  // namespace kova::upkeep
