// The tables of implicitly called dunder methods, one entry a name.
#include "codegen/classes/implicit_dunders.h"

#include <map>

namespace kestal {

namespace {

const std::vector<std::string> kNone;
const std::vector<std::string> kCompare = {"__lt__", "__gt__", "__le__", "__ge__", "__eq__"};
const std::vector<std::string> kText = {"__str__", "__repr__", "__format__"};
const std::vector<std::string> kTruth = {"__bool__", "__len__"};
const std::vector<std::string> kHashing = {"__hash__", "__eq__"};

template <class Key>
const std::vector<std::string> &
find_in(const std::map<Key, std::vector<std::string>, std::less<>> &table, const auto &key) {
    auto it = table.find(key);
    return it == table.end() ? kNone : it->second;
}

} // namespace

const std::vector<std::string> &operator_dunders(BinOp op) {
    static const std::map<BinOp, std::vector<std::string>, std::less<>> table = {
        {BinOp::Add, {"__add__", "__radd__"}},
        {BinOp::Sub, {"__sub__", "__rsub__"}},
        {BinOp::Mul, {"__mul__", "__rmul__"}},
        {BinOp::Div, {"__truediv__", "__rtruediv__"}},
        {BinOp::FloorDiv, {"__floordiv__", "__rfloordiv__"}},
        {BinOp::Mod, {"__mod__", "__rmod__"}},
        {BinOp::Pow, {"__pow__", "__rpow__"}},
        {BinOp::BitAnd, {"__and__", "__rand__"}},
        {BinOp::BitOr, {"__or__", "__ror__"}},
        {BinOp::BitXor, {"__xor__", "__rxor__"}},
        {BinOp::Shl, {"__lshift__", "__rlshift__"}},
        {BinOp::Shr, {"__rshift__", "__rrshift__"}},
        {BinOp::Eq, {"__eq__", "__ne__"}},
        {BinOp::Ne, {"__eq__", "__ne__"}},
        {BinOp::Lt, kCompare},
        {BinOp::Le, kCompare},
        {BinOp::Gt, kCompare},
        {BinOp::Ge, kCompare},
        {BinOp::And, kTruth},
        {BinOp::Or, kTruth},
        {BinOp::In, {"__contains__", "__eq__", "__hash__"}},
        {BinOp::NotIn, {"__contains__", "__eq__", "__hash__"}},
    };
    return find_in(table, op);
}

const std::vector<std::string> &builtin_dunders(std::string_view name) {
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
        {"sorted", kCompare},
        {"min", kCompare},
        {"max", kCompare},
        {"set", kHashing},
        {"dict", kHashing},
        {"frozenset", kHashing},
        {"sum", {"__add__", "__radd__"}},
        {"abs", {"__abs__"}},
    };
    return find_in(table, name);
}

const std::vector<std::string> &method_dunders(std::string_view method) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"sort", kCompare},    {"index", {"__eq__"}},
        {"count", {"__eq__"}}, {"remove", {"__eq__"}},
        {"get", kHashing},     {"setdefault", kHashing},
        {"pop", kHashing},     {"add", kHashing},
        {"discard", kHashing}, {"update", kHashing},
        {"join", {"__str__"}}, {"format", {"__str__", "__repr__", "__format__"}},
    };
    return find_in(table, method);
}

} // namespace kestal
