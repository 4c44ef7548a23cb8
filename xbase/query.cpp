/*
 * Every query here reads the source through its scan, picks values out by field index and appends
 * them to a newly made cursor. filter copies matching rows as the scan meets them. group gathers
 * running states in a map ordered by key and writes after the scan, and distinct is a group
 * without aggregates. orderBy holds only sort keys and record numbers, sorts those and then reads
 * each record again. Requested field names are resolved before the scan, so an unknown one fails
 * before a row is read. compareValues supplies the one ordering behind map keys, sorting, minimum
 * and maximum.
 */
#include "xbase/query.h"

#include <algorithm>
#include <map>
#include <optional>

#include "xbase/error.h"
#include "xbase/expr_table.h"
#include "xbase/field.h"

namespace kova::xbase::query {

namespace {

using Kind = Value::Kind;

// A source field's definition, ready to be laid out again in a cursor.
FieldDef copyDefinition(const FieldDef& f) {
  FieldDef out = f;
  // Offset and bit numbers are right only inside the source's record. A bit number of -1 means the
  // field has no flag bit, so a stale one would point at another field's flag.
  out.offset = 0;
  out.nullBit = -1;
  out.varBit = -1;
  out.autoIncNext = 0;
  out.autoIncStep = 0;
  return out;
}

// System fields are left out here, so filter and orderBy neither define them in the cursor nor
// copy their values.
std::vector<int> userFields(const Table& t) {
  std::vector<int> out;
  for (int i = 0; i < t.fieldCount(); ++i) {
    if (!t.field(i).system) out.push_back(i);
  }
  return out;
}

// The indexes keep the order of `names`, which becomes the order of the group's key and of its
// first result fields.
std::vector<int> fieldIndexes(const Table& t, const std::vector<std::string>& names) {
  std::vector<int> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(t.requireField(n));
  return out;
}

// `options` is taken by value because the source's code page mark replaces whatever the caller put
// there, and the caller's copy must not change.
std::unique_ptr<Table> cursorFor(const Table& source, const std::vector<FieldDef>& defs, const std::string& name,
                                 CursorOptions options) {
  options.codepageMark = source.codepageMark();
  return makeCursor(name, defs, options);
}

// A cursor with the structure of `source` restricted to `fields` (indexes).
std::unique_ptr<Table> cursorLike(const Table& source, const std::vector<int>& fields, const std::string& name,
                                  const CursorOptions& options) {
  std::vector<FieldDef> defs;
  for (int i : fields) defs.push_back(copyDefinition(source.field(i)));
  return cursorFor(source, defs, name, options);
}

// Appends to `to` one row made of `values` for its fields 0..n-1.
void appendValues(Table& to, const std::vector<Value>& values) {
  // values[i] lands in field i, so a cursor's definitions must stand in the same order as the
  // values handed in. Callers ensure this by building both from the same index list.
  RecordBuffer buf = to.blankRecord();
  for (size_t i = 0; i < values.size(); ++i) to.setValue(buf, static_cast<int>(i), values[i]);
  to.appendRecord(buf);
}

// The result follows the order of `fields`, so it can serve both as a row to append and as a key
// to compare.
std::vector<Value> valuesOf(const Table& t, const RecordBuffer& row, const std::vector<int>& fields) {
  std::vector<Value> out;
  out.reserve(fields.size());
  for (int i : fields) out.push_back(t.getValue(row, i));
  return out;
}

// Compares field by field, and the first difference decides: (1, "B") comes before (2, "A"). Both
// keys must have the same length, which holds because group builds them all from one index list.
// Two empty keys are equal.
struct KeyLess {
  bool operator()(const std::vector<Value>& a, const std::vector<Value>& b) const {
    for (size_t i = 0; i < a.size(); ++i) {
      int c = compareValues(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

// The result field's name: `as`, or the kind's prefix and the source field's name; upper case, 10 bytes at most.
std::string resultName(const Aggregate& a, const std::string& sourceField) {
  std::string name = a.as;
  if (name.empty()) {
    switch (a.kind) {
      case Aggregate::Kind::Count: name = "CNT"; break;
      case Aggregate::Kind::Sum: name = "SUM_" + sourceField; break;
      case Aggregate::Kind::Min: name = "MIN_" + sourceField; break;
      case Aggregate::Kind::Max: name = "MAX_" + sourceField; break;
    }
  }
  // Only the ASCII letters are folded; other bytes stay as they are, whatever the code page.
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  // The cut comes after the prefix is added, so a sum over QUANTITY is named SUM_QUANTI.
  if (name.size() > 10) name.resize(10);
  return name;
}

// One aggregate column: its source field, its result definition and, per
// group, its running state.
struct Column {
  Aggregate::Kind kind;
  // Stays -1 for Count, which tells group to read no source field for this column.
  int field = -1;
  bool doubleSum = false;
  FieldDef result;
};

// count includes rows whose value is null. Only one of sum and dsum is used, chosen by the
// column's doubleSum, and extreme stays empty until the first value that is not null.
struct State {
  std::int64_t count = 0;
  Decimal sum;
  double dsum = 0;
  std::optional<Value> extreme;
};

// Settles name, type and way of summing before the scan, so a field that cannot be summed is
// refused before the cursor exists.
Column columnFor(const Table& source, const Aggregate& a) {
  Column c;
  c.kind = a.kind;
  if (a.kind == Aggregate::Kind::Count) {
    c.result = makeField(resultName(a, ""), 'N', 10, 0);
    return c;
  }
  c.field = source.requireField(a.field);
  const FieldDef& f = source.field(c.field);
  std::string name = resultName(a, f.name);
  // A minimum or maximum is one of the source's own values, so the source definition holds it
  // without loss of width or decimals.
  if (a.kind != Aggregate::Kind::Sum) {
    c.result = copyDefinition(f);
    c.result.name = name;
    return c;
  }
  switch (f.type) {
    case FieldType::Numeric:
    case FieldType::Float: c.result = makeField(name, 'N', 20, f.decimals); break;
    case FieldType::Integer: c.result = makeField(name, 'N', 20, 0); break;
    case FieldType::Currency: c.result = makeField(name, 'Y'); break;
    case FieldType::Double:
      c.result = makeField(name, 'B', 8, f.decimals);
      // Double fields are added up in floating point; the other types that can be summed go
      // through Decimal.
      c.doubleSum = true;
      break;
    default:
      throw XbaseError(ErrorCode::InvalidArgument, source.path().empty() ? source.name() : source.path(),
                       "cannot sum field " + f.name + " of type " + fieldTypeText(f));
  }
  return c;
}

void accumulate(const Column& c, State& s, const Value& v) {
  // Counted before the null test, because Count counts rows. For the values 3, null, 7 a Max
  // column ends with count 3 and extreme 7.
  ++s.count;
  if (c.kind == Aggregate::Kind::Count || v.isNull()) return;
  if (c.kind == Aggregate::Kind::Sum) {
    if (c.doubleSum) {
      s.dsum += v.asDouble();
    } else {
      s.sum += v.asDecimal();
    }
    return;
  }
  int cmp = s.extreme ? compareValues(v, *s.extreme) : 0;
  // The comparison is strict, so of several equal values the first one scanned is kept.
  if (!s.extreme || (c.kind == Aggregate::Kind::Max ? cmp > 0 : cmp < 0)) s.extreme = v;
}

// Min and Max over nothing but nulls give an empty Value, while Sum gives its untouched starting
// sum.
Value resultOf(const Column& c, const State& s) {
  switch (c.kind) {
    case Aggregate::Kind::Count: return Value::number(s.count);
    case Aggregate::Kind::Sum: return c.doubleSum ? Value::dbl(s.dsum) : Value::number(s.sum);
    default: return s.extreme ? *s.extreme : Value();
  }
}

}  // namespace

int compareValues(const Value& a, const Value& b) {
  // Null counts as 0 and anything else as 1, so null against a value gives -1 and two nulls are
  // equal, which puts them in one group.
  if (a.isNull() || b.isNull()) return static_cast<int>(!a.isNull()) - static_cast<int>(!b.isNull());
  if (a.isNumeric() && b.isNumeric()) {
    // One double is enough to compare both as doubles; otherwise the comparison is exact.
    if (a.kind() == Kind::Double || b.kind() == Kind::Double) {
      double x = a.asDouble(), y = b.asDouble();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    auto c = a.asDecimal() <=> b.asDecimal();
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Values of different kinds that are not both numeric have no natural order, so the position of
  // the kind in the enumeration decides.
  if (a.kind() != b.kind()) return static_cast<int>(a.kind()) - static_cast<int>(b.kind());
  switch (a.kind()) {
    case Kind::String: {
      // When one text is the beginning of the other, the shorter comes first: "AB" before "AB ".
      int c = a.asString().compare(b.asString());
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Kind::Logical: return static_cast<int>(a.asLogical()) - static_cast<int>(b.asLogical());
    case Kind::Date: {
      auto c = a.asDate() <=> b.asDate();
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default: {
      auto c = a.asDateTime() <=> b.asDateTime();
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
}

std::unique_ptr<Table> filter(Table& source, const RowPredicate& keep, const std::string& cursorName,
                              const CursorOptions& options) {
  std::vector<int> fields = userFields(source);
  auto out = cursorLike(source, fields, cursorName, options);
  source.scan([&](std::uint32_t recno, const RecordBuffer& row) {
    if (keep(source, recno, row)) appendValues(*out, valuesOf(source, row, fields));
    // Returning true keeps the scan going to the last row.
    return true;
  });
  return out;
}

std::unique_ptr<Table> filter(Table& source, const Expression& condition, const std::string& cursorName,
                              const CursorOptions& options) {
  // Checked before the cursor is made or a row is read.
  if (condition.type().type != 'L')
    throw XbaseError(ErrorCode::InvalidArgument, source.path().empty() ? source.name() : source.path(),
                     "filter \"" + condition.text() + "\" is not a logical condition");
  return filter(
      source,
      [&](const Table& t, std::uint32_t recno, const RecordBuffer& row) {
        // The expression is evaluated on the row the scan has just delivered, under its record
        // number, without another read.
        return condition.holds(TableRecord(t, row, recno));
      },
      cursorName, options);
}

std::unique_ptr<Table> distinct(Table& source, const std::vector<std::string>& fields,
                                const std::string& cursorName, const CursorOptions& options) {
  // With no aggregates, each map key becomes exactly one row.
  return group(source, fields, {}, cursorName, options);
}

std::unique_ptr<Table> group(Table& source, const std::vector<std::string>& by,
                             const std::vector<Aggregate>& aggregates, const std::string& cursorName,
                             const CursorOptions& options) {
  std::vector<int> keys = fieldIndexes(source, by);
  std::vector<Column> columns;
  std::vector<FieldDef> defs;
  // Key fields come first, then one field per aggregate; the rows written below follow this order.
  for (int i : keys) defs.push_back(copyDefinition(source.field(i)));
  for (const Aggregate& a : aggregates) {
    columns.push_back(columnFor(source, a));
    defs.push_back(columns.back().result);
  }
  auto out = cursorFor(source, defs, cursorName, options);

  std::map<std::vector<Value>, std::vector<State>, KeyLess> groups;
  source.scan([&](std::uint32_t, const RecordBuffer& row) {
    // A key seen before returns its existing states; a new one gets an empty vector, sized once on
    // the next line. Rows (A,2), (B,5), (A,3) summed by letter give A 5 and B 5. With no key
    // fields all rows share one group, and an empty source gives no row at all.
    auto [it, added] = groups.try_emplace(valuesOf(source, row, keys));
    if (added) it->second.resize(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      const Column& col = columns[c];
      accumulate(col, it->second[c], col.field < 0 ? Value() : source.getValue(row, col.field));
    }
    return true;
  });
  // The map is walked in key order, which is what makes the output ascending.
  for (const auto& [key, states] : groups) {
    std::vector<Value> values = key;
    for (size_t c = 0; c < columns.size(); ++c) values.push_back(resultOf(columns[c], states[c]));
    appendValues(*out, values);
  }
  return out;
}

std::unique_ptr<Table> orderBy(Table& source, const std::vector<SortKey>& keys, const std::string& cursorName,
                               const CursorOptions& options) {
  std::vector<int> sortFields;
  for (const SortKey& k : keys) sortFields.push_back(source.requireField(k.field));
  // Holding the key and record number instead of the whole record keeps memory small for wide
  // rows.
  struct Row {
    std::vector<Value> key;
    std::uint32_t recno;
  };
  std::vector<Row> rows;
  source.scan([&](std::uint32_t recno, const RecordBuffer& row) {
    rows.push_back({valuesOf(source, row, sortFields), recno});
    return true;
  });
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    for (size_t i = 0; i < keys.size(); ++i) {
      int c = compareValues(a.key[i], b.key[i]);
      // Descending flips the test for each key separately, not the finished list, so rows with
      // equal keys keep their scan order in both directions.
      if (c != 0) return keys[i].descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<int> fields = userFields(source);
  auto out = cursorLike(source, fields, cursorName, options);
  RecordBuffer row;
  for (const Row& r : rows) {
    // Rows are fetched again in sorted order; one buffer serves them all.
    source.readRecord(r.recno, row);
    appendValues(*out, valuesOf(source, row, fields));
  }
  return out;
}

}  // namespace kova::xbase::query
