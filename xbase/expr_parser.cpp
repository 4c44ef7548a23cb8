/*
 * Builds a syntax tree by recursive descent over a token list made up front. run() starts at
 * orExpr(), and each level calls the next tighter one for its operands, down to primary(), which
 * comes back to orExpr() for parentheses and, through name() and call(), for function arguments.
 * The levels share the cursor i_ and the nesting count depth_. Errors leave as exceptions, so no
 * partial tree is returned. A node owns its operands but only points to its FunctionInfo.
 */
#include "xbase/expr_parser.h"

#include "xbase/expr_functions.h"

namespace kova::xbase::expr {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s), toks_(tokenize(s)) {}

  // Chains of binary operators grow the tree without nesting; bounding the
  // token count bounds the depth that binding and evaluation recurse to.
  static constexpr size_t kMaxTokens = 4096;

  std::unique_ptr<Node> run() {
    if (peek().kind == Tok::End) syntaxError(s_, 0, "empty expression");
    // The count includes the closing End token, so 4095 real tokens still pass. The index is in
    // range because the list holds at least kMaxTokens + 1 entries here.
    if (toks_.size() > kMaxTokens) syntaxError(s_, toks_[kMaxTokens].pos, "expression too long");
    auto n = orExpr();
    // orExpr() stops at the first token it cannot use, so a leftover such as the b in "a b" is
    // caught only here.
    if (peek().kind != Tok::End) fail(peek(), "unexpected " + describe(s_, peek()));
    return n;
  }

 private:
  const Token& peek() const { return toks_[i_]; }
  // The cursor stays on the final End token, which keeps peek() in range. The returned references
  // remain valid because toks_ does not change after construction.
  const Token& take() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  bool accept(Tok k) {
    if (peek().kind != k) return false;
    take();
    return true;
  }
  // Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
  static constexpr int kMaxDepth = 200;
  // Counts one level for as long as the guarded call runs. It is needed wherever the grammar
  // recurses: in orExpr() and in the prefix chains of notExpr() and unaryExpr(). The outermost
  // orExpr() counts as 1, so 199 nested parentheses pass and the 200th is refused. A new rule that
  // calls itself needs its own guard.
  struct Deeper {
    Parser& p;
    explicit Deeper(Parser& parser, const Token& at) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail(at, "expression nested too deeply");
    }
    ~Deeper() { --p.depth_; }
  };

  [[noreturn]] void fail(const Token& t, const std::string& what) { syntaxError(s_, t.pos, what); }

  // The pos passed in is the offset of the operator, not of the left operand. The left operand is
  // args[0] and the right one args[1], an order that matters for -, / and $.
  static std::unique_ptr<Node> binary(Op op, int pos, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Binary;
    n->op = op;
    n->pos = pos;
    n->args.push_back(std::move(l));
    n->args.push_back(std::move(r));
    return n;
  }
  static std::unique_ptr<Node> unary(Op op, int pos, std::unique_ptr<Node> a) {
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Unary;
    n->op = op;
    n->pos = pos;
    n->args.push_back(std::move(a));
    return n;
  }

  std::unique_ptr<Node> orExpr() {
    Deeper guard(*this, peek());
    auto l = andExpr();
    // Each pass makes the tree so far the left operand of a new node, so a OR b OR c becomes (a OR
    // b) OR c. The other binary levels group the same way.
    while (peek().kind == Tok::Or) {
      int pos = take().pos;
      l = binary(Op::Or, pos, std::move(l), andExpr());
    }
    return l;
  }

  std::unique_ptr<Node> andExpr() {
    auto l = notExpr();
    while (peek().kind == Tok::And) {
      int pos = take().pos;
      l = binary(Op::And, pos, std::move(l), notExpr());
    }
    return l;
  }

  std::unique_ptr<Node> notExpr() {
    if (peek().kind == Tok::Not) {
      Deeper guard(*this, peek());
      int pos = take().pos;
      // The operand is another notExpr(), so NOT NOT a is accepted and NOT a = b means NOT (a =
      // b).
      return unary(Op::Not, pos, notExpr());
    }
    return compare();
  }

  static Op compareOp(Tok k) {
    switch (k) {
      case Tok::Eq: return Op::Eq;
      case Tok::EqEq: return Op::EqEq;
      case Tok::Ne: return Op::Ne;
      case Tok::Lt: return Op::Lt;
      case Tok::Gt: return Op::Gt;
      case Tok::Le: return Op::Le;
      case Tok::Ge: return Op::Ge;
      case Tok::Dollar: return Op::Contains;
      // None tells compare() that the token is not a comparison, which ends its loop.
      default: return Op::None;
    }
  }

  std::unique_ptr<Node> compare() {
    auto l = sum();
    // Comparisons may be chained: a = b = c parses as (a = b) = c. Whether the operand types fit
    // is not judged here.
    for (Op op; (op = compareOp(peek().kind)) != Op::None;) {
      int pos = take().pos;
      l = binary(op, pos, std::move(l), sum());
    }
    return l;
  }

  std::unique_ptr<Node> sum() {
    auto l = product();
    while (peek().kind == Tok::Plus || peek().kind == Tok::Minus) {
      const Token& t = take();
      l = binary(t.kind == Tok::Plus ? Op::Add : Op::Sub, t.pos, std::move(l), product());
    }
    return l;
  }

  std::unique_ptr<Node> product() {
    auto l = unaryExpr();
    while (peek().kind == Tok::Star || peek().kind == Tok::Slash) {
      const Token& t = take();
      l = binary(t.kind == Tok::Star ? Op::Mul : Op::Div, t.pos, std::move(l), unaryExpr());
    }
    return l;
  }

  std::unique_ptr<Node> unaryExpr() {
    // A sign binds tighter than * and /, so -a * b is (-a) * b. The operand may carry a sign of
    // its own, as in a - -b.
    if (peek().kind == Tok::Minus || peek().kind == Tok::Plus) {
      Deeper guard(*this, peek());
      const Token& t = take();
      return unary(t.kind == Tok::Minus ? Op::Neg : Op::Pos, t.pos, unaryExpr());
    }
    return primary();
  }

  std::unique_ptr<Node> primary() {
    // The token is consumed before it is known to fit. At the end of the text this yields End,
    // which reaches the default branch and reads "unexpected end of expression".
    const Token& t = take();
    switch (t.kind) {
      case Tok::Number:
      case Tok::String:
      case Tok::Date:
      case Tok::True:
      case Tok::False: {
        auto n = std::make_unique<Node>();
        n->kind = NodeKind::Literal;
        n->literal = t.kind;
        n->text = t.text;
        n->pos = t.pos;
        return n;
      }
      case Tok::LParen: {
        // Parentheses leave no node behind; the grouping survives only in the shape of the tree.
        auto n = orExpr();
        if (!accept(Tok::RParen)) fail(peek(), "expected ')' but found " + describe(s_, peek()));
        return n;
      }
      case Tok::Ident: return name(t);
      default: fail(t, "unexpected " + describe(s_, t));
    }
  }

  std::unique_ptr<Node> name(const Token& first) {
    // A name is a function only when a parenthesis follows. Without one, even a whitelisted name
    // becomes a field.
    if (peek().kind == Tok::LParen) return call(first);
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Field;
    n->pos = first.pos;
    n->text = first.text;
    if (peek().kind == Tok::Dot || peek().kind == Tok::Arrow) {
      take();
      const Token& f = take();
      if (f.kind != Tok::Ident) fail(f, "expected a field name after alias " + first.text);
      // The first name was stored as the field until the dot or arrow showed it to be the alias.
      n->alias = first.text;
      n->text = f.text;
    }
    return n;
  }

  std::unique_ptr<Node> call(const Token& fname) {
    const FunctionInfo* fn = lookupFunction(fname.text);
    // Looked up before the arguments are parsed, so an unknown function is reported ahead of any
    // error inside its parentheses.
    if (!fn) fail(fname, "unknown or disallowed function " + fname.text + "()");
    take();  // (
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Call;
    n->pos = fname.pos;
    n->text = fname.text;
    n->function = fn;
    // Empty parentheses skip the loop and count as 0 arguments. After a comma orExpr() must find
    // an expression, so a trailing comma is an error.
    if (peek().kind != Tok::RParen) {
      do {
        n->args.push_back(orExpr());
      } while (accept(Tok::Comma));
    }
    if (!accept(Tok::RParen)) fail(peek(), "expected ')' or ',' but found " + describe(s_, peek()));
    int count = static_cast<int>(n->args.size());
    if (count < fn->minArgs || count > fn->maxArgs) {
      std::string want = fn->minArgs == fn->maxArgs
                             ? std::to_string(fn->minArgs)
                             : std::to_string(fn->minArgs) + " to " + std::to_string(fn->maxArgs);
      fail(fname, std::string(fn->name) + "() takes " + want + " argument(s), not " + std::to_string(count));
    }
    return n;
  }

  std::string_view s_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<Node> parse(std::string_view source) { return Parser(source).run(); }

const char* opName(Op op) {
  switch (op) {
    case Op::None: return "?";
    case Op::Neg: return "-";
    case Op::Pos: return "+";
    case Op::Not: return ".NOT.";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Eq: return "=";
    case Op::EqEq: return "==";
    case Op::Ne: return "<>";
    case Op::Lt: return "<";
    case Op::Gt: return ">";
    case Op::Le: return "<=";
    case Op::Ge: return ">=";
    case Op::Contains: return "$";
    case Op::And: return ".AND.";
    case Op::Or: return ".OR.";
  }
  return "?";
}

}  // namespace kova::xbase::expr
