/*
 * Checks that CSVLineScanner, a hand-written matcher for the grammar's three line items, agrees
 * with CSVGrammar's Spirit rules. Both sides turn a match into a Line of Tokens and render it with
 * exact() along with the end position. Any difference in whether a match happens, how far it
 * reaches, a token's kind or a double's bits therefore fails. Random texts built from pieces are
 * tried at every offset under each separator in SEPARATORS_LIST. A separate test checks which
 * separators handles accepts.
 */
#include "CSVTestSupport.h"

#include <CSVGrammar.h>
#include <CSVLineAnalysis.h>
#include <CSVLineScanner.h>
#include <CSVTokenTable.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quenza::csv::test {
namespace {

namespace qi = boost::spirit::qi;

// A token shown without ambiguity: a text with its length (shown() writes a quote and
// a backslash before a quote alike), a double bit for bit (-0, the sign of a
// not-a-number and a unit in the last place all count).
std::string exact(const Token& token)
{
    if (token.which() == TOKEN_STRING) {
        // The length prefix tells apart texts that shown renders the same way.
        return fmt::format("{}{}", boost::get<std::string>(token).size(), shown(token));
    }
    if (token.which() == TOKEN_INT) {
        return shown(token);
    }
    const double value = boost::get<double>(token);
    uint64_t bits = 0;
    // The double is copied byte for byte into an integer and printed as 16 hex digits, so -0 and 0
    // differ, as do nans of different sign.
    std::memcpy(&bits, &value, sizeof bits);
    return fmt::format("d{:016x}", bits);
}

std::string exact(const Line& line)
{
    std::string out;
    for (const Token& token : line) {
        out += exact(token) + " ";
    }
    return out;
}

Token tokenOf(const CSVTokenTable::Cell& cell)
{
    switch (cell.kind) {
    // The table keeps an integer in the double field. Casting it back to int32_t gives the
    // grammar's int token type, so the variant kinds match.
    case CSVTokenTable::INTEGER: return static_cast<int32_t>(cell.number);
    case CSVTokenTable::REAL: return cell.number;
    default: return std::string(cell.text);
    }
}

// "FAIL", or the tokens and how many characters the item took.
std::string byGrammar(const CSVGrammar::Rule<Line(), CSVSkipper>& item, const std::string& text, size_t offset)
{
    CSVIterator position = text.data() + offset;
    Line line;
    // dont_postskip leaves blanks after the match unconsumed, so the reported end is where the
    // item itself stopped, as the scanner reports it.
    if (!qi::phrase_parse(position, text.data() + text.size(), item, blankSkipper(), qi::skip_flag::dont_postskip,
                          line)) {
        return "FAIL";
    }
    return fmt::format("{}| {}", exact(line), position - text.data());
}

std::string byScanner(CSVLineScanner& scanner, CSVLineScanner::Item item, const std::string& text, size_t offset)
{
    CSVIterator position = text.data() + offset;
    std::vector<CSVTokenTable::Cell> cells;
    if (!scanner.parse(item, position, cells)) {
        // A failed scanner match must leave the position where it started, just as a failed Spirit
        // parse does.
        EXPECT_EQ(position, text.data() + offset) << "a failed match moved";
        return "FAIL";
    }
    Line line;
    for (const CSVTokenTable::Cell& cell : cells) {
        // EMPTY is used exactly for cells that are not numbers and have empty text.
        EXPECT_EQ(cell.kind == CSVTokenTable::EMPTY,
                  cell.kind != CSVTokenTable::INTEGER && cell.kind != CSVTokenTable::REAL && cell.text.empty());
        line.push_back(tokenOf(cell));
    }
    return fmt::format("{}| {}", exact(line), position - text.data());
}

// Pieces that build the forms the grammar tells apart: numbers in every shape and at
// the limits of the fast forms, nan and inf words, quotes and escapes, blanks, line ends.
const std::vector<std::string>& pieces()
{
    // Several pieces sit at limits: 2147483647 and 2147483648 on either side of the 32-bit range,
    // 199 against 200 zeros, e280 against e281, and 1e400 and 1e-400. Others are partial words
    // such as "na" and "in" and unfinished escapes, so that random joins also make near-misses.
    static const std::vector<std::string> all = {
        "1",
        "12",
        "0",
        "007",
        "-",
        "+",
        ".",
        "e",
        "E",
        "e5",
        "E-3",
        "e+",
        "e999",
        "e280",
        "e281",
        "e-0280",
        "2147483647",
        "2147483648",
        "-2147483648",
        "99999999999",
        "00000000000000000001",
        "123456789012345678",
        "1234567890123456789",
        "0." + std::string(199, '0') + "1",
        "0." + std::string(200, '0') + "1",
        "1." + std::string(700, '0') + "1",
        "1e400",
        "1e-400",
        "nan",
        "NaN",
        "nan(x,y)",
        "nan(",
        ")",
        "inf",
        "Infinity",
        "-inf",
        "in",
        "na",
        "no",
        "Nancy",
        "i",
        "n",
        "x",
        "ab c",
        "\"",
        "\"\"",
        "\"a,b\"",
        "\\",
        "\\n",
        "\\q",
        "\\\"",
        "\\'",
        "\\a",
        "\\\\",
        "'",
        "\"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\\x\"",
        "\"a\\\"b\"",
        " ",
        "  ",
        "\t",
        "\r",
        "\n",
        "\r\n",
        ",",
        ";",
        "|",
        ",",
        "\xc3\xa9",
        "1.5",
        "-.5",
        "5.",
        ".e1",
    };
    return all;
}

TEST(CSVLineScannerTest, HandlesOneCharacterSeparatorsOutsideNumbersAndQuotes)
{
    for (const std::string separator : {",", ";", "|", "#", ":", "\x01", "\xa7"}) {
        EXPECT_TRUE(CSVLineScanner::handles(separator)) << shown(separator);
    }
    for (const std::string& separator : std::vector<std::string>{"", ",,", " ", "\t", "\n", "\r", "\"", "\\", "+", "-",
                                                                 ".", "e", "n", "5", "a", "Z", std::string(1, '\0')}) {
        EXPECT_FALSE(CSVLineScanner::handles(separator)) << shown(separator);
    }
}

// Every item at every position of many texts: the same match, extent and tokens as
// the grammar's own item.
TEST(CSVLineScannerTest, MatchesTheGrammarItemsEverywhere)
{
    std::mt19937 random(20240612);
    size_t compared = 0;
    for (const std::string& separator : SEPARATORS_LIST) {
        const CSVGrammar grammar(separator);
        // Each scanner item is paired with the grammar rule it must reproduce.
        const std::pair<CSVLineScanner::Item, const CSVGrammar::Rule<Line(), CSVSkipper>*> items[] = {
            {CSVLineScanner::LINE_1, &grammar.m_item_1},
            {CSVLineScanner::LINE_X_WITH_FINAL_SEP, &grammar.m_item_X_with_final_sep},
            {CSVLineScanner::LINE_X, &grammar.m_item_X},
        };
        for (int i = 0; i < 400; ++i) {
            std::string text;
            const size_t count = random() % 12;
            for (size_t k = 0; k < count; ++k) {
                text += pieces()[random() % pieces().size()];
            }
            // A single scanner is built over the whole text and reused at every offset, so it must
            // keep no state between calls that would change a later match.
            CSVLineScanner scanner(text.data(), text.data() + text.size(), separator);
            // The offset runs up to the text's size, so matching at the very end of the text is
            // compared too.
            for (size_t offset = 0; offset <= text.size(); ++offset) {
                for (const auto& [item, rule] : items) {
                    ASSERT_EQ(byScanner(scanner, item, text, offset), byGrammar(*rule, text, offset))
                        << shown(text) << " at " << offset << " with " << separator << " item " << item;
                    ++compared;
                }
            }
        }
    }
    // Requiring more than 100000 comparisons guards against the loops silently running on too few
    // texts.
    EXPECT_GT(compared, 100000u);
}

} // namespace
} // namespace quenza::csv::test
