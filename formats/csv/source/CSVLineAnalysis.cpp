/*
 * Chooses the separator of a CSV text by parsing it with each candidate and keeping the widest
 * coherent table. It also derives column types from tokens. Each candidate goes through
 * parseTable, which uses CSVLineScanner for the separators it handles and the CSVGrammar line
 * rules for the rest. Both read the first line with the first of three line forms that matches,
 * repeat that form until it fails, and accept the table only when blanks alone remain. With debug
 * logging on, the whole-text grammar parse and checkCoherency are used instead, so that every
 * candidate can be logged.
 */
#include <CSVLineAnalysis.h>

#include <CSVLineScanner.h>

#include <common/PluginLogger.h>

#include <algorithm>
#include <utility>

namespace quenza::csv {

const std::vector<std::string> SEPARATORS_LIST = {"|", ",", ";"};

namespace {

namespace qi = boost::spirit::qi;

// True only when a logger exists and lets debug messages through.
bool debugLogging()
{
    const auto logger = common::PluginLogger::logger();
    return logger && logger->should_log(spdlog::level::debug);
}

void logContent(const FileCSV& lines, const std::string& separator)
{
    QUENZA_LOG_DEBUG("=====CONTENT with separator '{}'=====", separator);
    for (const Line& line : lines) {
        QUENZA_LOG_DEBUG("LINE:");
        for (const Token& token : line) {
            switch (token.which()) {
            case TOKEN_STRING: QUENZA_LOG_DEBUG("Val STRING read: {}", boost::get<std::string>(token)); break;
            case TOKEN_INT: QUENZA_LOG_DEBUG("Val INT read: {}", boost::get<int32_t>(token)); break;
            default: QUENZA_LOG_DEBUG("Val double read: {}", boost::get<double>(token)); break;
            }
        }
    }
}

} // namespace

bool CSVLineAnalysis::extract(const std::string& stringToParse, const std::string& separator, FileCSV& tokensByLine)
{
    return extract(stringToParse.data(), stringToParse.data() + stringToParse.size(), separator, tokensByLine);
}

bool CSVLineAnalysis::extract(CSVIterator first, CSVIterator last, const std::string& separator, FileCSV& tokensByLine)
{
    tokensByLine.clear();
    const CSVGrammar grammar(separator);
    CSVIterator position = first;
    const bool matched = qi::phrase_parse(position, last, grammar, blankSkipper(), tokensByLine);
    // A match that stops short of the end counts as a failure, for example when the grammar
    // rejects a line.
    return matched && position == last;
}

namespace {

// Number of following rows read before the table reserves room for the estimated total.
constexpr uint64_t ROWS_BEFORE_RESERVE = 4096;

// Returns the width when only spaces and tabs remain after the last line read, and 0 otherwise.
// Any other leftover is a line that the chosen form could not read.
size_t endOfTable(CSVIterator position, CSVIterator last, size_t width)
{
    while (position != last && (*position == ' ' || *position == '\t')) {
        ++position;
    }
    return position == last ? width : 0;
}

size_t scanTable(CSVIterator first, CSVIterator last, const std::string& separator, size_t widthToBeat,
                 CSVTokenTable& table)
{
    CSVLineScanner scanner(first, last, separator);
    std::vector<CSVTokenTable::Cell> cells;
    // The first form that reads the first line fixes the form of every later line. Trying the form
    // with a closing separator before the plain split makes "1,2," two cells rather than three
    // with an empty last cell.
    CSVLineScanner::Item item = CSVLineScanner::LINE_1;
    bool matched = false;
    CSVIterator position = first;
    for (const auto candidate :
         {CSVLineScanner::LINE_1, CSVLineScanner::LINE_X_WITH_FINAL_SEP, CSVLineScanner::LINE_X}) {
        if (scanner.parse(candidate, position, cells)) {
            item = candidate;
            matched = true;
            break;
        }
    }
    // A first line no wider than the best so far ends the attempt. With 3 columns already found, a
    // first line of 2 cells returns 0 without reading further.
    if (!matched || cells.size() <= widthToBeat) {
        return 0;
    }
    const size_t width = cells.size();
    Line line;
    // The first line is kept as tokens: integers narrowed back to int32, reals as doubles, and
    // texts and empty cells as texts.
    for (const CSVTokenTable::Cell& cell : cells) {
        switch (cell.kind) {
        case CSVTokenTable::INTEGER: line.emplace_back(static_cast<int32_t>(cell.number)); break;
        case CSVTokenTable::REAL: line.emplace_back(cell.number); break;
        default: line.emplace_back(std::string(cell.text)); break;
        }
    }
    const auto contentBytes = static_cast<uint64_t>(last - first);
    table.setFirstLine(std::move(line));
    table.checkMemory(contentBytes);
    bool reserved = false;
    while (scanner.parse(item, position, cells)) {
        // When addLine refuses a line, no coherent table can result, so the candidate stops here.
        if (!table.addLine(cells)) {
            return 0;
        }
        table.checkMemory(contentBytes);
        if (!reserved && table.followingRows() == ROWS_BEFORE_RESERVE) {
            // The lines so far tell roughly how many there are.
            reserved = true;
            // The total is estimated from the share of bytes read. For example, 4096 rows in the
            // first 1 MB of a 10 MB text reserve 4096 × 10 × 1.1 = 45056 rows.
            const auto parsed = static_cast<double>(position - first);
            table.reserveRows(static_cast<uint64_t>(static_cast<double>(ROWS_BEFORE_RESERVE)
                                                    * (static_cast<double>(contentBytes) / parsed) * 1.1));
        }
    }
    return endOfTable(position, last, width);
}

} // namespace

size_t CSVLineAnalysis::parseTable(CSVIterator first, CSVIterator last, const std::string& separator,
                                   size_t widthToBeat, CSVTokenTable& table)
{
    // Every entry of SEPARATORS_LIST passes handles, so grammarTable is reached from here only for
    // other separators.
    if (CSVLineScanner::handles(separator)) {
        return scanTable(first, last, separator, widthToBeat, table);
    }
    return grammarTable(first, last, separator, widthToBeat, table);
}

size_t CSVLineAnalysis::grammarTable(CSVIterator first, CSVIterator last, const std::string& separator,
                                     size_t widthToBeat, CSVTokenTable& table)
{
    // m_csvFile line by line: the first item that matches at the start chooses the
    // alternative, whose item then repeats until it fails; what is left must be blanks.
    const CSVGrammar grammar(separator);
    const CSVSkipper skipper = blankSkipper();
    const CSVGrammar::Rule<Line(), CSVSkipper>* const items[] = {&grammar.m_item_1, &grammar.m_item_X_with_final_sep,
                                                                 &grammar.m_item_X};
    const CSVGrammar::Rule<Line(), CSVSkipper>* item = nullptr;
    CSVIterator position = first;
    Line line;
    for (const auto* candidate : items) {
        // The line is cleared before each attempt, so it holds only the tokens of the item that
        // matched.
        line.clear();
        CSVIterator next = position;
        // With dont_postskip, each item stops right at its own end, so `position` marks exactly
        // where the next line begins.
        if (qi::phrase_parse(next, last, *candidate, skipper, qi::skip_flag::dont_postskip, line)) {
            item = candidate;
            position = next;
            break;
        }
    }
    if (item == nullptr) {
        return 0;
    }
    const size_t width = line.size();
    if (width <= widthToBeat) {
        return 0;
    }
    const auto contentBytes = static_cast<uint64_t>(last - first);
    table.setFirstLine(std::move(line));
    table.checkMemory(contentBytes);
    while (true) {
        line.clear();
        CSVIterator next = position;
        if (!qi::phrase_parse(next, last, *item, skipper, qi::skip_flag::dont_postskip, line)) {
            break;
        }
        position = next;
        if (!table.addLine(line)) {
            return 0;
        }
        table.checkMemory(contentBytes);
    }
    return endOfTable(position, last, width);
}

size_t CSVLineAnalysis::chooseSeparator(CSVIterator first, CSVIterator last, CSVTokenTable& table)
{
    size_t best = NO_SEPARATOR;
    size_t bestWidth = 0;
    if (debugLogging()) {
        FileCSV bestLines;
        for (size_t i = 0; i < SEPARATORS_LIST.size(); ++i) {
            FileCSV lines;
            if (!extract(first, last, SEPARATORS_LIST[i], lines)) {
                continue;
            }
            const size_t width = checkCoherency(lines);
            logContent(lines, SEPARATORS_LIST[i]);
            // Only a strictly wider table wins, so the earlier separator keeps a tie, and all
            // widths of 0 leave NO_SEPARATOR.
            if (width > bestWidth) {
                best = i;
                bestWidth = width;
                bestLines = std::move(lines);
            }
        }
        if (best != NO_SEPARATOR) {
            table.assign(std::move(bestLines));
        }
    } else {
        CSVTokenTable candidate(table.memoryLimit());
        for (size_t i = 0; i < SEPARATORS_LIST.size(); ++i) {
            // Passing bestWidth lets a candidate quit at its first line. Once "," gave 3 columns,
            // ";" stops unless its first line has at least 4 cells.
            const size_t width = parseTable(first, last, SEPARATORS_LIST[i], bestWidth, candidate);
            if (width > bestWidth) {
                best = i;
                bestWidth = width;
                // The winner moves into `table`. Its old content goes to candidate, which is then
                // replaced by an empty table with the same memory limit.
                std::swap(table, candidate);
                candidate = CSVTokenTable(table.memoryLimit());
            }
        }
    }
    if (best != NO_SEPARATOR) {
        QUENZA_LOG_DEBUG("Separator used: '{}'", SEPARATORS_LIST[best]);
    }
    return best;
}

size_t checkCoherency(const FileCSV& fileContent)
{
    // No lines, or a first line without tokens, gives 0; so do lines of 3, 3 and 2 tokens.
    if (fileContent.empty() || fileContent.front().empty()) {
        return 0;
    }
    const size_t width = fileContent.front().size();
    const bool coherent =
        std::all_of(fileContent.begin(), fileContent.end(), [width](const Line& line) { return line.size() == width; });
    return coherent ? width : 0;
}

void determineDataTypeInLine(const Line& line, LineTypes& listTypes)
{
    for (const Token& token : line) {
        switch (token.which()) {
        case TOKEN_STRING:
            // Empty text is UNKNOWN, so that an empty cell does not force its column to text.
            listTypes.emplace_back(boost::get<std::string>(token).empty() ? dravik::DataTypeId::UNKNOWN
                                                                          : dravik::DataTypeId::UTF8_STRING);
            break;
        case TOKEN_INT: listTypes.emplace_back(dravik::DataTypeId::INT64); break;
        default: listTypes.emplace_back(dravik::DataTypeId::DOUBLE); break;
        }
    }
}

dravik::DataType discriminateTokenType(const dravik::DataType& type1, const dravik::DataType& type2)
{
    const dravik::DataType text = dravik::DataTypeId::UTF8_STRING;
    const dravik::DataType real = dravik::DataTypeId::DOUBLE;
    const dravik::DataType unknown = dravik::DataTypeId::UNKNOWN;
    // Text wins over everything, then real. An integer meeting an empty cell becomes real, two
    // empty cells stay UNKNOWN, and only two integers give INT64.
    if (type1 == text || type2 == text) {
        return text;
    }
    if (type1 == real || type2 == real) {
        return real;
    }
    if (type1 == unknown || type2 == unknown) {
        // An empty cell in an integer column must be able to hold a not-a-number.
        return type1 == type2 ? unknown : real;
    }
    return dravik::DataTypeId::INT64;
}

void determineDataTypeFromLines(FileCSV::const_iterator startLine, FileCSV::const_iterator endLine,
                                LineTypes& finalTypesList)
{
    if (startLine == endLine) {
        return;
    }
    // The types are appended after whatever the list already holds, and merging touches only the
    // first line's entries, from `offset` on.
    const size_t offset = finalTypesList.size();
    determineDataTypeInLine(*startLine, finalTypesList);
    const size_t width = finalTypesList.size() - offset;
    LineTypes lineTypes;
    for (auto line = std::next(startLine); line != endLine; ++line) {
        lineTypes.clear();
        determineDataTypeInLine(*line, lineTypes);
        const size_t count = std::min(width, lineTypes.size());
        for (size_t i = 0; i < count; ++i) {
            finalTypesList[offset + i] = discriminateTokenType(lineTypes[i], finalTypesList[offset + i]);
        }
    }
}

} // namespace quenza::csv
