#include "kova/exchange/exchange_context.h"

#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions.h"

namespace kova {

namespace {

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

ExchangeContext& context(Session& s) {
  // Without inicia("01") the sets do not exist, as for any released variable.
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  return *s.exchange;
}

}  // namespace

void inicia(Session& s, std::string_view kind) {
  if (kind != "01") {
    s.zip.emplace();
    return;
  }
  s.setDeletedVisible(false);
  // Shared: several stations exchange at once; the master-data load keeps
  // them apart with its lock on Control_Transmision, not the container.
  if (s.hasEngine() && !s.engine().databaseOpen()) s.engine().openDatabase(s.resolve("DATA\\KOVA.DBC"), false);
  ExchangeContext& c = s.exchange.emplace();
  c.c_caracter = exchange::defaultEscapeRows();
  const std::string root = globalText(s.globals.gcrutacli);
  c.wcpathsnd = root + "XML\\Send\\";
  c.wcpathrec = root + "XML\\Receive\\";
  c.wcpathcor = root + "Correo\\";
  c.compareFrames = compareSecurityFrames;
  c.readSystemSettings = readSystemSettingsFile;
}

void destruye(Session& s, std::string_view kind) {
  if (kind != "01") {
    s.zip.reset();
    return;
  }
  s.exchange.reset();
}

void arma_arreglo(Session& s, std::string_view code) {
  ExchangeContext& c = context(s);
  armaArreglo(c.oCollectionTable, c.oCollectionMaster, code, globalText(s.globals.gctipo_unidad));
}

}  // namespace kova
