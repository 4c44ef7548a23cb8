// The exchange services' routines: the budget accumulators and the
// contracts' committed amounts, for support staff replaying a posting.
#include "kova/exchange/exchange_context.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/table_access.h"
#include "kova/services/acumula.h"
#include "routines.h"
#include "xbase/decimal.h"

namespace kova::app {

namespace {

// The tables acumula reads and the accumulators it writes.
const TableSet kBudgetTables = {"Expediente",      "Expediente_Fase",    "Expediente_Meta",
                                "Meta",            "Meta_Encargo",       "Acumulado",
                                "Acumulado_Encargo", "Gasto",            "Gasto_Acumulado",
                                "Tipo_Recurso",    "Nota_Calendario_Gl", "Nota_Calendario_Detalle_Gl"};
const char* const kAccumulators[] = {"Acumulado", "Acumulado_Encargo", "Gasto", "Gasto_Acumulado"};

// acumula LSESTADO AMOUNT [NOTA_CALENDARIO_GL] TABLE=RECNO...: the named
// rows positioned, the amount posted and the accumulators saved together.
int acumulaRoutine(RoutineCall& c) {
  const std::string lsestado = c.args[0];
  xbase::Decimal amount;
  try {
    amount = xbase::Decimal::parse(c.args[1]);
  } catch (const std::exception&) {
    c.err << "kova: acumula: " << c.args[1] << " is not an amount\n";
    return 2;
  }
  std::string lstabla;
  std::vector<std::pair<std::string, std::uint32_t>> at;
  for (std::size_t i = 2; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    const auto eq = a.find('=');
    if (eq == std::string::npos) {
      lstabla = a;
      continue;
    }
    const std::string table = a.substr(0, eq), recno = a.substr(eq + 1);
    if (!isPlainIdentifier(table) || recno.empty() || recno.size() > 9 ||
        recno.find_first_not_of("0123456789") != std::string::npos) {
      c.err << "kova: acumula takes TABLE=RECNO, not " << a << "\n";
      return 2;
    }
    at.emplace_back(table, static_cast<std::uint32_t>(std::stoul(recno)));
  }
  Session& s = c.session;
  XbaseEngine& e = c.engine;
  inicia(s, "01");
  s.exchange->oCollectionTable = kBudgetTables;
  abre_tablas(s, "");
  for (const auto& [table, recno] : at) {
    XbaseEngine::WorkArea* a = e.area(table);
    if (!a || recno < 1 || recno > a->table->recordCount()) {
      c.err << "kova: acumula: no row " << recno << " in " << table << "\n";
      destruye(s, "01");
      return 2;
    }
    a->table->go(recno);
  }
  RowMerger rows(s);
  e.transaction().begin();
  bool posted = false, saved = true;
  try {
    posted = acumula(s, rows, lsestado, amount, lstabla);
    for (const char* t : kAccumulators)
      if (e.area(t) && !rows.save(t, nullptr)) saved = false;
  } catch (...) {
    e.transaction().rollback();
    throw;
  }
  if (saved)
    e.transaction().end();
  else
    e.transaction().rollback();
  c.out << "{\"posted\": " << (posted ? "true" : "false") << ", \"saved\": " << (saved ? "true" : "false") << "}\n";
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  return saved ? 0 : 1;
}

int acumulaContrato(RoutineCall& c) {
  opendbc(c.session, "0");
  acumula_contrato(c.session);
  return 0;
}

}  // namespace

RoutineTable routines_services() {
  return {"services",
          50,
          {
              {"acumula", "LSESTADO AMOUNT [NOTA_CALENDARIO_GL] TABLE=RECNO...",
               "post an amount into the budget accumulators from the rows\nnamed by record number (Expediente=3 "
               "Expediente_Fase=7 ...),\nand save them; print whether it was posted",
               2, -1, acumulaRoutine},
              {"acumula_contrato", "", "recompute the committed amount of every service contract\nfrom its vouchers",
               0, 0, acumulaContrato},
          }};
}

}  // namespace kova::app
