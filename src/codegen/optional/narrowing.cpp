// None-narrowing facts and their flow through conditions and assignments.
#include "codegen/optional/narrowing.h"

#include "analysis/analyses.h"
#include "codegen/expr/expr.h"

#include "ast/chains.h"
#include "ast/traverse.h"
#include "codegen/builtins/builtin_functions.h"
#include "codegen/classes/classes.h"

#include <algorithm>
#include <memory>

namespace kestal {

namespace {

// All four operators count, so `x == None` narrows like `x is None`.
bool is_none_compare(BinOp op) {
    return op == BinOp::Eq || op == BinOp::Ne || op == BinOp::Is || op == BinOp::IsNot;
}

// The operand compared with the None literal, or null when neither is None.
const Expr *none_compared_operand(const Expr::BinaryOp &b) {
    // The right side is checked first, so in `None is None` the left None is returned.
    if (b.right->is<Expr::None>())
        return b.left.get();
    if (b.left->is<Expr::None>())
        return b.right.get();
    return nullptr;
}

// The operands of the `and` (or `or`) run under `e`, in source order: the
// left spine is followed while its links have `e`'s operator.
std::vector<const Expr *> bool_run_operands(const Expr &e) {
    // `e` must be a BinaryOp. `a and b and c` nests as `((a and b) and c)`, so the loop collects
    // c, b, then a, and the reverse restores source order. A right-nested `a and (b and c)` gives
    // [a, (b and c)].
    BinOp op = e.as<Expr::BinaryOp>()->op;
    std::vector<const Expr *> operands;
    const Expr *cur = &e;
    for (const auto *b = cur->as<Expr::BinaryOp>(); b && b->op == op;
         b = cur->as<Expr::BinaryOp>()) {
        operands.push_back(b->right.get());
        cur = b->left.get();
    }
    operands.push_back(cur);
    std::reverse(operands.begin(), operands.end());
    return operands;
}

StaticTruth negate(StaticTruth t) {
    if (t == StaticTruth::True)
        return StaticTruth::False;
    if (t == StaticTruth::False)
        return StaticTruth::True;
    // Undecided stays undecided.
    return t;
}

} // namespace

// Finds the paths a condition proves non-None when it holds (when_true) and when it fails
// (when_false). A bare name or attribute used as a truth test proves non-None only when true,
// because a non-None value such as 0 can also be false.
NarrowingFacts non_none_paths_if_true(const Expr &c) {
    NarrowingFacts facts;
    if (c.is<Expr::Name>() || c.is<Expr::Attribute>()) {
        if (auto p = access_path_of(c))
            facts.when_true.push_back(*p);
        return facts;
    }
    if (const auto *b = c.as<Expr::BinaryOp>()) {
        if (is_none_compare(b->op)) {
            const Expr *o = none_compared_operand(*b);
            if (!o)
                return facts;
            auto p = access_path_of(*o);
            if (!p)
                return facts;
            // `x is None` or `x == None` proves nothing when true and proves x non-None when
            // false. `is not` and `!=` work the other way round.
            if (b->op == BinOp::Eq || b->op == BinOp::Is) {
                facts.when_false.push_back(*p);
            } else {
                facts.when_true.push_back(*p);
            }
            return facts;
        }
        // A run of `and` holds every operand's facts when true, a run of
        // `or` every operand's facts when false.
        if (b->op == BinOp::And || b->op == BinOp::Or) {
            // Only one list is filled. A failed `and` doesn't say which operand failed, so its
            // when_false stays empty, and likewise when_true for `or`.
            bool is_and = b->op == BinOp::And;
            std::vector<std::string> &out = is_and ? facts.when_true : facts.when_false;
            for (const Expr *operand : bool_run_operands(c)) {
                NarrowingFacts one = non_none_paths_if_true(*operand);
                const std::vector<std::string> &add = is_and ? one.when_true : one.when_false;
                out.insert(out.end(), add.begin(), add.end());
            }
            return facts;
        }
        return facts;
    }
    if (const auto *u = c.as<Expr::Unary>()) {
        // `not` swaps the two lists; any other unary operator gives no facts.
        if (u->op == UnaryOp::Not) {
            auto inner = non_none_paths_if_true(*u->operand);
            facts.when_true = std::move(inner.when_false);
            facts.when_false = std::move(inner.when_true);
        }
        return facts;
    }
    if (const auto *call = c.as<Expr::Call>()) {
        // The call is matched by name only, and a true isinstance test proves its first argument
        // non-None.
        if (call->name == "isinstance" && call->args.size() == 2) {
            if (auto p = access_path_of(call->args[0]))
                facts.when_true.push_back(*p);
        }
    }
    return facts;
}

// Decides from types alone whether a None test must come out true or false. `x is not None` with x
// typed int gives True; with x Optional it is Undecided.
StaticTruth none_test_fact(CodegenContext &ctx, const Expr &c) {
    if (const auto *u = c.as<Expr::Unary>()) {
        if (u->op == UnaryOp::Not)
            return negate(none_test_fact(ctx, *u->operand));
        return StaticTruth::Undecided;
    }
    const auto *b = c.as<Expr::BinaryOp>();
    if (!b)
        return StaticTruth::Undecided;
    if (is_none_compare(b->op)) {
        const Expr *o = none_compared_operand(*b);
        if (!o)
            return StaticTruth::Undecided;
        bool is_none;
        if (o->is<Expr::None>()) {
            is_none = true;
        } else {
            // Only access paths naming a bound variable, not a module or an unbound name, are
            // compiled, and only for their type; the compiled text is discarded.
            if (!access_path_of(*o) || resolve_module_ref(ctx, *o))
                return StaticTruth::Undecided;
            if (const auto *n = o->as<Expr::Name>()) {
                if (!lookup_var(ctx, n->name))
                    return StaticTruth::Undecided;
            }
            CompiledExpr compiled = compile_expr(ctx, *o);
            if (compiled.type.is<Type::Optional>())
                return StaticTruth::Undecided;
            is_none = compiled.type.is<Type::None>();
        }
        bool result = (b->op == BinOp::Eq || b->op == BinOp::Is) ? is_none : !is_none;
        return result ? StaticTruth::True : StaticTruth::False;
    }
    // A run of `and` is decided by its first operand that isn't known true
    // (each asked under the facts of those before it), or true; `or` the
    // same way round.
    if (b->op == BinOp::And || b->op == BinOp::Or) {
        bool is_and = b->op == BinOp::And;
        StaticTruth passing = is_and ? StaticTruth::True : StaticTruth::False;
        // Each operand's facts stay in force for the operands after it, so in `x is not None and
        // x.y is None` the second test sees x narrowed. The scopes end at return. Destruction
        // order doesn't matter, because each scope removes only the paths it added itself.
        std::vector<std::unique_ptr<NarrowingScope>> scopes;
        for (const Expr *operand : bool_run_operands(c)) {
            StaticTruth t = none_test_fact(ctx, *operand);
            if (t != passing)
                return t;
            NarrowingFacts facts = non_none_paths_if_true(*operand);
            scopes.push_back(
                std::make_unique<NarrowingScope>(ctx, is_and ? facts.when_true : facts.when_false));
        }
        return passing;
    }
    return StaticTruth::Undecided;
}

StaticTruth static_truth_with_paths(CodegenContext &ctx, const std::vector<std::string> &paths,
                                    const Expr &condition) {
    // The paths hold only while the condition is checked; the scope's destructor removes them on
    // return or throw.
    NarrowingScope scope(ctx, paths);
    return none_test_fact(ctx, condition);
}

CompiledExpr compile_expr_with_paths(CodegenContext &ctx, const std::vector<std::string> &paths,
                                     const Expr &expr, const Type *expected) {
    // The paths hold only while this expression is compiled.
    NarrowingScope scope(ctx, paths);
    return compile_expr(ctx, expr, expected);
}

std::vector<std::string> new_paths_only(CodegenContext &ctx,
                                        const std::vector<std::string> &paths) {
    // Keeps only paths that aren't already narrowed, so a scope later removes only what it added
    // and never an outer fact.
    std::vector<std::string> out;
    for (const auto &p : paths)
        if (!ctx.frame().narrowed_paths.count(p))
            out.push_back(p);
    return out;
}

bool is_known_non_none(CodegenContext &ctx, const std::string &path) {
    return ctx.frame().narrowed_paths.count(path) > 0;
}

void update_facts_on_assign(CodegenContext &ctx, const Expr &target, const Type &target_type,
                            const Type &value_type) {
    auto p = access_path_of(target);
    if (!p)
        return;
    // Assigning rebinds the path, so its own fact and every fact below it are dropped: `a = ...`
    // drops both `a` and `a.b`. Then an Optional target given a value typed neither None nor
    // Optional becomes known non-None, e.g. `self.x = 5`.
    forget_facts_under(ctx, *p);
    if (target_type.is<Type::Optional>() && !value_type.is<Type::None>() &&
        !value_type.is<Type::Optional>())
        ctx.frame().narrowed_paths.insert(*p);
}

void forget_facts_under(CodegenContext &ctx, const std::string &path) {
    auto &paths = ctx.frame().narrowed_paths;
    // The trailing dot keeps sibling names apart: forgetting `a` drops `a.b` but not `ab`. rfind
    // at position 0 is a starts-with test.
    std::string prefix = path + ".";
    for (auto it = paths.begin(); it != paths.end();) {
        if (*it == path || it->rfind(prefix, 0) == 0) {
            it = paths.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// What one function body does to fields, before following its calls.
struct DirectStores {
    // Attribute names stored, by name only, whatever object they belong to.
    std::unordered_set<std::string> fields;
    // Holds function names, "Class.__init__" for constructors, "*.method" for method calls on any
    // receiver, and "<lambdaN>" for lambdas.
    std::unordered_set<std::string> callees;
    // Set when the body calls something that can't be named, so it may store any field.
    bool unknown_call = false;
};

// One piece: each expression kind that stores or calls adds what it does.
void scan_expr(const CodegenContext &ctx, const Expr &e, ExprRole role, DirectStores &out) {
    // Run operands are scanned as reads, whatever the run's own role.
    if (is_run(e)) {
        for_each_run_operand(
            e, [&](const Expr &operand) { scan_expr(ctx, operand, ExprRole::Read, out); });
        return;
    }
    if (role != ExprRole::Read)
        if (const auto *a = e.as<Expr::Attribute>())
            out.fields.insert(a->name);
    if (const auto *call = e.as<Expr::Call>()) {
        // Checked in order: defined functions, then classes (mapped to the nearest `__init__`
        // along the ancestors), then the names excluded below.
        if (ctx.functions.count(call->name)) {
            out.callees.insert(call->name);
        } else if (ctx.classes.count(call->name)) {
            auto owner =
                first_class_defining_method(ctx, class_ancestors(ctx, call->name), "__init__");
            if (owner)
                out.callees.insert(*owner + ".__init__");
        } else if (call->name != "super" && call->name != "isinstance" &&
                   !find_builtin(call->name)) {
            // A variable holding a function value: any function.
            out.unknown_call = true;
        }
    } else if (const auto *m = e.as<Expr::MethodCall>()) {
        out.callees.insert("*." + m->method);
    } else if (e.is<Expr::CallExpr>()) {
        out.unknown_call = true;
    } else if (const auto *n = e.as<Expr::Name>()) {
        // A function passed as a value may be called by whatever receives it.
        if (ctx.functions.count(n->name))
            out.callees.insert(n->name);
    } else if (const auto *l = e.as<Expr::Lambda>()) {
        out.callees.insert(fmt::format("<lambda{}>", l->index));
    }
    // Children are always scanned too, so calls and stores inside arguments count.
    for_each_child_expr(e, [&](const Expr &child, ExprRole r) { scan_expr(ctx, child, r, out); });
}

void scan_block(const CodegenContext &ctx, const std::vector<Stmt> &body, DirectStores &out) {
    for (const Stmt &stmt : body) {
        for_each_stmt_expr(stmt, [&](const Expr &e, ExprRole r) { scan_expr(ctx, e, r, out); });
        for_each_child_block(
            stmt, [&](const std::vector<Stmt> &b, BlockRole) { scan_block(ctx, b, out); });
    }
}

// Every function's direct stores joined with those of everything it may
// call, to a fixed point. Operators, print and truth tests call special
// methods implicitly, so every function may call every dunder.
std::unordered_map<std::string, std::unordered_set<std::string>>
build_field_stores(const CodegenContext &ctx) {
    std::unordered_map<std::string, DirectStores> direct;
    std::vector<std::string> dunders;
    for (const auto &[name, def] : ctx.functions) {
        scan_block(ctx, def->body, direct[name]);
        // Collects methods whose name after the dot starts with "__", except `__init__`, as the
        // dunders every function may call.
        size_t dot = name.find('.');
        if (dot != std::string::npos && name.compare(dot + 1, 2, "__") == 0 &&
            name.compare(dot + 1, std::string::npos, "__init__") != 0)
            dunders.push_back(name);
    }
    for (size_t i = 0; i < ctx.lambdas->size(); ++i)
        scan_block(ctx, (*ctx.lambdas)[i].body, direct[fmt::format("<lambda{}>", i)]);
    // Turns a callee pattern into functions. A plain name stands for itself, while "*.m" matches
    // every scanned function ending in ".m", e.g. "*.push" gives "Stack.push" and "Queue.push".
    auto callees_of = [&](const std::string &pattern) {
        std::vector<std::string> out;
        if (pattern.rfind("*.", 0) != 0) {
            out.push_back(pattern);
            return out;
        }
        std::string suffix = pattern.substr(1);
        for (const auto &[name, d] : direct)
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(name);
        return out;
    };
    std::unordered_map<std::string, std::unordered_set<std::string>> stores;
    std::unordered_map<std::string, std::vector<std::string>> edges;
    for (auto &[name, d] : direct) {
        stores[name] = d.fields;
        // "*" marks a function that may store any field.
        if (d.unknown_call)
            stores[name].insert("*");
        auto &e = edges[name];
        for (const std::string &c : d.callees)
            for (const std::string &target : callees_of(c))
                e.push_back(target);
        e.insert(e.end(), dunders.begin(), dunders.end());
    }
    // Each pass unions every callee's stores into its caller's until no set grows. The sets only
    // grow and are bounded by the field names plus "*", so the loop ends. Self-edges and unknown
    // targets are skipped.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto &[name, targets] : edges) {
            auto &mine = stores[name];
            for (const std::string &t : targets) {
                auto it = stores.find(t);
                if (it == stores.end() || &it->second == &mine)
                    continue;
                for (const std::string &f : it->second)
                    changed = mine.insert(f).second || changed;
            }
        }
    }
    return stores;
}

// True when a path goes through one of the fields (any part after the
// first name).
bool path_uses_field(const std::string &path, const std::unordered_set<std::string> &fields) {
    // Checks each part after the first. "self.next.val" with fields {next} gives true, but
    // "next.val" gives false, since its first part is a variable.
    size_t at = path.find('.');
    while (at != std::string::npos) {
        size_t end = path.find('.', at + 1);
        std::string part = path.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (fields.count(part))
            return true;
        at = end;
    }
    return false;
}

} // namespace

// Drops the narrowed attribute facts a call to `callee` could invalidate. The store table is built
// once, on the first call that has facts to check, and cached on ctx. An unknown callee, or one
// that may store anything, drops every dotted path; otherwise only paths through a stored field
// go. Plain names are kept.
void forget_attribute_facts(CodegenContext &ctx, const std::string &callee) {
    if (ctx.frames.empty())
        return;
    auto &paths = ctx.frame().narrowed_paths;
    if (paths.empty())
        return;
    if (!ctx.field_stores)
        ctx.field_stores = build_field_stores(ctx);
    auto it = ctx.field_stores->find(callee);
    // When callee isn't found, `any` is true and short-circuits, so the end iterator is never
    // dereferenced.
    bool any = it == ctx.field_stores->end() || it->second.count("*");
    for (auto p = paths.begin(); p != paths.end();) {
        bool drop = p->find('.') != std::string::npos && (any || path_uses_field(*p, it->second));
        p = drop ? paths.erase(p) : std::next(p);
    }
}

void forget_facts_for_names(CodegenContext &ctx, const std::unordered_set<std::string> &names) {
    for (const auto &n : names)
        forget_facts_under(ctx, n);
}

// Compiles a None comparison when one side is statically None. The other side's None test becomes
// the result, and both operands are still evaluated left to right; in the right-None case a
// statement expression runs the test before the right side. Returns nullopt when neither side is
// None-typed.
std::optional<CompiledExpr> compile_static_is_none(BinOp op, const CompiledExpr &l,
                                                   const CompiledExpr &r) {
    std::string text;
    if (l.type.is<Type::None>()) {
        text = fmt::format("((void)({}), {})", l.text, is_none_test_text(r.text, r.type));
    } else if (r.type.is<Type::None>()) {
        text = fmt::format("({{ bool _nt = {}; (void)({}); _nt; }})",
                           is_none_test_text(l.text, l.type), r.text);
    } else {
        return std::nullopt;
    }
    if (op == BinOp::Ne || op == BinOp::IsNot)
        text = fmt::format("(!{})", text);
    return CompiledExpr{text, Type::bool_()};
}

NarrowingScope::NarrowingScope(CodegenContext &ctx, const std::vector<std::string> &paths)
    : frame_(&ctx.frame()), added_(new_paths_only(ctx, paths)) {
    for (const auto &p : added_)
        frame_->narrowed_paths.insert(p);
}

// Removes exactly the recorded paths from the frame they were added to.
NarrowingScope::~NarrowingScope() {
    for (const auto &p : added_)
        frame_->narrowed_paths.erase(p);
}

} // namespace kestal
