/*
 * Tests CSVExtractor, built from a byte stream, a random access or a file path, through the table
 * it exposes as a DataFrameView. readText wraps a string as a stream and builds an extractor for
 * format "CSV", and expectTable compares the frame's shape, column names, type names and cell
 * texts with a TableCase, one column at a time. Other tests check which formats and accesses are
 * refused and with which message. They also check that a stream is read from its start whatever it
 * has already consumed, and how the view reads, refuses writes, finds columns and reports its
 * origin.
 */
#include "CSVTestSupport.h"
#include "TestSupport.h"

#include <CSVExtractor.h>

#include <dravik/DataFrameView.h>
#include <dravik/Error.h>
#include <dravik/RandomAccess.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/ViewOriginExtension.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace quenza::csv::test {
namespace {

using common::test::expectError;

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The format name must be exactly "CSV"; a lowercase "csv" is refused, as RefusesWhatItCannotRead
// shows.
std::shared_ptr<CSVExtractor> readText(const std::string& text)
{
    return std::make_shared<CSVExtractor>(dravik::StreamAccessFactory::fromBytes(bytesOf(text)), "CSV");
}

// Expected values are held column by column: columns[c][r] is row r of column c as columnTexts
// prints it, with texts in single quotes and numbers bare. The text is used only in failure
// messages.
struct TableCase {
    std::string text;
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> columns;
};

void expectTable(dravik::DataFrameView& frame, const TableCase& c)
{
    const size_t width = c.names.size();
    // The height comes from the first column, so a case with no columns expects a 0 by 0 frame.
    const uint64_t height = c.columns.empty() ? 0 : c.columns[0].size();
    // ASSERT rather than EXPECT, so that a wrong width stops the check before the loop indexes
    // columns the frame lacks.
    ASSERT_EQ(frame.shape(), dravik::VectorXu64({width, height})) << shown(c.text);
    for (size_t column = 0; column < width; ++column) {
        EXPECT_EQ(frame.columnName(column), c.names[column]) << shown(c.text) << " column " << column;
        EXPECT_EQ(frame.columnDataType(column).toString(), c.types[column]) << shown(c.text) << " column " << column;
        EXPECT_EQ(columnTexts(frame, column), c.columns[column]) << shown(c.text) << " column " << column;
    }
}

TEST(CSVExtractorTest, HeadersTypesAndValues)
{
    // In these cases the first line becomes the column names when its cells are text or empty (a
    // quoted "1" counts as text) and more lines follow. Otherwise names are COLUMN_<index>, and an
    // empty header cell also takes that name, so "x,,z" gives x, COLUMN_1, z. A final separator on
    // every line is dropped: "a,\n1,\n2.5,\n" is one column, and 1 and 2.5 merge to DOUBLE.
    const std::vector<TableCase> cases = {
        {"x,y\n1,2\n3,4\n", {"x", "y"}, {"INT64", "INT64"}, {{"1", "3"}, {"2", "4"}}},
        {"1,2\n3,4\n", {"COLUMN_0", "COLUMN_1"}, {"INT64", "INT64"}, {{"1", "3"}, {"2", "4"}}},
        {"x,,z\n1,2,3\n4,5,6\n",
         {"x", "COLUMN_1", "z"},
         {"INT64", "INT64", "INT64"},
         {{"1", "4"}, {"2", "5"}, {"3", "6"}}},
        {",\n1,2\n", {"COLUMN_0", "COLUMN_1"}, {"INT64", "INT64"}, {{"1"}, {"2"}}},
        // An empty cell turns an integer column into reals, holding a not-a-number.
        {"a,b\n1,x\n,y\n3,z\n", {"a", "b"}, {"DOUBLE", "UTF8_STRING"}, {{"1", "nan", "3"}, {"'x'", "'y'", "'z'"}}},
        {"a,b,c\n1,1,2.5\n2.5,x,x\n",
         {"a", "b", "c"},
         {"DOUBLE", "UTF8_STRING", "UTF8_STRING"},
         {{"1", "2.5"}, {"'1'", "'x'"}, {"'2.500000'", "'x'"}}},
        // A small real keeps its value as text rather than becoming 0.000000.
        {"a,b\nx,1e-9\n3,y\n", {"a", "b"}, {"UTF8_STRING", "UTF8_STRING"}, {{"'x'", "'3'"}, {"'1e-09'", "'y'"}}},
        {"a,1\nb,2\n", {"COLUMN_0", "COLUMN_1"}, {"UTF8_STRING", "INT64"}, {{"'a'", "'b'"}, {"1", "2"}}},
        {"1,2\nx,3\n", {"COLUMN_0", "COLUMN_1"}, {"UTF8_STRING", "INT64"}, {{"'1'", "'x'"}, {"2", "3"}}},
        {"a,b\n,1\n,2\n", {"a", "b"}, {"UNKNOWN", "INT64"}, {{"''", "''"}, {"1", "2"}}},
        {"\"1\",\"2\"\n3,4\n", {"1", "2"}, {"INT64", "INT64"}, {{"3"}, {"4"}}},
        {"a,\n1,\n2.5,\n", {"a"}, {"DOUBLE"}, {{"1", "2.5"}}},
        {"name,city\r\nAnn,\"Oslo, Norway\"\r\nBo,\"Line\nbreak\"",
         {"name", "city"},
         {"UTF8_STRING", "UTF8_STRING"},
         {{"'Ann'", "'Bo'"}, {"'Oslo, Norway'", "'Line\\nbreak'"}}},
        {"\xc3\xa9t\xc3\xa9;hiver\n1;2\n", {"\xc3\xa9t\xc3\xa9", "hiver"}, {"INT64", "INT64"}, {{"1"}, {"2"}}},
        // One line: no header, and the line's own types.
        {"1,x,,2.5\n",
         {"COLUMN_0", "COLUMN_1", "COLUMN_2", "COLUMN_3"},
         {"INT64", "UTF8_STRING", "UNKNOWN", "DOUBLE"},
         {{"1"}, {"'x'"}, {"''"}, {"2.5"}}},
        {"a,b", {"COLUMN_0", "COLUMN_1"}, {"UTF8_STRING", "UTF8_STRING"}, {{"'a'"}, {"'b'"}}},
        // Integers in a text column keep the integer's digits only.
        {"code,n\nA1,007\n0042,x\n", {"code", "n"}, {"UTF8_STRING", "UTF8_STRING"}, {{"'A1'", "'42'"}, {"'7'", "'x'"}}},
    };
    // Each case builds its own extractor, so no parse state carries over from one text to the
    // next.
    for (const TableCase& c : cases) {
        expectTable(*readText(c.text), c);
    }
}

TEST(CSVExtractorTest, RefusesWhatItCannotRead)
{
    // The format name is compared case-sensitively, and the message names the format as it was
    // given.
    expectError([] { CSVExtractor(dravik::StreamAccessFactory::fromBytes(bytesOf("a,b\n")), "csv"); },
                "Format csv not supported by the plugin CsvPlugin");
    // The format is checked first, even without an access.
    expectError([] { CSVExtractor(nullptr, "KM"); }, "Format KM not supported by the plugin CsvPlugin");
    // With an accepted format, a null access is refused as a bad storage, and that refusal is a
    // dravik::InvalidArgument.
    expectError([] { CSVExtractor(nullptr, "CSV"); }, "Bad input storage");
    EXPECT_THROW(CSVExtractor(nullptr, "CSV"), dravik::InvalidArgument);
    // A refused format is an InvalidArgument too, so a caller cannot tell the two refusals apart
    // by type.
    EXPECT_THROW(CSVExtractor(nullptr, "csv"), dravik::InvalidArgument);
    // None of these parses as a table under any candidate separator. They include an empty text,
    // an empty last line, lines of different widths and fields that start as numbers and go on
    // ("1,5;2" and "2021-01-01"). "abc" fails because it is a single field with no separator.
    for (const std::string text : {"", "a,b\n\n", "a,b\nc\n", "x;y\n1,5;2,5\n", "day,n\n2021-01-01,3\n", "abc"}) {
        expectError([&] { readText(text); }, "Invalid content file");
    }
}

// A random access that can only be written: not a readable storage.
class WriteOnlyRandom : public dravik::RandomAccess {
public:
    std::shared_ptr<dravik::DataStorage> storage() const override { return nullptr; }
    std::string resourceId() const override { return ""; }
    // Only WRITE is offered. read throws, so if the extractor tried to read despite the capability
    // check, the test would fail with a different message.
    dravik::RandomAccessCapabilitySet capabilities() const override { return dravik::RandomAccessCapability::WRITE; }
    uint64_t size() const override { return 4; }
    uint64_t read(uint64_t, uint64_t, void*) override { throw dravik::Error("read of a write-only access"); }
};

// An access that is neither a stream nor a random access.
class OtherAccess : public dravik::DataAccess {
public:
    std::shared_ptr<dravik::DataStorage> storage() const override { return nullptr; }
    std::string resourceId() const override { return ""; }
};

TEST(CSVExtractorTest, RefusesStoragesItCannotRead)
{
    // Both accesses are rejected in the constructor, before any content is read.
    expectError([] { CSVExtractor(std::make_shared<WriteOnlyRandom>(), "CSV"); }, "Bad input storage");
    expectError([] { CSVExtractor(std::make_shared<OtherAccess>(), "CSV"); }, "Bad input storage");
}

TEST(CSVExtractorTest, ReadsRandomAccessesAndWholeStreams)
{
    const std::string text = "x,y\n1,2\n3,4\n";
    const TableCase expected{text, {"x", "y"}, {"INT64", "INT64"}, {{"1", "3"}, {"2", "4"}}};
    auto random = dravik::RandomAccessFactory::fromBytes(bytesOf(text));
    expectTable(*std::make_shared<CSVExtractor>(random, "CSV"), expected);
    // The content is read from its start, wherever the stream stands.
    auto stream = dravik::StreamAccessFactory::fromBytes(bytesOf(text));
    // This consumes "x,y\n1" from the stream before it is handed over; the expected table is still
    // the full one.
    char skipped[5];
    ASSERT_EQ(stream->read(5, skipped), 5u);
    expectTable(*std::make_shared<CSVExtractor>(stream, "CSV"), expected);
    // Nothing of the source is kept.
    EXPECT_EQ(random.use_count(), 1);
    EXPECT_EQ(stream.use_count(), 1);
}

TEST(CSVExtractorTest, ViewOfTheTable)
{
    auto frame = readText("x,y\n1,2\n3,4\n");
    EXPECT_EQ(frame->capabilities(), dravik::DataFrameCapabilitySet(dravik::DataFrameCapability::READ));
    EXPECT_EQ(frame->columnIndex("y"), 1u);
    EXPECT_THROW(frame->columnIndex("z"), dravik::InvalidArgument);
    int64_t values[2] = {0, 0};
    // The cell at index 1,1 is 4, the y value of the second row. Asking for 2 values from the same
    // place runs past the two rows and is refused.
    frame->read(1, 1, 1, values);
    EXPECT_EQ(values[0], 4);
    EXPECT_THROW(frame->read(1, 1, 2, values), dravik::InvalidArgument);
    EXPECT_THROW(frame->write(1, 0, 1, values), dravik::NotImplemented);

    // A frame built from an in-memory stream reports an UNKNOWN origin and no parents; a frame
    // built from a path reports DRIVE.
    auto origin = frame->extension<dravik::ViewOriginExtension>();
    EXPECT_EQ(origin->dataOrigin(), dravik::ViewDataOrigin::UNKNOWN);
    EXPECT_EQ(origin->displayName(), "CsvPlugin Extractor");
    EXPECT_EQ(origin->parentCount(), 0u);
    // An extension id with no match throws, and the message carries the id.
    expectError([&] { frame->extension(2); }, "Extension 2 not found");
}

TEST(CSVExtractorTest, ReadsAFileByPathOnce)
{
    // The process id keeps concurrent runs of the test from sharing one file.
    const std::string path = ::testing::TempDir() + "csv_extractor_" + std::to_string(::getpid()) + ".csv";
    // The temporary ofstream is flushed and closed at the end of this statement, before the
    // constructor opens the path.
    std::ofstream(path, std::ios::binary) << "x;y\n1.5;a\n2;b\n";
    CSVExtractor frame(path);
    // The file is deleted right after construction, so the checks below prove the content was read
    // once, in the constructor.
    std::remove(path.c_str());
    // ';' is chosen as the separator here; 1.5 and 2 merge to DOUBLE. The empty text only appears
    // in messages.
    expectTable(frame, {"", {"x", "y"}, {"DOUBLE", "UTF8_STRING"}, {{"1.5", "2"}, {"'a'", "'b'"}}});
    EXPECT_EQ(frame.viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    EXPECT_EQ(frame.viewOrigin()->displayName(), "CsvPlugin Extractor");
    // A path that does not exist throws a dravik::Error from the constructor.
    EXPECT_THROW(CSVExtractor(path + ".missing"), dravik::Error);
}

} // namespace
} // namespace quenza::csv::test
