// Module constants: which top-level names are bound once to a value known
// before the program runs, and that value, computed here with the
// program's own arithmetic. An operation whose result the program would
// compute differently, or which could fail, makes the expression not
// constant, and the name stays an ordinary global.
#include "analysis/constants.h"

#include "analysis/walkers.h"
#include "ast/chains.h"
#include "ast/traverse.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

namespace kestal {

namespace {

// Integers up to 2^53 convert to float exactly.
constexpr int64_t kExactFloatInt = int64_t{1} << 53;

// The names `del` removes anywhere in the list, nested blocks included.
void collect_deleted_names(const std::vector<Stmt> &body, std::set<std::string> &out) {
    // The recursion reaches every nested block, so a del inside a loop, branch or other inner
    // block still excludes the name; only plain Name targets are collected, so deleting a
    // subscript or attribute adds nothing.
    for (const Stmt &stmt : body) {
        for_each_stmt_expr(stmt, [&](const Expr &e, ExprRole role) {
            if (role == ExprRole::Delete)
                if (const auto *n = e.as<Expr::Name>())
                    out.insert(n->name);
        });
        for_each_child_block(stmt, [&](const std::vector<Stmt> &inner, BlockRole) {
            collect_deleted_names(inner, out);
        });
    }
}

// The one plain name a top-level assignment binds, or null.
const Stmt::Assign *name_assignment(const Stmt &stmt) {
    // Only an assignment whose target is a single Name qualifies; other targets return null, and
    // the statement is then walked as an ordinary binding.
    const auto *a = stmt.as<Stmt::Assign>();
    return a && a->target.is<Expr::Name>() ? a : nullptr;
}

// Gives nullopt for an int beyond plus or minus 2^53 because its double could round: 2^53 + 1
// would become 2^53. The expression then stays non-constant.
std::optional<double> as_float(const Expr &e) {
    if (const auto *f = e.as<Expr::Float>())
        return f->value;
    if (const auto *i = e.as<Expr::Int>()) {
        if (i->value > kExactFloatInt || i->value < -kExactFloatInt)
            return std::nullopt;
        return static_cast<double>(i->value);
    }
    return std::nullopt;
}

std::optional<Expr> float_result(double v) {
    // Infinite or NaN results, such as 1e308 * 10, are refused, so the name stays an ordinary
    // global.
    if (!std::isfinite(v))
        return std::nullopt;
    return Expr(Expr::Float{v});
}

// Floor division and modulo as Python defines them: the quotient rounds
// toward negative infinity and the remainder takes the divisor's sign.
std::optional<Expr> int_floor_op(BinOp op, int64_t a, int64_t b) {
    // A zero divisor is refused, and so is INT64_MIN // -1, whose quotient overflows.
    if (b == 0 || (a == std::numeric_limits<int64_t>::min() && b == -1))
        return std::nullopt;
    int64_t q = a / b, r = a % b;
    // C truncates toward zero. When the remainder's sign differs from the divisor's, the quotient
    // steps down and the remainder moves by b: -7 // 2 gives q=-3, r=-1, adjusted to q=-4, r=1.
    if (r != 0 && ((r < 0) != (b < 0))) {
        --q;
        r += b;
    }
    return Expr(Expr::Int{op == BinOp::FloorDiv ? q : r});
}

std::optional<Expr> int_binary(BinOp op, int64_t a, int64_t b) {
    int64_t out = 0;
    bool overflow = false;
    // Add, Sub and Mul use checked builtins, so a result that would wrap is refused; any operator
    // not listed here gives nullopt.
    if (op == BinOp::Add)
        overflow = __builtin_add_overflow(a, b, &out);
    else if (op == BinOp::Sub)
        overflow = __builtin_sub_overflow(a, b, &out);
    else if (op == BinOp::Mul)
        overflow = __builtin_mul_overflow(a, b, &out);
    else if (op == BinOp::FloorDiv || op == BinOp::Mod)
        return int_floor_op(op, a, b);
    else if (op == BinOp::BitAnd)
        out = a & b;
    else if (op == BinOp::BitOr)
        out = a | b;
    else if (op == BinOp::BitXor)
        out = a ^ b;
    else
        return std::nullopt;
    if (overflow)
        return std::nullopt;
    return Expr(Expr::Int{out});
}

// Division by 0.0 gives nullopt, as does any operator other than these four, so float FloorDiv and
// Mod are never folded.
std::optional<Expr> float_binary(BinOp op, double a, double b) {
    if (op == BinOp::Add)
        return float_result(a + b);
    if (op == BinOp::Sub)
        return float_result(a - b);
    if (op == BinOp::Mul)
        return float_result(a * b);
    if (op == BinOp::Div && b != 0.0)
        return float_result(a / b);
    return std::nullopt;
}

class Evaluator {
  public:
    explicit Evaluator(const std::map<std::string, Expr> &known) : known_(known) {}

    std::optional<Expr> eval(const Expr &e) const {
        // Literals are rebuilt from their kind, so the result is a separate Expr with the same
        // value.
        if (e.is<Expr::Int>() || e.is<Expr::Float>() || e.is<Expr::Str>() || e.is<Expr::Bool>())
            return Expr(e.kind);
        // A name counts only if an earlier statement already stored it in known_, so a constant
        // can use constants defined above it but not below.
        if (const auto *n = e.as<Expr::Name>()) {
            auto it = known_.find(n->name);
            if (it == known_.end())
                return std::nullopt;
            return it->second;
        }
        if (const auto *u = e.as<Expr::Unary>())
            return unary(u->op, *u->operand);
        if (e.is<Expr::BinaryOp>())
            return run(e);
        return std::nullopt;
    }

  private:
    std::optional<Expr> unary(UnaryOp op, const Expr &operand) const {
        auto v = eval(operand);
        if (!v)
            return std::nullopt;
        if (const auto *i = v->as<Expr::Int>()) {
            // Negating INT64_MIN would overflow, so it gives nullopt; Invert works on Int only,
            // Neg on Int and Float, Not on Bool only.
            if (op == UnaryOp::Neg && i->value != std::numeric_limits<int64_t>::min())
                return Expr(Expr::Int{-i->value});
            if (op == UnaryOp::Invert)
                return Expr(Expr::Int{~i->value});
            return std::nullopt;
        }
        if (const auto *f = v->as<Expr::Float>())
            return op == UnaryOp::Neg ? std::optional<Expr>(Expr(Expr::Float{-f->value}))
                                      : std::nullopt;
        if (const auto *b = v->as<Expr::Bool>())
            return op == UnaryOp::Not ? std::optional<Expr>(Expr(Expr::Bool{!b->value}))
                                      : std::nullopt;
        return std::nullopt;
    }

    // A BinaryOp with the run below it, link by link from the innermost.
    std::optional<Expr> run(const Expr &e) const {
        // left_spine lists the BinaryOps down the left operands, outermost first, so walking it
        // from the end folds left to right: for 1 + 2 - 3, first 1 + 2, then the sum - 3.
        std::vector<const Expr *> spine = left_spine(e);
        std::optional<Expr> value = eval(run_first_operand(e));
        for (size_t i = spine.size(); value && i-- > 0;) {
            const auto &b = *spine[i]->as<Expr::BinaryOp>();
            std::optional<Expr> r = eval(*b.right);
            // A failed link makes value empty, which ends the loop and gives nullopt for the whole
            // run.
            value = r ? binary(b.op, std::move(*value), *r) : std::nullopt;
        }
        return value;
    }

    std::optional<Expr> binary(BinOp op, Expr l, const Expr &r) const {
        const auto *li = l.as<Expr::Int>();
        const auto *ri = r.as<Expr::Int>();
        if (li && ri) {
            // Dividing two ints gives a float, so 7 / 2 folds to 3.5; both operands must lie
            // within plus or minus 2^53.
            if (op == BinOp::Div) {
                auto a = as_float(l), b = as_float(r);
                if (!a || !b)
                    return std::nullopt;
                return float_binary(op, *a, *b);
            }
            return int_binary(op, li->value, ri->value);
        }
        // With one float operand the int is promoted; a Bool or Str paired with a number falls
        // through to nullopt.
        if (l.is<Expr::Float>() || r.is<Expr::Float>()) {
            auto a = as_float(l), b = as_float(r);
            if (!a || !b)
                return std::nullopt;
            return float_binary(op, *a, *b);
        }
        auto *ls = l.as<Expr::Str>();
        const auto *rs = r.as<Expr::Str>();
        if (ls && rs && op == BinOp::Add) {
            // Appended in place: a long run of literals costs its length once.
            ls->value += rs->value;
            return l;
        }
        return std::nullopt;
    }

    // Refers to the caller's map, which must outlive the Evaluator.
    const std::map<std::string, Expr> &known_;
};

} // namespace

// A name is constant only when it has exactly one plain top-level assignment, no other binding
// anywhere, and a value the Evaluator can fold.
std::map<std::string, Expr> find_module_constants(const Program &program) {
    // Every binding of the module except the plain top-level assignments,
    // which are counted.
    std::unordered_map<std::string, unsigned> assignments;
    NameSets other(program.lambdas);
    for (const Stmt &stmt : program.statements) {
        if (const auto *a = name_assignment(stmt)) {
            ++assignments[a->target.as<Expr::Name>()->name];
            // The assigned value is still walked, so any names bound inside it are excluded as
            // well.
            walk_expr_names(other, a->value);
        } else {
            walk_stmt_names(other, stmt);
        }
    }
    std::set<std::string> excluded(other.assigned.begin(), other.assigned.end());
    collect_deleted_names(program.statements, excluded);
    // Names that a function, lambda or method declares global, or deletes, can change at run time,
    // so they are excluded.
    auto exclude_function = [&](const FuncDef &fn) {
        collect_global_declarations(fn.body, excluded);
        collect_deleted_names(fn.body, excluded);
    };
    for (const FuncDef &fn : program.functions) {
        // def and class bind their own names, so those names are never constants.
        excluded.insert(fn.name);
        exclude_function(fn);
    }
    for (const FuncDef &fn : program.lambdas)
        exclude_function(fn);
    for (const ClassDef &c : program.classes) {
        excluded.insert(c.name);
        for (const FuncDef &m : c.methods)
            exclude_function(m);
    }
    for (const auto &alias : program.aliases)
        excluded.insert(alias.first);

    std::map<std::string, Expr> constants;
    for (const Stmt &stmt : program.statements) {
        const auto *a = name_assignment(stmt);
        if (!a)
            continue;
        const std::string &name = a->target.as<Expr::Name>()->name;
        // A count other than 1 excludes the name: x = 1 followed later by x = 2 counts 2, so
        // neither value is used.
        if (assignments[name] != 1 || excluded.count(name))
            continue;
        // A new Evaluator sees the constants found so far. With A = 2 then B = A * 3, B becomes 6.
        // With B = A * 3 written first, B is left out because A is not yet known.
        if (auto value = Evaluator(constants).eval(a->value))
            constants.emplace(name, std::move(*value));
    }
    return constants;
}

} // namespace kestal
