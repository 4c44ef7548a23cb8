/*
 * Sends the pending rows of the current voucher to the web service and merges the response.
 * envio_enlinea names the files, takes the file lock on Control_Transmision and runs
 * copia_datos_cursor, which wraps the work in one transaction. Inside it copia_datos_proceso
 * selects, locks and stages rows, and exchangeStep writes the file, calls the service and passes a
 * response to copyAndMerge. Rows already waiting for a verdict skip the staging and only have
 * their response fetched. Most steps return true for an error, but commitSet returns true for
 * success. The sender's fields carry the key, the control values and the report between steps.
 */
#include "kova/services/transaction_send.h"

#include "kova/services/value_text.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/xml_reader.h"
#include "kova/exchange/xml_writer.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/services/merge_results.h"
#include "kova/services/staging.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kova {

namespace {

using platform::text::iequals;
using platform::text::rtrim;
using xbase::RowId;
using xbase::Value;

constexpr std::string_view kControl = "Control_Transmision";
constexpr std::string_view kSequence = "Expediente_Secuencia";
constexpr std::string_view kHeader = "Expediente";
constexpr int kOptimisticTableBuffering = 5;

// A global that was never declared reads as empty text here, so the callers need no check of their
// own.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// The voucher's tables in the order they travel: sequence code, table, tag, key.
struct VoucherTable {
  const char* code;
  const char* table;
  const char* tag;
  const char* key;
};
// The phase key is the sequence key without correlativo, for the tables whose rows belong to a
// whole phase and not to a single correlativo.
constexpr const char* kPhaseKey = "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia";
constexpr const char* kSequenceKey = "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativo";
// The order of the array, not the code, decides the order of staging: Expediente_Secuencia has
// code "003" but comes last. An empty key means that the header's record number is passed instead.
constexpr VoucherTable kVoucherTables[] = {
    {"001", "Expediente", "expediente", ""},  // the header's record number
    {"002", "Expediente_Fase", "exp_fase", kPhaseKey},
    {"004", "Expediente_Documento", "exp_doc", kSequenceKey},
    {"005", "Expediente_Clasif", "exp_clasif", kSequenceKey},
    {"006", "Expediente_Meta", "exp_meta", kSequenceKey},
    {"007", "Expediente_Ingreso", "exp_ing", kSequenceKey},
    {"008", "Expediente_Nota", "exp_nota", kPhaseKey},
    {"009", "Expediente_T6", "exp_t6", kSequenceKey},
    {"010", "Expediente_Enlace", "exp_enlace", kSequenceKey},
    {"012", "Expediente_Adjunto", "exp_adj", kSequenceKey},
    {"003", "Expediente_Secuencia", "exp_sec", kSequenceKey},
};

std::string logPath(Session& s) {
  // The log's file name is set by inicia_envio, so that must have run before anything is logged.
  // An empty mail path falls back to "CORREO\".
  const ExchangeContext& x = *s.exchange;
  return s.resolve((x.wcpathcor.empty() ? std::string("CORREO\\") : x.wcpathcor) + x.wclogerror);
}

// The path with ".XML" turned into `extension`, an older file of that name
// erased first.
void changeExtension(const std::string& path, std::string_view extension) {
  const std::string target = exchange::withExtension(path, extension);
  platform::removeFile(target);
  platform::renameReplace(path, target);
}

// The saved rows of a table and those appended in its buffer.
std::vector<RowId> everyRow(Session& s, RowMerger& m, std::string_view table) {
  std::vector<RowId> out;
  for (std::uint32_t r : m.select(table, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; }))
    out.push_back(r);
  // Rows not yet saved exist only in the buffer and have negative ids. Positive ids in the buffer
  // are changes to saved rows, which the loop above has already listed.
  if (const auto& buffer = openArea(s, table).buffer)
    for (RowId id : buffer->modified())
      if (id < 0 && !m.isDeleted(table, id)) out.push_back(id);
  return out;
}

// Keeps the file lock on Control_Transmision for the length of a send.
class FileLock {
 public:
  // There are two ways to hold: a real file lock, remembered in locks_, or a table opened
  // exclusive, where held_ is true and there is nothing to release. A null area, meaning the table
  // could not be opened, is never held.
  explicit FileLock(XbaseEngine::WorkArea* area) {
    if (!area) return;
    if (!area->locks) {  // opened exclusive: nobody else can send meanwhile
      held_ = true;
      return;
    }
    // Leaves held_ false, so an inner send is refused, and leaves locks_ null, so its destructor
    // does not release the lock of the outer one.
    if (area->locks->fileLocked()) return;  // a send of this process is running
    if (area->locks->tryLockFile()) {
      held_ = true;
      locks_ = area->locks.get();
    }
  }
  ~FileLock() {
    if (locks_) locks_->unlockFile();
  }
  // A copy would release the same lock a second time, or release it while the first owner still
  // relies on it.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
  xbase::TableLocks* locks_ = nullptr;
};

}  // namespace

// The comparison is case-sensitive, and a module outside the list gives no value, which
// inicia_envio turns into an exception before it names any file.
std::optional<std::string> sendControlCode(std::string_view module) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"KV", "000"}, {"PS", "100"}, {"FP", "200"}, {"EF", "300"}, {"PN", "400"}, {"PL", "600"}, {"DP", "700"}};
  for (const auto& [m, code] : kCodes)
    if (m == module) return std::string(code);
  return std::nullopt;
}

DateTime inicia_envio(Session& s, std::string_view lptipo) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  const auto code = sendControlCode(lptipo);
  if (!code)
    throw KovaError(error_number::kInvalidArgument,
                    "module " + std::string(lptipo) + " has no control code for transaction files");
  ExchangeContext& x = *s.exchange;
  // The clock is read once. The transaction file, the log name and, through the return value, the
  // control row's date and time all come from this moment and so agree with each other.
  const DateTime now = s.now();
  // With unit 000123, type "01" and 18:05:09 on 20 June 2007, module "KV" gives "FTTNS00012301"
  // "20070620" "180509" "V050000" "000" "0001". The extension is added later by each user of the
  // name.
  x.wcfiletrn = exchange::outgoingBaseName(exchange::unitCode6(globalText(s.globals.gcsec_ejec)),
                                           globalText(s.globals.gctipo_ue), now,
                                           globalText(s.globals.gcversion_correo), *code, 1);
  x.wcfilesnd = x.wcpathsnd + x.wcfiletrn;
  x.wclogerror = exchange::sendLogName(lptipo, s.globals, now);
  XbaseEngine& e = tableEngine(s);
  // The table is opened here only if it is not open yet, and shared, because the file lock is what
  // keeps other stations from sending at the same time.
  if (!e.area(kControl)) {
    try {
      if (!e.databaseOpen()) e.openDatabase(s.resolve(kDatabasePath), false);
      UseRequest use;
      use.table = std::string(kControl);
      use.alias = std::string(kControl);
      use.exclusive = false;
      // The order is set only if the table has that tag; without it the table is opened in record
      // order.
      for (const TagInfo& t : e.tags(kControl))
        if (iequals(t.name, "submodulo")) use.order = t.name;
      e.use(use);
      e.setBuffering(kControl, kOptimisticTableBuffering);
    } catch (const std::exception& err) {
      // The send then finds it closed and says so; the reason goes to the log.
      exchange::registralog(std::string("Control_Transmision: ") + err.what() + "\r\n", logPath(s));
    }
  }
  return now;
}

std::string devuelvearchivo(std::string_view path) {
  // Tries the tenth backslash first, then the ninth and so on, and cuts at the first one that
  // exists. "C:\KOVA\Descarga\R.XML" has three, so n = 3 gives "R.XML". With twelve the cut is at
  // the tenth and two folders remain; a path that ends in a backslash gives an empty name. Callers
  // have to check for both.
  for (int n = 10; n >= 1; --n) {
    std::size_t at = std::string_view::npos, from = 0;
    int seen = 0;
    while (seen < n) {
      at = path.find('\\', from);
      if (at == std::string_view::npos) break;
      ++seen;
      from = at + 1;
    }
    if (seen == n) return std::string(path.substr(at + 1));
  }
  return std::string(path);
}

void down_data(platform::File* handle, std::string_view text) {
  if (!handle || !handle->isOpen()) return;
  // Writing at the current size appends, and the sync after each piece puts it on disk before the
  // next one is added.
  handle->writeAt(handle->size(), text.data(), text.size());
  handle->sync();
}

// With exchange false a send stops after the file and its control row are written, and no client
// is made.
TransactionSend::TransactionSend(Session& session, platform::VoucherClientFactory factory, std::string gcrutaweb,
                                 bool exchange)
    : s_(session), factory_(std::move(factory)), gcrutaweb_(std::move(gcrutaweb)), exchange_(exchange) {}

SendReport TransactionSend::envio_enlinea(std::string_view lpform) {
  if (!s_.exchange) throw GlobalNotDeclared("oCollectionTable");
  // The report and the time belong to one send, so they are reset here before anything can return
  // early.
  report_ = {};
  when_ = inicia_envio(s_, s_.exchange->wcmodulo);
  report_.file = s_.exchange->wcfiletrn;
  // The lock lives until this method returns, so it also covers the commit or rollback and the
  // closing of the cursors. A control table that could not be opened leads to the same message as
  // one locked by another send.
  FileLock lock(tableEngine(s_).area(kControl));
  if (!lock.held()) {
    s_.ui().messageBox("Espere un momento por favor", "Transmitir Transacciones", platform::BoxIcon::Exclamation);
    report_.outcome = SendReport::Outcome::NotRun;
    return report_;
  }
  crea_cursor_exit(s_, "");
  // cierra_dbf has to run on both ways out, so an exception is caught just long enough to call it
  // and is then passed on.
  try {
    copia_datos_cursor(lpform);
  } catch (...) {
    cierra_dbf(s_, "01", "");
    throw;
  }
  cierra_dbf(s_, "01", "");
  return report_;
}

void TransactionSend::copia_datos_cursor(std::string_view lpform) {
  ExchangeContext& x = *s_.exchange;
  XbaseEngine& e = tableEngine(s_);
  // Everything the send changes in the tables lies inside this transaction, including the merge of
  // the response, so a failure reported at the end can undo all of it.
  e.transaction().begin();
  s_.ui().showStatus("Se crea cursor de control...");
  // Rows and pending changes of an earlier send by the same object must not be mixed with this
  // one.
  control_record_.clear();
  rows_.forgetAllPending();
  bool error = zap_cursor(s_, "");
  if (!error) {
    s_.ui().showStatus("Procesando Informaci\xc3\xb3n a Transmitir...");
    // An error no rule of the send catches goes to the class error handler;
    // whatever the operator answers, a send cut short is not committed.
    ErrorGuard guard(s_, "copia_datos_cursor");
    // Set only when the step runs to its end. A step broken off by an error leaves error as it
    // was, so this flag is what turns the interruption into a rollback.
    bool finished = false;
    guard.step("copia_datos_proceso", [&] {
      error = copia_datos_proceso(globalText(s_.globals.gcano_eje), globalText(s_.globals.gctipo_ue),
                                  globalText(s_.globals.gcsec_ejec), globalText(s_.globals.gcsec_area), x.wcfiletrn,
                                  lpform);
      finished = true;
    });
    if (!finished) error = true;
  }
  const TableSet members = x.oCollectionTable;
  // Saves what is still buffered. When a response was merged the staging was saved earlier by
  // copyAndMerge; without a response this is the only save of the staged rows and of the control
  // row.
  if (!error) error = !commitSet();
  if (!error) {
    e.transaction().end();
  } else {
    // The buffers are dropped first, so that no pending row outlives the transaction. The indexes
    // are refreshed after the rollback, because the records under them have just gone back to
    // their former state.
    for (const std::string& t : members)
      if (XbaseEngine::WorkArea* a = e.area(t); a && a->buffer) a->buffer->revertAll();
    e.transaction().rollback();
    for (const std::string& t : members)
      if (XbaseEngine::WorkArea* a = e.area(t); a && a->indexes) a->indexes->refresh();
  }
  rows_.forgetAllPending();
  // The record locks of the send (voucher headers included) end with it; the
  // file lock on Control_Transmision stays with the caller.
  for (const std::string& t : members) {
    XbaseEngine::WorkArea* a = e.area(t);
    if (!a || !a->locks) continue;
    if (iequals(t, kControl)) {
      // Released record by record, since unlockAll would be the wrong tool here: the file lock on
      // this table has to last until the caller is done. The set is a copy, so unlocking does not
      // disturb the loop.
      const std::set<std::uint32_t> held = a->locks->lockedRecords();
      for (std::uint32_t r : held) a->locks->unlockRecord(r);
    } else if (!a->locks->fileLocked()) {
      a->locks->unlockAll();
    } else {
      const std::set<std::uint32_t> held = a->locks->lockedRecords();
      for (std::uint32_t r : held) a->locks->unlockRecord(r);
    }
  }
  control_record_.clear();
  // Done means that nothing failed, not that something was sent: a voucher without rows to send,
  // or one locked elsewhere, also ends here as Done with an empty sendState.
  report_.outcome = error ? SendReport::Outcome::Failed : SendReport::Outcome::Done;
}

bool TransactionSend::copia_datos_proceso(const std::string& pcano_eje, const std::string& pcambiente,
                                          const std::string& pcsec_ejec, const std::string& pcsec_area,
                                          const std::string& pcfile_trn, std::string_view lpform) {
  ExchangeContext& x = *s_.exchange;
  XbaseEngine& e = tableEngine(s_);
  auto closeList = [&] {
    if (e.area("control_xml")) e.close("control_xml");
  };
  // Only module "KV" with the form "VOUCHER" is handled. Any other pair returns without an error
  // and without touching a row.
  if (x.wcmodulo != "KV" || lpform != "VOUCHER") {
    closeList();
    return false;
  }
  // Kept in the object because exchangeStep needs them later for the control row.
  ano_eje_ = pcano_eje;
  ambiente_ = pcambiente;
  sec_ejec_ = pcsec_ejec;
  sec_area_ = pcsec_area;
  RowMerger& m = rows_;
  XbaseEngine::WorkArea& sequences = openArea(s_, kSequence);
  XbaseEngine::WorkArea& headers = openArea(s_, kHeader);

  // 1-3. The voucher's rows to send, each with its header locked.
  const std::uint32_t savedSequence = sequences.table->recno();
  // Standing past the last record means that no voucher is chosen; 0 stands for that, as record
  // numbers start at 1.
  const std::uint32_t current = headers.table->eof() ? 0 : headers.table->recno();
  if (current == 0) {
    closeList();
    return false;
  }
  const std::string voucher = valueText(m.get(kHeader, current, "expediente"));
  auto field = [&](std::string_view table, RowId r, const char* name) { return valueText(m.get(table, r, name)); };
  std::vector<std::pair<std::string, std::uint32_t>> taken;  // exp_sec key, record
  for (std::uint32_t r : m.select(kSequence, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; })) {
    if (rtrim(field(kSequence, r, "ano_eje")) != rtrim(pcano_eje) ||
        rtrim(field(kSequence, r, "sec_ejec")) != rtrim(pcsec_ejec) ||
        rtrim(field(kSequence, r, "expediente")) != rtrim(voucher))
      continue;
    const std::string state = rtrim(field(kSequence, r, "estado_envio"));
    // Pending rows are to be sent and waiting rows are to be fetched. Other states, such as "A"
    // for a row already approved, are passed over.
    if (state != x.wcflagpen && state != x.wcflagtra) continue;
    const CursorRow row{sequences.table.get(), sequences.table->readRecord(r)};
    taken.emplace_back(m.keyOf(kSequence, row, "exp_sec"), r);
  }
  // Sorts by key and then by record number. The order decides which row comes first in the staging
  // loop and which key is left for the response request: with correlativos "0001" and "0002" both
  // pending, it is that of "0002".
  std::stable_sort(taken.begin(), taken.end());
  for (const auto& [key, r] : taken) {
    const auto header = m.findKey(kHeader, "expediente",
                                  field(kSequence, r, "ano_eje") + field(kSequence, r, "sec_ejec") +
                                      field(kSequence, r, "expediente"),
                                  false);
    // A header that is missing, or that exists only in the buffer and so has a negative id, has no
    // record to lock, and its row is left out.
    if (!header || *header < 0) continue;
    const auto h = static_cast<std::uint32_t>(*header);
    // The first row of a voucher locks the header and notes it as "AAA". If the lock is refused
    // for a later row, that note shows that this send already holds it, and the row is taken as
    // well. Refused without a note, another station has the voucher and the row is skipped without
    // an error.
    if (!headers.locks || headers.locks->tryLockRecord(h)) {
      control_record_.push_back({"001", r, ""});
      control_record_.push_back({"AAA", h, ""});
    } else if (std::any_of(control_record_.begin(), control_record_.end(),
                           [&](const ControlRecord& c) { return c.c_tipo == "AAA" && c.c_recno == h; })) {
      control_record_.push_back({"001", r, ""});
    }
  }
  // The check is needed because the saved position may lie past the last record, where there is
  // nothing to go to.
  if (savedSequence >= 1 && savedSequence <= sequences.table->recordCount()) sequences.table->go(savedSequence);

  // 4. Staging, table by table, for each row taken.
  std::string state;
  bool staged = false;
  for (const ControlRecord& c : control_record_) {
    if (c.c_tipo != "001") continue;
    const std::string rowState = rtrim(field(kSequence, c.c_recno, "estado_envio"));
    // A row that waits for its verdict is fetched, never staged. Met after
    // rows of this send were staged it waits for a later send: taking its
    // state here would commit the staged rows as sent without a file.
    if (rowState == x.wcflagtra && staged) break;
    sequences.table->go(c.c_recno);
    s_.setCurrentAlias(std::string(kSequence));
    s_.ui().showStatus("Procesando archivo Expediente " + rtrim(voucher));
    const std::string submodulo = rtrim(field(kSequence, c.c_recno, "ciclo")) == "I" ? "ING" : "GTO";
    // Rebuilt for each row, so after the loop it holds the key of the last row handled, and the
    // response is requested under that one. The fields are joined untrimmed, because the key
    // depends on their fixed widths.
    wckey_.clear();
    for (const char* f : {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia", "correlativo"})
      wckey_ += field(kSequence, c.c_recno, f);
    state = rowState;
    // Reached for a waiting row only when nothing was staged before it. The state "T" then makes
    // this send a pure fetch, and pending rows that sort after it stay for another send.
    if (state == x.wcflagtra) break;
    const auto header = m.findKey(kHeader, "expediente",
                                  field(kSequence, c.c_recno, "ano_eje") + field(kSequence, c.c_recno, "sec_ejec") +
                                      field(kSequence, c.c_recno, "expediente"),
                                  false);
    if (header && *header > 0) headers.table->go(static_cast<std::uint32_t>(*header));
    for (const VoucherTable& t : kVoucherTables) {
      // A table takes part only if both it and its staging cursor, named with "c_" in front, are
      // open.
      if (!e.area(t.table) || !e.area(std::string("c_") + t.table)) continue;
      const std::string key = t.key[0] ? std::string(t.key) : std::to_string(header ? *header : 0);
      copia_datos_almacenar(s_, m, keys_, {"001", t.code, t.table, t.tag, key, pcfile_trn, submodulo, c.c_pk_tipo});
      // Sets the sequence table as current again after each copy, so that the next one starts from
      // the same alias.
      s_.setCurrentAlias(std::string(kSequence));
    }
    staged = true;
  }

  // 5. Where the caller left the sequence rows.
  if (savedSequence >= 1 && savedSequence <= sequences.table->recordCount()) sequences.table->go(savedSequence);

  // 6. The file, its registration and the response.
  bool error = false;
  XbaseEngine::WorkArea* list = e.area("control_xml");
  // An exchange needs either rows listed for the file or a waiting row. With neither, for instance
  // when no header could be locked, no file is written and the service is not called.
  const bool listed = list && list->table->count() > 0;
  if (listed || state == x.wcflagtra) {
    report_.sendState = state;
    error = exchangeStep(state);
  }
  closeList();
  return error;
}

bool TransactionSend::exchangeStep(const std::string& state) {
  ExchangeContext& x = *s_.exchange;
  if (state == x.wcflagpen) {
    // A true result is a failure to write the file. Returning here, before the control row is
    // added, lets the caller roll the staging back without the office having been contacted.
    if (dom_toxml(s_, kAttributeForm, "", 0, false)) return true;
    RowMerger& m = rows_;
    const RowId id = m.insertBlank(kControl);
    const std::string name = x.wcfiletrn + ".XML";
    const std::pair<const char*, Value> values[] = {
        {"ano_eje", Value::string(ano_eje_)},
        {"sec_ejec", Value::string(sec_ejec_)},
        {"archivo", Value::string(name)},
        {"arc_envio", Value::string(name)},
        {"modulo", Value::string(x.wcmodulo)},
        {"ambiente", Value::string(ambiente_)},
        {"sec_area", Value::string(sec_area_)},
        {"fecha", Value::date(toEngineDate(when_))},
        {"hora", Value::string(formatTime24(when_))},
        {"estado_envio", Value::string(x.wcflagenv)},
    };
    // Fields that this installation's control table does not have are left out instead of failing
    // the send.
    for (const auto& [f, v] : values)
      if (m.hasField(kControl, f)) m.set(kControl, id, f, v);
  }
  if (!exchange_) return false;
  std::string response = invocarwebservices(s_.resolve(x.wcpathsnd + x.wcfiletrn + ".XML"), wckey_, state);
  // "-1" is the failure mark of invocarwebservices. An empty text is no error: the staging is then
  // committed and the rows wait for a later fetch.
  const bool error = response == "-1";
  if (error) response.clear();
  report_.response = response;
  mergeFailed_ = false;
  if (!response.empty()) copyAndMerge(response);
  return error || mergeFailed_;
}

// Every buffered row of the set's tables, in set order, overwriting
// concurrent changes; stops at the first table that fails.
bool TransactionSend::commitSet() {
  XbaseEngine& e = tableEngine(s_);
  for (const std::string& t : s_.exchange->oCollectionTable) {
    XbaseEngine::WorkArea* a = e.area(t);
    if (!a || !a->buffer) continue;
    // The indexes are attached to the buffer just for the save, so that they follow the written
    // rows, and are detached again whether or not it succeeded.
    a->buffer->setIndexes(a->indexes.get());
    const bool saved = a->buffer->saveAll(true);
    a->buffer->setIndexes(nullptr);
    if (!saved) {
      const auto& f = a->buffer->lastFailure();
      exchange::registralog("ERROR AL GRABAR en la Tabla : " + t + (f ? " " + f->message : std::string()) + "\r\n",
                            logPath(s_));
      return false;
    }
    // The rows are in the table now, so the merger must stop treating them as pending.
    rows_.forgetPending(t);
  }
  return true;
}

void TransactionSend::copyAndMerge(const std::string& response) {
  ExchangeContext& x = *s_.exchange;
  // The staged rows are written (inside the send's transaction) before the
  // merge: a transmission the merge rolls back drops what is pending in the
  // buffers it touched, and the staging of a registered file must not go
  // with it.
  if (!commitSet()) {
    mergeFailed_ = true;
    return;
  }
  // Runs after the save above, once the send's control row is in the table, and before the merge,
  // so the row is marked "T" even if the merge then fails.
  transferir_archivos(x.wcpathsnd, x.wcfiletrn);
  cierra_dbf(s_, "01", "");
  // The copy is named after the response's own file name. A path of this
  // platform's spelling is cut at its last separator too, so that nothing
  // of the path can lead the copy out of the receive folder.
  std::string name = devuelvearchivo(response);
  // A path such as "/tmp/download/FTTNSR0001.XML" has no backslash and comes through
  // devuelvearchivo whole; this cut leaves "FTTNSR0001.XML".
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // Such a name is logged and the response is not copied. mergeFailed_ stays false, so the send is
  // still committed and its rows keep waiting.
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) {
    exchange::registralog("Respuesta sin nombre de archivo: " + response + "\r\n", logPath(s_));
    return;
  }
  // The path is tried as the client gave it, and resolved through the session only if no file is
  // found there.
  const std::string source = platform::fileExists(response) ? response : s_.resolve(response);
  platform::makeFolders(s_.resolve(x.wcpathrec));
  const std::string copy = s_.resolve(x.wcpathrec + name);
  const std::vector<std::uint8_t> bytes = platform::readWholeFile(source);
  platform::writeWholeFileAtomic(copy, bytes.data(), bytes.size());
  report_.copy = copy;
  // The response is read in element form, while exchangeStep writes the outgoing file in attribute
  // form.
  if (!dom_loadxml(s_, kElementForm, copy, "", false)) {
    // Not an exchange file: nothing of it is merged, and it is set aside.
    exchange::registralog("Respuesta que no es un archivo XML: " + name + "\r\n", logPath(s_));
    report_.merge = 1;
  } else {
    report_.merge = dbc_loadxml_kv(s_, incomingFileName(copy));
  }
  // The new name depends on the merge result: 0 turns "FTTNSR0001.XML" into "FTTNSR0001.XMQ",
  // while 2 leaves the name alone so that the file can be tried again. The report follows the
  // rename only if there was one.
  if (const auto renamed = exchange::renameByLoadResult(copy, report_.merge)) report_.copy = *renamed;
}

std::string TransactionSend::invocarwebservices(const std::string& lpfilexml, const std::string& lpkey,
                                                const std::string& lpestadoenvio) {
  ExchangeContext& x = *s_.exchange;
  std::unique_ptr<platform::VoucherWebClient> client = factory_ ? factory_() : nullptr;
  // Starts as a failure, so a missing client or an empty factory ends like an unreachable service.
  int result = -1;
  std::string response;
  auto note = [&](std::string_view what) {
    const std::string why = client ? client->lastError() : std::string("no web-service client");
    exchange::registralog(std::string(what) + ": " + why + "\r\n", logPath(s_));
  };
  bool connected = false;
  if (client) {
    try {
      client->setConfigPath(gcrutaweb_);
      // A failed initialise skips the login and counts as -1. Otherwise the login's own code is
      // kept, because 1 and -1 are treated differently at the end.
      result = client->initialise() == 0 ? client->login() : -1;
      connected = result == 0;
      if (!connected) note("login");
      // Only a pending send has a file to register. A fetch goes from the login straight to the
      // request, with result still 0.
      if (connected && lpestadoenvio == x.wcflagpen) {
        s_.ui().showStatusFor("Registrando la transaccion...", std::chrono::seconds(1));
        result = client->registerFile(lpfilexml);
        if (result == 0)
          changeExtension(lpfilexml, ".XMQ");
        else
          note("registro");
      }
      if (result == 0) {
        s_.ui().showStatusFor("Obteniendo respuesta...", std::chrono::seconds(1));
        response = client->requestResponse(lpkey);
      }
    } catch (const std::exception& err) {
      // A client that throws has failed the exchange like one that says so.
      exchange::registralog(std::string("servicio web: ") + err.what() + "\r\n", logPath(s_));
      result = -1;
      response.clear();
    }
  } else {
    note("cliente");
  }
  report_.connected = connected;
  // Shown when the login did not succeed, whatever the reason. A failed registration is only
  // logged, since the connection itself was there.
  if (!connected) s_.ui().showStatusUntilKey("No hay conexi\xc3\xb3n con el Servidor Web...");
  if (client) {
    try {
      // Called also after a refused login or an exception, and guarded separately so that a
      // failing logout cannot change the result already reached.
      client->logout();
    } catch (const std::exception& err) {
      exchange::registralog(std::string("logout: ") + err.what() + "\r\n", logPath(s_));
    }
    client.reset();
  }
  if (result == -1) {
    // The check is needed because a fetch wrote no file under this send's name, and a registered
    // file already has the extension ".XMQ".
    if (platform::fileExists(lpfilexml)) changeExtension(lpfilexml, ".ERR");
    return "-1";
  }
  // Any other code, such as a login of 1, is a refusal and not a failure: the file keeps ".XML",
  // and the empty response lets the staging be committed.
  if (result != 0) return "";
  return response;
}

void TransactionSend::transferir_archivos(const std::string& lppathsnd, const std::string& lpfiletrn) {
  ExchangeContext& x = *s_.exchange;
  XbaseEngine& e = tableEngine(s_);
  RowMerger& m = rows_;
  // A transaction inside that of the send, so a failed save here undoes just the marking of the
  // control rows.
  e.transaction().begin();
  const std::string sent = s_.resolve(lppathsnd + lpfiletrn + ".XML");
  // Takes each control row of this year and unit still in state "N", not just the one of this
  // send. A row left by an earlier send is thus marked by the fetch that brings its response, and
  // receives the name of the fetching send.
  for (RowId id : everyRow(s_, m, kControl)) {
    if (rtrim(valueText(m.get(kControl, id, "ano_eje"))) != rtrim(globalText(s_.globals.gcano_eje)) ||
        rtrim(valueText(m.get(kControl, id, "sec_ejec"))) != rtrim(globalText(s_.globals.gcsec_ejec)) ||
        rtrim(valueText(m.get(kControl, id, "estado_envio"))) != x.wcflagenv)
      continue;
    m.set(kControl, id, "estado_envio", Value::string(x.wcflagtra));
    m.set(kControl, id, "archivo", Value::string(lpfiletrn + ".XMQ"));
    // Usually there is nothing to rename, as the registration has done it or a fetch wrote no
    // file, and after a first rename the check fails for further rows.
    if (platform::fileExists(sent)) changeExtension(sent, ".XMQ");
  }
  if (m.save(kControl, nullptr))
    e.transaction().end();
  else
    e.transaction().rollback();
}

}  // namespace kova
