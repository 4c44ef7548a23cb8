/*
 * Stages rows of one table for sending: it finds the source rows that belong to the caller's
 * current record, copies them into the work cursor named "c_" plus the table, moves the source
 * rows on to their next state and lists the table in control_xml. The call's pcseq and pcpk_tipo
 * decide how the key is built, which rows pass and what becomes of the source row. The exchange
 * context supplies the state flags, and throwaway keys scramble rows that are deleted once copied.
 */
#include "kova/services/staging.h"

#include "kova/services/value_text.h"

#include <algorithm>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "platform/text.h"
#include "xbase/field.h"

namespace kova {

namespace {

using platform::text::iequals;
using platform::text::rtrim;
using platform::text::trim;
using xbase::FieldType;
using xbase::RowId;
using xbase::Value;

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// A prefix test after trimming trailing blanks: "P1" counts as "P", and an empty flag matches any
// value.
bool is(std::string_view a, std::string_view b) { return rtrim(a).starts_with(b); }

std::vector<std::string> keyFields(std::string_view pckey) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= pckey.size()) {
    const std::size_t plus = std::min(pckey.find('+', start), pckey.size());
    const std::string name = trim(pckey.substr(start, plus - start));
    if (!isPlainIdentifier(name))
      throw KovaError(error_number::kInvalidArgument, "not a field name in the key: \"" + name + "\"",
                      std::string(pckey));
    out.push_back(name);
    start = plus + 1;
  }
  return out;
}

// False for empty text, so an empty pckey is not taken for a record number.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The current record of an open work area.
RowId currentRow(Session& s, std::string_view alias) {
  XbaseEngine::WorkArea& a = openArea(s, alias);
  if (a.table->recno() == 0 || a.table->eof())
    throw KovaError(error_number::kProgramError, "no current row in " + std::string(alias), std::string(alias));
  return a.table->recno();
}

std::string evaluate(RowMerger& m, std::string_view table, RowId row, const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += valueText(m.get(table, row, f));
  return out;
}

Value emptyOf(FieldType t) {
  switch (t) {
    case FieldType::Character:
    case FieldType::Varchar: return Value::string("");
    case FieldType::Numeric:
    case FieldType::Float:
    case FieldType::Currency: return Value::number(xbase::Decimal());
    case FieldType::Integer: return Value::integer(0);
    case FieldType::Double: return Value::dbl(0);
    case FieldType::Date: return Value::date(xbase::Date());
    case FieldType::DateTime: return Value::dateTime(xbase::DateTime());
    case FieldType::Logical: return Value::logical(false);
    default: return Value::null();
  }
}

}  // namespace

std::string ThrowawayKeys::next() {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const DateTime now = s_.now();
  // Seconds on a calendar of 31-day months: not true elapsed time, but it grows with the clock,
  // which is what the keys need.
  const long long clock =
      ((((now.year * 12LL + now.month) * 31 + now.day) * 24 + now.hour) * 60 + now.minute) * 60 + now.second;
  // Leaves room for a thousand numbers per second; taking the larger value keeps the sequence
  // rising when more are drawn or the clock is set back.
  last_ = std::max(last_ + 1, clock * 1000);
  // Nine base-36 digits hold values up to about 1.0e14, while the clock value for the year 2024 is
  // about 6.5e13, so no digits are lost. With the "_" a key has ten characters.
  std::string digits(9, '0');
  long long v = last_;
  for (std::size_t i = digits.size(); i > 0 && v > 0; v /= 36) digits[--i] = kDigits[v % 36];
  return "_" + digits;
}

std::string stagingTransmissionName(Session& s, std::string_view submodulo, std::string_view file_trn) {
  const std::string module = s.exchange ? s.exchange->wcmodulo : std::string();
  // Drops the first five characters of file_trn and puts module and submodule in front: module
  // "01", submodule "007" and "ABCDE1234" give "010071234". Five characters or fewer leave nothing
  // of it.
  return module + std::string(submodulo) + std::string(file_trn.size() > 5 ? file_trn.substr(5) : std::string_view());
}

void copia_datos_almacenar(Session& s, RowMerger& m, ThrowawayKeys& keys, const StagingCall& c) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  ExchangeContext& x = *s.exchange;
  const std::string& table = c.pcfile;
  if (std::none_of(x.oCollectionTable.begin(), x.oCollectionTable.end(),
                   [&](const std::string& n) { return iequals(n, table); }))
    throw KovaError(error_number::kInvalidArgument, "table " + table + " is not in the send's table set", table);
  const std::string cursor = "c_" + table;
  XbaseEngine::WorkArea& source = openArea(s, table);
  xbase::Table& cur = *openArea(s, cursor).table;
  // Noted before any search, because the work below may move the record pointer and the current
  // alias; step 6 puts both back.
  const std::string caller = s.currentAlias();
  const std::uint32_t savedRecno = source.table->recno();
  // In this mode the key is a record number of the source table and no index is searched.
  const bool recnoMode = c.pcseq == "001" || c.pcseq == "031";
  const std::string kind = c.pcpk_tipo;

  // 1. The key value, from the caller's current row.
  std::string key;
  std::vector<std::string> fields;
  if (c.pcseq == "001") {
    key = std::to_string(currentRow(s, "Expediente"));
  } else if (c.pctipo == "007" && c.pcseq == "031") {
    key = std::to_string(currentRow(s, "Inmueble"));
  } else if (recnoMode && allDigits(trim(c.pckey))) {
    key = trim(c.pckey);
  } else {
    // In record-number mode with a field name as pckey, the caller's row holds the number: a value
    // of 42 selects record 42.
    fields = keyFields(c.pckey);
    const RowId row = currentRow(s, caller);
    auto f = [&](const char* n) { return valueText(m.get(caller, row, n)); };
    // For "023" the value is composed from the caller's fields with the type in front, while
    // `fields` names the source table's fields that step 2 compares with it.
    if (c.pctipo == "001" && c.pcseq == "023")
      key = kind + f("ano_eje") + f("sec_ejec") + f("expediente") + f("ciclo") + f("fase") + f("secuencia") +
            f("correlativo");
    else if (c.pctipo == "009" && c.pcseq == "023")
      key = kind + f("tipo_id") + f("ruc") + f("sec_ejec") + f("secuencia");
    else
      key = evaluate(m, caller, row, fields);
  }

  // 2. The rows under the key.
  std::vector<std::uint32_t> rows;
  if (recnoMode) {
    const std::uint32_t recno = static_cast<std::uint32_t>(std::stoul(key));
    if (recno >= 1 && recno <= source.table->recordCount() && !m.isDeleted(table, recno)) rows.push_back(recno);
  } else if (m.findKey(table, c.pcindex, key, false)) {
    for (const std::string& f : fields)
      if (m.field(table, f) < 0)
        throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, table, "field " + f + " not found");
    // The index search only tells whether anything matches. This scan collects the rows, and
    // starts_with accepts a key shorter than the row's: "2024" selects "2024000123".
    for (std::uint32_t recno : m.select(table, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; }))
      if (evaluate(m, table, recno, fields).starts_with(key)) rows.push_back(recno);
  }

  // 3. The filter.
  const bool all = kind == "06" || c.pcseq == "012" || c.pcseq == "023" || c.pcseq == "033" || c.pcseq == "034" ||
                   c.pcseq == "057";
  const bool byUnit = c.pcseq == "028";
  const bool defaultFilter = !byUnit && !all;
  const std::string transmission = stagingTransmissionName(s, c.pcsubmodulo, c.pcfile_trn);
  const std::vector<std::string> names = systemFieldNames(s, table);
  const xbase::Table& t = *source.table;
  auto has = [&](std::string_view f) { return m.field(table, f) >= 0; };
  const DateTime now = s.now();
  const Value today = Value::date(toEngineDate(now));
  const std::string unitType = globalText(s.globals.gctipo_unidad);
  // In a unit of type "M" a row in state wcflagrenv goes to wcflagapr; otherwise it goes to
  // wcflagtra. It must run before the row's state is overwritten.
  auto sentState = [&](RowId row) {
    return unitType == "M" && is(valueText(m.get(table, row, "estado_envio")), x.wcflagrenv) ? x.wcflagapr : x.wcflagtra;
  };

  for (std::uint32_t row : rows) {
    if (byUnit && !(rtrim(valueText(m.get(table, row, "sec_ejec"))) == globalText(s.globals.gcsec_ejec) &&
                    is(valueText(m.get(table, row, "estado_envio")), x.wcflagpen)))
      continue;
    if (defaultFilter && !is(valueText(m.get(table, row, "estado_envio")), x.wcflagpen)) continue;

    // 4.1-4.3 The source row, normalised and named after the transmission.
    for (int i = 0; i < t.fieldCount(); ++i) {
      const xbase::FieldDef& f = t.field(i);
      if (f.system) continue;
      const std::string& name = names[static_cast<std::size_t>(i)];
      const Value v = m.get(table, row, name);
      // Nulls are replaced in the source row before the copy is taken, so neither carries them,
      // except for types emptyOf does not cover.
      if (v.isNull()) {
        if (Value e = emptyOf(f.type); !e.isNull()) m.set(table, row, name, e);
      } else if (f.type == FieldType::Date && v.asDate().isEmpty()) {
        m.set(table, row, name, Value::date(xbase::Date()));
      }
    }
    if (has("num_record")) m.set(table, row, "num_record", Value::number(xbase::Decimal(row)));
    if (has("archivo")) m.set(table, row, "archivo", Value::string(transmission));
    if (c.pcseq == "015") m.set(table, row, "fecha_doc", today);
    if (c.pcseq == "018" && is(valueText(m.get(table, row, "ind_proceso")), "R")) m.set(table, row, "fecha", today);

    // 4.4 The copy.
    std::vector<std::pair<std::string, Value>> copy;
    for (int i = 0; i < t.fieldCount(); ++i)
      if (!t.field(i).system) copy.emplace_back(names[static_cast<std::size_t>(i)], m.get(table, row, names[static_cast<std::size_t>(i)]));
    auto set = [&](std::string_view field, const Value& v) {
      for (auto& [n, value] : copy)
        if (iequals(n, field)) value = v;
    };
    auto get = [&](std::string_view field) {
      for (const auto& [n, value] : copy)
        if (iequals(n, field)) return value;
      return Value::null();
    };
    // Comes after the copy was taken, so the copy still carries 1901-01-01 while the source row
    // gets an empty date.
    if (has("mejor_fecha")) {
      const Value v = m.get(table, row, "mejor_fecha");
      if (v.kind() == Value::Kind::Date && v.asDate() == xbase::Date::fromYmd(1901, 1, 1))
        m.set(table, row, "mejor_fecha", Value::date(xbase::Date()));
    }

    // 4.5 Adjustments of the copy.
    if (c.pcseq == "028") {
      set("cod_error", Value::string(""));
      set("cod_mensa", Value::string(""));
    }
    if (c.pcseq == "023" && kind != "04") {
      // The old value is searched as a key of tag `exp_doc`; the document's code and number are
      // then appended, as in old + "069" + "15". With no document the value stays.
      const std::string old = rtrim(valueText(get("pk_secuencia")));
      if (const auto doc = m.findKey("Expediente_Documento", "exp_doc", old, false))
        set("pk_secuencia", Value::string(old + valueText(m.get("Expediente_Documento", *doc, "cod_doc")) +
                                          valueText(m.get("Expediente_Documento", *doc, "num_doc"))));
    }
    set("archivo", Value::string(transmission));
    // 4.6 A payment line of no amount does not travel.
    if (c.pcseq == "017" && has("monto") && m.get(table, row, "monto").asDecimal().isZero()) continue;

    // 4.7 Into the work cursor.
    if (c.pcseq == "012") set("estado_envio", Value::string(x.wcflagenv));
    if (c.pcseq == "032" && kind != "06") set("envio_fecha", Value::dateTime(toEngineDateTime(now)));
    // Together with "012" above, the filtered cases are the ones whose copy says wcflagenv; other
    // copies carry the source's state.
    if (defaultFilter) set("estado_envio", Value::string(x.wcflagenv));
    {
      // Cursor fields are matched by name, not position; one the source lacks, or a null, keeps
      // the blank record's value.
      const std::vector<std::string> cnames = systemFieldNames(s, cursor);
      xbase::RecordBuffer rec = cur.blankRecord();
      for (int i = 0; i < cur.fieldCount(); ++i) {
        if (cur.field(i).system) continue;
        const Value v = get(cnames[static_cast<std::size_t>(i)]);
        if (!v.isNull()) cur.setValue(rec, i, v);
      }
      cur.appendRecord(rec);
    }

    // 4.8 The source row after the copy.
    if (c.pcseq == "032") {
      m.set(table, row, "estado_envio", Value::string(sentState(row)));
      if (kind == "06")
        m.set(table, row, "indicador_cierre", Value::string("N"));
      else
        m.set(table, row, "envio_fecha", get("envio_fecha"));
    } else if (c.pcseq == "033" || c.pcseq == "034") {
    } else if (c.pcseq == "023") {
      // Scrambled before deletion so that no later search finds the row by its old key. Characters
      // 9 and 10 of a throwaway key, its fastest changing digits, fill pk_tipo.
      m.set(table, row, "pk_tipo", Value::string(keys.next().substr(8, 2)));
      m.set(table, row, "pk_secuencia", Value::string(keys.next()));
      m.set(table, row, "trama_transferencia", Value::string(keys.next()));
      m.remove(table, row);
    } else {
      m.set(table, row, "estado_envio", Value::string(sentState(row)));
    }
  }

  // 5. The table in the list of the transaction.
  if (cur.count() > 0) {
    xbase::Table& list = *openArea(s, "control_xml").table;
    const std::string name = iequals(table, "Persona_Cci_Ejec") ? std::string("Cci_Persona") : table;
    // One undeleted row per table: later calls for the same table keep the first call's id_tabla
    // and submodulo.
    bool listed = false;
    const int tabla = list.requireField("tabla");
    for (std::uint32_t r = 1; r <= list.recordCount() && !listed; ++r) {
      const xbase::RecordBuffer rec = list.readRecord(r);
      listed = !rec.deleted() && iequals(rtrim(list.getValue(rec, tabla).asString()), name);
    }
    if (!listed) {
      xbase::RecordBuffer rec = list.blankRecord();
      const std::pair<const char*, std::string> values[] = {
          {"id_tabla", c.pcseq},           {"tabla", name},
          {"version", globalText(s.globals.gcversion_correo)}, {"modulo", x.wcmodulo},
          {"submodulo", c.pcsubmodulo},    {"ano_eje", globalText(s.globals.gcano_eje)},
          {"sec_ejec", globalText(s.globals.gcsec_ejec)}};
      for (const auto& [f, v] : values) list.setValue(rec, list.requireField(f), Value::string(v));
      list.appendRecord(rec);
    }
  }

  // 6. The source table and the caller's work area as they were.
  if (savedRecno >= 1 && savedRecno <= source.table->recordCount()) source.table->go(savedRecno);
  s.setCurrentAlias(caller);
}

}  // namespace kova
