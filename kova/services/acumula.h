// Budget accumulators and contract totals: `acumula` posts one amount into
// the running totals (voucher phases into Acumulado or Acumulado_Encargo and,
// for plain commitments, Gasto and Gasto_Acumulado; a local government's
// calendar note into Gasto_Acumulado); `acumula_contrato` recomputes the
// committed amount of every service contract from its vouchers.
//
// Amounts are exact decimals from end to end: posting an amount and then its
// negative leaves every accumulator with the bytes it had.
//
// acumula reads the rows the caller has positioned (the current record of
// each table's work area, or the rows named in AcumulaRows), changes the
// accumulator tables in their buffers only and neither saves nor opens a
// transaction: the caller commits. Accumulator rows are found through their
// tags, rows appended in the buffer but not saved included as long as the
// same RowMerger is passed for the whole unit of work. Engine failures (a
// record held by another user, an amount too wide for its field, a missing
// tag or field) pass to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kova/exchange/master_load_rows.h"
#include "platform/ui.h"
#include "xbase/buffer.h"
#include "xbase/decimal.h"

namespace kova {

class Session;

// The host's ceiling message (its globals msg_sobregiro, mb_iconexclamation
// and msg_app).
struct CeilingMessage {
  std::string text = "El compromiso excede el calendario";
  std::string title = "KOVA";
  platform::BoxIcon icon = platform::BoxIcon::Exclamation;
};

// The rows acumula reads; an empty member means the current record of that
// table's work area.
struct AcumulaRows {
  std::optional<xbase::RowId> expediente, fase, meta_row, meta, meta_encargo;
  std::optional<xbase::RowId> nota, nota_detalle;
};

// lsestado "N" (own budget) or "E" (delegated budget) for a voucher posting;
// for a calendar note (lstabla "NOTA_CALENDARIO_GL", any case) "A" adds and
// any other letter subtracts. False when a commitment would exceed the
// calendar ceiling (the message is shown and nothing is posted).
bool acumula(Session& session, RowMerger& rows, std::string_view lsestado, const xbase::Decimal& lnmonto,
             std::string_view lstabla, const AcumulaRows& at = {}, const CeilingMessage& ceiling = {});
bool acumula(Session& session, std::string_view lsestado, const xbase::Decimal& lnmonto, std::string_view lstabla);

// Recomputes Contrato_Ps.monto_comprometido from the vouchers, through
// second handles of the tables (the caller's work areas stay as they were),
// in one transaction. A failed save shows "ERROR AL GRABAR en la Tabla : "
// and the alias, and rolls back.
void acumula_contrato(Session& session);

}  // namespace kova
