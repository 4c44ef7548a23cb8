#include "kova/upkeep/upkeep_schema.h"

#include <algorithm>

#include "xbase/dbc.h"
#include "xbase/error.h"
#include "xbase/field.h"

namespace kova::upkeep {

namespace {

// "name C(4), other N(12,2)" into long names and definitions.
std::vector<xbase::FieldDef> parseLong(const std::string& text, std::vector<std::string>& long_names) {
  std::vector<xbase::FieldDef> out = xbase::parseLongFieldList(text);
  for (const xbase::FieldDef& f : out) long_names.push_back(f.name);
  return out;
}

}  // namespace

std::vector<std::string> storedNames(const std::vector<std::string>& long_names) {
  return xbase::shortFieldNames(long_names);
}

void addSchemaTable(xbase::Database& db, const SchemaTable& table) {
  std::vector<std::string> long_names;
  const std::vector<xbase::FieldDef> fields = parseLong(table.fields, long_names);
  // The container keeps the long names; the table file gets their short ones.
  db.addTable(table.name, fields);
  bool has_primary = false;
  for (const SchemaTag& tag : table.tags) {
    xbase::TagDef def{tag.name, tag.expression};
    def.candidate = tag.primary && !has_primary;
    db.addTag(table.name, def);
    if (def.candidate) {
      db.setPrimaryKey(table.name, tag.name);
      has_primary = true;
    }
  }
}

std::vector<SchemaTable> calendarSchema() {
  const std::string unit_level = "ano_eje+tipo_ue+sec_ejec";
  return {
      {"Mes", "mes_eje C(2), nombre C(20), estado C(1)", {{"mes", "mes_eje", true}}},
      {"Periodo_Ejecucion", "ano_eje C(4), denominacion C(30), uit N(12,2)", {{"periodo", "ano_eje", true}}},
      {"Par_Ope",
       "ano_eje C(4), ano_formulacion C(4), tipo_presupuesto_gl C(2), tipo_presupuesto_gr C(2), "
       "tipo_presupuesto_gn C(2), tipo_presupuesto_sp C(2)",
       {{"par_ope", "ano_eje", true}}},
      {"Ejecutora",
       "ano_eje C(4), sec_ejec C(6), tipo_unidad C(1), nombre C(60), es_pliego C(1), es_provincial C(1), "
       "mes_apertura C(2), mes_cierre C(2), liquidacion_pliego C(1)",
       {{"ejecutora", "ano_eje+sec_ejec", true}, {"sec_ejec", "ano_eje+sec_ejec"}}},
      {"Users", "user_id C(10), sec_ejec C(6), nombre C(40), tipo_ue C(2), ambiente C(2)",
       {{"user_id", "user_id", true}}},
      {"Control_Contable",
       "ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), mes_ctb C(2), sec_area C(4), indicador_cierre C(1), "
       "indicador_pre_cierre C(1), estado_envio C(1)",
       {{"control_ct", "ano_ctb+tipo_ue+sec_ejec+mes_ctb", true}, {"mes_ctb", "ano_ctb+tipo_ue+sec_ejec+mes_ctb"}}},
      {"Control_Mpp", "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), mes_eje C(2), estado_envio C(1)",
       {{"control_mp", unit_level + "+mes_eje", true}}},
      {"Control_Presupuesto",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), indicador_cierre C(1), ambiente C(2), "
       "estado_envio C(1)",
       {{"control_pr", unit_level + "+tipo_presu", true}}},
      {"Control_Techo_Formulacion", "ano_eje C(4), sec_ejec C(6), estado_envio C(1)",
       {{"techo_form", "ano_eje+sec_ejec", true}}},
      {"Control_Techo_Formulacion_Tap", "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), estado_envio C(1)",
       {{"techo_tap", "ano_eje+sec_ejec+tipo_presu", true}}},
      {"Pp_Proy_Control_Ficha", "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), estado_envio C(1)",
       {{"ficha", unit_level + "+tipo_presu", true}}},
      {"Control_Presupuesto_Mes",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), mes_eje C(2), fase_pto C(3), estado_envio C(1)",
       {{"pto_mes", unit_level + "+mes_eje+fase_pto", true}}},
      {"Control_Proceso_Pto",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), sec_ejec2 C(6), trimestre C(1), tipo_proceso_pto C(2), "
       "indicador_cierre C(1), indicador_apertura C(1), estado C(1), estado_envio C(1)",
       {{"proceso", unit_level + "+sec_ejec2+trimestre+tipo_proce", true},
        {"tipo_proce", unit_level + "+sec_ejec2+trimestre+tipo_proce"}}},
      {"Control_Mcpp", "sec_ejec C(6), ind_cierre C(1), ind_apertura C(1)", {{"ctr_mcpp", "sec_ejec", true}}},
      {"Tmp_control_evaluacion",
       "ano_eje C(4), sec_ejec C(6), semestre C(1), estado_envio C(1), indicador_cierre C(1)",
       {{"evaluacion", "ano_eje+sec_ejec+semestre", true}}},
      {"Control_Deuda", "sec_ejec C(6), tipo_deuda C(1), estado_envio C(1)", {}},
      {"Control_Coa",
       "ano_coa C(4), sec_ejec C(6), mes_coa C(2), sec_area C(4), indicador_cierre C(1), estado_envio C(1)",
       {{"control_co", "ano_coa+sec_ejec+mes_coa", true}}},
  };
}

std::vector<SchemaTable> catalogueSchema() {
  const std::string op = "ano_eje C(4), operacion C(4), ";
  const std::string fase = op + "ciclo C(1), fase C(1), ";
  const std::string asie = fase + "tipo_ctb C(1), nro_asiento C(2), ";
  const std::string cta = asie + "mayor C(4), sub_cta C(4), tipo_d_h C(1), ";
  const std::string K_FASE = "ano_eje+operacion+ciclo+fase";
  const std::string K_ASIE = K_FASE + "+tipo_ctb+nro_asient";
  const std::string K_CTA = K_ASIE + "+mayor+sub_cta+tipo_d_h";
  return {
      {"OPERACION", op + "ciclo C(1), clasificador C(6), nombre C(30)", {{"operacion", "ano_eje+operacion", true}}},
      {"OPERACION_FASE", fase + "secuencia C(3), nombre C(20)", {{"oper_fase", K_FASE, true}}},
      {"OPERACION_ASIENTO", asie + "glosa C(20)", {{"oper_asie", K_ASIE, true}}},
      {"OPERACION_CUENTA", cta + "monto N(14,2)", {{"oper_cta", K_CTA, true}}},
      {"OPERACION_CUENTA_UE2",
       cta + "nro_asiento_ue2 C(2), mayor_ue2 C(4), sub_cta_ue2 C(4), tipo_d_h_ue2 C(1)",
       // nro_asiento and nro_asiento_ue2 share ten characters: NRO_ASIEN1 and NRO_ASIEN2 in the file.
       {{"oper_ctaue", K_FASE + "+tipo_ctb+nro_asien1+mayor+sub_cta+tipo_d_h+nro_asien2+mayor_ue2+sub_cta_ue+tipo_d_h_u",
         true},
        {"oper_cta", K_FASE + "+tipo_ctb+nro_asien1+mayor+sub_cta+tipo_d_h"}}},
      {"TO", "ano_eje C(4), ciclo C(1), clasificador C(6), nombre C(30)", {{"to", "ano_eje+ciclo+clasificad", true}}},
      {"TO_DETALLE",
       "ano_eje C(4), ciclo C(1), clasificador C(6), codigo_operacion C(4), asiento C(2), nro_registro C(3)",
       {{"to_detalle", "ano_eje+ciclo+clasificad+codigo_ope+asiento+nro_regist", true},
        {"to", "ano_eje+ciclo+clasificad"}}},
      {"OPERACION_TEMP", "ano_eje C(4), ciclo C(1), clasificador C(6), secuencia C(3), fase C(1)",
       {{"clasif", "ano_eje+ciclo+clasificad+secuencia+fase"}}},
      {"ELEMENTO_GASTO",
       "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), modalidad_gasto C(2), elemento_gasto C(2), nombre C(30)",
       {{"elemento", "ano_eje+categ_gast+grupo_gast+modalidad_+elemento_g", true}}},
      {"ELEMENTO_INGRESO",
       "ano_eje C(4), clase_ingreso C(1), tipo_ingreso C(1), sub_tipo_ingreso C(2), elemento_ingreso C(2), nombre C(30)",
       {{"elemento", "ano_eje+clase_ingr+tipo_ingre+sub_tipo_i+elemento_i", true}}},
      {"PLAN_CTB_MAYOR", "ano_eje C(4), mayor C(4), nombre C(30), tipo_ctb C(1), fecha_alta D, activo L, saldo N(14,2)",
       {{"mayor", "ano_eje+mayor", true}}},
  };
}

}  // namespace kova::upkeep
