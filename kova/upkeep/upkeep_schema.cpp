/*
 * Describes the tables of the upkeep tasks as text and creates them in a database container, or
 * extends tables that are already there. The schema functions give fields by their long names but
 * write index keys over the stored names, which have at most ten characters. Stored names depend
 * on the whole field list, so adding a field can change the name of another. For that reason
 * merging and extending both pass their keys through rewriteKey, which goes from stored name to
 * long name and on to the stored name in the target table.
 */
#include "kova/upkeep/upkeep_schema.h"

#include <algorithm>
#include <optional>
#include <cctype>

#include "xbase/dbc.h"
#include "xbase/error.h"
#include "platform/text.h"
#include "xbase/field.h"

namespace kova::upkeep {

namespace {

// "name C(4), other N(12,2)" into long names and definitions.
std::vector<xbase::FieldDef> parseLong(const std::string& text, std::vector<std::string>& long_names) {
  std::vector<xbase::FieldDef> out = xbase::parseLongFieldList(text);
  // Names are appended in list order, so one position means the same field in long_names and in
  // the result. The vector is not cleared first; callers pass an empty one.
  for (const xbase::FieldDef& f : out) long_names.push_back(f.name);
  return out;
}

// The items of a field list as written ("a C(4)", "b N(12,2)").
std::vector<std::string> fieldItems(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = from;
    // A comma ends an item only outside parentheses. In "a C(4), b N(12,2)" the first item stops
    // at the comma after C(4), while the comma in N(12,2) is met at depth 1 and stays in the
    // second item. Text after the type, such as NULL, stays with its item too.
    for (int depth = 0; to < text.size() && (depth > 0 || text[to] != ','); ++to)
      depth += text[to] == '(' ? 1 : text[to] == ')' ? -1 : 0;
    std::string item = text.substr(from, to - from);
    // For an item of blanks alone find_first_not_of gives npos, so the erase empties it and the
    // next test drops it.
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) out.push_back(item);
    from = to + 1;
  }
  return out;
}

bool sameName(const std::string& a, const std::string& b) { return platform::text::iequals(a, b); }

// A key over the stored names of one list of long names, written over the
// stored names the same long names have in another (`to`, by long name);
// nullopt when it names a field `to` does not hold. A word followed by "("
// is a function, not a field.
std::optional<std::string> rewriteKey(const std::string& expression, const std::vector<std::string>& from_long,
                                      const std::vector<std::string>& to_long, const std::vector<std::string>& to_stored) {
  // The key was written for a table holding just the from_long fields, so its words are matched
  // against the names that list gets by itself, not against those of the target.
  const std::vector<std::string> from_stored = storedNames(from_long);
  std::string out;
  std::size_t i = 0;
  while (i < expression.size()) {
    const unsigned char c = static_cast<unsigned char>(expression[i]);
    // Operators, digits outside a word, blanks and parentheses go to the result unchanged; only
    // whole words are looked up.
    if (!std::isalpha(c) && c != '_') {
      out += expression[i++];
      continue;
    }
    std::size_t j = i;
    while (j < expression.size() &&
           (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_'))
      ++j;
    const std::string word = expression.substr(i, j - i);
    std::size_t k = j;
    while (k < expression.size() && expression[k] == ' ') ++k;
    // Blanks between a function name and its parenthesis are allowed for. The name is copied as it
    // stands, and the arguments are handled by the following turns of the loop, so fields inside a
    // call are rewritten as well.
    if (k < expression.size() && expression[k] == '(') {
      out += word;
    } else {
      const auto f = std::find_if(from_stored.begin(), from_stored.end(), [&](const std::string& n) { return sameName(n, word); });
      if (f == from_stored.end()) return std::nullopt;
      // The long name links the two tables. With nro_asiento alone, the key word nro_asient leads
      // to nro_asiento; if the target also holds nro_asiento_ue2, that long name is stored as
      // NRO_ASIEN1, and the key receives nro_asien1.
      const std::string& long_name = from_long[static_cast<std::size_t>(f - from_stored.begin())];
      const auto t = std::find_if(to_long.begin(), to_long.end(), [&](const std::string& n) { return sameName(n, long_name); });
      if (t == to_long.end()) return std::nullopt;
      // to_long and to_stored must run in parallel, since the position found in one is used as the
      // index into the other.
      out += platform::text::lowerAscii(to_stored[static_cast<std::size_t>(t - to_long.begin())]);
    }
    i = j;
  }
  return out;
}

std::vector<std::string> longNamesOf(const std::string& fields) {
  std::vector<std::string> names;
  parseLong(fields, names);
  return names;
}

}  // namespace

// Keeps the fields of the first table in their order and appends those that only the second one
// has. A field present in both keeps the first table's type and width, even where the second
// differs.
SchemaTable mergeSchemaTable(const SchemaTable& table, const SchemaTable& more) {
  SchemaTable out{table.name, table.fields, {}};
  const std::vector<std::string> have = longNamesOf(table.fields);
  for (const std::string& item : fieldItems(more.fields)) {
    // The item has no leading blanks at this point, so everything before its first blank is the
    // field name.
    const std::string name = platform::text::upperAscii(item.substr(0, item.find(' ')));
    if (std::none_of(have.begin(), have.end(), [&](const std::string& h) { return sameName(h, name); }))
      out.fields += (out.fields.empty() ? "" : ", ") + item;
  }
  // Names that now share ten characters with another take running numbers,
  // so every key is written again over the merged table's stored names.
  const std::vector<std::string> merged = longNamesOf(out.fields), stored = storedNames(merged);
  bool primary = false;
  auto take = [&](const SchemaTable& from) {
    const std::vector<std::string> from_long = longNamesOf(from.fields);
    for (SchemaTag tag : from.tags) {
      // Of two tags with the same name the one taken first stays, and the later one is dropped
      // even if its key differs.
      if (std::any_of(out.tags.begin(), out.tags.end(), [&](const SchemaTag& t) { return sameName(t.name, tag.name); }))
        continue;
      const auto key = rewriteKey(tag.expression, from_long, merged, stored);
      // The merged table holds the fields of both sides, so a key fails here only when it names a
      // word that is not a field of its own table. Such a tag is left out.
      if (!key) continue;
      tag.expression = *key;
      // One primary tag at most survives. A later one is kept as an ordinary tag, so its order
      // remains available.
      tag.primary = tag.primary && !primary;
      primary = primary || tag.primary;
      out.tags.push_back(tag);
    }
  };
  // The first table goes before the second, which gives its tags precedence for both the name and
  // the primary mark.
  take(table);
  take(more);
  return out;
}

// Tables are matched by name without regard to case. Matches are merged in place and the others
// appended, so the order of the first list is kept. Because a is searched again for each table of
// b, a name that occurs twice in b is merged into its own earlier entry.
std::vector<SchemaTable> mergeSchemas(std::vector<SchemaTable> a, const std::vector<SchemaTable>& b) {
  for (const SchemaTable& t : b) {
    auto it = std::find_if(a.begin(), a.end(), [&](const SchemaTable& x) { return sameName(x.name, t.name); });
    if (it == a.end())
      a.push_back(t);
    else
      *it = mergeSchemaTable(*it, t);
  }
  return a;
}

// Brings an existing table up to the schema without removing or redefining anything: missing
// fields and tags are added, and those found by name are left as they are. Fields must come first,
// because a new tag may be keyed on a field added in the same call.
void addOrExtendSchemaTable(xbase::Database& db, const SchemaTable& table) {
  const auto held = db.catalogue().table(table.name);
  if (!held) {
    addSchemaTable(db, table);
    return;
  }
  std::vector<std::string> have;
  for (const auto& f : held->fields) have.push_back(f.name);
  std::vector<std::string> long_names;
  const std::vector<xbase::FieldDef> fields = parseLong(table.fields, long_names);
  for (const xbase::FieldDef& f : fields)
    if (std::none_of(have.begin(), have.end(), [&](const std::string& h) { return sameName(h, f.name); })) {
      db.addField(held->name, f);
      // Recording the name means a field listed twice in the schema is added only once.
      have.push_back(f.name);
    }
  // The stored names as the table file now holds them, by long name.
  const auto now = db.catalogue().table(table.name);
  // These two lists are paired by position in rewriteKey, so the container and the table file must
  // list their fields in the same order. The stored names are read from the file instead of being
  // computed, so the keys fit what it really holds.
  std::vector<std::string> held_long, held_stored;
  for (const auto& f : now->fields) held_long.push_back(f.name);
  {
    // The inner block ends the life of this opened table before any tag is added below.
    xbase::Member m = db.openTable(now->name, true);
    for (int i = 0; i < m.table->fieldCount(); ++i) held_stored.push_back(m.table->field(i).name);
  }
  std::vector<std::string> tags;
  for (const auto& t : now->tags) tags.push_back(t.name);
  for (const SchemaTag& tag : table.tags) {
    // A tag that exists already is kept with its present key, even if the schema gives another.
    if (std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return sameName(t, tag.name); })) continue;
    // Tags added to an existing table are never made primary here, whatever the schema marks; only
    // addSchemaTable sets a primary key.
    if (const auto key = rewriteKey(tag.expression, long_names, held_long, held_stored))
      db.addTag(now->name, {tag.name, *key});
  }
}

// Pass the complete field list of a table, never a part of it: a name is cut to ten characters
// when alone, but numbered when another field shares those ten.
std::vector<std::string> storedNames(const std::vector<std::string>& long_names) {
  return xbase::shortFieldNames(long_names);
}

// Creates the table new, so its keys are used exactly as written and must already name the stored
// fields. The fields go in before the tags that index them.
void addSchemaTable(xbase::Database& db, const SchemaTable& table) {
  std::vector<std::string> long_names;
  const std::vector<xbase::FieldDef> fields = parseLong(table.fields, long_names);
  // The container keeps the long names; the table file gets their short ones.
  db.addTable(table.name, fields);
  bool has_primary = false;
  for (const SchemaTag& tag : table.tags) {
    xbase::TagDef def{tag.name, tag.expression};
    // Only the first tag marked primary becomes a candidate and then the primary key; further
    // marked ones are added as plain tags.
    def.candidate = tag.primary && !has_primary;
    db.addTag(table.name, def);
    if (def.candidate) {
      // The primary key refers to its tag by name, so the tag is added first.
      db.setPrimaryKey(table.name, tag.name);
      has_primary = true;
    }
  }
}

// The list has no comma at either end, so the caller supplies the separator. Five of these names
// begin with "secuencia_" and are therefore numbered in the stored table, so a key there cannot
// use the bare ten characters. Several fields, such as expediente, rendicion and nota, have the
// same name and width as the key field of a table in budgetSchema.
std::string ejecutoraCounters() {
  return "expediente C(10), rendicion C(10), nota C(10), secuencia_oper C(10), secuencia_t6 C(10), "
         "reg_multiple C(10), sec_func C(4), secuencia_abono C(10), secuencia_trans C(10), secuencia_gsc C(10)";
}

std::vector<SchemaTable> calendarSchema() {
  // Fixed widths of 4, 2 and 6 make this prefix 12 characters long; with mes_eje added, the
  // Control_Mpp key has 14. Control_Contable spells out its key because its year field is ano_ctb.
  const std::string unit_level = "ano_eje+tipo_ue+sec_ejec";
  // Keys use the ten-character form, so tipo_presupuesto appears as tipo_presu. In Par_Ope four
  // fields share those ten characters and are numbered, which does no harm because its key is
  // ano_eje alone. Some tables carry two tags over one key, so the same order can be asked for
  // under either name. An empty tag list creates a table without any index.
  return {
      {"Mes", "mes_eje C(2), nombre C(20), estado C(1)", {{"mes", "mes_eje", true}}},
      {"Periodo_Ejecucion", "ano_eje C(4), denominacion C(30), uit N(12,2)", {{"periodo", "ano_eje", true}}},
      {"Par_Ope",
       "ano_eje C(4), ano_formulacion C(4), tipo_presupuesto_gl C(2), tipo_presupuesto_gr C(2), "
       "tipo_presupuesto_gn C(2), tipo_presupuesto_sp C(2)",
       {{"par_ope", "ano_eje", true}}},
      {"Ejecutora",
       "ano_eje C(4), sec_ejec C(6), tipo_unidad C(1), nombre C(60), es_pliego C(1), es_provincial C(1), "
       "mes_apertura C(2), mes_cierre C(2), liquidacion_pliego C(1), " + ejecutoraCounters(),
       {{"ejecutora", "ano_eje+sec_ejec", true}, {"sec_ejec", "ano_eje+sec_ejec"}}},
      {"Users", "user_id C(10), sec_ejec C(6), nombre C(40), tipo_ue C(2), ambiente C(2), cmenu_id C(2)",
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

std::vector<SchemaTable> budgetSchema() {
  std::string amounts = "presupuesto N(14,2) NULL, modificacion N(14,2) NULL";
  // The zero keeps the month fields at two digits, m01 to m12. Like the two amounts before them
  // they accept NULL, unlike the amount fields of the other tables here.
  for (int m = 1; m <= 12; ++m) amounts += std::string(", m") + (m < 10 ? "0" : "") + std::to_string(m) + " N(14,2) NULL";
  // The result begins with a comma, so it is joined directly to a field list: montos(4) adds ",
  // monto_01 N(14,2)" and so on up to monto_04.
  auto montos = [](int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += std::string(", monto_") + (i < 10 ? "0" : "") + std::to_string(i) + " N(14,2)";
    return out;
  };
  // Lower-case names hold field lists and upper-case ones the matching keys; change both together.
  // This list ends without a comma, so each use adds one, whereas unit and annex below end with
  // one and need a field after them.
  const std::string pair = "ano_eje C(4), sec_ejec C(6), origen C(2), fuente_financ C(2)";
  // fuente_fin is fuente_financ cut to ten characters. The key is 4+6+2+2 = 14 characters long.
  const std::string PAIR = "ano_eje+sec_ejec+origen+fuente_fin";
  const std::string gasto = pair + ", tipo_recurso C(1), sec_func C(4), categ_gasto C(1), grupo_gasto C(1), "
                                   "modalidad_gasto C(2), elemento_gasto C(2)";
  // Adds 1+4+1+1+2+2 characters to the 14 of PAIR, giving 25; Gasto_Acumulado appends mes and
  // reaches 27.
  const std::string GASTO = PAIR + "+tipo_recur+sec_func+categ_gast+grupo_gast+modalidad_+elemento_g";
  const std::string ingreso = pair + ", tipo_recurso C(1), clase_ingreso C(1), tipo_ingreso C(1), "
                                     "sub_tipo_ingreso C(2), elemento_ingreso C(2)";
  const std::string INGRESO = PAIR + "+tipo_recur+clase_ingr+tipo_ingre+sub_tipo_i+elemento_i";
  const std::string unit = "ano_eje C(4), sec_ejec C(6), ";
  const std::string annex = "ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), mes_ctb C(2), codigo C(3), ";
  const std::string ANNEX = "ano_ctb+tipo_ue+sec_ejec+sec_area+mes_ctb+codigo";
  // Unlike ANNEX this key has no month, because Tmp_Ejecucion_Presupuesto_Det holds no month
  // field.
  const std::string eepp_key = "ano_eje+tipo_ue+sec_ejec+sec_area+codigo+secuencia";
  // The word secuencia_ stands for secuencia_justificacion in one table and secuencia_oper in
  // another. That works because each of them has a single field starting with those ten
  // characters; a second one would bring in numbers and break the written key.
  return {
      {"Gasto", pair + ", " + amounts, {{"mp_gasto", PAIR, true}}},
      {"Ingreso", pair + ", " + amounts, {{"mp_ingreso", PAIR, true}}},
      {"Gasto_Acumulado", gasto + ", mes C(2), programacion N(14,2), ejecucion N(14,2)",
       {{"gasto_acum", GASTO + "+mes", true}}},
      {"Ingreso_Acumulado", ingreso + ", mes C(2), programacion N(14,2), ejecucion N(14,2)",
       {{"ingre_acum", INGRESO + "+mes", true}}},
      {"Programacion_Trimestral_Gasto", gasto + ", trimestre C(1), mes C(2), monto N(14,2), archivo C(40), llave C(30)",
       {{"pgasto", GASTO + "+trimestre+mes", true}}},
      {"Programacion_Trimestral_Ingreso", ingreso + ", trimestre C(1), mes C(2), monto N(14,2), archivo C(40)",
       {{"pingreso", INGRESO + "+trimestre+mes", true}}},
      {"Acumulado_Mensual_Presupuesto", pair + ", trimestre C(1), mes C(2)",
       {{"trimestre", PAIR + "+trimestre+mes", true}}},
      {"Ejecutora_Secuencia", unit + "nota_proyecto C(6), secuencia_justificacion C(6)",
       {{"ejec_secue", "ano_eje+sec_ejec", true}, {"sec_ejec", "ano_eje+sec_ejec"}}},
      {"Proyecto_Nota", unit + "nota_proyecto C(6), nombre C(40)", {{"nota_proye", "ano_eje+sec_ejec+nota_proye", true}}},
      {"Justificacion_Detalle", unit + "secuencia_justificacion C(6), detalle C(40)",
       {{"justifica", "ano_eje+sec_ejec+secuencia_", true}}},
      {"Expediente", unit + "expediente C(10), fecha D", {{"expediente", "ano_eje+sec_ejec+expediente", true}}},
      {"Rendicion", unit + "rendicion C(10), fecha D", {{"rendicion", "ano_eje+sec_ejec+rendicion", true}}},
      {"Nota_Contable", unit + "nota C(10), fecha D", {{"nota", "ano_eje+sec_ejec+nota", true}}},
      {"Operacion_Contable_Ejecutora", unit + "secuencia_oper C(10), glosa C(40)",
       {{"oper_ejec", "ano_eje+sec_ejec+secuencia_", true}}},
      {"Expediente_T6", unit + "cod_doc C(3), num_doc C(12)", {{"exp_t6", "ano_eje+sec_ejec+cod_doc+num_doc", true}}},
      {"Expediente_Secuencia", unit + "reg_multiple C(10)", {{"exp_secue", "ano_eje+sec_ejec+reg_multip", true}}},
      {"Expediente_Documento", unit + "expediente C(10), cod_doc C(3), num_doc C(10)",
       {{"exp_doc", "ano_eje+sec_ejec+expediente+cod_doc+num_doc", true}}},
      {"Maestro_Anexo_Det",
       "ano_eje C(4), tipo C(4), codigo C(3), grupo C(2), subgrupo C(2), secuencia C(4), nombre C(40), estado C(1)",
       {{"mae_anexod", "ano_eje+tipo+codigo+grupo+subgrupo+secuencia", true}}},
      {"Tmp_Anexo_Financiero_Det", annex + "grupo C(2), subgrupo C(2), secuencia C(4), saldo_anterior N(14,2)" + montos(10),
       {{"subgrupo", ANNEX + "+grupo+subgrupo+secuencia"}}},
      {"Tmp_Estado_Financiero_Det", annex + "secuencia C(4), saldo_anterior N(14,2)" + montos(4),
       {{"detalle", ANNEX + "+secuencia", true}}},
      {"Tmp_Ejecucion_Presupuesto_Det",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), codigo C(3), secuencia C(4)" + montos(5),
       {{"detalle", eepp_key, true}}},
      {"Elemento_Grupo_Gasto", "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), elemento_gasto C(2), estado C(1)",
       {{"elem_grupo", "ano_eje+categ_gast+grupo_gast+elemento_g", true}}},
      {"Tipo_Recurso", "tipo_recurso C(1), nombre C(20), concepto_transferencia C(1)", {{"tipo", "tipo_recur", true}}},
      {"Entidad_Inversionista",
       "codigo C(4), publica_financiera C(1), publica_otras C(1), financiero_internacional C(1), "
       "no_financiero_internacional C(1)",
       {{"codigo", "codigo", true}}},
      {"Tmp_ht_ev_gasto", unit + "semestre C(1)", {}},
      {"Tmp_ht_ev_ingreso", unit + "semestre C(1)", {}},
      {"Tmp_ht_ev_meta", unit + "semestre C(1)", {}},
  };
}

std::vector<SchemaTable> catalogueSchema() {
  // Each prefix extends the one before it and ends with a comma and a blank, so a field must
  // always follow. A change to op therefore reaches all the operation tables built from fase, asie
  // and cta.
  const std::string op = "ano_eje C(4), operacion C(4), ";
  const std::string fase = op + "ciclo C(1), fase C(1), ";
  const std::string asie = fase + "tipo_ctb C(1), nro_asiento C(2), ";
  const std::string cta = asie + "mayor C(4), sub_cta C(4), tipo_d_h C(1), ";
  const std::string K_FASE = "ano_eje+operacion+ciclo+fase";
  // nro_asient is right only where nro_asiento has no neighbour sharing its first ten characters.
  // OPERACION_CUENTA_UE2 has one, so its keys start again from K_FASE and use the numbered names
  // instead of K_ASIE or K_CTA.
  const std::string K_ASIE = K_FASE + "+tipo_ctb+nro_asient";
  const std::string K_CTA = K_ASIE + "+mayor+sub_cta+tipo_d_h";
  // In OPERACION_CUENTA_UE2 the wide key continues the 22 characters of the account key with
  // 2+4+4+1 more, 33 in all, so several counterpart rows can exist for one account. The shorter
  // oper_cta tag leaves those fields out and is not primary.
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
