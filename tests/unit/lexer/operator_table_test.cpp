// The operator and punctuation tables against the lexer that reads them:
// every spelling lexes to its own kind (an augmented assignment to its
// operator), the longest spelling wins, every operator kind has exactly one
// spelling, and the counts derived from the tables are the fixed ones; and
// the operators' method names.
#include "ast/operator_methods.h"
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestal {
namespace {

TEST(OperatorTable, EverySpellingLexesToItsKind) {
    for (const Punctuation &p : kPunctuation) {
        std::vector<Token> tokens = tokenize(std::string("(") + std::string(p.text) + ")");
        ASSERT_EQ(tokens.size(), 5u) << p.text;
        EXPECT_EQ(tokens[1].kind, p.kind) << p.text;
        EXPECT_EQ(tokens[1].column, 2u) << p.text;
        EXPECT_EQ(tokens[2].column, 2u + p.text.size()) << p.text;
    }
    for (int i = 0; i < kAugAssignOpCount; ++i) {
        BinOp op = static_cast<BinOp>(i);
        std::string text = "x " + std::string(binop_symbol(op)) + "= 1";
        std::vector<Token> tokens = tokenize(text);
        ASSERT_EQ(tokens.size(), 5u) << text;
        ASSERT_EQ(tokens[1].kind, TokenKind::AugAssign) << text;
        EXPECT_EQ(tokens[1].aug_op(), op) << text;
    }
}

TEST(OperatorTable, LongestSpellingWins) {
    struct Row {
        const char *source;
        std::vector<TokenKind> kinds;
    };
    using K = TokenKind;
    const std::vector<Row> rows = {
        {"**=", {K::AugAssign}},
        {"***", {K::StarStar, K::Star}},
        {"//=/", {K::AugAssign, K::Slash}},
        {"<<<=", {K::Shl, K::Le}},
        {">>>=", {K::Shr, K::Ge}},
        {"->=", {K::Arrow, K::Assign}},
        {"===", {K::EqEq, K::Assign}},
        {"!==", {K::NotEq, K::Assign}},
        {"-->", {K::Minus, K::Arrow}},
    };
    for (const Row &row : rows) {
        std::vector<Token> tokens = tokenize(row.source);
        std::vector<TokenKind> got;
        for (const Token &t : tokens)
            if (t.kind != K::Newline && t.kind != K::Eof)
                got.push_back(t.kind);
        EXPECT_EQ(got, row.kinds) << row.source;
    }
}

// The kinds from Plus to At are the operator and punctuation kinds: each
// but AugAssign has exactly one spelling, and no spelling is used twice.
TEST(OperatorTable, OneSpellingPerKind) {
    std::set<TokenKind> kinds;
    std::set<std::string_view> texts;
    for (const Punctuation &p : kPunctuation) {
        EXPECT_TRUE(kinds.insert(p.kind).second) << token_kind_name(p.kind);
        EXPECT_TRUE(texts.insert(p.text).second) << p.text;
    }
    for (int k = static_cast<int>(TokenKind::Plus); k <= static_cast<int>(TokenKind::At); ++k) {
        TokenKind kind = static_cast<TokenKind>(k);
        EXPECT_EQ(kinds.count(kind), kind == TokenKind::AugAssign ? 0u : 1u)
            << token_kind_name(kind);
    }
    EXPECT_EQ(kinds.size(), 32u);
}

TEST(OperatorTable, DerivedCounts) {
    EXPECT_EQ(kTokenKindCount, 73);
    EXPECT_EQ(kBinOpCount, 24);
    EXPECT_EQ(kUnaryOpCount, 3);
    EXPECT_EQ(kAugAssignOpCount, 12);
    EXPECT_EQ(binop_symbol(BinOp::NotIn), "not in");
    EXPECT_EQ(binop_symbol(BinOp::IsNot), "is not");
    EXPECT_EQ(unaryop_name(UnaryOp::Invert), "Invert");
    EXPECT_EQ(unaryop_symbol(UnaryOp::Neg), "-");
}

// The methods a class defines for an operator: a forward and a reflected
// one for `+` to `>=`, the mirrored comparison as a comparison's
// reflection, none for the logical, membership and identity operators.
TEST(OperatorTable, OperatorMethods) {
    struct Row {
        BinOp op;
        std::string_view forward;
        std::string_view reflected;
    };
    const std::vector<Row> rows = {
        {BinOp::Add, "__add__", "__radd__"},
        {BinOp::Div, "__truediv__", "__rtruediv__"},
        {BinOp::FloorDiv, "__floordiv__", "__rfloordiv__"},
        {BinOp::BitAnd, "__and__", "__rand__"},
        {BinOp::Shr, "__rshift__", "__rrshift__"},
        {BinOp::Eq, "__eq__", "__eq__"},
        {BinOp::Ne, "__ne__", "__ne__"},
        {BinOp::Lt, "__lt__", "__gt__"},
        {BinOp::Ge, "__ge__", "__le__"},
    };
    for (const Row &row : rows) {
        ASSERT_TRUE(has_operator_methods(row.op)) << binop_name(row.op);
        EXPECT_EQ(binop_methods(row.op).forward, row.forward);
        EXPECT_EQ(binop_methods(row.op).reflected, row.reflected);
    }
    EXPECT_EQ(kBinOpMethodCount, 18u);
    for (BinOp op : {BinOp::And, BinOp::Or, BinOp::In, BinOp::NotIn, BinOp::Is, BinOp::IsNot})
        EXPECT_FALSE(has_operator_methods(op)) << binop_name(op);
    EXPECT_EQ(unaryop_method(UnaryOp::Neg), "__neg__");
    EXPECT_EQ(unaryop_method(UnaryOp::Invert), "__invert__");
    EXPECT_EQ(unaryop_method(UnaryOp::Not), "");
}

} // namespace
} // namespace kestal
