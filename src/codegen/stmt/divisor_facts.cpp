/*
 * Keeps, per function frame, the variables known to be nonzero because a checked division by them
 * has already completed. begin_divisor_facts and end_divisor_facts bracket each statement. At the
 * end, the divisors that are plain names of checked divisions the statement surely evaluated are
 * added, then facts about names it assigns or deletes are dropped. Facts survive only across a run
 * of simple statements; a compound statement or an active deferred scope clears them.
 * DivisorFactsScope sets the facts aside for a nested compilation and restores them afterwards.
 */
#include "codegen/stmt/divisor_facts.h"

#include "ast/chains.h"
#include "ast/traverse.h"
#include "codegen/expr/expr.h"

#include <algorithm>

namespace kestal {

namespace {

bool is_division(BinOp op) {
    return op == BinOp::Div || op == BinOp::FloorDiv || op == BinOp::Mod;
}

bool is_simple(const Stmt &stmt) {
    return stmt.is<Stmt::ExprStmt>() || stmt.is<Stmt::Assign>() || stmt.is<Stmt::Unpack>() ||
           stmt.is<Stmt::AugAssign>() || stmt.is<Stmt::Pass>() || stmt.is<Stmt::Del>();
}

// Only int and float variables count. A global that some call may assign is skipped, since a later
// call could change it. Each name is kept once, with its C text.
void add_fact(CodegenContext &ctx, const std::string &name) {
    std::optional<Variable> var = lookup_var(ctx, name);
    if (!var || !(var->type.is<Type::Int>() || var->type.is<Type::Float>()))
        return;
    if (var->text.starts_with("ktl_G.") && call_may_assign_global(ctx, name))
        return;
    auto &facts = ctx.frame().nonzero_divisors;
    for (const auto &fact : facts)
        if (fact.first == name)
            return;
    facts.emplace_back(name, var->text);
}

// The checked divisions by a variable that a completed evaluation of `e`
// has certainly run.
// A run of operators is walked down its left spine: each link's left side
// runs, and its right side too unless it is `and` or `or`.
void note_evaluated(CodegenContext &ctx, const Expr &e) {
    if (e.is<Expr::BinaryOp>()) {
        std::vector<const Expr *> spine = left_spine(e);
        note_evaluated(ctx, run_first_operand(e));
        for (size_t i = spine.size(); i-- > 0;) {
            const auto &b = *spine[i]->as<Expr::BinaryOp>();
            if (b.op == BinOp::And || b.op == BinOp::Or)
                continue;
            note_evaluated(ctx, *b.right);
            const auto *divisor = b.right->as<Expr::Name>();
            // A division counts only if its node is in checked_divisions, which is filled while
            // this statement compiles. `a / b` with b a plain name adds b.
            if (divisor && is_division(b.op) && ctx.frame().checked_divisions.count(spine[i]))
                add_fact(ctx, divisor->name);
        }
        return;
    }
    // Only the condition of a conditional expression surely runs.
    if (const auto *x = e.as<Expr::IfExp>()) {
        note_evaluated(ctx, *x->condition);
        return;
    }
    // Lambda and comprehension bodies may run later or not at all, so nothing inside them counts.
    if (e.is<Expr::Lambda>() || e.is<Expr::ListComp>() || e.is<Expr::SetComp>() ||
        e.is<Expr::DictComp>() || e.is<Expr::GeneratorExp>())
        return;
    // Only children read as values are followed; target-role children are not.
    for_each_child_expr(e, [&](const Expr &child, ExprRole role) {
        if (role == ExprRole::Read)
            note_evaluated(ctx, child);
    });
}

void collect_target_names(const Expr &target, std::vector<std::string> &out) {
    if (const auto *n = target.as<Expr::Name>()) {
        out.push_back(n->name);
    } else if (const auto *t = target.as<Expr::Tuple>()) {
        for (const Expr &x : t->elements)
            collect_target_names(x, out);
    } else if (const auto *l = target.as<Expr::List>()) {
        for (const Expr &x : l->elements)
            collect_target_names(x, out);
    }
}

} // namespace

// The outer facts are moved aside and the scope starts empty. The destructor puts them back,
// discarding anything learnt inside.
DivisorFactsScope::DivisorFactsScope(CodegenContext &ctx)
    : frame_(ctx.frame()), saved_(std::move(frame_.nonzero_divisors)) {
    frame_.nonzero_divisors.clear();
}

DivisorFactsScope::~DivisorFactsScope() {
    frame_.nonzero_divisors = std::move(saved_);
}

void begin_divisor_facts(CodegenContext &ctx, const Stmt &stmt) {
    FunctionFrame &frame = ctx.frame();
    frame.checked_divisions.clear();
    // Facts carry into a simple statement but are cleared before a compound one.
    if (!is_simple(stmt))
        frame.nonzero_divisors.clear();
}

void end_divisor_facts(CodegenContext &ctx, const Stmt &stmt) {
    FunctionFrame &frame = ctx.frame();
    // A compound statement or an active deferred scope ends every fact.
    if (!is_simple(stmt) || frame.deferred) {
        frame.nonzero_divisors.clear();
        frame.checked_divisions.clear();
        return;
    }
    std::vector<std::string> assigned;
    if (const auto *s = stmt.as<Stmt::ExprStmt>()) {
        note_evaluated(ctx, s->expr);
    } else if (const auto *s = stmt.as<Stmt::Assign>()) {
        note_evaluated(ctx, s->value);
        collect_target_names(s->target, assigned);
    } else if (const auto *s = stmt.as<Stmt::Unpack>()) {
        note_evaluated(ctx, s->value);
        for (const Expr &t : s->targets)
            collect_target_names(t, assigned);
    } else if (const auto *s = stmt.as<Stmt::AugAssign>()) {
        note_evaluated(ctx, s->value);
        const auto *divisor = s->value.as<Expr::Name>();
        // For `t /= d`, the check is keyed by the target node, not by a division node.
        if (divisor && is_division(s->op) && frame.checked_divisions.count(&s->target))
            add_fact(ctx, divisor->name);
        collect_target_names(s->target, assigned);
    } else if (const auto *s = stmt.as<Stmt::Del>()) {
        for (const Expr &t : s->targets)
            collect_target_names(t, assigned);
    }
    // Facts are added before names are removed, so `x = y / x` first records x and then drops it,
    // because x is rebound.
    auto &facts = frame.nonzero_divisors;
    facts.erase(std::remove_if(facts.begin(), facts.end(),
                               [&](const auto &fact) {
                                   return std::find(assigned.begin(), assigned.end(), fact.first) !=
                                          assigned.end();
                               }),
                facts.end());
    frame.checked_divisions.clear();
}

} // namespace kestal
