/*
 * Reads one CSV line at a time for single-character separators, producing the cells the CSVGrammar
 * rules would give without running the grammar for ordinary tokens. parse reads one of three line
 * forms into fields. Each field is either an offset into the input or, for decoded text, an offset
 * into m_decoded. Cells are built only after the whole line matched, so appending to m_decoded
 * cannot move text that a view already points to. Those views stay valid until the next parse,
 * which clears m_decoded. The grammar's token rule is used only where the hand-made number reading
 * cannot be sure of its result, and for nan and inf.
 */
#include <CSVLineScanner.h>

#include <CSVNumberText.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quenza::csv {

namespace {

namespace qi = boost::spirit::qi;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    // Folds case for ASCII letters only; it is used just to compare with lowercase letters.
    return static_cast<char>(c | 0x20);
}

// Maps the character after a backslash to its escaped value. It returns false for any other
// character, and the backslash is then kept.
bool unescaped(char c, char& value)
{
    switch (c) {
    case 'a': value = '\a'; return true;
    case 'b': value = '\b'; return true;
    case 'f': value = '\f'; return true;
    case 'n': value = '\n'; return true;
    case 'r': value = '\r'; return true;
    case 't': value = '\t'; return true;
    case 'v': value = '\v'; return true;
    case '\\':
    case '\'':
    case '"': value = c; return true;
    default: return false;
    }
}

// Within these bounds the grammar's real parser always matches the whole run and never
// fails on scaling (it does beyond 308 or below -614 as a power of ten).
constexpr ptrdiff_t MAX_INTEGER_DIGITS = 18;
constexpr ptrdiff_t MAX_FRACTION_DIGITS = 200;
constexpr ptrdiff_t MAX_EXPONENT_DIGITS = 4;
constexpr int MAX_EXPONENT = 280;
// More significant digits than this cannot fit a 32-bit integer.
constexpr ptrdiff_t MAX_INT_DIGITS = 10;

} // namespace

// Refuses letters, digits, blanks, line breaks, the quote, the backslash, signs and the point. A
// NUL is refused as well, since strchr matches the string's terminator.
bool CSVLineScanner::handles(const std::string& separator)
{
    if (separator.size() != 1) {
        return false;
    }
    const char c = separator[0];
    const bool letterOrDigit = (lower(c) >= 'a' && lower(c) <= 'z') || isDigit(c);
    return !letterOrDigit && std::strchr(" \t\r\n\"\\+-.", c) == nullptr;
}

CSVLineScanner::CSVLineScanner(CSVIterator first, CSVIterator last, const std::string& separator)
    : m_first(first)
    , m_last(last)
    , m_separatorText(separator)
    , m_separator(separator.at(0))
{
    // These characters end an unquoted text. Blanks are not among them, so inner and trailing
    // blanks stay part of the text.
    for (const char c : {'"', '\r', '\n', m_separator}) {
        m_stops[static_cast<unsigned char>(c)] = true;
    }
}

CSVLineScanner::~CSVLineScanner() = default;

bool CSVLineScanner::parse(Item item, CSVIterator& position, std::vector<CSVTokenTable::Cell>& cells)
{
    m_fields.clear();
    m_decoded.clear();
    // Works on a copy: `position` and `cells` change only when the whole line matched, so a failed
    // form can be retried from the same place.
    CSVIterator p = position;
    size_t repeats = 0;
    switch (item) {
    // One token followed by the separator gives a single cell, so "a," reads as one cell.
    case LINE_1: {
        skipBlanks(p);
        Field field{};
        if (!token(p, field)) {
            return false;
        }
        m_fields.push_back(field);
        if (!separator(p)) {
            return false;
        }
        break;
    }
    // A token or an empty cell, then at least one separator with a token or an empty cell after
    // it: "a,,b" gives a, an empty cell and b.
    case LINE_X:
        tokenOrEmpty(p);
        for (CSVIterator q = p; separator(q); q = p) {
            p = q;
            tokenOrEmpty(p);
            ++repeats;
        }
        if (repeats == 0) {
            return false;
        }
        break;
    // A token or an empty cell, then pairs of separator and token, then a closing separator:
    // "1,2," gives two cells.
    case LINE_X_WITH_FINAL_SEP:
        tokenOrEmpty(p);
        while (true) {
            // A separator and a token, or neither: the last separator is left to close the line.
            CSVIterator q = p;
            Field field{};
            if (!separator(q)) {
                break;
            }
            skipBlanks(q);
            if (!token(q, field)) {
                break;
            }
            p = q;
            m_fields.push_back(field);
            ++repeats;
        }
        if (repeats == 0 || !separator(p)) {
            return false;
        }
        break;
    }
    // Every form must be followed by blanks and then a line break or the end of the text.
    if (!lineEnd(p)) {
        return false;
    }
    position = p;
    cells.clear();
    for (const Field& field : m_fields) {
        const char* text = field.decoded ? m_decoded.data() : m_first;
        cells.push_back({field.kind, field.number, std::string_view(text + field.start, field.length)});
    }
    return true;
}

void CSVLineScanner::skipBlanks(CSVIterator& p) const
{
    while (p != m_last && isBlank(*p)) {
        ++p;
    }
}

// Blanks may come before the separator; p moves past it only on success.
bool CSVLineScanner::separator(CSVIterator& p) const
{
    CSVIterator q = p;
    skipBlanks(q);
    if (q == m_last || *q != m_separator) {
        return false;
    }
    p = q + 1;
    return true;
}

// Accepts CR LF, a lone CR or a lone LF.
bool CSVLineScanner::lineEnd(CSVIterator& p) const
{
    skipBlanks(p);
    if (p == m_last) {
        return true;
    }
    if (*p == '\r') {
        ++p;
        if (p != m_last && *p == '\n') {
            ++p;
        }
        return true;
    }
    if (*p == '\n') {
        ++p;
        return true;
    }
    return false;
}

void CSVLineScanner::tokenOrEmpty(CSVIterator& p)
{
    skipBlanks(p);
    Field field{};
    if (!token(p, field)) {
        // A missing token becomes an EMPTY cell; on failure, token leaves p where it was.
        field = Field{CSVTokenTable::EMPTY, 0, false, 0, 0};
    }
    m_fields.push_back(field);
}

bool CSVLineScanner::token(CSVIterator& p, Field& field)
{
    if (p == m_last) {
        return false;
    }
    const char c = *p;
    if (c == '"') {
        return quoted(p, field);
    }
    // number returns TOKEN when its result is certain and TEXT when the characters can only be
    // text. It returns UNSURE to let the grammar decide.
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
        switch (number(p, field)) {
        case NumberMatch::TOKEN: return true;
        case NumberMatch::TEXT: return unquoted(p, field);
        case NumberMatch::UNSURE: return grammarToken(p, field);
        }
    }
    if (lower(c) == 'n' || lower(c) == 'i') {
        // Only nan and inf, in any case, begin a number; their forms are the grammar's.
        const char* word = lower(c) == 'n' ? "nan" : "inf";
        // Matching ignores case, so "NaN", "INF" and longer words beginning with these three
        // letters all go to the grammar.
        if (m_last - p >= 3 && lower(p[1]) == word[1] && lower(p[2]) == word[2]) {
            return grammarToken(p, field);
        }
    }
    return unquoted(p, field);
}

bool CSVLineScanner::quoted(CSVIterator& p, Field& field)
{
    // Counts the bytes after the opening quote. Without a backslash before it, the first quote
    // among them closes the text.
    const auto rest = static_cast<size_t>(m_last - p - 1);
    const auto* close = static_cast<const char*>(std::memchr(p + 1, '"', rest));
    if (close == nullptr) {
        // No closing quote, and unquoted text cannot begin with one: no token.
        return false;
    }
    CSVIterator q = static_cast<const char*>(std::memchr(p + 1, '\\', static_cast<size_t>(close - p - 1)));
    if (q == nullptr) {
        // Without a backslash, the text is the input between the quotes and nothing is copied.
        field = textField(p + 1, close);
        p = close + 1;
        return true;
    }
    const size_t start = m_decoded.size();
    m_decoded.append(p + 1, q);
    // A backslash before a known escape takes the next character, so an escaped quote does not
    // close the text: the quoted input a\"b gives a"b. An unknown escape keeps its backslash.
    while (q != m_last && *q != '"') {
        char value = *q;
        if (*q == '\\' && q + 1 != m_last && unescaped(q[1], value)) {
            ++q;
        }
        m_decoded += value;
        ++q;
    }
    if (q == m_last) {
        // No closing quote was found while decoding, so the partial text is removed from
        // m_decoded.
        m_decoded.resize(start);
        return false;
    }
    const size_t length = m_decoded.size() - start;
    field = Field{length == 0 ? CSVTokenTable::EMPTY : CSVTokenTable::TEXT, 0, true, start, length};
    p = q + 1;
    return true;
}

bool CSVLineScanner::unquoted(CSVIterator& p, Field& field) const
{
    CSVIterator q = p;
    // Runs to the next stop character; an empty run is not a token.
    while (q != m_last && !m_stops[static_cast<unsigned char>(*q)]) {
        ++q;
    }
    if (q == p) {
        return false;
    }
    field = textField(p, q);
    p = q;
    return true;
}

// "42" and "007" give INTEGER, "2147483648" is TEXT and "-2147483648" is INTEGER. "1.5e3" and ".5"
// give REAL. "1e", "1e999" and "1e12345" are UNSURE. A lone "+" or "." is TEXT, and "-nan" is
// UNSURE.
CSVLineScanner::NumberMatch CSVLineScanner::number(CSVIterator& p, Field& field) const
{
    CSVIterator q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') {
        ++q;
    }
    const CSVIterator integerDigits = q;
    while (q != m_last && isDigit(*q)) {
        ++q;
    }
    const ptrdiff_t integerCount = q - integerDigits;
    bool dot = false;
    ptrdiff_t fractionCount = 0;
    if (q != m_last && *q == '.') {
        dot = true;
        const CSVIterator fractionDigits = ++q;
        while (q != m_last && isDigit(*q)) {
            ++q;
        }
        fractionCount = q - fractionDigits;
    }
    if (integerCount == 0 && fractionCount == 0) {
        // A sign or a point without digits: a number only when nan or inf follows the sign.
        if (!dot && q != m_last && (lower(*q) == 'n' || lower(*q) == 'i')) {
            return NumberMatch::UNSURE;
        }
        return NumberMatch::TEXT;
    }
    bool exponent = false;
    if (q != m_last && (*q == 'e' || *q == 'E')) {
        CSVIterator e = q + 1;
        if (e != m_last && (*e == '+' || *e == '-')) {
            ++e;
        }
        const CSVIterator exponentDigits = e;
        int value = 0;
        // At most four exponent digits are read; a fifth digit makes the number UNSURE just below.
        while (e != m_last && isDigit(*e) && e - exponentDigits < MAX_EXPONENT_DIGITS) {
            value = value * 10 + (*e - '0');
            ++e;
        }
        if (e == exponentDigits || (e != m_last && isDigit(*e)) || value > MAX_EXPONENT) {
            return NumberMatch::UNSURE;
        }
        exponent = true;
        q = e;
    }
    if (!dot && !exponent) {
        // The real parser wants a point or an exponent; the 32-bit integer parser takes
        // the digits, or fails on overflow and leaves the field to unquoted text.
        CSVIterator d = integerDigits;
        while (d != q && *d == '0') {
            ++d;
        }
        // After the leading zeros, 11 or more digits cannot fit, so 12345678901 is TEXT. Keeping
        // to 10 digits also keeps the 64-bit sum from overflowing.
        if (q - d > MAX_INT_DIGITS) {
            return NumberMatch::TEXT;
        }
        uint64_t value = 0;
        for (; d != q; ++d) {
            value = value * 10 + static_cast<uint64_t>(*d - '0');
        }
        // The negative bound is one larger: -2147483648 fits and 2147483648 does not.
        if (value > (negative ? uint64_t{2147483648u} : uint64_t{2147483647u})) {
            return NumberMatch::TEXT;
        }
        const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        field = Field{CSVTokenTable::INTEGER, static_cast<double>(signedValue), false, 0, 0};
        p = q;
        return NumberMatch::TOKEN;
    }
    // Within these bounds the matched run is what the grammar's real parser would take, so it is
    // converted directly.
    if (integerCount > MAX_INTEGER_DIGITS || fractionCount > MAX_FRACTION_DIGITS) {
        return NumberMatch::UNSURE;
    }
    field = Field{CSVTokenTable::REAL, CSVNumberText::parseMatchedReal(p, q), false, 0, 0};
    p = q;
    return NumberMatch::TOKEN;
}

bool CSVLineScanner::grammarToken(CSVIterator& p, Field& field)
{
    // The grammar is built on first need and kept for the rest of the scan.
    if (!m_grammar) {
        m_grammar = std::make_unique<CSVGrammar>(m_separatorText);
    }
    Token value;
    CSVIterator q = p;
    if (!qi::phrase_parse(q, m_last, m_grammar->m_token, blankSkipper(), qi::skip_flag::dont_postskip, value)) {
        return false;
    }
    p = q;
    switch (value.which()) {
    case TOKEN_STRING: {
        const auto& text = boost::get<std::string>(value);
        field =
            Field{text.empty() ? CSVTokenTable::EMPTY : CSVTokenTable::TEXT, 0, true, m_decoded.size(), text.size()};
        // Grammar texts are copied into m_decoded, so the field reads them there by offset.
        m_decoded += text;
        break;
    }
    case TOKEN_INT:
        field = Field{CSVTokenTable::INTEGER, static_cast<double>(boost::get<int32_t>(value)), false, 0, 0};
        break;
    default: field = Field{CSVTokenTable::REAL, boost::get<double>(value), false, 0, 0}; break;
    }
    return true;
}

CSVLineScanner::Field CSVLineScanner::textField(CSVIterator start, CSVIterator end) const
{
    const auto length = static_cast<size_t>(end - start);
    // The offset counts from m_first, the base that parse uses for fields that were not decoded.
    return Field{length == 0 ? CSVTokenTable::EMPTY : CSVTokenTable::TEXT, 0, false,
                 static_cast<size_t>(start - m_first), length};
}

} // namespace quenza::csv
