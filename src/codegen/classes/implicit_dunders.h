// The dunder methods that operators, built-in functions and methods of
// built-in values call implicitly on their operands or the operands'
// elements (`a < b` calls `__lt__`, `len(x)` calls `__len__`, `xs.index(v)`
// calls `__eq__`). The parallel-loop checker walks them as calls; the
// evaluation-order hoisting counts such an operation as a call beside its
// neighbours when a class defines one of them.
#pragma once

#include "ast/operators.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestal {

// The dunders an operator may call on its operands (empty: none).
const std::vector<std::string> &operator_dunders(BinOp op);
// The dunders a built-in function may call on its arguments or their
// elements (empty: none).
const std::vector<std::string> &builtin_dunders(std::string_view name);
// The dunders a method of a list, dict, set or str of that name may call on
// the receiver's or the arguments' elements (empty: none).
const std::vector<std::string> &method_dunders(std::string_view method);

} // namespace kestal
