// Operator runs. A left-associative run of binary operators (`a + b - c`,
// `a * b * c`, `a and b and c`, a comparison chain's `and` links) is a
// left-leaning tree of BinaryOp nodes, `Sub(Add(a, b), c)`, whose height grows
// with its length while nothing in it nests: the parser accepts runs of any
// length. Every walk over expressions therefore goes down a run's left spine
// in a loop, recursing only into the right operands and the first operand,
// which stand at most as deep as the source's real nesting (brackets, unary
// operators, powers, blocks), so no run can exhaust the stack.
#pragma once

#include "ast/expr.h"
#include "ast/traverse.h"

#include <vector>

namespace kestal {

// The BinaryOp nodes met from `e` down its left operands, outermost first (so
// `e` itself leads when it is a BinaryOp, and the list is empty when it is
// not). Any operator counts: `a * b + c` gives the `+` node, then the `*`
// node. The left operand of the last node is the run's first operand, which
// is no BinaryOp.
std::vector<const Expr *> left_spine(const Expr &e);

// Whether `e` is a BinaryOp whose left operand is one too: a run that a walk
// must go down by `left_spine` rather than by recursing into its left side.
inline bool is_run(const Expr &e) {
    const auto *b = e.as<Expr::BinaryOp>();
    return b && b->left.get() && b->left->is<Expr::BinaryOp>();
}

// The first operand of the run under a BinaryOp `e`: the left operand of its
// spine's last node.
const Expr &run_first_operand(const Expr &e);

// The operands of the run under `e` in source order: the first operand, then
// each link's right operand. A walk that only needs every operand of a run
// (not the links themselves) visits them this way.
void for_each_run_operand(const Expr &e, ExprOnlyVisit visit);

} // namespace kestal
