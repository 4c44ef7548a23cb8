/*
 * Lets callers reach the exchange functions as methods of two objects, xml and correoue. The
 * methods pass their arguments on to free functions, nearly all with the stored session in front,
 * and hand back the result unchanged. State therefore lives in the session, and objects built on
 * the same session work on the same tables and settings. One method, xml::inicia, does more than
 * forward.
 */
#include "kova/exchange/xml_class.h"

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/master_load.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/xml_reader.h"

namespace kova {

bool xml::dom_loadxml(std::string_view form, const std::string& path, std::string_view set_name, bool structure) {
  return kova::dom_loadxml(s_, form, path, set_name, structure);
}
// The kova:: prefix is essential: inside the class the bare name finds the method, which here
// would call itself without end.
bool xml::verifica_xml(const std::string& path) { return kova::verifica_xml(path); }
xbase::Value xml::obtienetexto(std::string_view target_table, std::string_view cursor, std::string_view field,
                               std::string_view text) {
  return kova::obtienetexto(s_, target_table, cursor, field, text);
}
void xml::crea_cursor_entry(const std::vector<std::string>& fields, std::string_view target_table,
                            std::string_view cursor) {
  kova::crea_cursor_entry(s_, fields, target_table, cursor);
}
void xml::dbc_loadxml(std::string_view file_name) { kova::dbc_loadxml(s_, file_name); }
void xml::select_cursor(std::string_view table, std::string_view cursor, std::string_view tag,
                        std::string_view key_expression) {
  kova::select_cursor(s_, table, cursor, tag, key_expression);
}
int xml::dbc_loadxml_master(std::string_view file_name) { return kova::dbc_loadxml_master(s_, file_name); }
bool xml::dbc_loadxml_normal(std::string_view cursor, std::string_view table, std::string_view action) {
  return kova::dbc_loadxml_normal(s_, cursor, table, action);
}
void xml::dbc_replace_campo(std::string_view source, std::string_view target, std::string_view field) {
  kova::dbc_replace_campo(s_, source, target, field);
}
// Kind 01 also installs the settings reader, after the general setup has run. Code that calls the
// free function kova::inicia directly does not get this step from it.
void xml::inicia(std::string_view kind) {
  kova::inicia(s_, kind);
  if (kind == "01") installSettingsReader(s_);
}
void xml::destruye(std::string_view kind) { kova::destruye(s_, kind); }
void xml::arma_arreglo(std::string_view code) { kova::arma_arreglo(s_, code); }
void xml::abre_tablas(std::string_view set_name) { kova::abre_tablas(s_, set_name); }
void xml::cierra_dbf(std::string_view action, std::string_view set_name) { kova::cierra_dbf(s_, action, set_name); }
bool xml::zap_cursor(std::string_view set_name) { return kova::zap_cursor(s_, set_name); }

bool correoue::actualiza_maestros() { return kova::actualiza_maestros(s_); }
// Needs no session: the caller supplies the full path of the log.
void correoue::registralog(std::string_view text, const std::string& path) { exchange::registralog(text, path); }
std::string correoue::Error(const ErrorReport& report) { return correoueError(s_, report); }

}  // namespace kova
