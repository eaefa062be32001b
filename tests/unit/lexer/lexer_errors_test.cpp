// Error table: every lexer message with the exact line and column it points
// at. Lexing stops at the first fault, so each row holds exactly one.
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestal {
namespace {

// One expected failure: the text handed to tokenize, the exact message, and the 1-based line and
// column the error must carry. A row whose source lexes without error fails the test.
struct ErrorCase {
    std::string source;
    std::string message;
    uint64_t line;
    uint64_t column;
};

// Messages shared by several rows are kept once here. check_errors compares them as exact strings,
// so any change to the lexer's wording must be copied here character for character.
const char *const kIndent = "this line's indentation doesn't match any outer block";
const char *const kTabs = "inconsistent use of tabs and spaces in indentation";
const char *const kOneQuote = "unterminated string (use triple quotes for multi-line strings)";
const char *const kString = "unterminated string";
const char *const kHex = "invalid \\x escape (expected two hex digits)";
const char *const kHex4 = "invalid \\u escape (expected four hex digits)";
const char *const kHex8 = "invalid \\U escape (expected eight hex digits)";
const char *const kNamed =
    "\\N{...} escapes aren't supported (write the character itself, or use \\u or \\U)";
const char *const kFString = "unterminated f-string";
const char *const kField = "unterminated '{' in f-string";
const char *const kBrace = "single '}' is not allowed in an f-string (use '}}')";
const char *const kSpecField = "a field inside a format spec isn't supported: write the spec out, "
                               "or pad with ljust() or rjust() (str(x).ljust(w))";
const char *const kTripleF = "triple-quoted f-strings aren't supported: write an f-string a line "
                             "and join them with + (\\n for a line break)";
const char *const kNumber = "invalid number literal";
const char *const kTooLarge = "integer literal too large (Kestal ints are 64-bit)";
const char *const kFloat = "invalid float literal";

// Each row must end in a CompileError. When tokenize returns instead, the failure prints the dump
// of the tokens it produced, so the missed case is visible. Exceptions of other types aren't
// caught here; they leave the loop and the remaining rows go unchecked.
void check_errors(const std::vector<ErrorCase> &rows) {
    for (const ErrorCase &row : rows) {
        // Rows have no names, so the source text tags every failure this row reports.
        SCOPED_TRACE(row.source);
        try {
            std::vector<Token> tokens = tokenize(row.source);
            ADD_FAILURE() << "no error; tokens: " << dump_tokens(tokens);
        } catch (const CompileError &error) {
            // EXPECT rather than ASSERT, so a row with the right message but a wrong column still
            // reports every mismatch.
            EXPECT_EQ(error.message, row.message);
            EXPECT_EQ(error.line, row.line);
            EXPECT_EQ(error.column, row.column);
        }
    }
}

TEST(LexerErrors, Indentation) {
    check_errors({
        {"if a:\n        b\n  c\n", kIndent, 3, 3},
        {"if a:\n  b\n c\n", kIndent, 3, 2},
        {"if a:\n    if b:\n        c\n  d\n", kIndent, 4, 3},
        // Where a tab decides how the unmatched line compares with a level
        // (a tab of one column against tab stops of eight), the tabs are
        // named; where the tab size changes nothing, the plain message stays.
        {"if a:\n\tb\n  \tc\n  d\n", kTabs, 4, 3},
        {"if a:\n\tif b:\n\t\tc\n      d\n", kTabs, 4, 7},
        {"if a:\n  b\n\tc\n d\n", kTabs, 4, 2},
        {"if a:\n\tif b:\n\t\tc\n\t  d\n", kTabs, 4, 4},
        {"if a:\n\t b\n c\n", kIndent, 3, 2},
    });
}

// Columns count characters, so a valid multi-byte UTF-8 character takes one column and is quoted
// as itself. In "x = 'é' + €" the euro sign is the eleventh character. A byte-order mark after the
// start is also quoted as a character. Control bytes and bytes that don't form valid UTF-8 are
// shown as \x escapes with two lower-case hex digits.
TEST(LexerErrors, UnexpectedCharacters) {
    check_errors({
        {"$", "unexpected character '$'", 1, 1},
        {"x ? y", "unexpected character '?'", 1, 3},
        {"a = `b`", "unexpected character '`'", 1, 5},
        {"!x", "unexpected character '!'", 1, 1},
        {"a ! = b", "unexpected character '!'", 1, 3},
        {"a \\ b", "unexpected character '\\'", 1, 3},
        {"x = 1 \\", "unexpected character '\\'", 1, 7},
        {"\xc3\xa9 = 1", "unexpected character '\xc3\xa9'", 1, 1},
        {"x = '\xc3\xa9' + \xe2\x82\xac", "unexpected character '\xe2\x82\xac'", 1, 11},
        {"x = 1\n  \x01", "unexpected character '\\x01'", 2, 3},
        {"x\x7f", "unexpected character '\\x7f'", 1, 2},
        {"x\f", "unexpected character '\\x0c'", 1, 2},
        {std::string("a\0b", 3), "unexpected character '\\x00'", 1, 2},
        {"x \xff", "unexpected character '\\xff'", 1, 3},
        {"x \x80", "unexpected character '\\x80'", 1, 3},
        {"x \xc3", "unexpected character '\\xc3'", 1, 3},
        // A byte-order mark is skipped only where the text starts, and only
        // in its UTF-8 form; columns count from the character after it.
        {"\xef\xbb\xbfx = $", "unexpected character '$'", 1, 5},
        {"x = 1\n\xef\xbb\xbfy = 2", "unexpected character '\xef\xbb\xbf'", 2, 1},
        {"\xef\xbb\xbf\xef\xbb\xbfx", "unexpected character '\xef\xbb\xbf'", 1, 1},
        {"\xff\xfex", "unexpected character '\\xff'", 1, 1},
    });
}

// A one-quote string broken by a line feed is reported at the line feed. One cut off by the end of
// text is reported just past its last character. A short escape is reported just past where a full
// one would end, or at the end of text if that comes first. In '\x4' the backslash is at column 2
// and four characters reach column 5, so the error is at 6. \N is reported at its backslash.
TEST(LexerErrors, Strings) {
    check_errors({
        {"'a\nb'", kOneQuote, 1, 3},
        {"x = \"ab\n", kOneQuote, 1, 8},
        {"'abc", kString, 1, 5},
        // An open triple-quoted string is reported where it starts.
        {"'''abc\n", kString, 1, 1},
        {"'''abc''", kString, 1, 1},
        {"x = 1\ny = \"\"\"a\nb\n\nc", kString, 2, 5},
        {"'''a\\", kString, 1, 1},
        {"'a\\", kString, 1, 4},
        {"'\\x4'", kHex, 1, 6},
        {"'\\xg1'", kHex, 1, 6},
        {"'\\x", kHex, 1, 4},
        {"'\\x4", kHex, 1, 5},
        {"'\\x\xc3\xa9\xc3\xa9'", kHex, 1, 6},
        {"'\\u00e'", kHex4, 1, 8},
        {"'\\u00'", kHex4, 1, 7},
        {"'\\U0001F60'", kHex8, 1, 12},
        {"'\\U0001F60z'", kHex8, 1, 12},
        {"'\\N{BULLET}'", kNamed, 1, 2},
        {"f'\\N{BULLET}'", kNamed, 1, 3},
        {"'\\U00110000'", "invalid \\U escape: U+110000 isn't a character that UTF-8 can hold", 1,
         12},
        {"'\\ud800'", "invalid \\u escape: U+D800 isn't a character that UTF-8 can hold", 1, 8},
    });
}

// A field cut short is reported at whatever ends it: the outer quote, a line feed, or the end of
// text. In f'{d['k']}' the quote at column 6 closes the f-string itself, so the field never
// closes. A spec running to the end of text gives the f-string message instead. A stray } is
// reported at its own column, as is the second } in f'{x}}'.
TEST(LexerErrors, FStrings) {
    check_errors({
        {"f'abc", kFString, 1, 6},       {"f'ab\nc'", kFString, 1, 5},
        {"f'\\", kString, 1, 4},         {"f'{x'", kField, 1, 5},
        {"f'{x\n'", kField, 1, 5},       {"f'{x", kField, 1, 5},
        {"f'{d['k']}'", kField, 1, 6},   {"f\"{'a:b}\"", kField, 1, 9},
        {"f\"{'a\nb'}\"", kField, 1, 6}, {"f\"{'a\\\"}\"", kField, 1, 7},
        {"f'{(x}'", kField, 1, 7},       {"f'{x:abc\n'", kField, 1, 9},
        {"f'{x:ab'", kField, 1, 8},      {"f'{x:ab", kFString, 1, 8},
        {"f'{x!r", kField, 1, 7},        {"f'a}b'", kBrace, 1, 4},
        {"f'}'", kBrace, 1, 3},          {"f'{x:{w}}'", kSpecField, 1, 6},
        {"f'{x}}'", kBrace, 1, 6},
    });
}

// A field nested in a format spec, at its `{`; a triple-quoted f-string, at
// its `f`.
TEST(LexerErrors, FStringFormsNotSupported) {
    // The nested-field check comes before the open-field check. So f'{x:{' is reported at the
    // inner { (column 6), although neither brace ever closes.
    check_errors({
        {"f\"{x:<{w}}|\"", kSpecField, 1, 7},
        {"f'{x:.{p}f}'", kSpecField, 1, 7},
        {"f'{x:>{w}.{p}}'", kSpecField, 1, 7},
        {"f'{x:{'", kSpecField, 1, 6},
        {"f'{t:%H:%M{}'", kSpecField, 1, 11},
        {"f'''x'''", kTripleF, 1, 1},
        {"y = F\"\"\"x\n\"\"\"", kTripleF, 1, 5},
    });
}

// Python's other string prefixes, refused at the prefix whatever its case
// and order; a longer word before a quote is left to the parser.
TEST(LexerErrors, StringPrefixes) {
    // Each helper puts the prefix into the message exactly as written, so the expected text keeps
    // the prefix's case and letter order.
    auto raw = [](const char *prefix) {
        return std::string("raw strings (") + prefix +
               "\"...\") aren't supported: double each backslash instead";
    };
    auto bytes = [](const char *prefix) {
        return std::string("bytes literals (") + prefix + "\"...\") aren't supported: use a str";
    };
    auto raw_f = [](const char *prefix) {
        return std::string("raw f-strings (") + prefix +
               "\"...\") aren't supported: use an f-string and double each backslash";
    };
    auto unicode = [](const char *prefix) {
        return std::string("the string prefix ") + prefix +
               " isn't supported: drop it (every str holds Unicode text)";
    };
    check_errors({
        {"r'\\d+'", raw("r"), 1, 1},
        {"x = R\"a\"", raw("R"), 1, 5},
        {"x = r'''a\nb'''", raw("r"), 1, 5},
        {"print(b'ab')", bytes("b"), 1, 7},
        {"B'a'", bytes("B"), 1, 1},
        {"rb'a'", bytes("rb"), 1, 1},
        {"Rb'a'", bytes("Rb"), 1, 1},
        {"bR\"a\"", bytes("bR"), 1, 1},
        {"BR'a'", bytes("BR"), 1, 1},
        {"rf'{x}'", raw_f("rf"), 1, 1},
        {"fR'{x}'", raw_f("fR"), 1, 1},
        {"(1,\n  Rf\"{x}\")", raw_f("Rf"), 2, 3},
        {"u'a'", unicode("u"), 1, 1},
        {"x = U\"a\"", unicode("U"), 1, 5},
    });
}

// Based literals with no digit, a wrong digit, or more than 64 bits of value are reported at the
// literal's start. For example, 0x1_0000_0000_0000_0000 needs 65 bits. Decimal literals above
// 9223372036854775807 get their own message, and leading zeros don't change that. An exponent sign
// with no digit after it, or a second e, makes an invalid float.
TEST(LexerErrors, Numbers) {
    check_errors({
        {"0x", kNumber, 1, 1},
        {"0b", kNumber, 1, 1},
        {"0o_", kNumber, 1, 1},
        {"x = 0b102", kNumber, 1, 5},
        {"0b12", kNumber, 1, 1},
        {"0o8", kNumber, 1, 1},
        {"0o7a", kNumber, 1, 1},
        {"0xfg", kNumber, 1, 1},
        {"0x1_0000_0000_0000_0000", kNumber, 1, 1},
        {"0xfffffffffffffffff", kNumber, 1, 1},
        {"0b1" + std::string(64, '0'), kNumber, 1, 1},
        {"9223372036854775808", kTooLarge, 1, 1},
        {"x = 99999999999999999999999", kTooLarge, 1, 5},
        {"00009223372036854775808", kTooLarge, 1, 1},
        {"1e+x", kFloat, 1, 1},
        {"1e5e3", kFloat, 1, 1},
        {"y = 1e-", kFloat, 1, 5},
        {"1.5e+", kFloat, 1, 1},
    });
}

} // namespace
} // namespace kestal
