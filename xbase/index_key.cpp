/*
 * Derives a tag's key bytes from a record or a search value and turns stored keys back into
 * readable text. Compiling fixes the key's type, its length, whether it has a leading null byte
 * and, where possible, a list of record spans; the other methods only read these. Keys come either
 * straight from the record's bytes by those spans or by evaluating the expression and encoding the
 * value, and both ways must agree byte for byte. Search values use the same encoding, except that
 * character values are left short.
 */
#include "xbase/index_key.h"

#include <cstdio>

#include "xbase/cdx_key.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/expr_table.h"
#include "xbase/table.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

// The record spans of a key that names only character fields without nulls,
// joined by +; empty for any other key.
std::vector<std::pair<std::size_t, std::size_t>> plainSpans(const Table& table, std::string_view expression,
                                                            std::size_t length) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t total = 0;
  // The bound is <= so that an empty last operand is still looked at: "A+" reaches an empty name
  // and gives no spans. For "LAST+FIRST" with widths 10 and 5 the spans are 10 and 5 bytes, total
  // 15. A function call or quoted text is no field name, so it ends the attempt.
  for (std::size_t at = 0; at <= expression.size();) {
    std::size_t plus = expression.find('+', at);
    if (plus == std::string_view::npos) plus = expression.size();
    const std::string name = text::trimBlankTab(expression.substr(at, plus - at));
    const int i = name.empty() ? -1 : table.fieldIndex(name);
    if (i < 0) return {};
    const FieldDef& f = table.field(i);
    if (f.type != FieldType::Character || f.nullBit >= 0) return {};
    spans.emplace_back(f.offset, static_cast<std::size_t>(f.width));
    total += static_cast<std::size_t>(f.width);
    at = plus + 1;
  }
  // The copied bytes must fill the key exactly; otherwise the expression is evaluated.
  if (total != length) return {};
  return spans;
}

}  // namespace

IndexKey IndexKey::compile(const Table& table, std::string_view expression, std::string_view filter) {
  const std::vector<ExprField> fields = exprFieldsOf(table);
  const ExprContext ctx = exprContextOf(table);
  auto bad = [&](const std::string& what) {
    throw XbaseError(ErrorCode::InvalidArgument, table.name(), "key " + std::string(expression) + ": " + what);
  };
  std::optional<Expression> for_expr;
  if (!text::trimBlankTab(filter).empty()) {
    for_expr = Expression::compile(filter, fields, ctx);
    if (for_expr->type().type != 'L') bad("the FOR expression " + std::string(filter) + " is not logical");
  }
  IndexKey k(Expression::compile(expression, fields, ctx), std::move(for_expr));
  const ExprType& t = k.key_.type();
  k.type_ = t.type;
  switch (t.type) {
    case 'C':
      if (t.width == ExprType::kUnknownWidth || t.width <= 0) bad("its length is not fixed");
      k.length_ = static_cast<std::size_t>(t.width);
      break;
    case 'I': k.length_ = 4; break;
    case 'L': k.length_ = 1; break;
    case 'N': case 'F': case 'B': case 'Y': case 'D': case 'T': k.length_ = 8; break;
    default: bad(std::string("a key of type ") + t.type + " cannot be indexed");
  }
  // Only the bare field gets the null byte, not an expression over it. A nullable character field
  // of width 10 gives keys of 11 bytes.
  const auto& used = k.key_.fieldsUsed();
  if (used.size() == 1) {
    const FieldDef& f = table.field(used[0]);
    if (f.nullable && sameFieldName(text::trimBlankTab(expression), f.name)) {
      k.nullable_ = true;
      ++k.length_;
    }
  }
  // Checked after the null byte is added, since that byte counts towards the limit.
  if (k.length_ > kCdxMaxKeyLength)
    bad("the key is " + std::to_string(k.length_) + " bytes long; an index key has at most " +
        std::to_string(kCdxMaxKeyLength));
  if (k.type_ == 'C' && !k.nullable_) k.spans_ = plainSpans(table, expression, k.length_);
  return k;
}

std::string IndexKey::encode(const Value& v) const {
  // The width of the value alone, without the leading null byte.
  const std::size_t width = nullable_ ? length_ - 1 : length_;
  std::string key;
  if (v.isNull()) {
    if (nullable_) return cdxNullableKey(nullptr, width);
    // A null from an expression that has no null byte becomes a key of pad bytes: spaces for
    // character keys, zero bytes for the others.
    return std::string(length_, pad());
  }
  switch (type_) {
    case 'C': key = cdxCharacterKey(v.asString(), width); break;
    case 'I': key = cdxIntegerKey(v.asInteger()); break;
    case 'L': key = cdxLogicalKey(v.asLogical()); break;
    case 'D': key = cdxDateKey(v.asDate().julian()); break;
    case 'T': key = cdxDateTimeKey(v.asDateTime().julian(), v.asDateTime().millis()); break;
    default: key = cdxDoubleKey(v.asDouble()); break;
  }
  return nullable_ ? cdxNullableKey(&key, width) : key;
}

std::string IndexKey::key(const Table& table, const RecordBuffer& rec, std::uint32_t recno) const {
  // The spans hold offsets into a full record, so a buffer of another length is evaluated instead.
  if (!spans_.empty() && rec.size() == table.header().recordLength) {
    std::string out;
    out.reserve(length_);
    for (const auto& [offset, width] : spans_) out.append(reinterpret_cast<const char*>(rec.data()) + offset, width);
    return out;
  }
  return encode(key_.evaluate(TableRecord(table, rec, recno)));
}

// Each call has to add exactly length_ bytes: a tag build later cuts the joined keys apart at
// multiples of that length.
void IndexKey::appendKey(const Table& table, const RecordBuffer& rec, std::uint32_t recno, std::string& out) const {
  if (!spans_.empty() && rec.size() == table.header().recordLength) {
    for (const auto& [offset, width] : spans_) out.append(reinterpret_cast<const char*>(rec.data()) + offset, width);
    return;
  }
  out += encode(key_.evaluate(TableRecord(table, rec, recno)));
}

bool IndexKey::admits(const Table& table, const RecordBuffer& rec, std::uint32_t recno) const {
  return !filter_ || filter_->holds(TableRecord(table, rec, recno));
}

std::string IndexKey::searchKey(const Value& v) const {
  if (type_ == 'C' && !v.isNull()) {
    // Text longer than the key is cut to its width: "Smithson" on a 5-byte key searches for
    // "Smith". A nullable key needs the 0x80 byte in front, or the prefix would not line up with
    // the stored keys.
    std::string s = v.asString().substr(0, nullable_ ? length_ - 1 : length_);
    return nullable_ ? '\x80' + s : s;
  }
  return encode(v);
}

std::string IndexKey::searchKeyFromText(std::string_view text, std::uint8_t codepage_mark) const {
  switch (type_) {
    case 'C': return searchKey(Value::string(encodeText(text, codepage_mark)));
    case 'I': return searchKey(Value::integer(Value::number(Decimal::parse(text::trimBlankTab(text))).asInteger()));
    case 'L': {
      std::string t = text::trimBlankTab(text);
      // Any other text, empty included, searches for false.
      bool yes = t == "T" || t == "t" || t == ".T." || t == ".t." || t == "Y" || t == "y" || t == "true";
      return searchKey(Value::logical(yes));
    }
    case 'D': return searchKey(Value::date(Date::parse(text::trimBlankTab(text))));
    case 'T': return searchKey(Value::dateTime(DateTime::parse(text::trimBlankTab(text))));
    default: return searchKey(Value::number(Decimal::parse(text::trimBlankTab(text))));
  }
}

std::string IndexKey::display(std::string_view key) const {
  std::string_view body = key;
  if (nullable_ && !body.empty()) {
    // A zero first byte marks a null; otherwise that byte is dropped before decoding.
    if (body[0] == '\0') return "NULL";
    body.remove_prefix(1);
  }
  char buf[64];
  switch (type_) {
    case 'C': {
      std::string s(body);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
    case 'I': return std::to_string(cdxDecodeIntegerKey(body));
    case 'L': return body == "T" ? ".T." : ".F.";
    case 'D': {
      Date d = Date::fromJulian(static_cast<std::int32_t>(cdxDecodeDoubleKey(body)));
      // Day number 0 is the empty date.
      return d.julian() == 0 ? "{}" : d.iso();
    }
    // Date-times come here too and print as their decoded number. Ten significant digits are kept,
    // so 12345678901 shows as 1.23456789e+10.
    default: std::snprintf(buf, sizeof buf, "%.10g", cdxDecodeDoubleKey(body)); return buf;
  }
}

}  // namespace kova::xbase
