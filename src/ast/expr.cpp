// The special members of Expr, out of line: each file that copies, moves or
// destroys an expression calls these instead of compiling the variant tree's
// copy and destroy code itself.
//
// An operator run (`a + b + ... + z`) is a left-leaning tree as tall as the
// run is long, and runs have no length limit, so copying and destroying go
// down a run's left spine in a loop instead of recursing once per link.
#include "ast/expr.h"

#include <vector>

namespace kestal {

namespace {

// The left operand of `e` when `e` is a BinaryOp whose left operand is one
// too, else null.
const Expr *run_left(const Expr &e) {
    const auto *b = e.as<Expr::BinaryOp>();
    return b && b->left.get() && b->left->is<Expr::BinaryOp>() ? b->left.get() : nullptr;
}

} // namespace

Expr::Expr() = default;
Expr::Expr(Kind kind, uint64_t line, uint64_t column)
    : kind(std::move(kind)), line(line), column(column) {}

Expr::Expr(const Expr &other) : line(other.line), column(other.column) {
    if (!run_left(other)) {
        kind = other.kind;
        return;
    }
    // The run's nodes down to the innermost one with a BinaryOp on its left;
    // that left operand is copied plainly, then each link is rebuilt around
    // the copy made so far, innermost first.
    std::vector<const Expr *> spine;
    for (const Expr *cur = &other; run_left(*cur); cur = run_left(*cur))
        spine.push_back(cur);
    Expr built(*spine.back()->as<BinaryOp>()->left);
    for (size_t i = spine.size(); i-- > 0;) {
        const BinaryOp &b = *spine[i]->as<BinaryOp>();
        Expr link(BinaryOp{Box<Expr>(std::move(built)), b.op, b.right, b.chain}, spine[i]->line,
                  spine[i]->column);
        built = std::move(link);
    }
    kind = std::move(built.kind);
}

Expr::Expr(Expr &&other) noexcept = default;

Expr &Expr::operator=(const Expr &other) {
    if (this != &other) {
        Expr copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Expr &Expr::operator=(Expr &&other) noexcept = default;

// Unlinks the run below this node one link at a time: each unlinked node is
// destroyed with an empty left operand, so no destructor recurses down the
// spine.
Expr::~Expr() {
    if (!run_left(*this))
        return;
    Box<Expr> next = std::move(as<BinaryOp>()->left);
    while (run_left(*next)) {
        Box<Expr> after = std::move(next->as<BinaryOp>()->left);
        next = std::move(after);
    }
}

} // namespace kestal
