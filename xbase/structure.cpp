#include "xbase/structure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "platform/file.h"
#include "xbase/error.h"
#include "xbase/rename_plan.h"
#include "xbase/table.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

constexpr std::size_t kRewritePiece = 1u << 20;

// The number at the front of a text, as VAL() reads it; 0 when there is none.
Decimal leadingNumber(const std::string& text) {
  std::string s = text::ltrim(text);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool point = false;
  std::size_t digitsEnd = i;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (s[j] >= '0' && s[j] <= '9') {
      digitsEnd = j + 1;
    } else if (s[j] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  std::string num = s.substr(0, digitsEnd);
  if (num.find_first_of("0123456789") == std::string::npos) return Decimal();
  return Decimal::parse(num);
}

std::string dmy(Date d) {
  if (d.isEmpty()) return "";
  int y, m, dd;
  d.toYmd(y, m, dd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dd, m, y);
  return buf;
}

std::string asText(const Value& v, const FieldDef& target) {
  switch (v.kind()) {
    case Value::Kind::String: return target.isMemoLike() ? text::rtrimBlankNul(v.asString()) : v.asString();
    case Value::Kind::Number: return v.asDecimal().toString();
    case Value::Kind::Double: return Decimal::fromDouble(v.asDouble(), 6).toString();
    case Value::Kind::Integer: return std::to_string(v.asInteger());
    case Value::Kind::Logical: return v.asLogical() ? "T" : "F";
    case Value::Kind::Date: return dmy(v.asDate());
    case Value::Kind::DateTime: {
      DateTime t = v.asDateTime();
      if (t.isEmpty()) return "";
      std::string iso = t.iso();
      return dmy(t.date()) + " " + iso.substr(11);
    }
    case Value::Kind::Null: return "";
  }
  return "";
}

}  // namespace

Value convertValue(const Value& v, const FieldDef& t) {
  if (v.isNull()) {
    if (t.nullable) return v;
    // A non-nullable column takes the blank value of its type.
    return convertValue(Value::string(""), t);
  }
  switch (t.type) {
    case FieldType::Character:
    case FieldType::Varchar:
    case FieldType::Memo:
    case FieldType::General:
    case FieldType::Blob:
    case FieldType::Varbinary:
    case FieldType::Picture:
      return Value::string(asText(v, t));
    case FieldType::Numeric:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::Integer:
    case FieldType::Double: {
      Decimal d;
      if (v.isNumeric())
        d = v.asDecimal();
      else if (v.kind() == Value::Kind::String)
        d = leadingNumber(v.asString());
      else if (v.kind() == Value::Kind::Logical)
        d = Decimal(v.asLogical() ? 1 : 0);
      if (t.type == FieldType::Double) return v.kind() == Value::Kind::Double ? v : Value::dbl(d.toDouble());
      if (t.type == FieldType::Integer) return Value::integer(Value::number(d.rescaled(0)).asInteger());
      return Value::number(d);
    }
    case FieldType::Date:
    case FieldType::DateTime: {
      DateTime dt;
      if (v.kind() == Value::Kind::Date || v.kind() == Value::Kind::DateTime) {
        dt = v.asDateTime();
      } else if (v.kind() == Value::Kind::String) {
        try {
          dt = DateTime::parse(text::rtrimBlankNul(v.asString()));
        } catch (const XbaseError&) {
          dt = DateTime();
        }
      }
      if (t.type == FieldType::Date) return Value::date(dt.date());
      return Value::dateTime(dt);
    }
    case FieldType::Logical: {
      if (v.kind() == Value::Kind::Logical) return v;
      if (v.kind() == Value::Kind::String) {
        std::string s = text::ltrim(v.asString());
        char c = s.empty() ? 'F' : s[0];
        return Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      }
      if (v.isNumeric()) return Value::logical(!v.asDecimal().isZero());
      return Value::logical(false);
    }
    case FieldType::NullFlags:
      break;
  }
  throw XbaseError(ErrorCode::InvalidArgument, "", "cannot convert to field " + t.name);
}

// ---------------------------------------------------------------- rewrites

void Table::copyRecordTo(const RecordBuffer& rec, Table& to, RecordBuffer& out) const {
  if (h_.recordLength == to.h_.recordLength && !h_.nullBitsByPosition) {
    out = rec;
  } else {
    // The new table has the platform's null bits (and perhaps a narrower
    // flags field); the fields themselves lie where they were.
    out = to.blankRecord();
    const std::size_t fieldsEnd = h_.nullFlagsOffset ? h_.nullFlagsOffset : h_.recordLength;
    std::memcpy(out.data(), rec.data(), std::min(fieldsEnd, out.size()));
    for (std::size_t i = 0; i < h_.fields.size(); ++i)
      if (h_.fields[i].nullBit >= 0) codec::setNullBit(to.h_, out.data(), to.h_.fields[i], codec::isNull(h_, rec.data(), h_.fields[i]));
  }
  for (const FieldDef& f : h_.fields) {
    if (!f.isMemoLike()) continue;
    std::uint32_t block = codec::memoBlock(h_, rec.data(), f, name());
    if (block == 0 || codec::isNull(h_, rec.data(), f)) continue;
    std::uint32_t type = 1;
    std::string data = memo_->read(block, &type);
    codec::setMemoBlock(to.h_, out.data(), f, to.memo_->write(data, 0, type));
  }
}

void Table::rewrite(const Rewrite& what, const std::vector<FieldDef>& wanted,
                    const std::function<bool(std::uint32_t, const RecordBuffer&, Table&, RecordBuffer&)>& fill,
                    std::vector<std::uint32_t>* oldToNew, const PieceFill& wholePiece) {
  // A copy: zap and pack pass the table's own field list, which the new
  // header replaces before the long names are carried over from it.
  const std::vector<FieldDef> fields = wanted;
  requireWritable();
  if (!exclusive_)
    throw XbaseError(ErrorCode::FileInUse, name(), "the table must be open exclusively to be rewritten");
  flushAppends();
  CreateOptions copts;
  copts.signature = h_.signature;
  copts.codepageMark = h_.codepageMark;
  copts.memoBlockSize = memoBlockSize_;
  copts.flags = static_cast<std::uint8_t>(h_.flags & ~table_flags::kHasMemo);
  copts.backlink = h_.backlink;
  copts.today = today_;
  copts.scratch = scratch_;
  bool anyMemo = false;
  for (const FieldDef& f : fields) anyMemo = anyMemo || f.isMemoLike();

  const bool onFile = !path_.empty();
  const std::string newMemoPath = anyMemo ? (memoPath_.empty() ? memoPathFor(path_, h_.usesDbtMemo()) : memoPath_) : "";
  const std::string tmp = path_ + ".kovatmp", tmpMemo = newMemoPath + ".kovatmp";
  const std::string oldMemoPath = memoPath_;
  std::unique_ptr<Storage> nd, nm;
  std::unique_ptr<Table> nt;
  std::optional<RenamePlan> plan;
  try {
    if (onFile) {
      nd = FileStorage::open(tmp, platform::OpenMode::Create);
      if (anyMemo) nm = FileStorage::open(tmpMemo, platform::OpenMode::Create);
    } else {
      auto make = [&](const std::string& n) -> std::unique_ptr<Storage> {
        return scratch_ ? scratch_(n) : std::make_unique<MemoryStorage>(n);
      };
      nd = make(name());
      if (anyMemo) nm = make(name() + " memo");
    }
    nt = createOnStorage(std::move(nd), std::move(nm), fields, copts);
    nt->numbering_ = false;
    if (oldToNew) oldToNew->assign(h_.recordCount + 1, 0);
    // The old records are read a large piece at a time (every append is
    // already in the file), and the new ones go straight into the new
    // table's append buffer: the new table has no observers and numbers no
    // rows while it is filled.
    const std::size_t len = h_.recordLength;
    const std::uint32_t total = h_.recordCount;
    const std::uint32_t per = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kRewritePiece / len));
    std::vector<std::uint8_t> piece;
    // One byte more for the end-of-data mark when the piece is written as it is.
    piece.reserve(static_cast<std::size_t>(per) * len + 1);
    RecordBuffer rec(len), out;
    const RecordBuffer blank = nt->blankRecord();
    const std::size_t new_len = blank.size();
    for (std::uint32_t first = 1; first <= total; first += per) {
      const std::uint32_t n = std::min(per, total - first + 1);
      piece.resize(static_cast<std::size_t>(n) * len);
      dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(first - 1) * len, piece.data(), piece.size());
      if (wholePiece && wholePiece(first, n, piece, *nt)) {
        // The piece is the new records as they are: it is written as the
        // new table's appends, and its buffer comes back for the next read.
        nt->flushAppends();
        std::swap(nt->pending_, piece);
        const std::uint32_t before = nt->h_.recordCount;
        nt->h_.recordCount += n;
        nt->flushAppends();
        std::swap(nt->pending_, piece);
        if (oldToNew)
          for (std::uint32_t i = 0; i < n; ++i) (*oldToNew)[first + i] = before + i + 1;
        continue;
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t r = first + i;
        std::memcpy(rec.data(), piece.data() + static_cast<std::size_t>(i) * len, len);
        out = blank;
        if (!fill(r, rec, *nt, out)) continue;
        if (nt->pending_.capacity() < kRewritePiece) nt->pending_.reserve(kRewritePiece + new_len + 1);
        nt->pending_.insert(nt->pending_.end(), out.data(), out.data() + new_len);
        const std::uint32_t nr = ++nt->h_.recordCount;
        if (nt->pending_.size() >= kRewritePiece) nt->flushAppends();
        if (oldToNew) (*oldToNew)[r] = nr;
      }
    }
    nt->flush();
    nt->dbf_->sync();
    if (nt->memo_) nt->memo_->storage().sync();
    if (onFile) {
      // The memo, the table and whatever the observers write from the new
      // table are put in place together, so a crash cannot leave a table
      // with the memo or the index of the other one.
      plan.emplace(path_);
      if (anyMemo) plan->rename(tmpMemo, newMemoPath);
      plan->rename(tmp, path_);
      if (!anyMemo && !oldMemoPath.empty()) plan->remove(oldMemoPath);
      for (TableObserver* o : observers_) o->beforeRewrite(*this, *nt, what, *plan);
    }
  } catch (...) {
    if (nt) nt->closed_ = true;
    nt.reset();
    if (plan) plan->abandon();
    if (onFile) {
      platform::removeFile(tmp);
      if (anyMemo) platform::removeFile(tmpMemo);
    }
    throw;
  }
  nt->closed_ = true;
  if (onFile) {
    nt->dbf_.reset();
    nt->memo_.reset();
    memo_.reset();
    dbf_.reset();
    try {
      plan->carryOut();
    } catch (const platform::IoError& e) {
      // The files are released; the table cannot go on, and says so. A
      // plan left on disk is finished by the next open.
      closed_ = true;
      throw XbaseError(ErrorCode::Io, path_, e.what());
    }
    memoPath_ = newMemoPath;
    dbf_ = wrap(FileStorage::open(path_, platform::OpenMode::ReadWrite));
    if (anyMemo)
      memo_ = MemoFile::open(wrap(FileStorage::open(memoPath_, platform::OpenMode::ReadWrite)),
                             h_.usesDbtMemo() ? MemoFile::Layout::Dbt : MemoFile::Layout::Fpt);
  } else {
    dbf_ = std::move(nt->dbf_);
    memo_ = std::move(nt->memo_);
  }
  h_ = readDbfHeader(*dbf_);
  keepLongNames(h_, fields);
  noteFields();
  committed_ = h_.recordCount;
  pending_.clear();
  dropCachedRecords();
  memoUse_.reset();
  stamped_.resize(7);
  dbf_->readExact(1, stamped_.data(), 7);
  resetPosition();
}

void Table::zap() {
  rewrite({Rewrite::Kind::Zap, ""}, h_.fields, [](std::uint32_t, const RecordBuffer&, Table&, RecordBuffer&) { return false; }, nullptr);
  for (TableObserver* o : observers_) o->afterZap(*this);
}

std::vector<std::uint32_t> Table::pack() {
  std::vector<std::uint32_t> map;
  rewrite(
      {Rewrite::Kind::Pack, ""}, h_.fields,
      [this](std::uint32_t, const RecordBuffer& rec, Table& to, RecordBuffer& out) {
        if (rec.deleted()) return false;
        copyRecordTo(rec, to, out);
        return true;
      },
      &map);
  for (TableObserver* o : observers_) o->afterPack(*this, map);
  return map;
}

namespace {

// How the fields of a rewritten table are filled from the old record: their
// bytes copied where the two definitions store a value alike (no memo
// block, no null or length bit elsewhere in the record), one copy for each
// run of such fields lying side by side in both records; else each value
// carried through getValue/setValue.
struct Carry {
  int from, to;
};

struct ByteRun {
  std::size_t from, to, length;
};

bool sameBytes(const FieldDef& a, const FieldDef& b) {
  return a.type == b.type && a.width == b.width && a.decimals == b.decimals && a.binary == b.binary && !a.system &&
         !b.system && !a.nullable && !b.nullable && !a.isVarLength() && !a.isMemoLike();
}

// source[i]: the old field new field i takes its value from (-1: left blank);
// `converted`: the new field whose value goes through the converter. The
// fields carried as bytes go to `runs`, the rest to the returned plan.
std::vector<Carry> carryPlan(const Table& from, const Table& to, const std::vector<int>& source, int converted,
                             std::vector<ByteRun>& runs) {
  std::vector<Carry> plan;
  runs.clear();
  for (int i = 0; i < static_cast<int>(source.size()); ++i) {
    if (source[static_cast<std::size_t>(i)] < 0) continue;
    const int j = source[static_cast<std::size_t>(i)];
    if (i == converted || !sameBytes(from.field(j), to.field(i))) {
      plan.push_back({j, i});
      continue;
    }
    const std::size_t a = from.field(j).offset, b = to.field(i).offset;
    const auto n = static_cast<std::size_t>(from.field(j).width);
    if (!runs.empty() && runs.back().from + runs.back().length == a && runs.back().to + runs.back().length == b)
      runs.back().length += n;
    else
      runs.push_back({a, b, n});
  }
  return plan;
}

}  // namespace

// Each structure change writes every record of the new table in one pass;
// fields stored alike are copied as bytes, the rest as values. Where no value
// is carried, a piece of new records is laid out at once; when only the
// converted field changes and the quick conversion may take it, the records
// keep their layout and are converted where they were read.
void Table::rewriteFields(const std::vector<FieldDef>& fields, const std::vector<int>& source, int converted,
                          const ValueConverter& convert, const BytesConverter& quick) {
  // The converted field's old name, as afterStructureChange will hear it.
  const std::string convertedName =
      converted >= 0 && source[static_cast<std::size_t>(converted)] >= 0
          ? h_.fields[static_cast<std::size_t>(source[static_cast<std::size_t>(converted)])].name
          : "";
  std::vector<Carry> plan;
  std::vector<ByteRun> runs;
  bool planned = false, inPlace = false, bytesOnly = false;
  std::vector<std::uint8_t> wide;  // the new records of a piece, when they are longer or shorter
  // The converted field's bytes on either side, when `quick` may take them.
  const FieldDef* quickFrom = nullptr;
  const FieldDef* quickTo = nullptr;
  const auto prepare = [&](const Table& to) {
    if (planned) return;
    plan = carryPlan(*this, to, source, converted, runs);
    planned = true;
    // No value to carry: every new record is its blank with runs of old bytes.
    bytesOnly = plan.empty();
    if (!quick || converted < 0 || source[static_cast<std::size_t>(converted)] < 0) return;
    const FieldDef& a = field(source[static_cast<std::size_t>(converted)]);
    const FieldDef& b = to.field(converted);
    const auto plain = [](const FieldDef& f) {
      return !f.nullable && f.nullBit < 0 && f.varBit < 0 && !f.isVarLength() && !f.isMemoLike() && !f.system;
    };
    if (!plain(a) || !plain(b)) return;
    quickFrom = &a;
    quickTo = &b;
    // Every byte but the deletion flag is a field carried as it is, or the
    // converted one, each where it was.
    std::size_t covered = static_cast<std::size_t>(a.width);
    bool stays = plan.size() == 1 && plan[0].from == source[static_cast<std::size_t>(converted)] &&
                 a.offset == b.offset && a.width == b.width && h_.recordLength == to.h_.recordLength;
    for (const ByteRun& r : runs) {
      stays = stays && r.from == r.to;
      covered += r.length;
    }
    inPlace = stays && covered + 1 == h_.recordLength;
  };
  const auto convertOne = [&](std::uint32_t r, const RecordBuffer& rec, int from, Table& to, RecordBuffer& out) {
    try {
      Value v = getValue(rec, from);
      v = convert ? convert(r, v) : convertValue(v, to.field(converted));
      to.setValue(out, converted, v);
    } catch (const XbaseError& e) {
      throw XbaseError(e.code(), name(), "record " + std::to_string(r) + ": " + e.message());
    }
  };
  rewrite(
      {Rewrite::Kind::Fields, convertedName}, fields,
      [&](std::uint32_t r, const RecordBuffer& rec, Table& to, RecordBuffer& out) {
        prepare(to);
        for (const ByteRun& b : runs) std::memcpy(out.data() + b.to, rec.data() + b.from, b.length);
        for (const Carry& c : plan) {
          if (c.to == converted) {
            if (!quickFrom ||
                !quick(std::string_view(reinterpret_cast<const char*>(rec.data()) + quickFrom->offset,
                                        static_cast<std::size_t>(quickFrom->width)),
                       std::span<std::uint8_t>(out.data() + quickTo->offset,
                                               static_cast<std::size_t>(quickTo->width))))
              convertOne(r, rec, c.from, to, out);
          } else {
            to.setValue(out, c.to, getValue(rec, c.from));
          }
        }
        out.setDeleted(rec.deleted());
        return true;
      },
      nullptr,
      [&](std::uint32_t first, std::uint32_t n, std::vector<std::uint8_t>& records, Table& to) {
        prepare(to);
        const std::size_t len = h_.recordLength;
        if (bytesOnly) {
          // Each new record is the blank one with the old bytes laid over it.
          const RecordBuffer blank = to.blankRecord();
          const std::size_t newLen = blank.size();
          // One byte more for the end-of-data mark written after them.
          wide.reserve(static_cast<std::size_t>(n) * newLen + 1);
          wide.resize(static_cast<std::size_t>(n) * newLen);
          for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = records.data() + static_cast<std::size_t>(i) * len;
            std::uint8_t* q = wide.data() + static_cast<std::size_t>(i) * newLen;
            std::memcpy(q, blank.data(), newLen);
            for (const ByteRun& b : runs) std::memcpy(q + b.to, p + b.from, b.length);
            q[0] = p[0] == '*' ? '*' : ' ';
          }
          std::swap(records, wide);
          return true;
        }
        if (!inPlace) return false;
        const std::size_t at = quickFrom->offset;
        const auto width = static_cast<std::size_t>(quickFrom->width);
        // The quick conversion reads the old bytes from a copy, as it
        // writes the new ones over them.
        std::vector<char> old(width);
        RecordBuffer rec, out;
        for (std::uint32_t i = 0; i < n; ++i) {
          std::uint8_t* p = records.data() + static_cast<std::size_t>(i) * len;
          p[0] = p[0] == '*' ? '*' : ' ';
          std::memcpy(old.data(), p + at, width);
          if (quick(std::string_view(old.data(), width), std::span<std::uint8_t>(p + at, width))) continue;
          std::memcpy(p + at, old.data(), width);
          rec = RecordBuffer(len);
          std::memcpy(rec.data(), p, len);
          out = rec;
          convertOne(first + i, rec, plan[0].from, to, out);
          std::memcpy(p, out.data(), len);
        }
        return true;
      });
}

void Table::addField(const FieldDef& f) {
  if (fieldIndex(f.name) >= 0) throw XbaseError(ErrorCode::InvalidArgument, name(), "field " + f.name + " already exists");
  std::vector<FieldDef> fields = h_.fields;
  fields.push_back(f);
  std::vector<int> source;
  for (int i = 0; i < fieldCount(); ++i) source.push_back(i);
  rewriteFields(fields, source, -1, {});
  for (TableObserver* o : observers_) o->afterStructureChange(*this, "");
}

void Table::alterField(std::string_view fname, const FieldDef& f, const ValueConverter& convert,
                       const BytesConverter& quick) {
  const int at = requireField(fname);
  for (int i = 0; i < fieldCount(); ++i)
    if (i != at && sameFieldName(h_.fields[i].name, f.name))
      throw XbaseError(ErrorCode::InvalidArgument, name(), "field " + f.name + " already exists");
  std::vector<FieldDef> fields = h_.fields;
  const std::string old_name = h_.fields[static_cast<std::size_t>(at)].name;
  fields[at] = f;
  std::vector<int> source;
  for (int i = 0; i < fieldCount(); ++i) source.push_back(i);
  rewriteFields(fields, source, at, convert, quick);
  for (TableObserver* o : observers_) o->afterStructureChange(*this, old_name);
}

void Table::dropField(std::string_view fname) {
  const int at = requireField(fname);
  if (fieldCount() == 1) throw XbaseError(ErrorCode::InvalidArgument, name(), "cannot drop the only field");
  std::vector<FieldDef> fields = h_.fields;
  fields.erase(fields.begin() + at);
  std::vector<int> source;
  for (int i = 0; i < fieldCount(); ++i)
    if (i != at) source.push_back(i);
  rewriteFields(fields, source, -1, {});
  for (TableObserver* o : observers_) o->afterStructureChange(*this, "");
}

}  // namespace kova::xbase
