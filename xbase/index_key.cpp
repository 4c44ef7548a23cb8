#include "xbase/index_key.h"

#include <cstdio>

#include "xbase/cdx_key.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/table.h"

namespace kova::xbase {

namespace {

// One record of a table as the expressions read it.
class BufferSource final : public RecordSource {
 public:
  BufferSource(const Table& t, const RecordBuffer& r, std::uint32_t n) : table_(t), rec_(r), recno_(n) {}
  Value field(int index) const override { return table_.getValue(rec_, index); }
  bool deleted() const override { return rec_.deleted(); }
  std::uint32_t recno() const override { return recno_; }

 private:
  const Table& table_;
  const RecordBuffer& rec_;
  std::uint32_t recno_;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

IndexKey IndexKey::compile(const Table& table, std::string_view expression, std::string_view filter) {
  std::vector<ExprField> fields;
  for (const FieldDef& f : table.fields())
    fields.push_back({f.name, static_cast<char>(f.type), f.width, f.decimals});
  ExprContext ctx;
  ctx.caseMap = CaseMap::forCodePage(codePageNumberOfMark(table.codepageMark()));
  ctx.file = table.name();
  auto bad = [&](const std::string& what) {
    throw XbaseError(ErrorCode::InvalidArgument, table.name(), "key " + std::string(expression) + ": " + what);
  };
  std::optional<Expression> for_expr;
  if (!trim(filter).empty()) {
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
  const auto& used = k.key_.fieldsUsed();
  if (used.size() == 1) {
    const FieldDef& f = table.field(used[0]);
    if (f.nullable && sameFieldName(trim(expression), f.name)) {
      k.nullable_ = true;
      ++k.length_;
    }
  }
  if (k.length_ > kCdxMaxKeyLength)
    bad("the key is " + std::to_string(k.length_) + " bytes long; an index key has at most " +
        std::to_string(kCdxMaxKeyLength));
  return k;
}

std::string IndexKey::encode(const Value& v) const {
  const std::size_t width = nullable_ ? length_ - 1 : length_;
  std::string key;
  if (v.isNull()) {
    if (nullable_) return cdxNullableKey(nullptr, width);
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
  return encode(key_.evaluate(BufferSource(table, rec, recno)));
}

bool IndexKey::admits(const Table& table, const RecordBuffer& rec, std::uint32_t recno) const {
  return !filter_ || filter_->holds(BufferSource(table, rec, recno));
}

std::string IndexKey::searchKey(const Value& v) const {
  if (type_ == 'C' && !v.isNull()) {
    std::string s = v.asString().substr(0, nullable_ ? length_ - 1 : length_);
    return nullable_ ? '\x80' + s : s;
  }
  return encode(v);
}

std::string IndexKey::searchKeyFromText(std::string_view text, std::uint8_t codepage_mark) const {
  switch (type_) {
    case 'C': return searchKey(Value::string(encodeText(text, codepage_mark)));
    case 'I': return searchKey(Value::integer(Value::number(Decimal::parse(trim(text))).asInteger()));
    case 'L': {
      std::string t = trim(text);
      bool yes = t == "T" || t == "t" || t == ".T." || t == ".t." || t == "Y" || t == "y" || t == "true";
      return searchKey(Value::logical(yes));
    }
    case 'D': return searchKey(Value::date(Date::parse(trim(text))));
    case 'T': return searchKey(Value::dateTime(DateTime::parse(trim(text))));
    default: return searchKey(Value::number(Decimal::parse(trim(text))));
  }
}

std::string IndexKey::display(std::string_view key) const {
  std::string_view body = key;
  if (nullable_ && !body.empty()) {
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
      return d.julian() == 0 ? "{}" : d.iso();
    }
    default: std::snprintf(buf, sizeof buf, "%.10g", cdxDecodeDoubleKey(body)); return buf;
  }
}

}  // namespace kova::xbase
