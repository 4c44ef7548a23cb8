/*
 * Moves pending packages from local tables into PostgreSQL. The run works from two records of what
 * is done: the state field of the local registration and a row per package in the central
 * database. `central_load` first collects the pending registrations, then opens a database
 * transaction per package, in which `sendPackage` reads the control file for its codes and streams
 * each data file through `IntakeFill` and `appendValue` into a COPY. The local registration is
 * changed only after COMMIT, so a run cut short between the two is put right by the next one,
 * which finds the central row and only updates the registration.
 */
#include "kova/services/central_load.h"

#include <optional>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/services/central_intake.h"
#include "kova/services/package_intake.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"

namespace kova::services {

namespace text = platform::text;

namespace {

constexpr const char* kRegistrations = "control_archivo";
constexpr const char* kLoadedMarks = "zeb_paquete_cargado";

// Takes the type from the source field's definition when there is one, otherwise from the kind of
// the value itself. A numeric field of width 12 with 2 decimals becomes numeric(12,2); the field's
// width also counts the decimal point, so it holds at most nine digits before the point and the
// column has room for ten.
std::string columnType(const IntakeValue& v) {
  if (v.source) {
    const xbase::FieldDef& f = *v.source;
    switch (f.type) {
      case xbase::FieldType::Character:
      case xbase::FieldType::Varchar: return "varchar(" + std::to_string(f.width) + ")";
      case xbase::FieldType::Memo: return "text";
      case xbase::FieldType::Numeric:
        return "numeric(" + std::to_string(f.width) + "," + std::to_string(f.decimals) + ")";
      case xbase::FieldType::Currency: return "numeric(19,4)";
      case xbase::FieldType::Float:
      case xbase::FieldType::Double: return "double precision";
      case xbase::FieldType::Integer: return "integer";
      case xbase::FieldType::Date: return "date";
      case xbase::FieldType::DateTime: return "timestamp";
      case xbase::FieldType::Logical: return "boolean";
      default: return "bytea";
    }
  }
  switch (v.value.kind()) {
    case xbase::Value::Kind::Number:
    case xbase::Value::Kind::Integer:
    case xbase::Value::Kind::Double: return "numeric";
    case xbase::Value::Kind::Date: return "date";
    case xbase::Value::Kind::DateTime: return "timestamp";
    case xbase::Value::Kind::Logical: return "boolean";
    default: return "varchar";
  }
}

// One value in COPY's text form; \N for NULL and for empty dates.
void appendValue(std::string& out, const IntakeValue& v, std::uint8_t mark) {
  const xbase::Value& x = v.value;
  switch (x.kind()) {
    case xbase::Value::Kind::Null: out += "\\N"; return;
    case xbase::Value::Kind::String: {
      // The doubled backslash is COPY's escape for a single one, so the server receives `\x`
      // followed by the hex digits, the input form of bytea. The byte 0x4F is written as `4f`.
      // These bytes are neither trimmed nor decoded, since blanks and high bytes are data here.
      if (v.source && (v.source->type == xbase::FieldType::General || v.source->binary)) {
        out += "\\\\x";
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : x.asString()) {
          out += hex[c >> 4];
          out += hex[c & 15];
        }
        return;
      }
      // Padding goes before the text is decoded with the data file's code page mark. A blank field
      // ends up as an empty string and not as NULL, because only `\N` stands for NULL in COPY's
      // text form.
      platform::appendCopyText(out, xbase::decodeText(text::rtrimView(x.asString()), mark));
      return;
    }
    case xbase::Value::Kind::Number: out += x.asDecimal().toString(); return;
    case xbase::Value::Kind::Double: out += std::to_string(x.asDouble()); return;
    case xbase::Value::Kind::Integer: out += std::to_string(x.asInteger()); return;
    case xbase::Value::Kind::Logical: out += x.asLogical() ? "t" : "f"; return;
    case xbase::Value::Kind::Date: {
      const xbase::Date d = x.asDate();
      out += d.isEmpty() ? std::string("\\N") : d.iso();
      return;
    }
    case xbase::Value::Kind::DateTime: {
      const xbase::DateTime t = x.asDateTime();
      out += t.isEmpty() ? std::string("\\N") : t.iso();
      return;
    }
  }
}

// Quoted identifiers keep their case in PostgreSQL, so CREATE and COPY must both fold the table
// name the same way to reach one table. Column names are quoted as the fill gives them in both
// statements.
std::string lower(std::string_view s) { return text::lowerAscii(s); }

// An existing table is left as it is, so its columns must already include those named in the COPY.
// Table creation is transactional in PostgreSQL: run inside the package's transaction, a table
// made here disappears again if the package is rolled back.
void ensureIntakeTable(platform::PgConnection& db, const std::string& table, const std::vector<IntakeValue>& row) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + platform::quoteIdentifier(lower(table)) + " (";
  for (std::size_t i = 0; i < row.size(); ++i)
    sql += (i ? ", " : "") + platform::quoteIdentifier(row[i].column) + " " + columnType(row[i]);
  db.exec(sql + ")");
}

// The column list follows the order of `row`, and the lines sent later rely on it: values are
// written by position, without names.
std::string copyStatement(const std::string& table, const std::vector<IntakeValue>& row) {
  std::string sql = "COPY " + platform::quoteIdentifier(lower(table)) + " (";
  for (std::size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + platform::quoteIdentifier(row[i].column);
  return sql + ") FROM STDIN";
}

std::string stringField(const xbase::Table& t, const xbase::RecordBuffer& rec, int i) {
  if (i < 0) return {};
  const xbase::Value v = t.getValue(rec, i);
  return v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
}

// Sends one package; the rows per table it sent.
std::map<std::string, long long> sendPackage(platform::PgConnection& db, const std::string& folder,
                                             const std::string& package) {
  std::map<std::string, std::string> tables;
  for (const IntakeTable& t : intakeList("EF")) tables.emplace(t.c_id, t.c_tabla);
  std::map<std::string, long long> sent;
  xbase::OpenOptions ro;
  ro.readOnly = true;
  ro.exclusive = false;
  auto control = xbase::Table::open(platform::childPath(folder, package), ro);
  const int codeField = control->requireField("c_archivo");
  std::vector<std::string> codes;
  control->scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    const xbase::Value v = control->getValue(rec, codeField);
    // Codes are padded to two characters because they are looked up as exact keys of `tables`: "7"
    // has to become "7 " to match a two-character id.
    if (!rec.deleted() && v.kind() == xbase::Value::Kind::String) codes.push_back(text::padRight(v.asString(), 2));
    return true;
  });
  for (const std::string& code : codes) {
    const auto t = tables.find(code);
    // A code that the intake list does not name is passed over without opening a data file.
    if (t == tables.end()) continue;
    const std::string dataName = packageDataFileName(package, code);
    auto data = xbase::Table::open(platform::childPath(folder, dataName), ro);
    std::string copy, statement;
    long long n = 0;
    bool created = false;
    const std::uint8_t mark = data->codepageMark();
    // Rows go out in pieces while the next ones are made, so the server
    // takes them in while this side reads and fills.
    constexpr std::size_t kPiece = 4 << 20;
    // Declared after `data`, because the fill keeps a reference to the table and must be destroyed
    // before it. It is built at the first record that is not deleted, so a file without such
    // records has no fields checked and creates no table.
    std::optional<IntakeFill> fill;
    // Kept across records on purpose: the fill writes columns and sources only on its first call
    // and afterwards refreshes just the values.
    std::vector<IntakeValue> row;
    data->scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
      if (rec.deleted()) return true;
      if (!fill) fill.emplace(code, *data, dataName);
      // Returning false ends the scan: with no entry for the code, no record of this file can give
      // a row, and `created` stays false.
      if (fill->empty()) return false;
      fill->row(rec, package, row);
      // The first filled row supplies the column names and types. The table has to exist before
      // COPY begins, and no other statement can run on the connection until that COPY has ended.
      if (!created) {
        ensureIntakeTable(db, t->second, row);
        statement = copyStatement(t->second, row);
        db.beginCopy(statement);
        created = true;
      }
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) copy += '\t';
        appendValue(copy, row[i], mark);
      }
      copy += '\n';
      ++n;
      // The size is tested after a whole row is appended, so a piece ends on a row boundary and
      // may exceed 4,194,304 bytes by part of one row.
      if (copy.size() >= kPiece) {
        db.putCopy(copy);
        copy.clear();
      }
      return true;
    });
    // Without a started COPY there is nothing to flush or end. With one, it must be closed here,
    // before the next code issues its own statements.
    if (created) {
      db.putCopy(copy);
      db.endCopy();
    }
    // Also runs with `n` at zero, so a table whose data file gave no rows still appears in the
    // result with a count of 0.
    sent[t->second] += n;
  }
  // Goes in the same transaction as the rows. The primary key on `archivo` makes a second insert
  // of the same name fail, so if two runs send one package at the same time, the later one fails
  // here and its rows are rolled back.
  db.exec("INSERT INTO " + std::string(kLoadedMarks) + " (archivo) VALUES ($1)", {package});
  return sent;
}

// `db` is null when connecting itself failed; the connection handle is then left empty.
SqlErrorDetails detailsOf(const platform::PgError& e, platform::PgConnection* db) {
  SqlErrorDetails d;
  d.number = "1526";  // the platform's number for a failed statement of a database connection
  d.message = "Connectivity error: " + e.message();
  d.driverNumber = e.sqlstate();
  d.driverMessage = e.detail().empty() ? e.message() : e.message() + " " + e.detail();
  d.driverState = e.sqlstate();
  if (db) d.connection = std::to_string(db->backendPid());
  return d;
}

}  // namespace

CentralLoadResult central_load(Session& s, platform::PgConnection& db) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  ExchangeContext& c = *s.exchange;
  XbaseEngine& e = tableEngine(s);
  const std::string folder = s.resolve(c.wcpathrec);
  CentralLoadResult result;
  db.exec("CREATE TABLE IF NOT EXISTS " + std::string(kLoadedMarks) +
          " (archivo varchar(40) PRIMARY KEY, cargado timestamp NOT NULL DEFAULT now())");
  // An area that is already open is used as it stands; otherwise the table is opened shared, and
  // it stays open after the load.
  if (!e.area(kRegistrations)) {
    UseRequest use;
    use.table = kRegistrations;
    use.alias = kRegistrations;
    use.exclusive = false;
    e.use(use);
  }
  xbase::Table& reg = *e.area(kRegistrations)->table;
  const std::vector<std::string> names = systemFieldNames(s, kRegistrations);
  const int stateField = systemField(names, reg, "estado_envio");
  const int nameField = systemField(names, reg, "archivo");
  if (stateField < 0 || nameField < 0)
    throw KovaError(error_number::kVariableNotFound, std::string(kRegistrations) + " has no estado_envio or archivo field");
  // Record numbers and names are gathered before any work starts, so the registrations are not
  // being scanned while `markLoaded` writes to them.
  std::vector<std::pair<std::uint32_t, std::string>> pending;
  reg.scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
    if (!rec.deleted() && text::trim(stringField(reg, rec, stateField)) == c.wcflagpnd)
      pending.emplace_back(recno, text::trim(stringField(reg, rec, nameField)));
    return true;
  });
  // Reads the record again before changing the state, so the other fields are written back with
  // their present contents. The local transaction is separate from the database's one.
  const auto markLoaded = [&](std::uint32_t recno) {
    xbase::Transaction& tx = e.transaction();
    tx.begin();
    try {
      xbase::RecordBuffer rec = reg.readRecord(recno);
      reg.setValue(rec, stateField, xbase::Value::string(c.wcflagpro));
      reg.writeRecord(recno, rec);
      tx.end();
    } catch (...) {
      tx.rollback();
      throw;
    }
  };
  for (const auto& [recno, package] : pending) {
    // A package whose file has not arrived stays pending and appears in none of the result lists.
    if (!platform::fileExists(platform::childPath(folder, package))) continue;
    const platform::PgResult done = db.exec("SELECT 1 FROM " + std::string(kLoadedMarks) + " WHERE archivo = $1", {package});
    // The central database already holds this package, for instance because an earlier run stopped
    // after COMMIT but before updating the registration. Only the registration is updated; no rows
    // are sent.
    if (!done.rows.empty()) {
      markLoaded(recno);
      result.already.push_back(package);
      continue;
    }
    // Names the step in progress for the error display, used when the error carries no statement
    // of its own.
    std::string statement = "BEGIN";
    try {
      db.exec("BEGIN");
      const auto sent = sendPackage(db, folder, package);
      statement = "COMMIT";
      db.exec("COMMIT");
      // Added after COMMIT, so rows of a package that was rolled back are not counted.
      for (const auto& [table, n] : sent) result.rows[table] += n;
      result.loaded.push_back(package);
    } catch (const platform::PgError& err) {
      try {
        db.exec("ROLLBACK");
      } catch (const platform::PgError&) {
        // the connection is gone: the server drops the transaction itself
      }
      muestra_error(s, "03", err.statement().empty() ? statement : err.statement(), detailsOf(err, &db));
      result.failed.push_back(package);
      continue;
    } catch (...) {
      try {
        db.exec("ROLLBACK");
      } catch (const platform::PgError&) {
      }
      throw;
    }
    // Comes after COMMIT. In the reverse order, a failed commit would leave a package marked as
    // loaded whose rows are not in the database.
    markLoaded(recno);
  }
  return result;
}

// On a failed connection, `failed` holds one entry with the message in parentheses instead of a
// package name.
CentralLoadResult central_load(Session& s, const std::string& conninfo) {
  std::unique_ptr<platform::PgConnection> db;
  try {
    db = std::make_unique<platform::PgConnection>(conninfo);
  } catch (const platform::PgError& e) {
    muestra_error(s, "01", "", detailsOf(e, nullptr));
    CentralLoadResult none;
    none.failed.push_back("(" + e.message() + ")");
    return none;
  }
  return central_load(s, *db);
}

}  // namespace kova::services
