// Evaluation-order hoisting. C leaves the order of function arguments and
// of most operands open, so where the order of an expression's direct
// operands can be observed, the operands that must come first are evaluated
// in source order into fresh variables `__ktl_o<N>`, and the expression is
// compiled over them inside a GNU statement expression.
//
// Each operand has an Order: Free, Sensitive (it reads a module global that
// a function assigns, a field or an item), Raises (it may raise as well) or
// Effect (a call that is not a pure built-in, or is one given a key
// function; a pure built-in's name counts only where it means the
// built-in; `str()`, `repr()` or an f-string field of a value whose text a
// user `__str__` or `__repr__` may give, since those may print; an
// operator, a truth test, an item, or a built-in function or method that
// may call a class's dunder on its operands or their elements, unless no
// class defines that dunder or the operands' Types show no object). An
// Effect must come before every later operand that is not Free, a
// Sensitive operand before every later Effect, and one that Raises before
// every later Effect or operand that may raise another exception; operands
// left in place run after all the hoisted ones, so only the operands with
// such a later partner are hoisted (and, once there are two effects, every
// effect). A store whose target's operands go to one C call
// (`xs[f():g()] = v`, `obj[f()] = v` through `__setitem__`) holds them by
// the same rules, in variables assigned by lines of their own.
//
// Some operands must stay where they are: a `super()` receiver (it is no
// value), an `open(...)` receiver whose file the method-call lowering closes
// right after the call, and the lazy iterables (`zip`, `map`, `filter`,
// `reversed`, `enumerate`), which exist only where they are consumed.
//
// Cost: each level of a deep expression asks the Order of its operands, so
// the answers are kept per node (`side_effect_memo` of the context) and the
// method-name and assigned-global sets are built once per context. The memo only
// holds nodes of trees that a running `compile_expr` call was given: the call
// that first reaches a tree registers its nodes and drops them when it
// returns, so no answer outlives its node (temporary trees are freed and
// their addresses reused). Hoisted operands are compiled from the given tree
// and the rewritten expression is built around the hoisted names, without
// copying the hoisted subtrees.
#include "codegen/expr/expr.h"

#include "analysis/walkers.h"
#include "ast/chains.h"
#include "ast/traverse.h"
#include "codegen/builtins/builtin_functions.h"
#include "codegen/builtins/builtin_methods.h"
#include "codegen/builtins/builtins.h"
#include "codegen/classes/implicit_dunders.h"
#include "codegen/expr/strings.h"
#include "support/overload.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace kestal {

namespace {

bool is_pure_call_name(std::string_view name) {
    return builtin_has(name, kBuiltinPure);
}
bool is_pure_method_name(std::string_view name) {
    return is_pure_method(name);
}

// The pure built-ins and methods that can't raise either: an operand made
// of them needs no ordering against a call beside it.
bool never_raises_call(std::string_view name) {
    return builtin_has(name, kBuiltinNeverRaises);
}
bool never_raises_method(std::string_view name) {
    return every_method_named_has(name, kMethodNeverRaises);
}

bool is_plain_call_of(const Expr &e, std::string_view name) {
    const auto *call = e.as<Expr::Call>();
    return call && call->name == name;
}

bool is_super_receiver(const Expr &e) {
    const auto *call = e.as<Expr::Call>();
    return call && call->name == "super" && call->args.empty() && call->kwargs.empty();
}

// A non-empty list display beside `+`: the concatenation stores its items
// straight into the result, so they are operands of the `+` itself.
bool is_spliced_display(const Expr::BinaryOp &b, const Expr &side) {
    const auto *l = side.as<Expr::List>();
    return b.op == BinOp::Add && l && !l->elements.empty();
}

bool is_lazy_iterable_call(const Expr &e) {
    const auto *call = e.as<Expr::Call>();
    return call && builtin_has(call->name, kBuiltinIterationOnly);
}

// A method call on `open(...)` whose file the call lowering closes.
bool is_closing_open_receiver(const Expr &e) {
    const auto *mc = e.as<Expr::MethodCall>();
    return mc && mc->method != "close" && is_plain_call_of(*mc->receiver, "open");
}

using MethodNames = std::unordered_set<std::string>;

// How evaluating an operand can be observed, in rising strength. An operand
// is as strong as its strongest part.
enum class Order : uint8_t {
    // Nothing to see: it can be evaluated at any point.
    Free,
    // It reads what a call may change (a module global that a function
    // assigns, an attribute, a container's items): it must not move across
    // an operand with effects.
    Sensitive,
    // It may raise as well: it must not move across an operand with effects
    // either, nor across another that may raise, which would raise first.
    Raises,
    // It may change state or print: it keeps its place among all the other
    // operands that are not Free.
    Effect,
};

// A name written as a callee means the built-in only where no user function,
// class, import alias or variable of that name is in sight.
bool means_builtin(CodegenContext &ctx, const std::string &name) {
    return is_builtin_name(ctx, name) && !ctx.classes.count(name) && !ctx.aliases->count(name);
}

// The names that some function or method declares `global`: the only
// module globals a call can assign. Built once per context.
const std::unordered_set<std::string> &call_assigned_globals(CodegenContext &ctx) {
    if (!ctx.call_assigned_globals) {
        std::set<std::string> names;
        for (const FuncDef &f : ctx.program->functions)
            collect_global_declarations(f.body, names);
        for (const ClassDef &c : ctx.program->classes)
            for (const FuncDef &m : c.methods)
                collect_global_declarations(m.body, names);
        ctx.call_assigned_globals.emplace(names.begin(), names.end());
    }
    return *ctx.call_assigned_globals;
}

} // namespace

bool call_may_assign_global(CodegenContext &ctx, const std::string &name) {
    return call_assigned_globals(ctx).count(name) != 0;
}

namespace {

bool reads_call_assigned_global(CodegenContext &ctx, const std::string &name) {
    if (!call_assigned_globals(ctx).count(name))
        return false;
    std::optional<Variable> var = lookup_var(ctx, name);
    return var && var->text.starts_with("ktl_G.");
}

// A variable holding a list, dict, set, file, object or an optional of one:
// what a read of it sees (its length, an item, a field) may be changed by a
// call beside it, so the read keeps its place before that call. A hoisted
// operand's own variable is read once, where it was placed, and never moves.
bool names_mutable_value(CodegenContext &ctx, const std::string &name) {
    if (name.starts_with("__ktl_o"))
        return false;
    std::optional<Variable> var = lookup_var(ctx, name);
    if (!var)
        return false;
    const Type *t = &var->type;
    if (const auto *q = t->as<Type::Optional>())
        t = &*q->inner;
    switch (t->tag()) {
    case TypeKind::List:
    case TypeKind::Dict:
    case TypeKind::Set:
    case TypeKind::File:
    case TypeKind::Class:
        return true;
    case TypeKind::Int:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Str:
    case TypeKind::Tuple:
    case TypeKind::Range:
    case TypeKind::Function:
    case TypeKind::None:
    case TypeKind::Optional:
    case TypeKind::NoValue:
        break;
    }
    return false;
}

bool is_nonzero_number(const Expr &e) {
    if (const auto *i = e.as<Expr::Int>())
        return i->value != 0;
    if (const auto *f = e.as<Expr::Float>())
        return f->value != 0.0;
    return false;
}

bool is_nonnegative_int(const Expr &e) {
    const auto *i = e.as<Expr::Int>();
    return i && i->value >= 0;
}

Order binary_op_order(const Expr::BinaryOp &b) {
    switch (b.op) {
    case BinOp::Div:
    case BinOp::FloorDiv:
    case BinOp::Mod:
        return is_nonzero_number(*b.right) ? Order::Free : Order::Raises;
    case BinOp::Shl:
    case BinOp::Shr:
        return is_nonnegative_int(*b.right) ? Order::Free : Order::Raises;
    case BinOp::Pow:
        return Order::Raises;
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::BitAnd:
    case BinOp::BitOr:
    case BinOp::BitXor:
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or:
    case BinOp::In:
    case BinOp::NotIn:
    case BinOp::Is:
    case BinOp::IsNot:
        return Order::Free;
    }
    return Order::Effect;
}

// Whether the text of the value (its repr with `repr`) may come from a user
// __str__ or __repr__, which may print: known from a variable's Type,
// assumed for any other operand but a literal, and never so in a program
// where no class has either written.
bool text_may_run_user_code(CodegenContext &ctx, const Expr &value, bool repr) {
    if (!program_has_text_methods(ctx))
        return false;
    if (value.is<Expr::Int>() || value.is<Expr::Float>() || value.is<Expr::Str>() ||
        value.is<Expr::Bool>() || value.is<Expr::None>() || value.is<Expr::FString>())
        return false;
    if (const auto *n = value.as<Expr::Name>())
        if (std::optional<Variable> var = lookup_var(ctx, n->name))
            return text_runs_user_code(ctx, var->type, repr);
    return true;
}

// Comparisons and membership tests compare the elements of containers too.
bool compares_elements(BinOp op) {
    return is_comparison(op) || op == BinOp::In || op == BinOp::NotIn;
}

// The Type of an operand where it shows without compiling the operand: a
// literal's, a variable's, an item's of a list or dict whose Type shows, a
// conversion's, an arithmetic or comparison result's of such operands. The
// look goes at most kVisibleTypeDepth levels down, so a long operator run,
// asked about at each of its links, costs no more than a short one: past
// that the Type doesn't show (the cautious answer).
constexpr int kVisibleTypeDepth = 32;
std::optional<Type> visible_type(CodegenContext &ctx, const Expr &e, int depth = 0);

// Whether a value of the Type may be an object of a user class (with
// `elements`, or hold one among its elements).
bool may_be_object(const Type &t, bool elements) {
    if (t.is<Type::Class>())
        return true;
    if (const auto *q = t.as<Type::Optional>())
        return may_be_object(*q->inner, elements);
    if (!elements)
        return false;
    if (const auto *l = t.as<Type::List>())
        return may_be_object(*l->element, true);
    if (const auto *st = t.as<Type::Set>())
        return may_be_object(*st->element, true);
    if (const auto *d = t.as<Type::Dict>())
        return may_be_object(*d->key, true) || may_be_object(*d->value, true);
    if (const auto *tuple = t.as<Type::Tuple>())
        return std::any_of(tuple->elements.begin(), tuple->elements.end(),
                           [](const Type &x) { return may_be_object(x, true); });
    return false;
}

std::optional<Type> visible_type(CodegenContext &ctx, const Expr &e, int depth) {
    if (depth > kVisibleTypeDepth)
        return std::nullopt;
    if (e.is<Expr::Int>())
        return Type::int_();
    if (e.is<Expr::Float>())
        return Type::float_();
    if (e.is<Expr::Bool>())
        return Type::bool_();
    if (e.is<Expr::Str>() || e.is<Expr::FString>())
        return Type::str();
    if (e.is<Expr::None>())
        return Type::none();
    if (const auto *n = e.as<Expr::Name>()) {
        if (std::optional<Variable> var = lookup_var(ctx, n->name))
            return var->type;
        return std::nullopt;
    }
    if (const auto *ix = e.as<Expr::Index>()) {
        std::optional<Type> o = visible_type(ctx, *ix->object, depth + 1);
        if (!o)
            return std::nullopt;
        if (const auto *l = o->as<Type::List>())
            return *l->element;
        if (const auto *d = o->as<Type::Dict>())
            return *d->value;
        if (o->is<Type::Str>())
            return Type::str();
        return std::nullopt;
    }
    if (const auto *c = e.as<Expr::Call>(); c && means_builtin(ctx, c->name)) {
        if (c->name == "len" || c->name == "int" || c->name == "ord")
            return Type::int_();
        if (c->name == "float")
            return Type::float_();
        if (c->name == "str" || c->name == "repr" || c->name == "chr")
            return Type::str();
        if (c->name == "bool" || c->name == "isinstance")
            return Type::bool_();
        return std::nullopt;
    }
    auto number = [](const std::optional<Type> &t) {
        return t && (t->is<Type::Int>() || t->is<Type::Float>() || t->is<Type::Bool>());
    };
    if (const auto *u = e.as<Expr::Unary>()) {
        if (u->op == UnaryOp::Not)
            return Type::bool_();
        std::optional<Type> t = visible_type(ctx, *u->operand, depth + 1);
        return number(t) ? t : std::nullopt;
    }
    if (const auto *b = e.as<Expr::BinaryOp>()) {
        std::optional<Type> l = visible_type(ctx, *b->left, depth + 1),
                            r = visible_type(ctx, *b->right, depth + 1);
        if (!l || !r || may_be_object(*l, true) || may_be_object(*r, true))
            return std::nullopt;
        if (compares_elements(b->op) || b->op == BinOp::Is || b->op == BinOp::IsNot)
            return Type::bool_();
        if (number(l) && number(r) && b->op != BinOp::And && b->op != BinOp::Or)
            return b->op == BinOp::Div || l->is<Type::Float>() || r->is<Type::Float>()
                       ? Type::float_()
                       : Type::int_();
        if (l->is<Type::Str>() && r->is<Type::Str>() && b->op == BinOp::Add)
            return Type::str();
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether an operation may call one of `dunders` of a user class on its
// operands (with `elements`, also on their elements), which may print:
// never in a program where no class defines one of them, else unless the
// Type of every operand shows and is no object (holds none).
bool may_call_dunder(CodegenContext &ctx, const std::vector<std::string> &dunders,
                     const std::vector<const Expr *> &operands, bool elements) {
    const MethodNames &names = program_method_names(ctx);
    if (std::none_of(dunders.begin(), dunders.end(),
                     [&](const std::string &d) { return names.count(d) != 0; }))
        return false;
    return std::any_of(operands.begin(), operands.end(), [&](const Expr *x) {
        std::optional<Type> t = visible_type(ctx, *x);
        return !t || may_be_object(*t, elements);
    });
}

const std::vector<std::string> &unary_dunders(UnaryOp op) {
    static const std::vector<std::string> neg = {"__neg__"}, invert = {"__invert__"},
                                          truth = {"__bool__", "__len__"};
    switch (op) {
    case UnaryOp::Neg:
        return neg;
    case UnaryOp::Invert:
        return invert;
    case UnaryOp::Not:
        break;
    }
    return truth;
}

const std::vector<std::string> kItemDunders = {"__getitem__"};

// The built-ins that call a dunder of the argument itself, not of its
// elements.
bool calls_own_dunder(std::string_view name) {
    return name == "len" || name == "bool" || name == "abs" || name == "hash";
}

// `int()` of an int or a bool, `float()` of any number: a conversion that
// can't fail (`int()` of a float fails for infinities and NaN).
bool converts_without_fail(CodegenContext &ctx, const Expr::Call &c) {
    if ((c.name != "int" && c.name != "float") || c.args.size() != 1 || !c.kwargs.empty())
        return false;
    std::optional<Type> t = visible_type(ctx, c.args[0]);
    return t && (t->is<Type::Int>() || t->is<Type::Bool>() ||
                 (c.name == "float" && t->is<Type::Float>()));
}

// The order of the node itself, its operands aside. `names` is null (the
// quick test, where every method call counts as an effect) or the
// context's method-name set.
Order own_order(CodegenContext &ctx, const Expr &e, const MethodNames *names) {
    return std::visit(
        Overload{
            [](const OneOf<Expr::Int, Expr::Float, Expr::Str, Expr::Bool, Expr::None, Expr::Lambda,
                           Expr::List, Expr::Tuple, Expr::Dict, Expr::Set, Expr::SetComp,
                           Expr::ListComp, Expr::DictComp, Expr::GeneratorExp> auto &) {
                return Order::Free;
            },
            // An operator or a truth test may call a user dunder.
            [&](const Expr::Unary &u) {
                return may_call_dunder(ctx, unary_dunders(u.op), {u.operand.get()}, false)
                           ? Order::Effect
                           : Order::Free;
            },
            [&](const Expr::IfExp &x) {
                return may_call_dunder(ctx, unary_dunders(UnaryOp::Not), {x.condition.get()}, false)
                           ? Order::Effect
                           : Order::Free;
            },
            [&](const Expr::FString &f) {
                for (const FStringSegment &seg : f.segments) {
                    const auto *field = std::get_if<FStringSegment::Field>(&seg.kind);
                    if (field && text_may_run_user_code(ctx, field->expr, field->conversion == 'r'))
                        return Order::Effect;
                }
                return Order::Free;
            },
            [&](const Expr::Name &n) {
                return reads_call_assigned_global(ctx, n.name) || names_mutable_value(ctx, n.name)
                           ? Order::Sensitive
                           : Order::Free;
            },
            [&](const Expr::BinaryOp &b) {
                return may_call_dunder(ctx, operator_dunders(b.op), {b.left.get(), b.right.get()},
                                       compares_elements(b.op))
                           ? Order::Effect
                           : binary_op_order(b);
            },
            [&](const Expr::Call &c) {
                if (!is_pure_call_name(c.name) || !means_builtin(ctx, c.name))
                    return Order::Effect;
                // `sorted`, `min` and `max` call their key function.
                for (const Keyword &k : c.kwargs)
                    if (k.name == "key" && !k.value.is<Expr::None>())
                        return Order::Effect;
                if (c.name == "str" || c.name == "repr") {
                    if (c.args.size() == 1 &&
                        text_may_run_user_code(ctx, c.args[0], c.name == "repr"))
                        return Order::Effect;
                } else {
                    std::vector<const Expr *> args;
                    for (const Expr &a : c.args)
                        args.push_back(&a);
                    if (may_call_dunder(ctx, builtin_dunders(c.name), args,
                                        !calls_own_dunder(c.name)))
                        return Order::Effect;
                }
                return never_raises_call(c.name) || converts_without_fail(ctx, c) ? Order::Free
                                                                                  : Order::Raises;
            },
            [](const Expr::CallExpr &) { return Order::Effect; },
            [&](const Expr::MethodCall &m) {
                // A C library's function may do anything, whatever its name.
                std::optional<std::string> module = resolve_module_ref(ctx, *m.receiver);
                if (module && ctx.libraries->count(*module))
                    return Order::Effect;
                if (!is_pure_method_name(m.method) || !names || names->count(m.method))
                    return Order::Effect;
                std::vector<const Expr *> operands{m.receiver.get()};
                for (const Expr &a : m.args)
                    operands.push_back(&a);
                if (may_call_dunder(ctx, method_dunders(m.method), operands, true))
                    return Order::Effect;
                return never_raises_method(m.method) ? Order::Free : Order::Raises;
            },
            // A module's member never changes; an object's field may.
            [&](const Expr::Attribute &a) {
                return resolve_module_ref(ctx, *a.object) ? Order::Free : Order::Sensitive;
            },
            // An item of an object is its `__getitem__`'s result. An index
            // may be out of range or a missing key (a tuple's constant index
            // is checked as it compiles), and a slice's step may be zero.
            [&](const Expr::Index &x) {
                if (may_call_dunder(ctx, kItemDunders, {x.object.get()}, false))
                    return Order::Effect;
                std::optional<Type> object = visible_type(ctx, *x.object);
                return object && object->is<Type::Tuple>() ? Order::Sensitive : Order::Raises;
            },
            [&](const Expr::Slice &x) {
                if (may_call_dunder(ctx, kItemDunders, {x.object.get()}, false))
                    return Order::Effect;
                return x.step ? Order::Raises : Order::Sensitive;
            },
        },
        e.kind);
}

// The order of the node with its operands; `child` answers for an operand,
// so the same rules serve the plain and the memoized test. Comprehension
// targets bind and are not operands.
template <class Child>
Order order_by_kind(CodegenContext &ctx, const Expr &e, const MethodNames *names, Child &&child) {
    Order order = own_order(ctx, e, names);
    if (order == Order::Effect)
        return order;
    for_each_child_expr(e, [&](const Expr &c, ExprRole role) {
        if (order == Order::Effect || role != ExprRole::Read)
            return;
        order = std::max(order, child(c));
    });
    return order;
}

// Which operands to evaluate first, in order, given their orders: an operand
// is hoisted when a later one must not run before it (an effect before
// anything that is not Free, a Sensitive operand before an effect, one that
// may raise before an effect or another that may raise), and every effect
// is hoisted once there are two of them. Operands that may raise only one
// same exception (`raises` keys it; empty when unknown) need no order among
// themselves: whichever runs first raises the same.
std::vector<bool> hoisting_plan(const std::vector<Order> &orders,
                                const std::vector<std::string> &raises) {
    std::vector<bool> plan(orders.size(), false);
    size_t effects = static_cast<size_t>(std::count(orders.begin(), orders.end(), Order::Effect));
    bool later_effect = false, later_observable = false;
    // The one exception the later operands that may raise would raise:
    // none yet (nullopt), one key, or several or an unknown one ("").
    std::optional<std::string> later_raise;
    for (size_t i = orders.size(); i-- > 0;) {
        Order o = orders[i];
        bool raise_first = false;
        if (o == Order::Raises) {
            raise_first = later_raise && (later_raise->empty() || *later_raise != raises[i]);
            later_raise = !later_raise || *later_raise == raises[i] ? raises[i] : std::string();
        }
        plan[i] = (o == Order::Effect && (effects >= 2 || later_observable)) ||
                  (o == Order::Sensitive && later_effect) ||
                  (o == Order::Raises && (later_effect || raise_first));
        later_effect = later_effect || o == Order::Effect;
        later_observable = later_observable || o != Order::Free;
    }
    return plan;
}

bool any_hoisted(const std::vector<bool> &plan) {
    return std::find(plan.begin(), plan.end(), true) != plan.end();
}

// Memo bits per registered node: for the quick and the full test, whether
// the answer is known (one bit) and the Order (two bits above it).
constexpr unsigned kQuickShift = 0, kFullShift = 3;
constexpr uint8_t kKnown = 1;

// Registers the nodes of the tree under `root` in the context's memo for the
// lifetime of the guard, unless an enclosing guard already holds the root.
// The registered set is closed under children (a walk stops at a registered
// node, whose subtree is registered already), and guards end in reverse
// order, so each guard drops exactly the nodes it added.
class MemoScope {
  public:
    MemoScope(CodegenContext &ctx, const Expr &root) : memo_(ctx.side_effect_memo) {
        if (memo_.count(&root))
            return;
        std::vector<const Expr *> pending{&root};
        while (!pending.empty()) {
            const Expr *e = pending.back();
            pending.pop_back();
            if (!memo_.emplace(e, uint8_t{0}).second)
                continue;
            added_.push_back(e);
            for_each_child_expr(*e, [&](const Expr &c) { pending.push_back(&c); });
        }
    }
    ~MemoScope() {
        for (const Expr *e : added_)
            memo_.erase(e);
    }
    MemoScope(const MemoScope &) = delete;
    MemoScope &operator=(const MemoScope &) = delete;

  private:
    std::unordered_map<const Expr *, uint8_t> &memo_;
    std::vector<const Expr *> added_;
};

// The memo's answer for a registered node, when known.
std::optional<Order> remembered_order(const CodegenContext &ctx, const Expr &e,
                                      const MethodNames *names) {
    auto it = ctx.side_effect_memo.find(&e);
    const unsigned shift = names ? kFullShift : kQuickShift;
    if (it != ctx.side_effect_memo.end() && ((it->second >> shift) & kKnown))
        return static_cast<Order>((it->second >> (shift + 1)) & 3);
    return std::nullopt;
}

// Keeps the answer of a registered node (an unregistered one keeps none).
void remember_order(CodegenContext &ctx, const Expr &e, const MethodNames *names, Order answer) {
    auto it = ctx.side_effect_memo.find(&e);
    if (it == ctx.side_effect_memo.end())
        return;
    const unsigned shift = names ? kFullShift : kQuickShift;
    unsigned bits = (kKnown | (static_cast<unsigned>(answer) << 1)) << shift;
    it->second = static_cast<uint8_t>(it->second | bits);
}

// `order_by_kind` with the answers of registered nodes kept. `names` is
// null (the quick test) or the context's method-name set. An operator run
// is answered link by link from the innermost (or the outermost one already
// known) out, each link from the answer of the one below it, so the run
// costs no recursion per link.
Order order_of(CodegenContext &ctx, const Expr &e, const MethodNames *names) {
    std::vector<const Expr *> pending;
    const Expr *below = &e;
    std::optional<Order> below_order = remembered_order(ctx, e, names);
    while (!below_order && is_run(*below)) {
        pending.push_back(below);
        below = below->as<Expr::BinaryOp>()->left.get();
        below_order = remembered_order(ctx, *below, names);
    }
    if (!below_order) {
        below_order = order_by_kind(ctx, *below, names,
                                    [&](const Expr &child) { return order_of(ctx, child, names); });
        remember_order(ctx, *below, names, *below_order);
    }
    for (size_t i = pending.size(); i-- > 0;) {
        const Expr &link = *pending[i];
        Order answer = order_by_kind(ctx, link, names, [&](const Expr &child) {
            return &child == below ? *below_order : order_of(ctx, child, names);
        });
        remember_order(ctx, link, names, answer);
        below = &link;
        below_order = answer;
    }
    return *below_order;
}

// What the node itself may raise, as a key equal for two nodes only where
// both raise the same exception with the same message: an item of a list,
// or a division of numbers whose Types show; empty for anything else.
std::string own_raise(CodegenContext &ctx, const Expr &e) {
    if (const auto *ix = e.as<Expr::Index>()) {
        std::optional<Type> object = visible_type(ctx, *ix->object);
        return object && object->is<Type::List>() ? "list index" : "";
    }
    const auto *b = e.as<Expr::BinaryOp>();
    if (!b || (b->op != BinOp::Div && b->op != BinOp::FloorDiv && b->op != BinOp::Mod))
        return "";
    std::optional<Type> l = visible_type(ctx, *b->left), r = visible_type(ctx, *b->right);
    auto number = [](const std::optional<Type> &t) {
        return t && (t->is<Type::Int>() || t->is<Type::Float>() || t->is<Type::Bool>());
    };
    if (!number(l) || !number(r))
        return "";
    bool floats = l->is<Type::Float>() || r->is<Type::Float>();
    return fmt::format("{}{}", binop_symbol(b->op), floats ? " float" : "");
}

// The one exception (as `own_raise` keys it) that every part of the operand
// that may raise would raise; empty when there are several or one is not
// known.
std::string raise_key(CodegenContext &ctx, const Expr &e, const MethodNames *names) {
    std::string key;
    if (own_order(ctx, e, names) == Order::Raises) {
        key = own_raise(ctx, e);
        if (key.empty())
            return key;
    }
    bool mixed = false;
    for_each_child_expr(e, [&](const Expr &c, ExprRole role) {
        if (mixed || role != ExprRole::Read || order_of(ctx, c, names) != Order::Raises)
            return;
        std::string child = raise_key(ctx, c, names);
        if (child.empty() || (!key.empty() && child != key))
            mixed = true;
        else
            key = std::move(child);
    });
    return mixed ? std::string() : key;
}

// The hoisting plan of `e`'s operands (`children`); `skip` (may be null)
// stands where it is whatever it holds.
std::vector<bool> plan_for(CodegenContext &ctx, const std::vector<const Expr *> &children,
                           const Expr *skip, const MethodNames *names) {
    std::vector<Order> orders;
    orders.reserve(children.size());
    for (const Expr *child : children)
        orders.push_back(child == skip ? Order::Free : order_of(ctx, *child, names));
    std::vector<std::string> raises(children.size());
    if (std::count(orders.begin(), orders.end(), Order::Raises) >= 2)
        for (size_t i = 0; i < children.size(); ++i)
            if (orders[i] == Order::Raises)
                raises[i] = raise_key(ctx, *children[i], names);
    return hoisting_plan(orders, raises);
}

// A copy of `e` in which each direct child found in `hoisted` is replaced by
// its entry and every other child is copied. Only the kinds that have
// `expr_children` come here; the structured bindings stop the build when a
// field is added to one of them, so no field is silently dropped.
Expr rebuilt_with(const Expr &e, const std::unordered_map<const Expr *, Expr> &hoisted) {
    auto take = [&](const Expr &c) -> Expr {
        auto it = hoisted.find(&c);
        return it != hoisted.end() ? it->second : c;
    };
    auto take_all = [&](const std::vector<Expr> &list) {
        std::vector<Expr> out;
        out.reserve(list.size());
        for (const Expr &x : list)
            out.push_back(take(x));
        return out;
    };
    auto take_kw = [&](const std::vector<Keyword> &list) {
        std::vector<Keyword> out;
        out.reserve(list.size());
        for (const Keyword &k : list) {
            const auto &[name, value] = k;
            out.push_back(Keyword{name, take(value)});
        }
        return out;
    };
    auto take_opt = [&](const std::optional<Box<Expr>> &b) -> std::optional<Box<Expr>> {
        if (!b)
            return std::nullopt;
        return Box<Expr>(take(**b));
    };
    Expr::Kind kind = std::visit(
        Overload{
            [&](const Expr::BinaryOp &x) -> Expr::Kind {
                const auto &[left, op, right, chain] = x;
                auto side = [&](const Expr &c) {
                    if (!is_spliced_display(x, c))
                        return take(c);
                    return Expr{Expr::List{take_all(c.as<Expr::List>()->elements)}, c.line,
                                c.column};
                };
                return Expr::BinaryOp{Box<Expr>(side(*left)), op, Box<Expr>(side(*right)), chain};
            },
            [&](const Expr::Call &x) -> Expr::Kind {
                const auto &[name, args, kwargs] = x;
                return Expr::Call{name, take_all(args), take_kw(kwargs)};
            },
            [&](const Expr::CallExpr &x) -> Expr::Kind {
                const auto &[callee, args, kwargs] = x;
                return Expr::CallExpr{Box<Expr>(take(*callee)), take_all(args), take_kw(kwargs)};
            },
            [&](const Expr::MethodCall &x) -> Expr::Kind {
                const auto &[receiver, method, args, kwargs] = x;
                return Expr::MethodCall{Box<Expr>(take(*receiver)), method, take_all(args),
                                        take_kw(kwargs)};
            },
            [&](const Expr::Index &x) -> Expr::Kind {
                const auto &[object, index] = x;
                return Expr::Index{Box<Expr>(take(*object)), Box<Expr>(take(*index))};
            },
            [&](const Expr::Slice &x) -> Expr::Kind {
                const auto &[object, lower, upper, step] = x;
                return Expr::Slice{Box<Expr>(take(*object)), take_opt(lower), take_opt(upper),
                                   take_opt(step)};
            },
            [&](const Expr::List &x) -> Expr::Kind {
                const auto &[elements] = x;
                return Expr::List{take_all(elements)};
            },
            [&](const Expr::Tuple &x) -> Expr::Kind {
                const auto &[elements] = x;
                return Expr::Tuple{take_all(elements)};
            },
            [&](const Expr::Set &x) -> Expr::Kind {
                const auto &[elements] = x;
                return Expr::Set{take_all(elements)};
            },
            [&](const Expr::Dict &x) -> Expr::Kind {
                const auto &[entries] = x;
                std::vector<DictEntry> out;
                out.reserve(entries.size());
                for (const DictEntry &en : entries) {
                    const auto &[key, value] = en;
                    out.push_back(DictEntry{take(key), take(value)});
                }
                return Expr::Dict{std::move(out)};
            },
            [](const OneOf<Expr::Int, Expr::Float, Expr::Str, Expr::Bool, Expr::FString, Expr::Name,
                           Expr::Unary, Expr::IfExp, Expr::Attribute, Expr::SetComp, Expr::ListComp,
                           Expr::DictComp, Expr::GeneratorExp, Expr::Lambda, Expr::None> auto &)
                -> Expr::Kind { internal_fault("rebuilding a node without operands"); },
        },
        e.kind);
    return Expr{std::move(kind), e.line, e.column};
}

} // namespace

std::vector<const Expr *> expr_children(const Expr &e) {
    std::vector<const Expr *> out;
    std::visit(
        Overload{
            [&](const Expr::BinaryOp &b) {
                if (b.op == BinOp::And || b.op == BinOp::Or)
                    return;
                for (const Expr *side : {b.left.get(), b.right.get()}) {
                    if (!is_spliced_display(b, *side)) {
                        out.push_back(side);
                        continue;
                    }
                    for (const auto &x : side->as<Expr::List>()->elements)
                        out.push_back(&x);
                }
            },
            [&](const Expr::Call &c) {
                for (const auto &a : c.args)
                    out.push_back(&a);
                for (const auto &k : c.kwargs)
                    out.push_back(&k.value);
            },
            [&](const Expr::CallExpr &c) {
                out.push_back(c.callee.get());
                for (const auto &a : c.args)
                    out.push_back(&a);
                for (const auto &k : c.kwargs)
                    out.push_back(&k.value);
            },
            [&](const Expr::MethodCall &c) {
                out.push_back(c.receiver.get());
                for (const auto &a : c.args)
                    out.push_back(&a);
                for (const auto &k : c.kwargs)
                    out.push_back(&k.value);
            },
            [&](const Expr::Index &i) {
                out.push_back(i.object.get());
                out.push_back(i.index.get());
            },
            [&](const Expr::Slice &s) {
                out.push_back(s.object.get());
                if (s.lower)
                    out.push_back(s.lower->get());
                if (s.upper)
                    out.push_back(s.upper->get());
                if (s.step)
                    out.push_back(s.step->get());
            },
            [&](const Expr::List &l) {
                for (const auto &x : l.elements)
                    out.push_back(&x);
            },
            [&](const Expr::Tuple &l) {
                for (const auto &x : l.elements)
                    out.push_back(&x);
            },
            [&](const Expr::Set &l) {
                for (const auto &x : l.elements)
                    out.push_back(&x);
            },
            [&](const Expr::Dict &d) {
                for (const auto &en : d.entries) {
                    out.push_back(&en.key);
                    out.push_back(&en.value);
                }
            },
            // One operand, or operands that run only in their own
            // order (an f-string's fields, a conditional's branches, a
            // comprehension's clauses).
            [](const OneOf<Expr::Int, Expr::Float, Expr::Str, Expr::Bool, Expr::FString, Expr::Name,
                           Expr::Unary, Expr::IfExp, Expr::Attribute, Expr::SetComp, Expr::ListComp,
                           Expr::DictComp, Expr::GeneratorExp, Expr::Lambda, Expr::None> auto &) {},
        },
        e.kind);
    if (out.size() >= 2) {
        std::stable_sort(out.begin(), out.end(), [](const Expr *a, const Expr *b) {
            return a->line != b->line ? a->line < b->line : a->column < b->column;
        });
    }
    return out;
}

bool may_have_side_effects(CodegenContext &ctx, const Expr &e) {
    return order_of(ctx, e, &program_method_names(ctx)) == Order::Effect;
}

const std::unordered_set<std::string> &program_method_names(CodegenContext &ctx) {
    // The classes never change after set-up, so the set is built once.
    if (!ctx.method_names) {
        ctx.method_names.emplace();
        for (const auto &entry : ctx.classes)
            for (const FuncDef &m : entry.second->methods)
                ctx.method_names->insert(m.name);
    }
    return *ctx.method_names;
}

// One piece: the steps share the child list, the hoisted names and the
// result text.
namespace {

// A value is computed in full where it stands, before any loop body that
// follows it runs: only the lazy sources of a `for` statement's own iterable
// call their function between steps of the body.
class LoopBodyScope {
  public:
    explicit LoopBodyScope(CodegenContext &ctx)
        : frame_(ctx.frames.empty() ? nullptr : &ctx.frame()),
          saved_(frame_ ? frame_->loop_body_assigned : nullptr) {
        if (frame_)
            frame_->loop_body_assigned = nullptr;
    }
    ~LoopBodyScope() {
        if (frame_)
            frame_->loop_body_assigned = saved_;
    }
    LoopBodyScope(const LoopBodyScope &) = delete;
    LoopBodyScope &operator=(const LoopBodyScope &) = delete;

  private:
    FunctionFrame *frame_;
    const std::unordered_set<std::string> *saved_;
};

} // namespace

CompiledExpr compile_expr(CodegenContext &ctx, const Expr &e, const Type *expected) {
    MemoScope memo(ctx, e);
    LoopBodyScope loop_body(ctx);
    // A string-building run orders its operands itself.
    if (std::optional<CompiledExpr> built = compile_str_chain(ctx, e))
        return std::move(*built);
    if (std::optional<CompiledExpr> run = compile_operator_run(ctx, e, expected))
        return std::move(*run);
    std::vector<const Expr *> children = expr_children(e);
    // The quick test never finds less to order than the full one.
    if (!any_hoisted(plan_for(ctx, children, nullptr, nullptr)) || is_closing_open_receiver(e))
        return compile_expr_node(ctx, e, expected);
    const MethodNames *names = &program_method_names(ctx);
    const auto *mc = e.as<Expr::MethodCall>();
    const Expr *super_receiver =
        mc && is_super_receiver(*mc->receiver) ? mc->receiver.get() : nullptr;
    std::vector<bool> plan = plan_for(ctx, children, super_receiver, names);
    if (!any_hoisted(plan))
        return compile_expr_node(ctx, e, expected);

    // Each hoisted child is compiled where it stands in `e` (the rewritten
    // expression holds an equal copy of every child it keeps).
    // The result text is built in place: a hoisted operand's text can hold
    // the whole chain below it, so it is copied once, not once per step.
    std::unordered_map<const Expr *, Expr> hoisted;
    std::string text = "({ ";
    for (size_t i = 0; i < children.size(); ++i) {
        const Expr *child = children[i];
        if (!plan[i])
            continue;
        if (child->is<Expr::GeneratorExp>())
            return compile_expr_node(ctx, e, expected);
        // Operands after a lazy iterable stay in place too, so that none of
        // them jumps ahead of it.
        if (is_lazy_iterable_call(*child))
            break;
        CompiledExpr c = compile_expr(ctx, *child);
        if (c.type.is<Type::Range>() || c.type.is<Type::Function>() || c.type.is<Type::None>() ||
            c.type.is<Type::NoValue>())
            return compile_expr_node(ctx, e, expected);
        ++ctx.temp_counter;
        std::string name = fmt::format("__ktl_o{}", ctx.temp_counter);
        Variable var = declare_var(ctx, name, c.type);
        text.append(var.text).append(" = ").append(c.text).append("; ");
        hoisted.emplace(child, Expr{Expr::Name{name}, child->line, child->column});
    }
    if (hoisted.empty())
        return compile_expr_node(ctx, e, expected);
    Expr copy = rebuilt_with(e, hoisted);
    CompiledExpr r = compile_expr(ctx, copy, expected);
    text.append(r.text).append("; })");
    return {std::move(text), std::move(r.type)};
}

Expr hoist_operands_to_lines(CodegenContext &ctx, const Expr &e) {
    MemoScope memo(ctx, e);
    std::vector<const Expr *> children = expr_children(e);
    if (!any_hoisted(plan_for(ctx, children, nullptr, nullptr)))
        return e;
    std::vector<bool> plan = plan_for(ctx, children, nullptr, &program_method_names(ctx));
    std::unordered_map<const Expr *, Expr> hoisted;
    for (size_t i = 0; i < children.size(); ++i) {
        const Expr *child = children[i];
        if (!plan[i])
            continue;
        // What can't be held in a variable stays in place, and so does
        // every operand after it.
        if (child->is<Expr::GeneratorExp>() || is_lazy_iterable_call(*child))
            break;
        CompiledExpr c = compile_expr(ctx, *child);
        if (c.type.is<Type::Range>() || c.type.is<Type::Function>() || c.type.is<Type::None>() ||
            c.type.is<Type::NoValue>())
            break;
        ++ctx.temp_counter;
        std::string name = fmt::format("__ktl_o{}", ctx.temp_counter);
        Variable var = declare_var(ctx, name, c.type);
        emit_line(ctx, "{} = {};", var.text, c.text);
        hoisted.emplace(child, Expr{Expr::Name{name}, child->line, child->column});
    }
    return hoisted.empty() ? e : rebuilt_with(e, hoisted);
}

} // namespace kestal
