/*
 * Turns records of a data file into column values for intake tables, driven by a small rule
 * language instead of one routine per table. The rules for a two-character code are parsed once,
 * bound to the fields of an open source table by IntakeFill, and then run for each record by its
 * row method. replace_dbf_ora_pliego does this for the current records of three open work areas,
 * taking the code from control_file. Separately, files_oracle publishes the code-to-table list as
 * a cursor, and muestra_error shows SQL failures in message boxes.
 */
#include "kova/services/central_intake.h"

#include <array>
#include <map>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/text.h"
#include "xbase/cursor.h"
#include "xbase/error.h"

namespace kova::services {

namespace text = platform::text;

namespace {

// The order here is the row order of the files_oracle cursor. A table may stand under two codes,
// as ZEB_CONTROL_CONTABLE does under 11 and 99, so a table name does not identify a code.
constexpr std::array<std::pair<const char*, const char*>, 24> kIntakeTables = {{
    {"01", "ZEB_ESTADO_FINANCIERO"},        {"02", "ZEB_TMP_BALANCE_GENERAL_RPT"},
    {"03", "ZEB_TMP_ESTADO_GESTION_RPT"},   {"04", "ZEB_EJECUCION_PRESUPUESTO"},
    {"05", "ZEB_ANEXO_FINANCIERO_CAB"},     {"06", "ZEB_ANEXO_FINANCIERO_P"},
    {"07", "ZEB_TMP_DECLARACION_JURADA"},   {"08", "ZEB_TMP_BALANCE_GENERAL_DIST"},
    {"09", "ZEB_TMP_AF11"},                 {"10", "ZEB_TMP_INVERSION"},
    {"11", "ZEB_CONTROL_CONTABLE"},         {"12", "ZEB_TIG_RESO"},
    {"13", "ZEB_TIG_DETA"},                 {"14", "ZEB_EJECUCION_PRESUPUESTO_CAB"},
    {"15", "ZEB_EJECUCION_PRESUPUESTO_DET"}, {"16", "ZEB_ESTADO_FINANCIERO_CAB"},
    {"17", "ZEB_ESTADO_FINANCIERO_DET"},    {"18", "ZEB_EJECUCION_PRESUPUESTO_TPR"},
    {"19", "ZEB_PP1"},                      {"20", "ZEB_PP1_DET"},
    {"21", "ZEB_PP2"},                      {"22", "ZEB_PP2_DET"},
    {"96", "ZEB_ANEXO_FINANCIERO_P"},       {"99", "ZEB_CONTROL_CONTABLE"},
}};

// The fill of each code, one rule per column in writing order:
//   col            the source field of the same name, copied
//   col=src        the source field src, copied
//   col=#src       src read as a number
//   col='text'     a constant
//   col=@          the caller's file name (archivo1)
//   col=!src       one character of src, blank when empty
//   col=?src       "T" when the date src is empty, "N" otherwise
//   col=^src       "S" when the logical src is true, "N" otherwise
//   colN..M        colN to colM, each copied from its namesake
// and after '|' what a source without the field gives: 0 (the number 0),
// '0' (the text "0"), '' (a blank) or date (the empty date).
using Rules = std::vector<const char*>;

// Closing columns shared by many fills. Codes whose estado is derived, or that lack one of these
// three columns, spell out their own ending instead of joining this one.
const Rules kEstado = {"estado='N'", "cod_error=''", "cod_mensa=''"};

// Takes the first list by value so the shared lists stay unchanged. The second list goes after the
// first, so its columns are written last.
Rules join(Rules a, const Rules& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on the first call and shared by reference afterwards, so callers must treat it as fixed.
// The std::less<> comparator lets find take a string_view without building a string. The rules are
// pointers to string literals, so no text needs an owner.
const std::map<std::string, Rules, std::less<>>& fills() {
  static const std::map<std::string, Rules, std::less<>> f = [] {
    std::map<std::string, Rules, std::less<>> m;
    m["01"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_eje=#mes_ctb", "cuenta", "bandera",
                    "tipo_ue", "nombre", "sh_deudor", "sh_acreedo", "rhc_activo", "rhc_pasivo", "rhn_activo",
                    "rhn_pasivo", "a_deudor", "a_acreedor", "debe_mes", "haber_mes", "arp_deudor",
                    "arp_acreedor=arp_acreed", "acm_deudor", "acm_acreedor=acm_acreed", "sa_deudor", "sa_acreedo",
                    "rac_activo", "rac_pasivo", "ran_activo", "ran_pasivo", "debe_traslado=debe_trasl|0",
                    "haber_traslado=haber_tras|0", "sector", "pliego"},
                   kEstado);
    // The ranges stand for 22 + 22 + 14 + 14 = 72 columns. Their first number has one digit, so
    // the names are not padded: ac1, ac2, up to ac22.
    m["02"] = join({"archivo=@", "ano_eje=#ano_ctb", "ano_operacion=#ano_oper", "sec_ejec=#sec_ejec",
                    "mes_eje=#mes_ctb", "tipo_ue", "ac1..22", "ah1..22", "pc1..14", "ph1..14"},
                   kEstado);
    m["03"] = join({"archivo=@", "ano_eje=#ano_ctb", "ano_operacion=#ano_oper", "sec_ejec=#sec_ejec",
                    "mes_eje=#mes_ctb", "tipo_ue", "sector", "pliego", "mc1..18", "mh1..18"},
                   kEstado);
    m["04"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "mes_eje=#mes_eje", "origen",
                    "fuente_financ=fuente_fin", "ciclo", "clasificador=clasificad", "tipo_ue", "monto",
                    "monto_redondeado=monto_redo", "monto_donacion=monto_dona", "monto_transferencia=monto_tran"},
                   kEstado);
    m["05"] = join({"archivo=@", "ano_eje=#ano_ctb", "codigo", "tipo_ue", "grupo|'0'", "subgrupo|'0'",
                    "abreviatura=abreviatur", "descripcion1=descripcio", "descripcion2=descripci2"},
                   kEstado);
    // Copies the finished list, so this line must stay after the one that fills code 05. Before
    // it, the lookup would create an empty entry and code 16 would write nothing.
    m["16"] = m["05"];
    // monto_10 is kept out of the range because a default after '|' applies to every column of a
    // range. As written, a source without monto_10 gives 0, while one without monto_01 to monto_09
    // is refused.
    m["06"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_ctb=#mes_ctb", "codigo",
                    "secuencia", "tipo_ue", "grupo|'0'", "subgrupo|'0'", "descripcion=descripcio",
                    "saldo_anterior=saldo_ante", "monto_01..09", "monto_10|0"},
                   kEstado);
    // Source names stop at ten characters, the field name limit of a free DBF table, and a final
    // digit tells apart names that would otherwise be equal, as in fecha_libr, fecha_lib2 and
    // fecha_lib3. A wrong digit would silently fill a column from its neighbour. The default of
    // ruc is written as text, but the '#' rule turns it into the number 0.
    m["07"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_ctb=#mes_ctb", "codigo",
                    "secuencia=#secuencia", "tipo_ue", "entidad", "direccion", "telefono",
                    "nomb_contador=nomb_conta", "director_adm=director_a", "fecha_libro_diario_le=fecha_libr",
                    "nro_libro_diario_uf=nro_libro_", "fecha_libro_diario_ur=fecha_lib2",
                    "fecha_libro_mayor_le=fecha_lib3", "nro_libro_mayor_uf=nro_libro2",
                    "fecha_libro_mayor_ur=fecha_lib4", "fecha_libro_inventario_le=fecha_lib5",
                    "nro_libro_inventario_uf=nro_libro3", "fecha_libro_inventario_ur=fecha_lib6",
                    "observacion_libro=observacio", "prevision_social=prevision_", "observacion_previ=observaci2",
                    "prevision_social_conci=prevision2", "arqueo_fondo=arqueo_fon", "arqueo_valor=arqueo_val",
                    "observacion_conci=observaci3", "nuevocpo", "inventario_falmacen=inventario",
                    "inventario_fuso=inventari2", "inventario_fcedido=inventari3",
                    "inventario_infraestructura=inventari4", "calculo_depreciacion=calculo_de",
                    "observacion_final=observaci4", "ano_activo=#ano_activo", "ruc=#ruc|'0'", "fax|''",
                    "email|''", "inventario_no_depreciable=inventari5|0", "desvalorizacion_existencia=desvaloriz|0",
                    "fluctuacion=fluctuacio|0", "depreciacion_inm=depreciaci|0", "agotamiento_bienes=agotamient|0",
                    "compensacion_tiempo=compensaci|0", "prevision_obligaciones=prevision3|0"},
                   kEstado);
    m["08"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_eje=#mes_ctb", "cuenta",
                    "secuencia", "tipo_ue", "nombre", "rhc_activo", "rhc_pasivo", "rhn_activo", "rhn_pasivo",
                    "rac_activo", "rac_pasivo", "ran_activo", "ran_pasivo", "sector", "pliego"},
                   kEstado);
    // The '0000' default of secuencia passes through the number reading too, so a source without
    // the field gives the number 0 and not four characters.
    m["09"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "mes_ctb=#mes_ctb", "tipo_ue", "nombre",
                    "cargo", "documento", "secuencia=#secuencia|'0000'", "numero_identificacion=dni|''",
                    "profesion|''", "colegio_profesional=coleg_prof|''", "numero_colegiatura=nro_colegi|''",
                    "email|''", "telefono|''", "fax|''"},
                   kEstado);
    m["10"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_ctb=#mes_ctb", "tipo", "clase",
                    "tipo_id", "ruc=#ruc", "tipo_ue", "saldo_anterior=saldo_ante", "monto_01..04",
                    "saldo_actual=saldo_actu", "sector", "pliego"},
                   kEstado);
    // Does not use the shared ending because estado depends on the row here: "T" while gensec_fec
    // is empty, "N" once it holds a date. estado_pre follows gensec_fe2 in the same way, and a
    // source without that field gives "T", matching the empty date written to gensec_fecha_pre.
    m["11"] = {"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_eje=#mes_ctb", "tipo_ue",
               "gensec_fecha=gensec_fec", "envio_fecha=envio_fech", "envio_indicador=envio_indi",
               "indicador_cierre=indicador_", "indicador_precierre=indicador2", "ind_asiento_apertura=!ind_asient",
               "ind_estado_financ=!ind_estado", "ind_anexo_financ=!ind_anexo_", "ind_asiento_cierre=!ind_asien2",
               "estado=?gensec_fec", "gensec_fecha_pre=gensec_fe2|date", "envio_fecha_pre=envio_fec2|date",
               "envio_indicador_pre=envio_ind2|''", "indicador_cierre_pre=indicador7|''",
               "indicador_precierre_pre=indicador8|''", "ind_estado_presup=!ind_estad2",
               "ind_conciliacion_presup=!ind_concil", "estado_pre=?gensec_fe2"};
    // Code 99 fills the same columns as code 11. The copy is taken here, so a later change to the
    // list of 11 would not reach it.
    m["99"] = m["11"];
    m["12"] = {"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "nres_tig", "mes_eje=#mes_eje",
               "codi_ent=#codi_ent", "tipo_ue", "codi_tno", "codi_dis", "fres_tig", "fdoc_tig", "mnto_tig",
               "obs_tig=^obs_tig"};
    m["13"] = {"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "nres_tig", "ciclo=niv1_tig",
               "fuente_financ=codi_fte", "niv6_tig", "categ_gasto=clas_tig", "grupo_gasto=tipo_tig", "extint_tig",
               "mes_eje=#mes_eje", "codi_ent=#codi_ent", "tipo_ue", "codi_niv", "fres_tig", "sec_func=#sec_func",
               "modalidad_gasto=subt_tig", "elemento_gasto=elem_tig", "aini_tig", "mamp_tig", "mtau_tig",
               "mtdi_tig", "mtra_tig", "mred_tig", "maau_tig", "madi_tig", "manu_tig", "afin_tig", "ejec_tig"};
    // Codes 14 and 15 have the two error columns but no estado, so they list them by hand.
    m["14"] = {"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "codigo", "tipo_ue", "sector", "pliego",
               "abreviatura=abreviatur", "descripcion1=descripcio", "descripcion2=descripci2", "cod_error=''",
               "cod_mensa=''"};
    m["15"] = {"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "codigo", "secuencia", "tipo_ue",
               "descripcion=descripcio", "monto_01..05", "cod_error=''", "cod_mensa=''"};
    m["17"] = join({"archivo=@", "ano_eje=#ano_ctb", "sec_ejec=#sec_ejec", "mes_ctb=#mes_ctb", "codigo",
                    "secuencia", "tipo_ue", "descripcion=descripcio", "saldo_anterior=saldo_ante", "monto_01..04"},
                   kEstado);
    m["18"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "mes_eje=#mes_eje", "origen",
                    "fuente_financ=fuente_fin", "tipo_recurso=tipo_recur", "ciclo", "clasificador=clasificad",
                    "tipo_ue", "monto", "monto_redondeado=monto_redo", "monto_donacion=monto_dona",
                    "monto_transferencia=monto_tran"},
                   kEstado);
    // Shared ending of codes 19 to 22. The first two amounts are required in the source, the next
    // three become 0 when the field is missing, and estado is the only status column.
    const Rules amounts = {"marco_inicial=marco_inic", "modificacion=modificaci", "anulacion|0",
                           "transferencia=transferen|0", "ampliacion|0", "estado='N'"};
    m["19"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "fuente_financ=fuente_fin",
                    "clase_ingreso=clase_ingr", "tipo_ingreso=tipo_ingre", "sub_tipo_ingreso=sub_tipo_i",
                    "elemento_ingreso=elemento_i"},
                   amounts);
    m["20"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "fuente_financ=fuente_fin",
                    "clase_ingreso=clase_ingr", "tipo_ingreso=tipo_ingre", "sub_tipo_ingreso=sub_tipo_i",
                    "elemento_ingreso=elemento_i", "tipo_recurso=tipo_recur", "procedencia_recurso=procedenci"},
                   amounts);
    m["21"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "fuente_financ=fuente_fin",
                    "categ_gasto=categ_gast", "grupo_gasto=grupo_gast", "modalidad_gasto=modalidad_",
                    "elemento_gasto=elemento_g"},
                   amounts);
    m["22"] = join({"archivo=@", "ano_eje=#ano_eje", "sec_ejec=#sec_ejec", "fuente_financ=fuente_fin",
                    "categ_gasto=categ_gast", "grupo_gasto=grupo_gast", "modalidad_gasto=modalidad_",
                    "elemento_gasto=elemento_g", "procedencia_recurso=procedenci", "tipo_recurso=tipo_recur"},
                   amounts);
    return m;
  }();
  return f;
}

// A text read as a decimal number: leading blanks ignored, digits with an
// optional sign and point; 0 when it does not begin with a number.
xbase::Value numberOf(const xbase::Value& v) {
  // A numeric value goes through as its exact decimal, with no detour through text.
  if (v.isNumeric()) return xbase::Value::number(v.asDecimal());
  // Dates, logicals, nulls and other kinds that are neither number nor text count as 0 instead of
  // failing the row.
  if (v.kind() != xbase::Value::Kind::String) return xbase::Value::number(0);
  const std::string s(text::ltrimView(v.asString()));
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  // Remembers where the digits should start, after any sign, so the test below can tell a real
  // number from a bare sign. For " -12.5kg" the trimmed text is "-12.5kg", digits is 1 and the
  // scan stops at i = 5, giving -12.5.
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  // Catches text with no digit at all: i == digits covers "", "-" and "abc", and the second test
  // covers a lone point such as "-.". Text such as ".5" gets past both tests.
  if (i == digits || (i == digits + 1 && s[digits] == '.')) return xbase::Value::number(0);
  try {
    // Only the scanned prefix is parsed, so what follows the number is ignored: "1,250" reads as
    // 1. If the decimal parser refuses the prefix with an XbaseError, the result is 0.
    return xbase::Value::number(xbase::Decimal::parse(s.substr(0, i)));
  } catch (const xbase::XbaseError&) {
    return xbase::Value::number(0);
  }
}

// One rule after parsing, with ranges already expanded, so each Rule stands for exactly one target
// column.
struct Rule {
  std::string column;
  char kind = 'c';  // c copy, # number, ' constant, @ archivo1, ! one char, ? state, ^ S/N
  // Holds a field name for the kinds that read the source, the literal text for a constant, and
  // nothing for '@'.
  std::string source;
  // No value and an empty text differ: without a default, a missing field is an error for copies
  // and numbers, while the spelling '' supplies a text.
  std::optional<std::string> fallback;  // the default's spelling, when any
};

// Splits each rule at '|', then at "..", then at '='. The output keeps the writing order, with the
// columns of a range in ascending order in the range's place.
std::vector<Rule> parse(const Rules& rules) {
  std::vector<Rule> out;
  for (std::string_view rule : rules) {
    Rule r;
    const std::size_t bar = rule.find('|');
    // The default is cut off first, so its characters cannot be mistaken for part of a field name,
    // a marker or a range.
    if (bar != std::string_view::npos) {
      r.fallback = std::string(rule.substr(bar + 1));
      rule = rule.substr(0, bar);
    }
    const std::size_t range = rule.find("..");
    if (range != std::string_view::npos) {
      // colN..M: the prefix, the first number and the last; a leading zero keeps its width.
      std::size_t d = range;
      while (d > 0 && rule[d - 1] >= '0' && rule[d - 1] <= '9') --d;
      // For "monto_01..09" the dots are at 8 and d walks back to 6, which gives the prefix
      // "monto_" and the first number "01".
      const std::string prefix(rule.substr(0, d));
      const std::string first(rule.substr(d, range - d));
      const int from = std::stoi(first), to = std::stoi(std::string(rule.substr(range + 2)));
      for (int n = from; n <= to; ++n) {
        std::string num = std::to_string(n);
        // Pads only up to the width of the first number: 1 becomes "01" in 01..09, while 10 in
        // 1..22 already exceeds the width of one and stays as it is.
        if (num.size() < first.size()) num = std::string(first.size() - num.size(), '0') + num;
        out.push_back({prefix + num, 'c', prefix + num, r.fallback});
      }
      continue;
    }
    const std::size_t eq = rule.find('=');
    r.column = std::string(rule.substr(0, eq));
    if (eq == std::string_view::npos) {
      r.source = r.column;
    } else {
      std::string_view src = rule.substr(eq + 1);
      // The first character after '=' picks the kind. A source field whose name began with one of
      // these markers could not be copied by a plain rule.
      if (!src.empty() && std::string_view("#'@!?^").find(src[0]) != std::string_view::npos) {
        r.kind = src[0];
        src.remove_prefix(1);
        // The opening quote went as the marker, so only the closing one is left to drop: 'N'
        // becomes N, and '' becomes an empty text.
        if (r.kind == '\'' && !src.empty() && src.back() == '\'') src.remove_suffix(1);
      }
      r.source = std::string(src);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The quotes decide the type: 0 gives a number, '0' gives the text "0". The unquoted word date
// gives the empty date, and any other spelling is taken as text.
xbase::Value fallbackValue(const std::string& f) {
  if (f == "0") return xbase::Value::number(0);
  if (f == "date") return xbase::Value::date(xbase::Date());
  std::string t = f;
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  return xbase::Value::string(t);
}

// Blank text counts as an empty date, so a source that stores its dates as characters gives the
// same state letter. Kinds other than null, date, datetime and text count as filled.
bool emptyDate(const xbase::Value& v) {
  if (v.isNull()) return true;
  if (v.kind() == xbase::Value::Kind::Date) return v.asDate().isEmpty();
  if (v.kind() == xbase::Value::Kind::DateTime) return v.asDateTime().isEmpty();
  if (v.kind() == xbase::Value::Kind::String) return text::trimView(v.asString()).empty();
  return false;
}

}  // namespace

// The match is exact, so any module but "EF", lower case included, gives an empty list and no
// error.
std::vector<IntakeTable> intakeList(std::string_view module) {
  std::vector<IntakeTable> out;
  if (module != "EF") return out;
  for (const auto& [id, table] : kIntakeTables) out.push_back({"EF", id, table});
  return out;
}

// Builds the list of a module as an in-memory cursor. An unknown module still registers the
// cursor, with no rows.
void files_oracle(Session& s, std::string_view pcparm1) {
  XbaseEngine& e = tableEngine(s);
  const std::vector<xbase::FieldDef> fields = {xbase::makeField("c_tipo", 'C', 2), xbase::makeField("c_id", 'C', 2),
                                               xbase::makeField("c_tabla", 'C', 40)};
  auto cursor = xbase::makeCursor("files_oracle", fields);
  for (const IntakeTable& t : intakeList(pcparm1)) {
    cursor->appendBlank();
    cursor->setValue("c_tipo", xbase::Value::string(t.c_tipo));
    cursor->setValue("c_id", xbase::Value::string(t.c_id));
    cursor->setValue("c_tabla", xbase::Value::string(text::padRight(t.c_tabla, 40)));
  }
  // Appending leaves the last row current, so the cursor is put back on its first row before it is
  // handed over.
  cursor->goTop();
  // Ownership passes to the engine here, so the local pointer must not be used after this call.
  e.addCursor("files_oracle", std::move(cursor));
}

// Resolves field names to positions once, so row does no lookups by name. The positions belong to
// src, so records given to row must have its layout. An unknown code leaves the plan without
// steps, and a missing required field throws here, before any row has been produced.
IntakeFill::IntakeFill(std::string_view code, const xbase::Table& src, std::string_view file) : source_(src) {
  if (fills().find(code) == fills().end()) return;
  // Parsed for all codes on the first known code and kept for later plans. It has the same keys as
  // fills(), so the check above also guarantees that the find below succeeds.
  static const std::map<std::string, std::vector<Rule>, std::less<>> parsed = [] {
    std::map<std::string, std::vector<Rule>, std::less<>> p;
    for (const auto& [c, rules] : fills()) p[c] = parse(rules);
    return p;
  }();
  for (const Rule& r : parsed.find(code)->second) {
    Step step{r.column, r.kind, -1, {}};
    // A constant never touches the source, so it becomes kind 'k' with its value ready. '@' also
    // skips the lookup, because its value arrives with each call of row.
    if (r.kind == '\'') {
      step.kind = 'k';
      step.fixed = xbase::Value::string(r.source);
    } else if (r.kind != '@') {
      step.field = src.fieldIndex(r.source);
      if (step.field < 0) {
        // Only plain copies and numbers insist on their field. The '!', '?' and '^' kinds have a
        // natural answer when it is missing, so they continue without a declared default.
        if (!r.fallback && (r.kind == 'c' || r.kind == '#'))
          throw KovaError(error_number::kVariableNotFound,
                          std::string(file) + ": the data file has no field " + r.source + " (code " +
                              std::string(code) + ")");
        const xbase::Value f = r.fallback ? fallbackValue(*r.fallback) : xbase::Value::string("");
        // A missing field turns the step into a constant with the value its kind would give for an
        // empty source. With debe_trasl|0 each row gets the number 0, and a missing date gives
        // "T".
        step.fixed = r.kind == '#' ? numberOf(f) : (r.kind == '?' ? xbase::Value::string("T") : f);
        // Replaces whatever the line above set for these two kinds: a blank for a missing
        // character, "N" for a missing logical.
        if (r.kind == '!' || r.kind == '^') step.fixed = xbase::Value::string(r.kind == '^' ? "N" : " ");
        step.kind = 'k';
      }
    }
    steps_.push_back(std::move(step));
  }
}

void IntakeFill::row(const xbase::RecordBuffer& rec, std::string_view archivo1, std::vector<IntakeValue>& out) const {
  // Column names and source fields are set only when the size differs, so that a caller looping
  // over records can reuse one vector. Pass an empty vector or one last filled by this same plan:
  // one from another plan with as many steps would keep its old column names.
  if (out.size() != steps_.size()) {
    out.assign(steps_.size(), IntakeValue{});
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      out[i].column = steps_[i].column;
      // Only a direct copy carries its source field. Computed values and constants, including
      // copies that fell back to a default, leave it as created.
      if (steps_[i].kind == 'c') out[i].source = source_.field(steps_[i].field);
    }
  }
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const Step& st = steps_[i];
    xbase::Value& v = out[i].value;
    switch (st.kind) {
      case 'k': v = st.fixed; break;
      case '@': v = xbase::Value::string(std::string(archivo1)); break;
      // The value keeps the type it has in the source, unlike the cases below, which yield a
      // number or a one-letter text.
      case 'c': v = source_.getValue(rec, st.field); break;
      case '#': v = numberOf(source_.getValue(rec, st.field)); break;
      case '!': {
        const xbase::Value sv = source_.getValue(rec, st.field);
        const std::string t = sv.kind() == xbase::Value::Kind::String ? sv.asString() : std::string();
        // An empty text becomes one blank, so the result is one character long in every case.
        // Values that are not text take the same path.
        v = xbase::Value::string(t.empty() ? std::string(" ") : t.substr(0, 1));
        break;
      }
      case '?': v = xbase::Value::string(emptyDate(source_.getValue(rec, st.field)) ? "T" : "N"); break;
      case '^': {
        const xbase::Value sv = source_.getValue(rec, st.field);
        // Anything that is not a logical, a null included, counts as "N".
        v = xbase::Value::string(sv.kind() == xbase::Value::Kind::Logical && sv.asLogical() ? "S" : "N");
        break;
      }
    }
  }
}

// Binds a new plan for a single record, repeating the field lookups on each call. To convert many
// records, keep one IntakeFill and call its row method. A code without rules returns an empty
// vector.
std::vector<IntakeValue> intakeRow(std::string_view code, const xbase::Table& src, const xbase::RecordBuffer& rec,
                                   std::string_view archivo1, std::string_view file) {
  std::vector<IntakeValue> out;
  const IntakeFill fill(code, src, file);
  if (!fill.empty()) fill.row(rec, archivo1, out);
  return out;
}

// Fills the current record of the intake table from the current record of the data file. The
// caller must have opened and positioned all three areas, and this function neither appends a row
// nor calls a save.
void replace_dbf_ora_pliego(Session& s, std::string_view archivo1, std::string_view wcaliaora,
                            std::string_view data_alias) {
  XbaseEngine& e = tableEngine(s);
  XbaseEngine::WorkArea* control = e.area("control_file");
  XbaseEngine::WorkArea* data = e.area(data_alias);
  XbaseEngine::WorkArea* intake = e.area(wcaliaora);
  if (!control || !data || !intake)
    throw KovaError(error_number::kInvalidArgument, "replace_dbf_ora_pliego: control_file, the data file and the "
                                                    "intake table must be open");
  const xbase::Value code = control->table->getValue("c_archivo");
  // A code that is not text becomes an empty one, which matches no rules, so nothing is written.
  const std::string c = code.kind() == xbase::Value::Kind::String ? text::padRight(code.asString(), 2) : "";
  xbase::Table& t = *intake->table;
  // All values are computed before the first one is stored, so a missing source field throws while
  // the intake record is still untouched.
  for (const IntakeValue& v : intakeRow(c, *data->table, data->table->currentRecord(), archivo1, data->table->path())) {
    const int i = t.fieldIndex(v.column);
    // Columns that the intake table does not have are passed over without notice, so a misspelt
    // column in the rules shows up only as an unfilled field.
    if (i >= 0) t.setValue(i, v.value);
  }
}

// "01" reports a failed prepare, "02" and "03" a failed execution, and any other code shows
// nothing. The general box comes first, then the details and the statement when they apply.
void muestra_error(Session& s, std::string_view tccod, std::string_view tcsql, const SqlErrorDetails& d) {
  const bool prepare = tccod == "01";
  if (!prepare && tccod != "02" && tccod != "03") return;
  platform::UiPort& ui = s.ui();
  ui.messageBox(prepare ? "Error al Preparar la sentencia SQL." : "Error al Ejecutar la sentencia SQL.",
                "Error SQL", platform::BoxIcon::Stop);
  const auto statementBox = [&] {
    // The 600 added blanks equal 8 lines of 75, so no substr below can start past the end, even
    // for an empty statement. A statement of 100 characters gives one full line, then 25
    // characters and 50 blanks, then six blank lines. Anything beyond the first 600 characters is
    // not shown.
    std::string padded = std::string(tcsql) + std::string(600, ' ');
    std::string box;
    for (int line = 0; line < 8; ++line) box += padded.substr(static_cast<std::size_t>(line) * 75, 75) + "\r";
    ui.messageBox(box, "Error", platform::BoxIcon::Stop);
  };
  // With driver details, the statement box follows for every code, even when the statement is
  // empty.
  if (d.any()) {
    const std::string detail = "Número de error.................. : " + std::string(text::ltrimView(d.number)) + "\r" +
                               "Mensaje de error................. : " + d.message + "\r" +
                               "Número de error ODBC........ : " + std::string(text::ltrimView(d.driverNumber)) +
                               "\r" + "Mensaje de error ODBC....... : " +
                               std::string(text::ltrimView(d.driverMessage)) + "\r" +
                               "Estado actual del ODBC..... : " + d.driverState + "\r" +
                               "Control de conexión ODBC : " + std::string(text::ltrimView(d.connection)) + "\r";
    ui.messageBox(detail, "Error", platform::BoxIcon::Stop);
    statementBox();
    return;
  }
  // Without details, the statement is shown only for execution errors and only when there is one,
  // so a failed prepare ends after the first box.
  if (!prepare && !tcsql.empty()) statementBox();
}

}  // namespace kova::services
