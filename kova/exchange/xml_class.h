// The class `xml` of the exchange engine (global instance `ocorreoxml`) and
// the class `correoue` (global instance `ocorreoue`), as thin facades over
// the session: each method delegates to the piece that implements it (the
// reader, the master-data load, the table sets), so that the host keeps the
// system's own names. They hold nothing but the session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/error_report.h"
#include "kova/runtime/session.h"
#include "xbase/value.h"

namespace kova {

class xml {
 public:
  explicit xml(Session& session) : s_(session) {}

  bool dom_loadxml(std::string_view form, const std::string& path, std::string_view set_name, bool structure);
  bool verifica_xml(const std::string& path);
  xbase::Value obtienetexto(std::string_view target_table, std::string_view cursor, std::string_view field,
                            std::string_view text);
  void crea_cursor_entry(const std::vector<std::string>& fields, std::string_view target_table,
                         std::string_view cursor);
  void dbc_loadxml(std::string_view file_name);
  void select_cursor(std::string_view table, std::string_view cursor, std::string_view tag,
                     std::string_view key_expression);
  int dbc_loadxml_master(std::string_view file_name);
  bool dbc_loadxml_normal(std::string_view cursor, std::string_view table, std::string_view action);
  void dbc_replace_campo(std::string_view source, std::string_view target, std::string_view field);
  void inicia(std::string_view kind);
  void destruye(std::string_view kind);
  void arma_arreglo(std::string_view code);
  void abre_tablas(std::string_view set_name);
  void cierra_dbf(std::string_view action, std::string_view set_name);
  bool zap_cursor(std::string_view set_name);

 private:
  Session& s_;
};

class correoue {
 public:
  explicit correoue(Session& session) : s_(session) {}

  bool actualiza_maestros();
  void registralog(std::string_view text, const std::string& path);
  // The class error handler: OK returns the Spanish block, Cancel ends the program.
  std::string Error(const ErrorReport& report);

 private:
  Session& s_;
};

}  // namespace kova
