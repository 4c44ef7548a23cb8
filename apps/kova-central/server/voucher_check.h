// What the central office makes of a unit's transaction file: whether it can
// be taken at all, the verdict for each of its transmissions, and the
// response file that carries the verdicts back.
//
// A file is refused whole (nothing stored) when it is not a complete XML
// document, is no transaction file (root ZEBDataSet), holds records of
// another unit, a record without its transmission name, or no voucher
// sequence row (then there is no key to answer under). Otherwise every
// transmission gets "A", or "R" with the first reason that applies:
//
//   R001  no voucher header (c_expediente) or no sequence row (c_expediente_secuencia)
//   R002  a year (ano_eje) that is not four digits, or two years in one transmission
//   R003  a sequence row whose key field (expediente, ciclo, fase, secuencia,
//         correlativo) is empty or holds other than letters and digits
//   R004  an amount (a field named monto...) neither empty nor a plain decimal number
//   R005  a date (a field named fecha...) that is neither empty nor dd/mm/yyyy
//
// The code travels in cod_mensa of the sequence rows ("0000" for "A").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::central {

struct Record {
  std::string element;  // record element, as sent
  std::vector<std::pair<std::string, std::string>> fields;  // in the file's order, values as UTF-8
};

struct Transmission {
  std::string name;  // archivo
  std::string year;
  std::vector<Record> records;
  std::string verdict;  // "A" or "R"
  std::string reason;   // "" or R00n
  std::string reasonText;
};

struct Inspection {
  int status = 0;     // 0 taken; else the HTTP status of the refusal (400, 403)
  std::string error;  // why it was refused
  std::vector<Transmission> transmissions;
  std::vector<std::string> keys;  // canonical response keys of the sequence rows, in file order, unique
};

// `bytes` is the file as uploaded; `unit` the six-digit code of the unit
// that sent it.
Inspection inspectTransactionFile(std::string_view bytes, const std::string& unit);

// The response file (element form, NewDataSet, ISO-8859-1) named `file_name`
// for the inspected file; `date` dd/mm/yyyy and `time` hh:mm:ss stamp its
// transmission records.
std::string buildResponse(const Inspection& inspection, const std::string& unit, const std::string& file_name,
                          const std::string& date, const std::string& time);

}  // namespace kova::central
