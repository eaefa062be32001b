// The left spines of operator runs (see chains.h).
#include "ast/chains.h"

namespace kestal {

// Each step records the node and then follows only its left operand, so `e` comes first and a node
// that is not a BinaryOp ends the list without recursion.
std::vector<const Expr *> left_spine(const Expr &e) {
    std::vector<const Expr *> spine;
    for (const Expr *cur = &e; cur->is<Expr::BinaryOp>();
         cur = cur->as<Expr::BinaryOp>()->left.get())
        spine.push_back(cur);
    return spine;
}

const Expr &run_first_operand(const Expr &e) {
    const Expr *cur = &e;
    while (const auto *b = cur->as<Expr::BinaryOp>())
        cur = b->left.get();
    return *cur;
}

void for_each_run_operand(const Expr &e, ExprOnlyVisit visit) {
    std::vector<const Expr *> spine = left_spine(e);
    visit(run_first_operand(e));
    // For `a + b - c` the spine is [Sub, Add]; after `a`, walking it from the end visits Add's
    // `b`, then Sub's `c`, which is source order.
    for (size_t i = spine.size(); i-- > 0;)
        visit(*spine[i]->as<Expr::BinaryOp>()->right);
}

} // namespace kestal
