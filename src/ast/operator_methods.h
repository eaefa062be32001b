// The methods that give operators their meaning on class instances, listed
// once beside the operators: the operator lowerings, the dataclass
// comparisons, the method calls and the parallel loop checker all read
// these tables. Kept out of ast/operators.h, which every part of the
// compiler includes, since only those few need the names.
#pragma once

#include "ast/operators.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace kestal {

// The binary operators a class can define, `+` to `>=`: the method asked on
// the left operand (forward) and the one asked on the right operand when the
// left gives no answer (reflected). A comparison's reflection is the mirrored
// comparison: `a < b` asks `b.__gt__(a)`.
#define KESTAL_BIN_OP_METHODS(X)                                                                   \
    X(Add, "__add__", "__radd__")                                                                  \
    X(Sub, "__sub__", "__rsub__")                                                                  \
    X(Mul, "__mul__", "__rmul__")                                                                  \
    X(Div, "__truediv__", "__rtruediv__")                                                          \
    X(FloorDiv, "__floordiv__", "__rfloordiv__")                                                   \
    X(Mod, "__mod__", "__rmod__")                                                                  \
    X(Pow, "__pow__", "__rpow__")                                                                  \
    X(BitAnd, "__and__", "__rand__")                                                               \
    X(BitOr, "__or__", "__ror__")                                                                  \
    X(BitXor, "__xor__", "__rxor__")                                                               \
    X(Shl, "__lshift__", "__rlshift__")                                                            \
    X(Shr, "__rshift__", "__rrshift__")                                                            \
    X(Eq, "__eq__", "__eq__")                                                                      \
    X(Ne, "__ne__", "__ne__")                                                                      \
    X(Lt, "__lt__", "__gt__")                                                                      \
    X(Le, "__le__", "__ge__")                                                                      \
    X(Gt, "__gt__", "__lt__")                                                                      \
    X(Ge, "__ge__", "__le__")

// The unary operators a class can define; `not` asks `__bool__` or
// `__len__` instead, as every truth test does.
#define KESTAL_UNARY_OP_METHODS(X)                                                                 \
    X(Neg, "__neg__")                                                                              \
    X(Invert, "__invert__")

struct OperatorMethods {
    std::string_view forward;
    std::string_view reflected;
};

// The operators Add .. Ge have methods; the BinOp value is the index.
inline constexpr size_t kBinOpMethodCount = static_cast<size_t>(BinOp::Ge) + 1;

// Filled by operator, so the rows may stand in any order; a row for an
// operator past Ge does not compile, and neither does a missing one.
inline constexpr auto kBinOpMethods = [] {
    std::array<OperatorMethods, kBinOpMethodCount> table{};
#define KESTAL_X(op, forward, reflected)                                                           \
    table.at(static_cast<size_t>(BinOp::op)) = {forward, reflected};
    KESTAL_BIN_OP_METHODS(KESTAL_X)
#undef KESTAL_X
    return table;
}();

static_assert([] {
    for (const OperatorMethods &m : kBinOpMethods)
        if (m.forward.empty() || m.reflected.empty())
            return false;
    return true;
}());

// True for the operators a class can define, Add .. Ge.
constexpr bool has_operator_methods(BinOp op) {
    return static_cast<size_t>(op) < kBinOpMethodCount;
}

// The method names of an operator from Add to Ge.
constexpr const OperatorMethods &binop_methods(BinOp op) {
    return kBinOpMethods.at(static_cast<size_t>(op));
}

// Indexed by UnaryOp; `not` has none.
inline constexpr auto kUnaryOpMethods = [] {
    std::array<std::string_view, kUnaryOpCount> table{};
#define KESTAL_X(op, method) table.at(static_cast<size_t>(UnaryOp::op)) = method;
    KESTAL_UNARY_OP_METHODS(KESTAL_X)
#undef KESTAL_X
    return table;
}();

// The method of a unary operator: "__neg__", "__invert__", or empty for `not`.
constexpr std::string_view unaryop_method(UnaryOp op) {
    return kUnaryOpMethods.at(static_cast<size_t>(op));
}

} // namespace kestal
