/*
 * Loads the definitions of a code into work cursors and, for code 34, turns the first row of
 * c_Sys_Cont into the run-time globals and then loads the menu. lee_sys drives the steps,
 * asigna_variables picks the row, and assignAll writes the globals through SettingsRow, which
 * converts the stored kinds to text or numbers. Order matters inside assignAll: the unit type and
 * the year are set before the globals derived from them. c_Sys_Cont is closed only after the
 * assignments, because they read from it.
 */
#include "kova/exchange/lee_sys.h"

#include <cctype>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/exchange_values.h"
#include "kova/exchange/menu_load.h"
#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions.h"
#include "kova/exchange/master_load_rows.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

// The first row of c_Sys_Cont, read field by field.
class SettingsRow {
 public:
  // Keeps its own copy of the record but only a reference to the table, so the reader must not
  // outlive the open cursor.
  SettingsRow(const xbase::Table& t, xbase::RecordBuffer row) : t_(t), row_(std::move(row)) {}

  // requireField fails on a missing name; the failure reaches the guarded step of the one global
  // being set and leaves the others to their own steps.
  xbase::Value value(std::string_view field) const { return t_.getValue(row_, t_.requireField(field)); }

  // The value's text: a character value as stored (UTF-8), a number in
  // plain decimals, a logical as .T./.F., a date as dd/mm/yyyy.
  std::string text(std::string_view field) const {
    const xbase::Value v = value(field);
    switch (v.kind()) {
      case xbase::Value::Kind::String: return platform::toUtf8(v.asString(), platform::CodePage::Windows1252);
      case xbase::Value::Kind::Number: return v.asDecimal().toString();
      case xbase::Value::Kind::Integer: return std::to_string(v.asInteger());
      case xbase::Value::Kind::Double: return xbase::Decimal::fromDouble(v.asDouble()).toString();
      case xbase::Value::Kind::Logical: return v.asLogical() ? ".T." : ".F.";
      case xbase::Value::Kind::Date: return exchange::writeDate(fromEngine(v.asDate()));
      case xbase::Value::Kind::DateTime: return exchange::writeDateTime(fromEngine(v.asDateTime()));
      // A null gives empty text, so the global is assigned an empty string instead of failing its
      // step.
      case xbase::Value::Kind::Null: return {};
    }
    return {};
  }
  std::string trimmed(std::string_view field) const { return text::trimSpace(text(field)); }
  // Trimming comes first, so the filler works on the value without the padding blanks of its
  // field.
  std::string filled(std::string_view field, std::size_t n) const { return exchange::zeroFillLeft(trimmed(field), n); }

  // The value as a number: numbers as they are, a logical as 1 or 0, a text
  // by its leading number.
  Number number(std::string_view field) const {
    const xbase::Value v = value(field);
    if (v.isNumeric()) return v.asDecimal();
    if (v.kind() == xbase::Value::Kind::Logical) return Number(v.asLogical() ? 1 : 0);
    if (v.kind() == xbase::Value::Kind::String) return xbase::Decimal::parse(exchange::readNumber(v.asString()));
    // Null and date values count as 0, so isOne is false for them.
    return Number(0);
  }
  // Only exactly 1 means yes: 2 or 1.5 give false, while a logical true passes because number()
  // turns it into 1.
  bool isOne(std::string_view field) const { return number(field) == Number(1); }
  Number integerPart(std::string_view field) const { return Number(number(field).toInt64()); }

 private:
  const xbase::Table& t_;
  xbase::RecordBuffer row_;
};

// Writes a flag in the S or N form that the text globals keep.
const char* sn(bool b) { return b ? "S" : "N"; }

// Works from top to bottom on purpose: later steps read globals set by earlier ones, such as
// gctipo_unidad, glflg_planilla and gcano_eje. Moving one of those below its readers would make
// them use the value of a former run or none.
void assignAll(Session& s, const SettingsRow& r) {
  Globals& g = s.globals;
  ErrorGuard guard(s, "asigna_variables");
  auto set = [&](auto& global, auto compute) {
    // compute runs inside the step, so a field that is missing or cannot be converted is caught
    // before the assignment and the global keeps what it had. The report carries the global's own
    // name as its step.
    guard.step(global.name(), [&] { global = compute(); });
  };
  set(g.gcano_eje, [&] { return r.filled("ano_ini", 4); });
  set(g.gcsec_ejec, [&] { return r.filled("sec_ejec", 6); });
  set(g.gcsec_ejec2, [&] { return r.filled("sec_ejec2", 6); });
  set(g.gcsec_ejec_pliego, [&] { return r.filled("sec_ejec_pliego", 6); });
  set(g.gcsec_area, [&] { return r.filled("sec_area", 4); });
  set(g.gcmes_eje, [&] { return r.filled("mes_ini", 2); });
  set(g.gchoja_calculo, [&] { return r.text("hoja_calculo"); });
  set(g.gcfile_bmp01, [&] { return r.trimmed("archivo_bmp"); });
  set(g.gctipo_unidad, [&] { return r.text("tipo_unidad"); });
  // Tests the first letter of the global just set, case-sensitively. The checks before the index
  // make an undeclared or empty unit type answer false to each letter.
  auto unitIs = [&](char letter) {
    return g.gctipo_unidad.declared() && !g.gctipo_unidad.get().empty() && g.gctipo_unidad.get()[0] == letter;
  };
  set(g.glflg_muni, [&] { return unitIs('M'); });
  set(g.gcespliego, [&] { return unitIs('M') ? std::string("S") : r.text("espliego"); });
  set(g.gces_region, [&] { return r.text("esregion"); });
  set(g.gcesprovincial, [&] { return r.text("esprovincial"); });
  set(g.gces_provincial, [&] { return r.text("esprovincial"); });
  set(g.gcacceso_consucode, [&] { return r.text("acceso_consucode"); });
  set(g.glflg_meta, [&] { return r.isOne("verifica_generica_act_proy"); });
  set(g.glflg_operacion, [&] { return r.isOne("indicador_operacion"); });
  set(g.glflag_demo, [&] { return r.isOne("indicador_version_demo"); });
  set(g.glflg_firma_digital, [&] { return r.isOne("indicador_firma_digital"); });
  set(g.glflg_planilla, [&] { return r.isOne("verifica_planilla"); });
  set(g.gcverifica, [&] { return std::string(sn(g.glflg_planilla.get())); });
  set(g.gcverifica_presupuesto, [&] { return std::string(sn(r.isOne("verifica_presupuesto"))); });
  set(g.gcsector, [&] { return r.text("sector"); });
  set(g.gcpliego, [&] { return r.text("pliego"); });
  set(g.gcejecutora, [&] { return r.text("ejecutora"); });
  set(g.gcubigeo, [&] { return r.text("ubigeo"); });
  set(g.gcmes_apertura, [&] { return r.text("mes_apertura"); });
  set(g.gcmes_cierre, [&] { return r.text("mes_cierre"); });
  // Three globals hang on one year, so they share a step and a failure to read the year leaves all
  // three as they were. The comparison is strict: "2006" gives FUENTE, FF and false, "2007" gives
  // RUBRO, RB and true. Text order agrees with number order only because the year is filled to
  // four places.
  guard.step("gcnom_fuente", [&] {
    // The year compares as text, as the system always compared it.
    const bool rubro = g.gcano_eje.get() > std::string("2006");
    g.gcnom_fuente = std::string(rubro ? "RUBRO" : "FUENTE");
    g.gcnom_fuente_abrev = std::string(rubro ? "RB" : "FF");
    g.glmuestra_fuente_agregada = rubro;
  });
  set(g.gctipo_liquidacion, [&] { return r.filled("tipo_liquidacion", 1); });
  set(g.gcliquidacion, [&] { return std::string(sn(r.isOne("verifica_liquidacion"))); });
  set(g.gcliquidacion_pliego, [&] { return std::string(sn(r.isOne("verifica_liquidacion_pliego"))); });
  set(g.gcmes_ctb_cierre, [&] { return r.filled("mes_ctb_cierre", 2); });
  set(g.gcmes_liquidacion_cierre, [&] { return r.filled("mes_liquidacion_cierre", 2); });
  set(g.gctipo_presupuesto, [&] {
    // The unit type picks which field is read: M the _gl one, R the _gr one, and anything else, an
    // empty type included, the _gn one.
    return r.text(unitIs('M') ? "tipo_presupuesto_gl" : unitIs('R') ? "tipo_presupuesto_gr" : "tipo_presupuesto_gn");
  });
  set(g.gckey_apl, [&] { return r.trimmed("clave_sat_aplicacion"); });
  set(g.gckey_dbc, [&] { return r.trimmed("clave_sat_database"); });
  set(g.gckey_trn, [&] { return r.trimmed("clave_sat_transaccion"); });
  set(g.gckey_adj, [&] { return r.trimmed("clave_sat_adjunto"); });
  set(g.gccsl_ori, [&] { return r.trimmed("casilla_origen"); });
  set(g.gccsl_dst, [&] { return r.trimmed("casilla_destino"); });
  set(g.gcservidor_destino, [&] { return r.trimmed("servidor_destino"); });
  set(g.gcruta_origen_xml, [&] { return r.trimmed("ruta_origen_xml"); });
  set(g.gcruta_destino_xml, [&] { return r.trimmed("ruta_destino_xml"); });
  set(g.gcrutacli, [&] { return s.workingFolder() + "\\"; });
  set(g.gcrutadrive, [&] { return r.trimmed("ruta_drive"); });
  set(g.gcruta_correo, [&] { return r.trimmed("ruta_correo"); });
  set(g.gcruta_web_service, [&] { return r.trimmed("ruta_web_service"); });
  set(g.gcpathsat, [&] { return r.trimmed("ruta_sat"); });
  set(g.gcpathmsg, [&] { return r.trimmed("ruta_mensaje_sat"); });
  set(g.gctipo_transmision, [&] { return r.filled("tipo_transmision", 1); });
  set(g.gnflg_wri, [&] { return r.integerPart("indicador_sobreescritura_sat"); });
  set(g.gnflg_env, [&] { return r.integerPart("indicador_envio_sat"); });
  set(g.gnflg_bqd, [&] { return r.integerPart("indicador_busqueda_sat"); });
  set(g.glflgweb, [&] { return r.isOne("indicador_web_service"); });
  set(g.gcarchivo_ftp, [&] { return r.trimmed("archivo_ftp"); });
  set(g.gcarchivo_tci, [&] { return r.trimmed("archivo_tci"); });
}

}  // namespace

void asigna_variables(Session& s) {
  XbaseEngine::WorkArea* a = tableEngine(s).area("c_Sys_Cont");
  if (!a) return;
  xbase::Table& t = *a->table;
  t.goTop();
  // An empty cursor returns here, before the current alias changes, so both the globals and the
  // selection stay as they were.
  if (t.eof()) return;
  s.setCurrentAlias("c_Sys_Cont");
  assignAll(s, SettingsRow(t, t.currentRecord()));
}

void lee_sys(Session& s, std::string_view code, const InstallerSettings& settings) {
  const SysDefinitionCode* c = sysDefinitionCode(code);
  // An unknown code leaves before any step, so not even the status line is cleared.
  if (!c) return;
  ErrorGuard guard(s, "lee_sys");
  // Stays false when the load step fails and the user chooses to go on, which keeps
  // asigna_variables from working on a cursor that was not filled.
  bool read = false;
  guard.step("carga " + std::string(c->prefix), [&] { read = loadSysDefinitionFile(s, *c); });
  if (code == "34") {
    if (read) {
      guard.step("asigna_variables", [&] { asigna_variables(s); });
      // A step of its own, so the cursor is closed even when the assignment step before it failed
      // and the user went on.
      guard.step("use in c_Sys_Cont", [&] {
        if (s.engine().isOpen("c_Sys_Cont")) s.engine().close("c_Sys_Cont");
      });
    }
  }
  s.ui().clearStatus();
  // Does not depend on read: the menu file is tried for code 34 even when the definitions did not
  // load. It comes after the globals, so it runs with the new settings when there are any.
  if (code == "34") guard.step("carga_menu", [&] { carga_menu(s, settings); });
}

}  // namespace kova
