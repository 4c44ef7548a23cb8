// The exchange services' routines: the budget accumulators and the
// contracts' committed amounts, package intake and forwarding, and the load
// of registered packages into the central database.
#include <optional>
#include <type_traits>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/lee_sys.h"
#include "kova/exchange/master_load.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/table_access.h"
#include "kova/services/acumula.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/exchange_values.h"
#include "kova/exchange/xml_reader.h"
#include "kova/runtime/datetime.h"
#include "kova/services/central_intake.h"
#include "kova/services/central_load.h"
#include "kova/services/mailbox.h"
#include "kova/services/merge_results.h"
#include "kova/services/package_intake.h"
#include "kova/services/pagado.h"
#include "kova/services/transaction_send.h"
#include "platform/file.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "routines.h"
#include "xbase/cursor.h"
#include "xbase/decimal.h"
#include "xbase/index_set.h"
#include "xbase/storage.h"

namespace kova::app {

namespace {

// The tables acumula reads and the accumulators it writes.
const TableSet kBudgetTables = {"Expediente",      "Expediente_Fase",    "Expediente_Meta",
                                "Meta",            "Meta_Encargo",       "Acumulado",
                                "Acumulado_Encargo", "Gasto",            "Gasto_Acumulado",
                                "Tipo_Recurso",    "Nota_Calendario_Gl", "Nota_Calendario_Detalle_Gl"};
// A subset of kBudgetTables: the routine opens all of those but hands just these four to the save.
// A table that a change to acumula starts writing has to be added here, or its rows are not saved
// by postAndSave.
const char* const kAccumulators[] = {"Acumulado", "Acumulado_Encargo", "Gasto", "Gasto_Acumulado"};

// Runs `post` and saves `tables` in one transaction: every table saved, or
// nothing of them.
template <class Tables, class Post>
bool postAndSave(XbaseEngine& e, RowMerger& rows, const Tables& tables, Post&& post) {
  // Begun before post runs, so that the posting and the saves fall inside the same transaction.
  e.transaction().begin();
  bool saved = true;
  try {
    post();
    // A failed save does not stop the loop; the later tables are still tried and a single false is
    // enough to undo the lot. A table with no work area is skipped and does not count as a
    // failure.
    for (const auto& t : tables)
      if (e.area(t) && !rows.save(t, nullptr)) saved = false;
  } catch (...) {
    // Rolled back before the exception travels on, since the callers have no handler of their own
    // and the transaction would otherwise stay open.
    e.transaction().rollback();
    throw;
  }
  if (saved)
    e.transaction().end();
  else
    e.transaction().rollback();
  // False means the rollback was done. Callers turn it into exit code 1 after printing their line
  // and closing their tables.
  return saved;
}

// acumula LSESTADO AMOUNT [NOTA_CALENDARIO_GL] TABLE=RECNO...: the named
// rows positioned, the amount posted and the accumulators saved together.
int acumulaRoutine(RoutineCall& c) {
  // The routine table asks for at least two arguments, which is why args[0] and args[1] are read
  // without a size check.
  const std::string lsestado = c.args[0];
  xbase::Decimal amount;
  try {
    // Parsed before inicia, so a bad amount returns with no session state to undo.
    amount = xbase::Decimal::parse(c.args[1]);
  } catch (const std::exception&) {
    c.err << "kova: acumula: " << c.args[1] << " is not an amount\n";
    return 2;
  }
  // Stays empty when no argument lacks an equals sign; if several do, the last one wins.
  std::string lstabla;
  std::vector<std::pair<std::string, std::uint32_t>> at;
  for (std::size_t i = 2; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    const auto eq = a.find('=');
    if (eq == std::string::npos) {
      lstabla = a;
      continue;
    }
    // "Expediente=3" splits into Expediente and 3, while "Expediente=" and "Expediente=-3" are
    // refused. Nine digits at most keep the number within 32 bits: 999999999 is below 4294967295.
    // Zero gets through here and is caught by the range check further down.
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
  // The set goes in through the exchange context, so inicia has to come first, and it has to be
  // there before abre_tablas opens the tables.
  s.exchange->oCollectionTable = kBudgetTables;
  abre_tablas(s, "");
  for (const auto& [table, recno] : at) {
    XbaseEngine::WorkArea* a = e.area(table);
    // Record numbers run from 1 to recordCount, so in a table of 10 rows both 0 and 11 are
    // refused. This happens before any posting, and the session is ended on the way out.
    if (!a || recno < 1 || recno > a->table->recordCount()) {
      c.err << "kova: acumula: no row " << recno << " in " << table << "\n";
      destruye(s, "01");
      return 2;
    }
    // The row numbers are not passed to acumula; the position left in each work area is what names
    // the row. If a table is given twice, the later number stands.
    a->table->go(recno);
  }
  RowMerger rows(s);
  bool posted = false;
  // The two flags are independent. A run where acumula returns false but the saves succeed prints
  // posted false, saved true, and exits with 0, because the exit code follows saved alone.
  const bool saved = postAndSave(e, rows, kAccumulators, [&] { posted = acumula(s, rows, lsestado, amount, lstabla); });
  c.out << "{\"posted\": " << (posted ? "true" : "false") << ", \"saved\": " << (saved ? "true" : "false") << "}\n";
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  return saved ? 0 : 1;
}

// pagado PCID PCESTADO DD/MM/YYYY ANO SEC EXPEDIENTE CICLO FASE SECUENCIA
// CORRELATIVO: the notice applied and its tables saved in one transaction.
int pagadoRoutine(RoutineCall& c) {
  const auto& a = c.args;
  // Checked before any table is opened. An unreadable date shows up as an empty engine date, not
  // as an exception.
  const xbase::Date date = toEngineDate(exchange::readDate(a[2]));
  if (date.isEmpty()) {
    c.err << "kova: pagado: " << a[2] << " is not a date dd/mm/yyyy\n";
    return 2;
  }
  // One list serves both purposes here: these tables are opened and the same ones are saved,
  // unlike acumula with its shorter list of accumulators.
  static const TableSet kTables = {"Expediente",   "Expediente_Fase",  "Expediente_Secuencia",
                                   "Expediente_Documento", "Expediente_Clasif", "Expediente_Meta",
                                   "Meta",         "Acumulado",        "Operacion_Contable_Ejecutora",
                                   "Asiento",      "Asiento_Cuenta",   "Asiento_Cuenta_Banco"};
  Session& s = c.session;
  XbaseEngine& e = c.engine;
  inicia(s, "01");
  s.exchange->oCollectionTable = kTables;
  abre_tablas(s, "");
  RowMerger rows(s);
  ThrowawayKeys keys(s);
  // Filled by position, with the converted date in third place. The routine table fixes the count
  // at exactly ten, so a[9] exists.
  const PaymentNotice notice{a[0], a[1], date, a[3], a[4], a[5], a[6], a[7], a[8], a[9]};
  // Holds what pagado returns, which is true when there was nothing to do; the printed "done" is
  // its opposite. The exit code ignores it and depends on the save.
  bool nothing = true;
  const bool saved = postAndSave(e, rows, kTables, [&] { nothing = pagado(s, rows, keys, notice); });
  c.out << "{\"done\": " << (nothing ? "false" : "true") << ", \"saved\": " << (saved ? "true" : "false") << "}\n";
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  return saved ? 0 : 1;
}

// dbc_loadxml_kv FILE: a response file of the receive folder read into the
// voucher module's cursors and merged; the file renamed by the result.
int dbcLoadxmlKv(RoutineCall& c) {
  Session& s = c.session;
  XbaseEngine& e = c.engine;
  inicia(s, "01");
  // The module code is given both here and to arma_arreglo. onVoucher opens the voucher tables by
  // the same sequence of calls, so a change to one most likely belongs in the other.
  s.exchange->wcmodulo = "KV";
  installSettingsReader(s);
  arma_arreglo(s, "KV");
  abre_tablas(s, "");
  const std::string path = s.resolve(c.args[0]);
  // A file that cannot be read ends the routine before the transaction begins, and the file keeps
  // its name.
  if (!dom_loadxml(s, kElementForm, path, "", false)) {
    destruye(s, "01");
    return 1;
  }
  // Taken from the path before the rename below, while the file still has the name it arrived
  // with.
  const std::string name = incomingFileName(path);
  e.transaction().begin();  // the send's transaction, in which each transmission nests
  const int result = dbc_loadxml_kv(s, name);
  e.transaction().end();
  // The merge result picks the new name. When no rename comes back, the path as it was resolved is
  // printed instead.
  const auto renamed = exchange::renameByLoadResult(path, result);
  c.out << "{\"result\": " << result << ", \"file\": \"" << (renamed ? *renamed : path) << "\"}\n";
  cierra_dbf(s, "01", "");
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  // Of the results only 1 is a failure to the shell; 0 and 2 both exit with 0.
  return result == 1 ? 1 : 0;
}

// NAME=VALUE arguments set text globals; the others are returned.
std::vector<std::string> withTextGlobals(RoutineCall& c, std::size_t first) {
  // A NAME=VALUE that names no text global is not refused here but kept among the rest. The
  // callers accept exactly one remaining argument, so a misspelt name next to a voucher number
  // makes the count two and the command stops.
  std::vector<std::string> rest;
  for (std::size_t i = first; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    const auto eq = a.find('=');
    bool found = false;
    if (eq != std::string::npos)
      c.session.globals.forEach([&](auto& global) {
        // The globals have several types. The compile-time test leaves the assignment out for
        // those that are not strings, where it could not be compiled.
        if constexpr (std::is_same_v<std::decay_t<decltype(global.get())>, std::string>)
          if (a.compare(0, eq, global.name()) == 0 && std::string_view(global.name()).size() == eq) {
            // The value is whatever follows the first equals sign: "gcano_eje=2024" has eq = 9 and
            // sets "2024", "gcano_eje=" sets an empty text, and a second equals sign stays part of
            // the value.
            global.set(a.substr(eq + 1));
            found = true;
          }
      });
    if (!found) rest.push_back(a);
  }
  return rest;
}

// The voucher module's tables open and Expediente on the voucher of that
// number (of gcano_eje and gcsec_ejec when they are set); the unit's
// globals the send needs taken from the voucher where they are not set.
bool onVoucher(RoutineCall& c, const std::string& number) {
  // On false the session is still started, so the caller has to end it with destruye; on true the
  // caller also closes the tables after the send.
  Session& s = c.session;
  inicia(s, "01");
  s.exchange->wcmodulo = "KV";
  installSettingsReader(s);
  arma_arreglo(s, "KV");
  abre_tablas(s, "");
  XbaseEngine::WorkArea* a = c.engine.area("Expediente");
  if (!a) {
    c.err << "kova: the installation has no Expediente table\n";
    return false;
  }
  RowMerger m(s);
  // Character fields are padded with blanks to their width, hence the trim before comparing. A
  // value that is not text reads as empty.
  auto text = [&](std::uint32_t r, const char* f) {
    const xbase::Value v = m.get("Expediente", r, f);
    return v.kind() == xbase::Value::Kind::String ? platform::text::trim(v.asString()) : std::string();
  };
  // An undeclared global and an empty one are treated alike, as not set.
  auto global = [](const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); };
  // The predicate accepts every row, so the matching is done in the loop and the first row that
  // fits is taken.
  for (std::uint32_t r : m.select("Expediente", [](const xbase::Table&, const xbase::RecordBuffer&) { return true; })) {
    const std::string exp = text(r, "expediente");
    // The number may be typed without its leading zeros: "123" matches a stored "0000000123", as
    // seven zeros are put in front. Zeros typed beyond the stored length do not match.
    const bool same = exp == number || (number.size() < exp.size() && std::string(exp.size() - number.size(), '0') + number == exp);
    // A global that is set narrows the search: with gcano_eje "2024" the same voucher number of
    // 2023 is passed over. One that is not set accepts any value.
    if (!same || (!global(s.globals.gcano_eje).empty() && text(r, "ano_eje") != global(s.globals.gcano_eje)) ||
        (!global(s.globals.gcsec_ejec).empty() && text(r, "sec_ejec") != global(s.globals.gcsec_ejec)))
      continue;
    // The position is how the send finds its voucher, since envio_enlinea is not given the number.
    a->table->go(r);
    // Filled only after the match, so an unset year or unit cannot restrict the search but ends up
    // as that of the voucher found. Values already set are left alone.
    if (global(s.globals.gcano_eje).empty()) s.globals.gcano_eje = text(r, "ano_eje");
    if (global(s.globals.gcsec_ejec).empty()) s.globals.gcsec_ejec = text(r, "sec_ejec");
    // The field is looked up first because an Expediente table may lack it; the global then stays
    // empty.
    if (global(s.globals.gcsec_area).empty() && m.hasField("Expediente", "sec_area"))
      s.globals.gcsec_area = text(r, "sec_area");
    return true;
  }
  c.err << "kova: no voucher " << number << " in Expediente\n";
  return false;
}

// Prints the report as one JSON line. Texts go through jsonQuoted, as file names hold backslashes,
// while merge is written as a bare number. Any outcome other than Done or Failed comes out as "not
// run".
void printSend(RoutineCall& c, const SendReport& r) {
  const char* outcome = r.outcome == SendReport::Outcome::Done     ? "done"
                        : r.outcome == SendReport::Outcome::Failed ? "failed"
                                                                   : "not run";
  c.out << "{\"outcome\": \"" << outcome << "\", \"file\": " << platform::jsonQuoted(r.file)
        << ", \"state\": " << platform::jsonQuoted(r.sendState) << ", \"connected\": " << (r.connected ? "true" : "false")
        << ", \"response\": " << platform::jsonQuoted(r.response) << ", \"copy\": " << platform::jsonQuoted(r.copy)
        << ", \"merge\": " << r.merge << "}\n";
}

// stage VOUCHER: the voucher's pending rows staged and written into the send
// folder as a transaction file and recorded in Control_Transmision, the rows
// marked sent, without calling the web service.
int stageRoutine(RoutineCall& c) {
  // The globals are set before onVoucher runs, so a year or unit given on the command line already
  // limits which voucher it finds.
  const std::vector<std::string> rest = withTextGlobals(c, 0);
  if (rest.size() != 1) {
    c.err << "kova: stage takes one voucher number and NAME=VALUE globals\n";
    return 2;
  }
  if (!onVoucher(c, rest[0])) {
    destruye(c.session, "01");
    return 1;
  }
  // No client factory and no configuration, and false as the last argument: this is what sets
  // staging apart from envioEnlinea, which calls the same envio_enlinea.
  TransactionSend send(c.session, {}, "", false);
  const SendReport r = send.envio_enlinea("VOUCHER");
  printSend(c, r);
  cierra_dbf(c.session, "02", "");
  destruye(c.session, "01");
  // Nothing to stage is not a failure; a send that could not run is.
  return r.outcome == SendReport::Outcome::Done ? 0 : 1;
}

// envio_enlinea [--web FILE] VOUCHER: the voucher of that number sent to the
// central office through the HTTPS client configured by FILE (default: the
// unit's ruta_web_service), its response copied into the receive folder and
// merged. A send that could not run or was rolled back fails the command.
int envioEnlinea(RoutineCall& c) {
  Session& s = c.session;
  // The value of --web arrives as args[0], empty when the option is not given, so the ordinary
  // arguments start at 1.
  const std::string option = c.args[0];
  const std::vector<std::string> rest = withTextGlobals(c, 1);
  if (rest.size() != 1) {
    c.err << "kova: envio_enlinea takes one voucher number and NAME=VALUE globals\n";
    return 2;
  }
  std::string config = option;
  // The option wins over the global. As withTextGlobals has already run, gcruta_web_service=FILE
  // on the command line counts here too.
  if (config.empty() && s.globals.gcruta_web_service.declared()) config = s.globals.gcruta_web_service.get();
  if (config.empty()) {
    c.err << "kova: envio_enlinea needs --web FILE, the web-service client's configuration\n";
    return 2;
  }
  // A path that exists as typed is used as it is; otherwise it is resolved through the session
  // like the other file arguments.
  if (!platform::fileExists(config)) config = s.resolve(config);
  if (!onVoucher(c, rest[0])) {
    destruye(s, "01");
    return 1;
  }
  // The client is passed as a function that makes it, so creating it is left to the send instead
  // of happening here.
  TransactionSend send(s, [] { return platform::makeHttpsVoucherClient(); }, config);
  const SendReport r = send.envio_enlinea("VOUCHER");
  printSend(c, r);
  cierra_dbf(s, "02", "");
  destruye(s, "01");
  // Refused by the office, the staging stays committed but nothing reached
  // it: that is no success either.
  const bool reached = r.sendState.empty() || r.connected;
  // With an empty state the outcome alone decides. With any state set, a Done report whose
  // connected flag is false still exits with 1.
  return r.outcome == SendReport::Outcome::Done && reached ? 0 : 1;
}

// Opens the container and recomputes in one go. No exchange context is started, and the exit code
// is 0 unless something throws.
int acumulaContrato(RoutineCall& c) {
  opendbc(c.session, "0");
  acumula_contrato(c.session);
  return 0;
}


// Starts the exchange context only if the session has none, so one that is already running, with
// its settings, is kept. The package routines below call it before their service.
void started(RoutineCall& c) {
  if (!c.session.exchange) inicia(c.session, "01");
}

// Prints a line for each package newly registered. An empty receive folder prints nothing and is
// still a success.
int leeDueDpe(RoutineCall& c) {
  started(c);
  for (const std::string& name : services::lee_due_dpe(c.session)) c.out << "registered " << name << "\n";
  return 0;
}

// The host positions three cursors before procesa_du1; here the arguments fill them.
int procesaDu1(RoutineCall& c) {
  // The arguments land in order: file name in cursor_control, unit and budget entity in
  // c_casilla_ejec, module in c_casilla_modulo. With two arguments the entity is blank and the
  // module cursor has no row.
  started(c);
  auto control = xbase::makeCursor("cursor_control", {xbase::makeField("archivo", 'C', 36)});
  control->appendBlank();
  control->setValue("archivo", xbase::Value::string(c.args[0]));
  // The engine takes over the cursor here, so its row has to be filled in before this line; the
  // local pointer is empty afterwards.
  c.engine.addCursor("cursor_control", std::move(control));
  auto casilla = xbase::makeCursor("c_casilla_ejec", {xbase::makeField("sec_ejec", 'C', 6),
                                                       xbase::makeField("sec_ejec_p", 'C', 6)});
  casilla->appendBlank();
  casilla->setValue("sec_ejec", xbase::Value::string(c.args[1]));
  casilla->setValue("sec_ejec_p", xbase::Value::string(c.args.size() > 2 ? c.args[2] : ""));
  c.engine.addCursor("c_casilla_ejec", std::move(casilla));
  auto modulos = xbase::makeCursor("c_casilla_modulo", {xbase::makeField("sec_ejec", 'C', 6),
                                                         xbase::makeField("modulo", 'C', 2)});
  // Without a module the cursor is still added, only without rows, so that the alias exists when
  // procesa_du1 looks for it.
  if (c.args.size() > 3) {
    modulos->appendBlank();
    modulos->setValue("sec_ejec", xbase::Value::string(c.args[1]));
    modulos->setValue("modulo", xbase::Value::string(c.args[3]));
  }
  c.engine.addCursor("c_casilla_modulo", std::move(modulos));
  // The local pointer was moved away, so the table is reached through its work area. The index
  // lives in memory, and the tag is created after the row is in place.
  XbaseEngine::WorkArea* area = c.engine.area("c_casilla_modulo");
  area->indexes = xbase::IndexSet::attach(*area->table, std::make_unique<xbase::MemoryStorage>("m.cdx"), true);
  xbase::TagDef tag;
  tag.name = "ejecutora";
  tag.expression = "sec_ejec";
  area->indexes->createTag(tag);
  // False means there was nothing to file or forward, and that gives exit code 1, unlike
  // lee_due_dpe, where an empty run is a success.
  const bool done = services::procesa_du1(c.session);
  c.out << (done ? "filed or forwarded\n" : "nothing to file or forward\n");
  return done ? 0 : 1;
}

// Needs neither tables nor an exchange context: the list comes from the module code alone.
int filesOracle(RoutineCall& c) {
  for (const auto& t : services::intakeList(c.args[0])) c.out << t.c_tipo << " " << t.c_id << " " << t.c_tabla << "\n";
  return 0;
}

// The --db value arrives as args[0] although the routine takes no ordinary arguments, so its
// absence has to be checked here and not by the argument count.
int centralLoad(RoutineCall& c) {
  if (c.args.empty() || c.args[0].empty()) {
    c.err << "kova: central-load needs --db URL\n";
    return 2;
  }
  started(c);
  const services::CentralLoadResult r = services::central_load(c.session, c.args[0]);
  for (const auto& p : r.loaded) c.out << "loaded " << p << "\n";
  for (const auto& p : r.already) c.out << "already loaded " << p << "\n";
  for (const auto& p : r.failed) c.out << "not loaded " << p << "\n";
  for (const auto& [table, n] : r.rows) c.out << table << ": " << n << " rows\n";
  // A package loaded earlier is not a failure: two loaded and one already loaded exit with 0,
  // while a single failed one gives 1 even though the others went in.
  return r.failed.empty() ? 0 : 1;
}

// The mailbox routines' set-up: the unit's settings (SYS\Sys_Cont*.XML,
// when the installation has them), then the NAME=VALUE text globals among
// the arguments, which win; the other arguments are returned. nullopt (and
// a message) for a NAME=VALUE that names no text global.
std::optional<std::vector<std::string>> mailboxSetUp(RoutineCall& c) {
  Session& s = c.session;
  lee_sys(s, "35");
  asigna_variables(s);
  closetable(s);
  std::vector<std::string> rest;
  for (const std::string& a : c.args) {
    const auto eq = a.find('=');
    // An argument without an equals sign is left for the routine itself, such as MAILBOX or a
    // folder. One with it is always taken as a global, so a folder name containing the sign cannot
    // be given.
    if (eq == std::string::npos) {
      rest.push_back(a);
      continue;
    }
    bool found = false;
    s.globals.forEach([&](auto& global) {
      if constexpr (std::is_same_v<std::decay_t<decltype(global.get())>, std::string>)
        if (a.compare(0, eq, global.name()) == 0 && std::string_view(global.name()).size() == eq) {
          global.set(a.substr(eq + 1));
          found = true;
        }
    });
    if (!found) {
      c.err << "kova: " << a << " is not a text global NAME=VALUE\n";
      // Globals set by earlier arguments keep their new values; the callers stop with exit code 2.
      return std::nullopt;
    }
  }
  return rest;
}

// On nullopt mailboxSetUp has already printed its message, so the usage line is added only when
// the count is wrong. The same pattern serves the three routines that follow. Without an argument
// PCPARM is "0".
int organizaSede(RoutineCall& c) {
  const auto rest = mailboxSetUp(c);
  if (!rest || rest->size() > 1) {
    if (rest) c.err << "kova: organiza_sede takes one PCPARM\n";
    return 2;
  }
  services::organiza_sede(c.session, rest->empty() ? "0" : rest->front());
  c.out << "mailbox organised\n";
  return 0;
}

// Exactly one argument is needed, as there is no default between the two kinds; it is passed on as
// typed.
int organizaUe(RoutineCall& c) {
  const auto rest = mailboxSetUp(c);
  if (!rest || rest->size() != 1) {
    if (rest) c.err << "kova: organiza_ue takes MAILBOX or XML\n";
    return 2;
  }
  services::organiza_ue(c.session, rest->front());
  c.out << "filed by date: " << rest->front() << "\n";
  return 0;
}

int leeSysPath(RoutineCall& c) {
  const auto rest = mailboxSetUp(c);
  if (!rest || rest->size() > 1) {
    if (rest) c.err << "kova: lee_sys_path takes one WCPATHSYS\n";
    return 2;
  }
  // A refused rule prints its reason and the loop goes on with the next one. Refusals do not
  // change the exit code, so a script has to read the output to notice them.
  for (const auto& r : services::lee_sys_path(c.session, rest->empty() ? "SYS\\" : rest->front())) {
    if (!r.refused.empty()) {
      c.out << "rule " << r.row << " refused: " << r.refused << "\n";
      continue;
    }
    c.out << "rule " << r.row << ": " << r.moved.size() << " moved";
    for (const auto& f : r.moved) c.out << " " << f;
    c.out << "\n";
  }
  return 0;
}

// The host sets the receive folder for its transmission mode.
int extraeZip(RoutineCall& c) {
  const auto rest = mailboxSetUp(c);
  if (!rest || rest->size() > 1) {
    if (rest) c.err << "kova: extrae_zip takes one WCPATHADJUE\n";
    return 2;
  }
  Session& s = c.session;
  inicia(s, "01");
  inicia(s, "02");
  const std::string root = s.globals.gcrutacli.declared() ? s.globals.gcrutacli.get() : std::string();
  const std::string mode = s.globals.gctipo_transmision.declared() ? s.globals.gctipo_transmision.get() : "";
  // Stored in the exchange context, so it has to come after inicia and before extrae_zip, which
  // unpacks from the receive folder. An undeclared mode is passed as an empty text.
  s.exchange->wcpathrec = receiveFolderFor(root, mode);
  for (const auto& a : services::extrae_zip(s, rest->empty() ? root + "Adjuntos\\" : rest->front()))
    c.out << "unpacked " << a << "\n";
  // Ended in the reverse order of the two inicia calls.
  destruye(s, "02");
  destruye(s, "01");
  return 0;
}

}  // namespace

// Each entry gives the name, the argument synopsis, the help text, the least and greatest number
// of arguments (-1 for no upper limit) and the function. The functions index c.args relying on
// these counts, so lowering a minimum needs a check in the function. An entry that names an option
// receives its value as args[0], ahead of the ordinary arguments.
RoutineTable routines_services() {
  return {"services",
          50,
          {
              {"acumula", "LSESTADO AMOUNT [NOTA_CALENDARIO_GL] TABLE=RECNO...",
               "post an amount into the budget accumulators from the rows\nnamed by record number (Expediente=3 "
               "Expediente_Fase=7 ...),\nand save them; print whether it was posted",
               2, -1, acumulaRoutine},
              {"pagado", "PCID PCESTADO DATE ANO SEC EXPEDIENTE CICLO FASE SECUENCIA CORRELATIVO",
               "apply a payment notice (18 payment, 19 reversal; A apply, E\nwithdraw) to one voucher sequence and "
               "save it; DATE dd/mm/yyyy",
               10, 10, pagadoRoutine},
              {"dbc_loadxml_kv", "FILE",
               "merge a response file of the central office (element form)\ninto the voucher tables; print the result "
               "(0, 1, 2) and the\nfile's new name",
               1, 1, dbcLoadxmlKv},
              {"stage", "VOUCHER [gcNAME=VALUE...]",
               "stage the voucher's pending rows and write them into the send\nfolder as a transaction file "
               "(recorded in Control_Transmision,\nthe rows marked sent), without the web service",
               1, -1, stageRoutine},
              {"envio_enlinea", "VOUCHER [gcNAME=VALUE...] [--web FILE]",
               "send the voucher to the central office's web service (HTTPS\nclient configured by FILE, default the "
               "unit's ruta_web_service),\nmerge its response; fails when the send could not run",
               1, -1, envioEnlinea, false, "--web"},
              {"acumula_contrato", "", "recompute the committed amount of every service contract\nfrom its vouchers",
               0, 0, acumulaContrato},
              {"lee_due_dpe", "", "register the complete packages of the receive folder, once per\nyear and unit", 0,
               0, leeDueDpe},
              {"procesa_du1", "ARCHIVO SEC_EJEC [SEC_EJEC_PLIEGO [MODULO]]",
               "file a unit's received package or forward it to its budget\nentity through the send folder", 2, 4,
               procesaDu1},
              {"files_oracle", "MODULE", "list the central database's intake tables of a module (EF)", 1, 1,
               filesOracle},
              {"central-load", "--db URL",
               "load every registered financial-statement package into the\ncentral database's ZEB_ intake tables "
               "(one transaction a package)",
               0, 0, centralLoad, false, "--db"},
              {"organiza_sede", "[PCPARM] [gcNAME=VALUE...]",
               "file the mailbox: message files, the Receive and Send\npackage files into backup folders by kind, unit "
               "and period\n(keep-first kinds aside into Duplicados), processed\nregistrations purged; PCPARM 0 or 1 "
               "ends with the closing\nmessage",
               0, -1, organizaSede},
              {"organiza_ue", "MAILBOX|XML [gcNAME=VALUE...]",
               "file the message files (MAILBOX) or the processed and faulty\nexchange files (XML) into dated folders",
               1, -1, organizaUe},
              {"lee_sys_path", "[WCPATHSYS] [gcNAME=VALUE...]",
               "move files by the path rules of WCPATHSYS\\sys_path.ovr\n(default SYS\\); rules reaching outside "
               "the installation\nare refused",
               0, -1, leeSysPath},
              {"extrae_zip", "[WCPATHADJUE] [gcNAME=VALUE...]",
               "unpack the received zip archives (the receive folder of\ngctipo_transmision) into it or, for PA ones, "
               "the attachments\nfolder (default Adjuntos\\); unpacked ones become .ZIQ",
               0, -1, extraeZip},
          }};
}

}  // namespace kova::app
