/*
 * Walks a parsed expression tree bottom-up and gives each node a static type, so that a parent can
 * work out its own from its operands. Field names become positions in the caller's field list,
 * literals become ready values, and operators and calls check their operands before a type letter,
 * width and decimals are computed. Text widths come from constants and field definitions; where
 * nothing fixes them they are kUnknown, which spreads through the sums above. The first mismatch
 * throws, so a tree is fully typed only when bindAndType() returns normally.
 */
#include "xbase/expr_typing.h"

#include <algorithm>
#include <string>

#include "xbase/error.h"
#include "xbase/expr_functions.h"

namespace kova::xbase::expr {

namespace {

constexpr int kUnknown = ExprType::kUnknownWidth;
constexpr int kMaxNumericWidth = 20;
constexpr int kMaxStrWidth = 255;             // STR() pads to at most this many bytes
constexpr long long kMaxText = 16 * 1024 * 1024;  // longest text evaluation builds

ExprType make(char type, int width, int decimals = 0) { return ExprType{type, width, decimals}; }

// The unknown width has to be tested first: it is -1, so adding it to a width of 10 would give a
// believable 9.
int addWidths(int a, int b) { return a == kUnknown || b == kUnknown ? kUnknown : a + b; }
int maxWidth(int a, int b) { return a == kUnknown || b == kUnknown ? kUnknown : std::max(a, b); }

std::string typeName(const ExprType& t) {
  switch (typeClass(t.type)) {
    case 'C': return "text";
    case 'N': return "number";
    case 'D': return "date";
    case 'T': return "date-time";
    case 'L': return "logical";
    default: return std::string(1, t.type);
  }
}

class Binder {
 public:
  explicit Binder(const BindInput& in) : in_(in) {}

  // Arguments are bound before the node itself because the typing methods read their types. For a
  // literal the type must be set before the value: literalValue() reads n.type to choose between a
  // date and a date-time.
  void bind(Node& n) {
    for (auto& a : n.args) bind(*a);
    switch (n.kind) {
      case NodeKind::Literal:
        n.type = literalType(n);
        n.value = literalValue(n);
        break;
      case NodeKind::Field: n.type = fieldType(n); break;
      case NodeKind::Unary: n.type = unaryType(n); break;
      case NodeKind::Binary: n.type = binaryType(n); break;
      case NodeKind::Call: n.type = callType(n); break;
    }
  }

 private:
  // Never returns, which lets the typing methods end in a call to it or to mismatch() without a
  // return value. Node positions count from 0, the message from 1.
  [[noreturn]] void fail(ErrorCode code, const Node& at, const std::string& what) const {
    throw XbaseError(code, "",
                     "expression \"" + std::string(in_.source) + "\": " + what + " at position " +
                         std::to_string(at.pos + 1));
  }
  [[noreturn]] void mismatch(const Node& at, const std::string& what) const {
    fail(ErrorCode::InvalidArgument, at, what);
  }

  static ExprType literalType(const Node& n) {
    switch (n.literal) {
      case Tok::String: return make('C', static_cast<int>(n.text.size()));
      case Tok::Number: {
        // The width is the length as written, point included: 12.50 gives width 5 and 5 - 2 - 1 =
        // 2 decimals.
        size_t dot = n.text.find('.');
        int decimals = dot == std::string::npos ? 0 : static_cast<int>(n.text.size() - dot - 1);
        return make('N', std::max<int>(static_cast<int>(n.text.size()), 1), decimals);
      }
      case Tok::Date: return n.text.find(' ') != std::string::npos || n.text.find('T') != std::string::npos
                                 ? make('T', 8)
                                 : make('D', 8);
      default: return make('L', 1);
    }
  }

  Value literalValue(const Node& n) const {
    switch (n.literal) {
      case Tok::String: return Value::string(n.text);
      case Tok::Number: {
        std::string digits = n.text;
        // A closing point is dropped before parsing, so "5." is read as 5. The 30-character limit
        // is applied after that and counts an inner point.
        if (digits.back() == '.') digits.pop_back();
        if (digits.size() > 30) fail(ErrorCode::NumericOverflow, n, "number literal too long");
        return Value::number(Decimal::parse(digits));
      }
      case Tok::True: return Value::logical(true);
      case Tok::False: return Value::logical(false);
      default: break;
    }
    std::string text = n.text;
    // Both separators are accepted: 2024/01/31 becomes 2024-01-31 before parsing. A parse failure
    // is thrown again as a Syntax error, so that it carries the expression and the position.
    std::replace(text.begin(), text.end(), '/', '-');
    try {
      if (n.type.type == 'T') return Value::dateTime(DateTime::parse(text));
      return Value::date(Date::parse(text));
    } catch (const XbaseError&) {
      fail(ErrorCode::Syntax, n, "invalid date literal {^" + n.text + "}");
    }
  }

  ExprType fieldType(Node& n) const {
    if (!n.alias.empty() && !in_.alias.empty() && !in_.caseMap->equalsIgnoreCase(n.alias, in_.alias))
      fail(ErrorCode::VariableNotFound, n, "alias " + n.alias + " is not this table");
    const auto& fields = *in_.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (in_.caseMap->equalsIgnoreCase(fields[i].name, n.text)) {
        // The first matching name wins. Its position is stored in the node, which is why this
        // method takes a non-const Node.
        n.field = static_cast<int>(i);
        return fieldTypeOf(n, fields[i]);
      }
    }
    fail(ErrorCode::VariableNotFound, n, "unknown field " + n.text);
  }

  ExprType fieldTypeOf(const Node& n, const ExprField& f) const {
    switch (f.type) {
      case 'C': case 'V': case 'Q': return make('C', f.width);
      case 'M': case 'W': return make('C', kUnknown);
      case 'N': case 'F': case 'B': case 'Y': return make(f.type, f.width, f.decimals);
      // This 4 is the size in bytes, not in digits; numeric() and displayWidth() replace it with
      // 11 where characters count.
      case 'I': return make('I', 4);
      case 'D': case 'T': return make(f.type, 8);
      case 'L': return make('L', 1);
      default:
        mismatch(n, "field " + n.text + " of type " + std::string(1, f.type) + " cannot be used in an expression");
    }
  }

  // The type of a numeric result: doubles win, then currency, else exact N.
  static ExprType numeric(const ExprType& a, const ExprType& b, Op op) {
    char letter = a.isDouble() || b.isDouble() ? 'B' : (a.type == 'Y' || b.type == 'Y') ? 'Y' : 'N';
    // An integer can need 11 characters, as in -2147483648.
    int wa = a.type == 'I' ? 11 : a.width, wb = b.type == 'I' ? 11 : b.width;
    // A product adds decimals and widths: N(6,2) times N(5,1) gives N(11,3). A sum takes the
    // larger of each, plus one position for a carry: N(6,2) plus N(5,1) gives N(7,2). A quotient
    // gets the full 20 positions, and currency ends with 4 decimals whatever the operands have.
    int decimals = op == Op::Mul ? a.decimals + b.decimals : std::max(a.decimals, b.decimals);
    if (letter == 'Y') decimals = 4;
    int width = op == Op::Mul ? wa + wb : std::max(wa, wb) + 1;
    if (op == Op::Div) width = kMaxNumericWidth;
    return make(letter, std::min(width, kMaxNumericWidth), std::min(decimals, 18));
  }

  ExprType unaryType(const Node& n) const {
    const ExprType& a = n.args[0]->type;
    if (n.op == Op::Not) {
      if (a.type != 'L') mismatch(n, "operator .NOT. needs a logical, not " + typeName(a));
      return a;
    }
    if (!a.isNumeric()) mismatch(n, std::string("operator ") + opName(n.op) + " needs a number, not " + typeName(a));
    // Negation can leave the 32-bit range, as with -(-2147483648), so an integer becomes an N of
    // 11 positions.
    return a.type == 'I' ? make('N', 11) : a;
  }

  ExprType binaryType(const Node& n) const {
    const ExprType& a = n.args[0]->type;
    const ExprType& b = n.args[1]->type;
    char ca = typeClass(a.type), cb = typeClass(b.type);
    // mismatch() throws, so this never returns; the declared ExprType only lets the cases write
    // "return bad()".
    auto bad = [&]() -> ExprType {
      mismatch(n, std::string("operator ") + opName(n.op) + " cannot combine " + typeName(a) + " and " + typeName(b));
    };
    switch (n.op) {
      case Op::Add:
        if (ca == 'C' && cb == 'C') return make('C', addWidths(a.width, b.width));
        if (ca == 'N' && cb == 'N') return numeric(a, b, n.op);
        if ((ca == 'D' || ca == 'T') && cb == 'N') return a;
        if (ca == 'N' && (cb == 'D' || cb == 'T')) return b;
        return bad();
      case Op::Sub:
        // Typed like +, with the full sum of the widths: C(10) - C(5) is C(15).
        if (ca == 'C' && cb == 'C') return make('C', addWidths(a.width, b.width));
        if (ca == 'N' && cb == 'N') return numeric(a, b, n.op);
        // Only the left operand may be the date here. A number minus a date ends in bad(), and so
        // does a date minus a date-time.
        if ((ca == 'D' || ca == 'T') && cb == 'N') return a;
        if (ca == 'D' && cb == 'D') return make('N', 10);
        if (ca == 'T' && cb == 'T') return make('N', 14);
        return bad();
      case Op::Mul:
      case Op::Div:
        if (ca == 'N' && cb == 'N') return numeric(a, b, n.op);
        return bad();
      case Op::Eq: case Op::EqEq: case Op::Ne: case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge:
        if (ca != cb) return bad();
        if (ca == 'L' && n.op != Op::Eq && n.op != Op::EqEq && n.op != Op::Ne) return bad();
        return make('L', 1);
      case Op::Contains:
        if (ca == 'C' && cb == 'C') return make('L', 1);
        return bad();
      case Op::And:
      case Op::Or:
        if (ca == 'L' && cb == 'L') return make('L', 1);
        return bad();
      default:
        return bad();
    }
  }

  // Argument checks shared by the functions.
  void want(const Node& call, size_t i, char cls) const {
    // cls is a class as typeClass() returns it, or a lower-case d for "date or date-time".
    // Argument i must exist, so callers test the size first for optional ones. The error points at
    // the argument, not at the call.
    const ExprType& t = call.args[i]->type;
    bool ok = cls == 'd' ? (typeClass(t.type) == 'D' || typeClass(t.type) == 'T') : typeClass(t.type) == cls;
    if (!ok) {
      static const char* const kNames[] = {"text", "number", "date", "date-time", "logical", "date"};
      const char* name = cls == 'C' ? kNames[0] : cls == 'N' ? kNames[1] : cls == 'D' ? kNames[2]
                       : cls == 'T' ? kNames[3] : cls == 'L' ? kNames[4] : kNames[5];
      mismatch(*call.args[i], std::string(call.function->name) + "() argument " + std::to_string(i + 1) +
                                  " must be a " + name + ", not " + typeName(t));
    }
  }
  void sameKind(const Node& call, size_t i, size_t j) const {
    if (typeClass(call.args[i]->type.type) != typeClass(call.args[j]->type.type))
      mismatch(*call.args[j], std::string(call.function->name) + "() arguments " + std::to_string(i + 1) + " and " +
                                  std::to_string(j + 1) + " must be of the same type");
  }
  // A constant count argument, clamped at 0; nullopt when computed per record.
  std::optional<int> count(const Node& call, size_t i) const {
    // A missing argument and one computed per record both give nullopt, so a caller with a
    // default, such as STR(), tests the argument count itself.
    if (i >= call.args.size()) return std::nullopt;
    auto v = constantInteger(*call.args[i]);
    if (!v) return std::nullopt;
    return static_cast<int>(std::clamp<long long>(*v, 0, kMaxText));
  }
  // Unlike count(), this refuses a computed argument, because the callers choose the result's
  // width by its value. The clamp keeps the cast to int in range; 5000 becomes 1000, which is
  // still none of the values the callers look for.
  int constantOr(const Node& call, size_t i, int fallback) const {
    if (i >= call.args.size()) return fallback;
    auto v = constantInteger(*call.args[i]);
    if (!v) mismatch(*call.args[i], std::string(call.function->name) + "() argument " + std::to_string(i + 1) +
                                        " must be a constant");
    return static_cast<int>(std::clamp<long long>(*v, -1000, 1000));
  }

  // Length of the text TRANSFORM() and PADx() make of a value.
  static int displayWidth(const ExprType& t) {
    // These are lengths of the displayed text, not of the stored value: a date is stored in 8
    // bytes and shown in 10.
    switch (t.type) {
      case 'C': return t.width;
      case 'I': return 11;
      case 'D': return 10;
      case 'T': return 22;
      case 'L': return 3;
      case 'Y': return 21;
      default: return t.width;
    }
  }

  // Arguments are indexed without a check that the required ones are there, so the node must
  // already have as many as its function needs.
  ExprType callType(const Node& n) const {
    const auto& a = n.args;
    auto arg = [&](size_t i) -> const ExprType& { return a[i]->type; };
    switch (n.function->id) {
      case Fn::Str: {
        want(n, 0, 'N');
        for (size_t i = 1; i < a.size(); ++i) want(n, i, 'N');
        // STR(x) is C(10), STR(x, 300) is cut to C(255), and a width computed per record leaves
        // the result unknown.
        auto w = a.size() > 1 ? count(n, 1) : std::optional<int>(10);
        return make('C', w ? std::min(*w, kMaxStrWidth) : kUnknown);
      }
      case Fn::Dtos: want(n, 0, 'd'); return make('C', 8);
      case Fn::Dtoc: {
        want(n, 0, 'd');
        return make('C', constantOr(n, 1, 0) == 1 ? 8 : 10);
      }
      case Fn::Ttoc: {
        want(n, 0, 'd');
        switch (constantOr(n, 1, 0)) {
          case 1: return make('C', 14);
          case 2: return make('C', 11);
          case 3: return make('C', 19);
          default: return make('C', 22);
        }
      }
      case Fn::Upper: case Fn::Lower: case Fn::Alltrim: case Fn::Ltrim: case Fn::Rtrim:
        want(n, 0, 'C');
        // The trimmed length differs from record to record, so the argument's full width is kept.
        return make('C', arg(0).width);
      case Fn::Left: case Fn::Right: {
        want(n, 0, 'C');
        want(n, 1, 'N');
        auto k = count(n, 1);
        int w = arg(0).width;
        // With a computed count the source's own width is still the upper bound. With a constant
        // one, LEFT() of a C(10) by 25 gives 10, and of a memo by 25 gives 25.
        if (!k) return make('C', w);
        return make('C', w == kUnknown ? *k : std::min(*k, w));
      }
      case Fn::Substr: {
        want(n, 0, 'C');
        want(n, 1, 'N');
        if (a.size() > 2) want(n, 2, 'N');
        int w = arg(0).width;
        auto start = count(n, 1);
        // What remains from the start on: for C(10) and start 4, 10 - 4 + 1 = 7. A start below 1
        // counts as 1, one past the end leaves 0, and a computed one keeps the whole width. A
        // constant length of 3 then gives min(3, 7) = 3.
        int rest = w == kUnknown ? kUnknown : start ? std::max(0, w - std::max(*start, 1) + 1) : w;
        if (a.size() < 3) return make('C', rest);
        auto len = count(n, 2);
        if (!len) return make('C', rest);
        return make('C', rest == kUnknown ? *len : std::min(*len, rest));
      }
      case Fn::Padl: case Fn::Padr: case Fn::Padc: {
        // Logicals cannot be padded; asking for text here is certain to fail and supplies the
        // message.
        if (typeClass(arg(0).type) == 'L') want(n, 0, 'C');
        want(n, 1, 'N');
        if (a.size() > 2) want(n, 2, 'C');
        auto w = count(n, 1);
        return make('C', w ? *w : kUnknown);
      }
      case Fn::Val: want(n, 0, 'C'); return make('N', kMaxNumericWidth, 2);
      case Fn::Bintoc: {
        want(n, 0, 'N');
        int size = constantOr(n, 1, 4);
        if (size != 1 && size != 2 && size != 4)
          mismatch(*a[1], "BINTOC() size must be 1, 2 or 4");
        return make('C', size);
      }
      case Fn::Iif: {
        want(n, 0, 'L');
        sameKind(n, 1, 2);
        // Which branch is taken depends on the record, so the wider one sets the width: 'AB' and
        // 'ABCDE' give C(5). A memo in either branch makes it unknown.
        ExprType t = arg(1);
        if (typeClass(t.type) == 'N' && arg(1).type != arg(2).type) t = numeric(arg(1), arg(2), Op::Add);
        t.width = maxWidth(arg(1).width, arg(2).width);
        return t;
      }
      case Fn::Deleted: case Fn::Empty: case Fn::Isnull: return make('L', 1);
      case Fn::Recno: return make('N', 10);
      case Fn::Transform: {
        // A format computed per record could not be checked here, before any record is read.
        if (a.size() > 1 && (a[1]->kind != NodeKind::Literal || a[1]->literal != Tok::String))
          mismatch(*a[1], "TRANSFORM() format must be a text literal");
        if (a.size() > 1 && a[1]->text != "@!" && !a[1]->text.empty())
          mismatch(*a[1], "TRANSFORM() supports only the \"@!\" format");
        return make('C', displayWidth(arg(0)));
      }
      case Fn::Ctod: want(n, 0, 'C'); return make('D', 8);
      case Fn::Year: want(n, 0, 'd'); return make('N', 4);
      case Fn::Month: case Fn::Day: want(n, 0, 'd'); return make('N', 2);
      case Fn::Int: {
        want(n, 0, 'N');
        ExprType t = arg(0);
        t.decimals = 0;
        return t;
      }
      case Fn::Round: {
        want(n, 0, 'N');
        want(n, 1, 'N');
        ExprType t = arg(0);
        if (t.type == 'I') t = make('N', 11);
        auto d = constantInteger(*a[1]);
        // ROUND() of an N(10,4) to 2 gives N(10,2). A negative place gives 0 decimals, and a
        // computed one keeps the argument's.
        if (d) t.decimals = static_cast<int>(std::clamp<long long>(*d, 0, 18));
        return t;
      }
      case Fn::Abs: want(n, 0, 'N'); return arg(0);
      case Fn::Len: want(n, 0, 'C'); return make('N', 10);
      case Fn::Space: {
        want(n, 0, 'N');
        auto w = count(n, 0);
        return make('C', w ? *w : kUnknown);
      }
      case Fn::Replicate: {
        want(n, 0, 'C');
        want(n, 1, 'N');
        auto k = count(n, 1);
        int w = arg(0).width;
        if (!k || w == kUnknown) return make('C', kUnknown);
        // The product is taken in long long because it can pass the range of int. It stops one
        // above the longest text, so a result that is too long still differs from one that just
        // fits.
        return make('C', static_cast<int>(std::min<long long>(static_cast<long long>(w) * *k, kMaxText + 1)));
      }
      case Fn::Chr: want(n, 0, 'N'); return make('C', 1);
      case Fn::Asc: want(n, 0, 'C'); return make('N', 3);
      case Fn::At: want(n, 0, 'C'); want(n, 1, 'C'); return make('N', 10);
      case Fn::Ttod: want(n, 0, 'd'); return make('D', 8);
      case Fn::Dtot: want(n, 0, 'd'); return make('T', 8);
      case Fn::Nvl: case Fn::Max: case Fn::Min: {
        sameKind(n, 0, 1);
        // MAX() and MIN() need an order, so logicals are refused through want(); NVL() accepts
        // them.
        if (typeClass(arg(0).type) == 'L' && n.function->id != Fn::Nvl) want(n, 0, 'C');
        ExprType t = arg(0);
        if (typeClass(t.type) == 'N' && arg(0).type != arg(1).type) t = numeric(arg(0), arg(1), Op::Add);
        t.width = maxWidth(arg(0).width, arg(1).width);
        return t;
      }
      case Fn::Between:
        sameKind(n, 0, 1);
        sameKind(n, 0, 2);
        return make('L', 1);
      case Fn::Inlist:
        for (size_t i = 1; i < a.size(); ++i) sameKind(n, 0, i);
        return make('L', 1);
    }
    mismatch(n, "unsupported function");
  }

  // Held by reference, so the caller's BindInput must outlive the Binder.
  const BindInput& in_;
};

}  // namespace

char typeClass(char type) {
  switch (type) {
    case 'C': return 'C';
    case 'N': case 'Y': case 'I': case 'F': case 'B': return 'N';
    default: return type;
  }
}

std::optional<long long> constantInteger(const Node& n) {
  constexpr long long kLimit = 1LL << 40;
  if (n.kind == NodeKind::Literal && n.literal == Tok::Number) {
    // Twelve digits at most, so stoll() cannot overflow. A literal with a point is not taken as
    // whole, not even 5.0.
    if (n.text.find('.') != std::string::npos || n.text.size() > 12) return std::nullopt;
    return std::stoll(n.text);
  }
  if (n.kind == NodeKind::Unary && (n.op == Op::Neg || n.op == Op::Pos)) {
    auto v = constantInteger(*n.args[0]);
    if (!v) return std::nullopt;
    return n.op == Op::Neg ? -*v : *v;
  }
  // Folds from the leaves up: 2 * 3 + 4 gives 6, then 10. A field anywhere below makes the whole
  // subtree non-constant.
  if (n.kind == NodeKind::Binary && (n.op == Op::Add || n.op == Op::Sub || n.op == Op::Mul)) {
    auto l = constantInteger(*n.args[0]);
    auto r = constantInteger(*n.args[1]);
    // Operands within 2^40 keep a sum within 2^41, and factors within 2^20 keep a product within
    // 2^40, so long long cannot overflow. Anything larger is reported as not constant.
    if (!l || !r || *l > kLimit || *l < -kLimit || *r > kLimit || *r < -kLimit) return std::nullopt;
    if (n.op == Op::Mul && (*l > (1 << 20) || *r > (1 << 20) || *l < -(1 << 20) || *r < -(1 << 20))) return std::nullopt;
    return n.op == Op::Add ? *l + *r : n.op == Op::Sub ? *l - *r : *l * *r;
  }
  return std::nullopt;
}

void bindAndType(Node& root, const BindInput& in) { Binder(in).bind(root); }

}  // namespace kova::xbase::expr
