// Paid documents: pagado gives a voucher sequence its payment phase when the
// treasury reports it paid (notice "18"), adds the negative rows of a
// reversal ("19"), or withdraws a payment with its accounting entries
// (state "E"). The paid amount is posted into Acumulado.monto_pagado.
//
// Everything changes in the tables' buffers only: the caller commits. The
// voucher tables, Meta, Acumulado and the accounting tables must be open in
// their work areas; a row is found by its key fields, rows saved before the
// call (and rows this call appended, through the RowMerger) included.
// Removed rows are marked deleted with two key fields scrambled by
// throwaway keys, so that no later key finds them. Engine failures pass to
// the caller.
#pragma once

#include <string>

#include "kova/exchange/master_load_rows.h"
#include "kova/services/staging.h"
#include "xbase/date.h"

namespace kova {

class Session;

struct PaymentNotice {
  std::string pcid;      // "18" payment, "19" reversal of a payment
  std::string pcestado;  // "A" apply, "E" withdraw
  xbase::Date pdfecha;   // the payment date
  // The sequence key, as the fields hold it.
  std::string ano_eje, sec_ejec, expediente, ciclo, fase, secuencia, correlativo;
};

// False when the work was done; true when nothing was done (no voucher for
// "A", a reversal without its paid sequence, a state other than "A" and
// "E", or "E" for a sequence that is not a payment).
bool pagado(Session& session, RowMerger& rows, ThrowawayKeys& keys, const PaymentNotice& notice);

}  // namespace kova
