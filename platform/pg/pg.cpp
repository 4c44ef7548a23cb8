/*
 * Runs statements and COPY loads over one libpq connection and hands results back as strings that
 * own their bytes. A result with the wrong status goes to failResult, which reads the error
 * fields, frees the result and throws. A COPY has to run as beginCopy, then putCopy as often as
 * needed, then endCopy; Impl keeps the statement text and the broken flag between those calls, and
 * copyIn makes them in one go.
 */
#include "platform/pg/pg.h"

#include <libpq-fe.h>

namespace kova::platform {

namespace {

// libpq returns null for a field the server did not send, and a std::string must not be built from
// null.
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

struct PgConnection::Impl {
  PGconn* conn = nullptr;
  std::string copySql;      // the COPY being sent
  bool copyBroken = false;  // a piece of it could not be sent
  ~Impl() {
    if (conn) PQfinish(conn);
  }
  // PgError holds its own copies of the texts, so the result can be freed before the throw. With a
  // null result the fields come out empty and the connection's message is used.
  [[noreturn]] void failResult(PGresult* r, const std::string& statement) {
    std::string message = trimmed(field(r, PG_DIAG_MESSAGE_PRIMARY));
    if (message.empty()) message = trimmed(PQerrorMessage(conn));
    PgError e(message, field(r, PG_DIAG_SQLSTATE), trimmed(field(r, PG_DIAG_MESSAGE_DETAIL)), statement);
    PQclear(r);
    throw e;
  }
};

PgConnection::PgConnection(const std::string& conninfo) : impl_(std::make_unique<Impl>()) {
  impl_->conn = PQconnectdb(conninfo.c_str());
  if (!impl_->conn) throw PgError("out of memory connecting to the database", "", "", "");
  // A failed connect still returns a PGconn that has to be finished; impl_ is already built here,
  // so its destructor does that when the constructor throws.
  if (PQstatus(impl_->conn) != CONNECTION_OK) {
    // libpq's message names host and port, never the password.
    throw PgError(trimmed(PQerrorMessage(impl_->conn)), "", "", "");
  }
  PQsetClientEncoding(impl_->conn, "UTF8");
}

PgConnection::~PgConnection() = default;

PgResult PgConnection::exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  // The pointers borrow from `params`, which outlives the call. nullopt becomes a null pointer,
  // which libpq sends as SQL NULL, distinct from an empty string.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(impl_->conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) impl_->failResult(r, sql);
  PgResult out;
  const int nf = PQnfields(r), nt = PQntuples(r);
  for (int c = 0; c < nf; ++c) out.columns.emplace_back(PQfname(r, c));
  for (int t = 0; t < nt; ++t) {
    auto& row = out.rows.emplace_back();
    for (int c = 0; c < nf; ++c) {
      // PQgetvalue gives an empty string for NULL as well, so NULL has to be asked for separately.
      if (PQgetisnull(r, t, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(PQgetvalue(r, t, c), static_cast<std::size_t>(PQgetlength(r, t, c))));
    }
  }
  PQclear(r);
  return out;
}

void PgConnection::copyIn(const std::string& copy_sql, std::string_view data) {
  beginCopy(copy_sql);
  putCopy(data);
  endCopy();
}

void PgConnection::beginCopy(const std::string& copy_sql) {
  PGresult* r = PQexec(impl_->conn, copy_sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) impl_->failResult(r, copy_sql);
  PQclear(r);
  impl_->copySql = copy_sql;
  impl_->copyBroken = false;
}

void PgConnection::putCopy(std::string_view data) {
  // Pieces of 1 MiB keep the length within int: 2.5 MiB goes out as 1, 1 and 0.5 MiB. After one
  // failed piece the rest is skipped until endCopy reports it.
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t pos = 0; pos < data.size() && !impl_->copyBroken; pos += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - pos);
    if (PQputCopyData(impl_->conn, data.data() + pos, static_cast<int>(n)) != 1) impl_->copyBroken = true;
  }
}

void PgConnection::endCopy() {
  const std::string copy_sql = std::move(impl_->copySql);
  bool broken = impl_->copyBroken;
  if (PQputCopyEnd(impl_->conn, nullptr) != 1) broken = true;
  PGresult* r;
  // libpq accepts the next command only after PQgetResult has returned null.
  while ((r = PQgetResult(impl_->conn)) != nullptr) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      // Drain what remains so the connection stays usable for the rollback.
      PGresult* rest;
      while ((rest = PQgetResult(impl_->conn)) != nullptr) PQclear(rest);
      impl_->failResult(r, copy_sql);
    }
    PQclear(r);
  }
  // A COPY cut off without a verdict from the server is no success.
  if (broken) throw PgError(trimmed(PQerrorMessage(impl_->conn)), "", "", copy_sql);
}

int PgConnection::backendPid() const { return PQbackendPID(impl_->conn); }

// For example, a"b becomes "a""b", so a quote in the name cannot end the identifier.
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Appends one value without the tab or newline that separates fields and rows; the caller adds
// those. Because backslashes are doubled, a value of \N arrives as that text and not as NULL.
void appendCopyText(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace kova::platform
