// The keyword rows of the token table against the lexer: every keyword lexes
// as its own kind wherever its row stands in the table, a keyword with a
// letter more or less is a name, and the words that only name token kinds in
// messages are names too.
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestal {
namespace {

std::vector<Token> words_of(const std::string &source) {
    std::vector<Token> tokens = tokenize(source);
    std::vector<Token> words;
    for (const Token &t : tokens)
        if (t.kind != TokenKind::Newline && t.kind != TokenKind::Eof)
            words.push_back(t);
    return words;
}

bool lexes_as_name(const std::string &word) {
    std::vector<Token> tokens = words_of(word);
    return tokens.size() == 1 && tokens[0].kind == TokenKind::Ident && tokens[0].text() == word;
}

TEST(KeywordTable, EveryKeywordLexesToItsKind) {
    std::set<std::string_view> spellings;
    for (const KeywordSpelling &k : kKeywords) {
        SCOPED_TRACE(std::string(k.text));
        EXPECT_TRUE(spellings.insert(k.text).second);
        std::vector<Token> tokens = words_of(std::string(k.text));
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind, k.kind);
        // Within a line, between other words.
        tokens = words_of("a " + std::string(k.text) + " b");
        ASSERT_EQ(tokens.size(), 3u);
        EXPECT_EQ(tokens[1].kind, k.kind);
        EXPECT_EQ(tokens[1].column, 3u);
    }
}

TEST(KeywordTable, KeywordPrefixesAndExtensionsAreNames) {
    std::set<std::string> keywords;
    for (const KeywordSpelling &k : kKeywords)
        keywords.emplace(k.text);
    for (const std::string &k : keywords) {
        SCOPED_TRACE(k);
        std::string prefix = k.substr(0, k.size() - 1);
        if (!keywords.count(prefix)) {
            EXPECT_TRUE(lexes_as_name(prefix));
        }
        EXPECT_TRUE(lexes_as_name(k + "_"));
        EXPECT_TRUE(lexes_as_name(k + "2"));
        EXPECT_TRUE(lexes_as_name("_" + k));
    }
}

// The keywords are exactly the language's: the rows of the table name these
// spellings and no others, and every keyword kind has one.
TEST(KeywordTable, TheLanguagesKeywords) {
    const std::set<std::string_view> expected = {
        "def",   "return",   "if",     "elif",   "else",    "while", "for",   "in",
        "break", "continue", "pass",   "and",    "or",      "not",   "True",  "False",
        "None",  "global",   "import", "from",   "del",     "with",  "as",    "lambda",
        "class", "is",       "try",    "except", "finally", "raise", "assert"};
    std::set<std::string_view> got;
    std::set<TokenKind> kinds;
    for (const KeywordSpelling &k : kKeywords) {
        got.insert(k.text);
        EXPECT_TRUE(kinds.insert(k.kind).second) << k.text;
    }
    EXPECT_EQ(got, expected);
}

// Words that name kinds in messages, other capitalisations and Python
// keywords the language has no use for are plain names.
TEST(KeywordTable, OtherWordsAreNames) {
    for (int k = 0; k < kTokenKindCount; ++k) {
        std::string words(token_kind_words(static_cast<TokenKind>(k)));
        bool keyword = false;
        for (const KeywordSpelling &kw : kKeywords)
            keyword = keyword || kw.text == words;
        if (!keyword &&
            words.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
            EXPECT_TRUE(lexes_as_name(words)) << words;
        }
    }
    for (const char *word : {"true", "false", "none", "NoneKw", "Def", "IF", "Return", "print",
                             "yield", "nonlocal", "async", "await", "match", "case", "type"})
        EXPECT_TRUE(lexes_as_name(word)) << word;
}

} // namespace
} // namespace kestal
