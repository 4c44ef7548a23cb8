// A PostgreSQL client connection: the central database of the offices that
// consolidate their units. A small interface over libpq so nothing above
// this layer includes its headers.
//
// Values never travel inside SQL text: statements take their values as
// parameters ($1, $2, ...), rows go in through COPY, and names (tables and
// columns) are quoted as identifiers by quoteIdentifier(). Every failure
// throws PgError with the server's SQLSTATE, message and detail, or the
// connection's own message when the server could not be reached.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

class PgError : public std::runtime_error {
 public:
  PgError(std::string message, std::string sqlstate, std::string detail, std::string statement)
      : std::runtime_error(message), message_(std::move(message)), sqlstate_(std::move(sqlstate)),
        detail_(std::move(detail)), statement_(std::move(statement)) {}
  const std::string& message() const { return message_; }
  const std::string& sqlstate() const { return sqlstate_; }  // "" when no server answered
  const std::string& detail() const { return detail_; }
  const std::string& statement() const { return statement_; }

 private:
  std::string message_, sqlstate_, detail_, statement_;
};

// One result: rows of texts, NULL as nullopt.
struct PgResult {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

class PgConnection {
 public:
  // `conninfo`: a URL (postgresql://user@host:port/db) or key=value pairs.
  // The password, when any, comes from the URL, PGPASSWORD or ~/.pgpass; it
  // is never part of an error message.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgResult exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

  // COPY ... FROM STDIN: `copy_sql` is the COPY statement; `data` is text in
  // COPY's text format (see copyText()).
  void copyIn(const std::string& copy_sql, std::string_view data);

  // The same COPY sent piece by piece, so that rows can go out while the
  // next ones are being made: beginCopy starts it, putCopy sends a piece of
  // whole rows, endCopy ends it and throws the server's verdict. A piece
  // that cannot be sent (the connection is gone) is reported by endCopy.
  void beginCopy(const std::string& copy_sql);
  void putCopy(std::string_view data);
  void endCopy();

  // The handle's number as the error boxes show it (the server process id).
  int backendPid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "name" with inner quotes doubled: a table or column name as SQL text.
std::string quoteIdentifier(std::string_view name);
// A field of COPY's text format: backslash, tab, newline and CR escaped.
void appendCopyText(std::string& out, std::string_view value);

}  // namespace kova::platform
