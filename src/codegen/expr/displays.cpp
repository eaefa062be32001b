// List, tuple, dict and set displays. Every element of a list, set or dict
// has one static Type: the expected one when the context gives it, else the
// join of the elements' Types; an empty display takes its Type from the
// context alone. A list or set is built from a C array literal of its
// elements, a dict by a run of `_set` calls on a fresh dict (so a repeated
// key keeps its first position and its last value, as in Python), a tuple
// as a compound literal of its struct.
#include "codegen/expr/containers.h"

#include "ast/chains.h"
#include "codegen/core/ctypes.h"
#include "codegen/expr/expr.h"

#include <algorithm>

namespace kestal {

namespace {

constexpr std::string_view kFunctionElement =
    "functions can't be stored in lists, dicts or tuples (each function is its own type in Kestal)";

// True only for a list or dict display with no elements, whose Type can't be inferred from itself;
// any other kind of expression gives false.
bool is_empty_list_or_dict_display(const Expr &e) {
    if (const auto *l = e.as<Expr::List>())
        return l->elements.empty();
    if (const auto *d = e.as<Expr::Dict>())
        return d->entries.empty();
    return false;
}

// Comma-separated text used for C initializer lists; an empty vector gives an empty string.
std::string joined(const std::vector<std::string> &texts) {
    return fmt::format("{}", fmt::join(texts, ", "));
}

} // namespace

// Throws when the Type is a function, or a tuple with a function among its direct elements;
// functions nested deeper inside tuples are not inspected here.
void reject_function_element(const Type &type, uint64_t line, uint64_t column) {
    bool function = type.is<Type::Function>();
    if (const auto *t = type.as<Type::Tuple>())
        for (const Type &e : t->elements)
            function = function || e.is<Type::Function>();
    if (function)
        throw_error(std::string(kFunctionElement), line, column);
}

// Unifies elements in two passes: first compile everything except empty list or dict displays,
// which only get a Type from context; then fix the shared Type, compile the skipped elements
// against it, and coerce every text to it. E.g. `[[], [1]]` with no expected Type: `[]` is
// skipped, `[1]` gives list[int], then `[]` is compiled expecting list[int]. Each returned text
// matches its element by index.
UnifiedElements unify_element_types(CodegenContext &ctx, const std::vector<const Expr *> &elements,
                                    const Type *expected, std::string_view what,
                                    std::string_view holder, std::string_view empty_message,
                                    uint64_t line, uint64_t column) {
    std::vector<std::optional<CompiledExpr>> compiled(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        // With an expected Type, every element, empty displays included, is compiled against it in
        // the first pass.
        if (!expected && is_empty_list_or_dict_display(*elements[i]))
            continue;
        compiled[i] = compile_expr(ctx, *elements[i], expected);
    }
    std::optional<Type> type;
    // An expected Type wins outright and compiled Types are not joined, so mismatches surface as
    // coercion errors in the second pass.
    if (expected) {
        type = *expected;
    } else {
        // Folds join_types left to right over the compiled Types, so the result can be wider than
        // the first element's Type.
        for (const auto &c : compiled) {
            if (!c)
                continue;
            if (!type) {
                type = c->type;
                continue;
            }
            auto joined_type = join_types(ctx, *type, c->type);
            if (!joined_type) {
                // Two different functions: each is its own Type.
                reject_function_element(*type, line, column);
                // Both sides are checked so that a pair of functions gets the function message
                // rather than the generic mismatch.
                reject_function_element(c->type, line, column);
                throw_error(fmt::format("{} must all have the same type (found {} and {})", what,
                                        *type, c->type),
                            line, column);
            }
            type = *joined_type;
        }
        // Every element was a skipped empty display, so there is nothing to infer from.
        if (!type)
            throw_error(std::string(empty_message), line, column);
    }
    // Applies to expected Types as well as inferred ones.
    if (type->is<Type::NoValue>())
        throw_error(fmt::format("{} must have a value", what), line, column);
    reject_function_element(*type, line, column);
    UnifiedElements out{*type, {}};
    for (size_t i = 0; i < elements.size(); ++i) {
        // Only the empty displays skipped in the first pass reach this compile.
        if (!compiled[i])
            compiled[i] = compile_expr(ctx, *elements[i], &out.type);
        // A failed coercion is reported at the element itself, not at the display.
        auto converted = coerce_expr(ctx, compiled[i]->text, compiled[i]->type, out.type);
        if (!converted)
            throw_error(
                fmt::format("this item is {:#}, but {} {}", compiled[i]->type, holder, out.type),
                elements[i]->line, elements[i]->column);
        out.texts.push_back(*converted);
    }
    return out;
}

// An expected Type that is not a list is ignored, and the item Type is inferred from the elements.
CompiledExpr compile_list_display(CodegenContext &ctx, const Expr &e, const Type *expected) {
    const auto &elements = e.as<Expr::List>()->elements;
    const Type *item = nullptr;
    if (expected)
        if (const auto *l = expected->as<Type::List>())
            item = &*l->element;
    // `[]` takes its item Type from context alone and becomes a call to the list's `_new` with 0.
    if (elements.empty()) {
        if (!item)
            throw_error("an empty list needs a type, e.g. `xs: list[int] = []`", e.line, e.column);
        define_list_type(ctx, *item);
        return {fmt::format("{}_new(0)", list_c_name(*item)), Type::list(*item)};
    }
    return list_from_items(ctx, compile_list_items(ctx, e, item));
}

// Returns the unified texts and Type without building the list; list_from_items turns them into a
// list expression. The list's C type is defined before it is returned.
UnifiedElements compile_list_items(CodegenContext &ctx, const Expr &e, const Type *item) {
    std::vector<const Expr *> pointers;
    for (const Expr &x : e.as<Expr::List>()->elements)
        pointers.push_back(&x);
    UnifiedElements u = unify_element_types(
        ctx, pointers, item, "list items", "the list holds",
        "a list of empty lists needs a type, e.g. `xs: list[list[int]] = [[]]`", e.line, e.column);
    define_list_type(ctx, u.type);
    return u;
}

// Emits `<list>_from(n, (T[]){...})`: the item count and a compound-literal array of the converted
// texts, e.g. three ints give a count of 3 and an int array of three texts.
CompiledExpr list_from_items(CodegenContext &ctx, const UnifiedElements &items) {
    return {fmt::format("{0}_from({1}, {2})", list_c_name(items.type), items.texts.size(),
                        items_array_text(items)),
            Type::list(items.type)};
}

std::string items_array_text(const UnifiedElements &items) {
    return fmt::format("({}[]){{{}}}", c_type_name(items.type), joined(items.texts));
}

CompiledExpr compile_tuple_display(CodegenContext &ctx, const Expr &e, const Type *expected) {
    const auto &elements = e.as<Expr::Tuple>()->elements;
    // An expected tuple Type guides only when its arity matches; e.g. expecting tuple[int, str]
    // for a three-item display drops the hint, and every item keeps its own Type.
    const Type::Tuple *want = expected ? expected->as<Type::Tuple>() : nullptr;
    if (want && want->elements.size() != elements.size())
        want = nullptr;
    std::vector<Type> types;
    std::vector<std::string> texts;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Expr &x = elements[i];
        const Type *hint = want ? &want->elements[i] : nullptr;
        CompiledExpr c = compile_expr(ctx, x, hint);
        if (c.type.is<Type::NoValue>())
            throw_error("tuple items must have a value", x.line, x.column);
        reject_function_element(c.type, x.line, x.column);
        // Unlike lists, a failed coercion is not an error here: the item keeps its own Type, so
        // the tuple's Type can differ from the expected one.
        if (hint) {
            if (auto converted = coerce_expr(ctx, c.text, c.type, *hint)) {
                c.text = *converted;
                c.type = *hint;
            }
        }
        types.push_back(c.type);
        texts.push_back(c.text);
    }
    // The tuple Type is built from the item Types in order and defined before its C name is used.
    define_tuple_type(ctx, types);
    // The compound literal is wrapped in parentheses so it can stand as an ordinary expression.
    return {fmt::format("(({0}){{{1}}})", tuple_c_name(types), joined(texts)), Type::tuple(types)};
}

CompiledExpr compile_dict_display(CodegenContext &ctx, const Expr &e, const Type *expected) {
    const auto &entries = e.as<Expr::Dict>()->entries;
    // A non-dict expected Type counts as no expectation.
    const Type::Dict *want = expected ? expected->as<Type::Dict>() : nullptr;
    if (entries.empty()) {
        if (!want)
            throw_error("an empty dict needs a type, e.g. `d: dict[str, int] = {}`", e.line,
                        e.column);
        define_dict_type(ctx, *want->key, *want->value);
        // Returns the expected Type itself, which is known here to be a dict.
        return {fmt::format("{}_new(0)", dict_c_name(*want->key, *want->value)), *expected};
    }
    // Keys and values are unified as two separate element lists whose indices line up entry by
    // entry.
    std::vector<const Expr *> keys, values;
    for (const DictEntry &en : entries) {
        keys.push_back(&en.key);
        values.push_back(&en.value);
    }
    UnifiedElements k = unify_element_types(ctx, keys, want ? &*want->key : nullptr, "dict keys",
                                            "the dict's keys are", "dict keys can't be empty lists",
                                            e.line, e.column);
    // The check runs after unification, so the message names the joined key Type.
    if (!is_hashable_type(k.type))
        throw_error(
            fmt::format("dict keys must be int, str, bool or a tuple of those, not {}", k.type),
            e.line, e.column);
    UnifiedElements v = unify_element_types(ctx, values, want ? &*want->value : nullptr,
                                            "dict values", "the dict's values are",
                                            "a dict whose values are all empty needs a type, e.g. "
                                            "`d: dict[str, list[int]] = {\"a\": []}`",
                                            e.line, e.column);
    define_dict_type(ctx, k.type, v.type);
    std::string d_name = dict_c_name(k.type, v.type);
    // A fresh temporary name keeps nested dict displays from clashing.
    std::string d = fresh_temp(ctx, "d");
    // A GNU C statement expression: declare a new dict, passing the entry count to `_new`, `_set`
    // each entry in source order, then yield the dict as the value.
    std::string text = fmt::format("({{ {0} *{1} = {0}_new({2}); ", d_name, d, entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        text += fmt::format("{}_set({}, {}, {}); ", d_name, d, k.texts[i], v.texts[i]);
    text += fmt::format("{}; }})", d);
    return {text, Type::dict(k.type, v.type)};
}

namespace {

// A constant, or arithmetic on constants that Python computes before the
// program runs: such elements make the set display a constant one, whose
// items are added in the order a constant set gives.
bool is_folded_constant(const Expr &e) {
    // Along the left spine, each link must be unchained, have an operator value below
    // kAugAssignOpCount, and have a folded right operand; the run's first operand must fold too.
    if (e.is<Expr::BinaryOp>()) {
        // A run of operators, down its left spine.
        std::vector<const Expr *> spine = left_spine(e);
        return std::all_of(spine.begin(), spine.end(),
                           [](const Expr *link) {
                               const auto &b = *link->as<Expr::BinaryOp>();
                               return !b.chain && static_cast<int>(b.op) < kAugAssignOpCount &&
                                      is_folded_constant(*b.right);
                           }) &&
               is_folded_constant(run_first_operand(e));
    }
    // A unary operator folds when its operand does. A tuple folds when every item does, so an
    // empty tuple folds.
    if (const auto *u = e.as<Expr::Unary>())
        return is_folded_constant(*u->operand);
    if (const auto *t = e.as<Expr::Tuple>())
        return std::all_of(t->elements.begin(), t->elements.end(),
                           [](const Expr &x) { return is_folded_constant(x); });
    // Anything else counts only if it is a plain constant.
    return is_constant_expr(e);
}

} // namespace

CompiledExpr compile_set_display(CodegenContext &ctx, const Expr &e, const Type *expected) {
    const auto &elements = e.as<Expr::Set>()->elements;
    const Type *item = nullptr;
    if (expected)
        if (const auto *s = expected->as<Type::Set>())
            item = &*s->element;
    std::vector<const Expr *> pointers;
    // Only displays of three or more elements, all of them folded constants, use the `from_consts`
    // builder; shorter ones always use `from`.
    bool constant = elements.size() >= 3;
    for (const Expr &x : elements) {
        pointers.push_back(&x);
        constant = constant && is_folded_constant(x);
    }
    // Elements are unified the same way as list items, with the hint taken only from an expected
    // set Type.
    UnifiedElements u = unify_element_types(ctx, pointers, item, "set items", "the set holds",
                                            "set items can't be empty lists", e.line, e.column);
    if (!is_hashable_type(u.type))
        throw_error(
            fmt::format("set items must be int, str, bool or a tuple of those, not {}", u.type),
            e.line, e.column);
    define_set_type(ctx, u.type);
    // Emits `<set>_from(n, (T[]){...})` or `<set>_from_consts(...)`; e.g. `{1, 2, 3}` gives the
    // constant builder with a count of 3.
    return {fmt::format("{0}_{1}({2}, ({3}[]){{{4}}})", set_c_name(u.type),
                        constant ? "from_consts" : "from", u.texts.size(), c_type_name(u.type),
                        joined(u.texts)),
            Type::set(u.type)};
}

} // namespace kestal
