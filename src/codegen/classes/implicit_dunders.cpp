// The tables of implicitly called dunder methods, one entry a name.
#include "codegen/classes/implicit_dunders.h"

#include "ast/operator_methods.h"

#include <map>

namespace kestal {

namespace {

// The shared empty list that `find_in` returns by reference for any key a table lacks, so every
// lookup can return a reference that outlives the call.
const std::vector<std::string> kNone;
const std::vector<std::string> kText = {"__str__", "__repr__", "__format__"};
const std::vector<std::string> kTruth = {"__bool__", "__len__"};
const std::vector<std::string> kHashing = {"__hash__", "__eq__"};

// The transparent `std::less<>` lets a `std::string_view` key search a table keyed by
// `std::string` without building a string.
template <class Key>
const std::vector<std::string> &
find_in(const std::map<Key, std::vector<std::string>, std::less<>> &table, const auto &key) {
    auto it = table.find(key);
    return it == table.end() ? kNone : it->second;
}

// An operator's forward and reflected methods; for `==` and `!=` both
// equality methods, for an ordering every ordering method and __eq__.
std::vector<std::string> dunders_of_operator(BinOp op) {
    auto forward = [](BinOp o) { return std::string(binop_methods(o).forward); };
    // `==` and `!=` both list `__eq__` and `__ne__`, whichever of the two the operator is.
    if (op == BinOp::Eq || op == BinOp::Ne)
        return {forward(BinOp::Eq), forward(BinOp::Ne)};
    // Any other comparison lists the four ordering methods plus `__eq__`, whichever one it is.
    if (is_comparison(op))
        return {forward(BinOp::Lt), forward(BinOp::Gt), forward(BinOp::Le), forward(BinOp::Ge),
                forward(BinOp::Eq)};
    if (has_operator_methods(op))
        return {forward(op), std::string(binop_methods(op).reflected)};
    // `and` and `or` call no operator method themselves; they only test their operands' truth.
    if (op == BinOp::And || op == BinOp::Or)
        return kTruth;
    if (op == BinOp::In || op == BinOp::NotIn)
        return {"__contains__", "__eq__", "__hash__"};
    return {};
}

} // namespace

const std::vector<std::string> &operator_dunders(BinOp op) {
    // Built once, on the first call, by casting each index below `kBinOpSpellings.size()` to a
    // `BinOp`. Only operators with a non-empty list are stored, so every other operator gets
    // `kNone`.
    static const auto table = [] {
        std::map<BinOp, std::vector<std::string>, std::less<>> t;
        for (size_t i = 0; i < kBinOpSpellings.size(); ++i)
            if (auto names = dunders_of_operator(static_cast<BinOp>(i)); !names.empty())
                t.emplace(static_cast<BinOp>(i), std::move(names));
        return t;
    }();
    return find_in(table, op);
}

const std::vector<std::string> &builtin_dunders(std::string_view name) {
    // `sorted`, `min` and `max` reuse the ordering list of `<`, and `sum` reuses `+`'s forward and
    // reflected pair. Building this table therefore builds the operator table first.
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"len", {"__len__"}},
        {"str", kText},
        {"repr", kText},
        {"format", kText},
        {"print", kText},
        {"bool", kTruth},
        {"any", kTruth},
        {"all", kTruth},
        {"filter", kTruth},
        {"hash", {"__hash__"}},
        {"sorted", operator_dunders(BinOp::Lt)},
        {"min", operator_dunders(BinOp::Lt)},
        {"max", operator_dunders(BinOp::Lt)},
        {"set", kHashing},
        {"dict", kHashing},
        {"frozenset", kHashing},
        {"sum", operator_dunders(BinOp::Add)},
        {"abs", {"__abs__"}},
    };
    return find_in(table, name);
}

const std::vector<std::string> &method_dunders(std::string_view method) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"sort", operator_dunders(BinOp::Lt)},
        {"index", {"__eq__"}},
        {"count", {"__eq__"}},
        {"remove", {"__eq__"}},
        {"get", kHashing},
        {"setdefault", kHashing},
        {"pop", kHashing},
        {"add", kHashing},
        {"discard", kHashing},
        {"update", kHashing},
        {"join", {"__str__"}},
        {"format", {"__str__", "__repr__", "__format__"}},
    };
    return find_in(table, method);
}

} // namespace kestal
