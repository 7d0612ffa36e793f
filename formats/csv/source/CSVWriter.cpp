/*
 * Writes a data-frame view as CSV text to a writable stream. The constructors reject a source that
 * is not a data frame and a destination that is not a writable stream. writeInit writes a header
 * line of quoted column names, with units when the source has them and the option is on. writeData
 * writes the rows block by block, and writeFinish flushes. All text is built in m_buffer and
 * handed to the stream by flushBuffer; when a step throws, what was buffered is still written
 * where possible before the error goes on.
 */
#include <CSVWriter.h>

#include <CSVNumberText.h>

#include <common/PluginLogger.h>

#include <dravik/ColumnUnitExtension.h>
#include <dravik/DataType.h>
#include <dravik/Error.h>
#include <dravik/Providers.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueConverter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

namespace quenza::csv {

// Rows end with a bare line feed, without a carriage return.
const std::string LINE_BREAK = "\n";

namespace {

// Text handed to the stream in pieces of about this size.
constexpr size_t FLUSH_BYTES = size_t(1) << 20;

// Appends cell `i` of the packed cells at `bytes` to `out`.
using AppendNumber = void (*)(std::string& out, const uint8_t* bytes, uint64_t i);

template <typename T>
void appendNumber(std::string& out, const uint8_t* bytes, uint64_t i)
{
    T value;
    // memcpy reads the cell whatever the alignment of the packed bytes. Cell i starts at i *
    // sizeof(T), so int32 cell 3 starts at byte 12. Signed values widen to int64_t and unsigned
    // ones to uint64_t.
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
        CSVNumberText::appendReal(out, value);
    } else if constexpr (std::is_signed_v<T>) {
        CSVNumberText::appendInteger(out, int64_t{value});
    } else {
        CSVNumberText::appendInteger(out, uint64_t{value});
    }
}

// How number cells of `type` are written, nullptr for text cells; throws the documented
// error for a type that is neither.
AppendNumber numberWriterOf(const dravik::DataType& type)
{
    // A null result marks a text column. An unknown type passes the first check and is left to the
    // dispatch fallback.
    const uint32_t bits = type.bitDepth();
    // A vector or complex cell would not fit the scalar it is read into.
    if (!type.isScalar() && !type.isUnknown()) {
        throw dravik::Error(fmt::format("Unsupported data type: {0}", type.toString()));
    }
    if (type.isString()) {
        if (bits == 8) {
            return nullptr;
        }
        throw dravik::Error(fmt::format("unsupported UTF string bit depth of {0}", bits));
    }
    // dispatchScalar picks the per-type writer. The fallback runs for a scalar it has no writer
    // for, and throws a message naming the primitive kind and bit depth.
    return dravik::dispatchScalar(
        type, [](auto tag) -> AppendNumber { return &appendNumber<decltype(tag)>; },
        [&] {
            switch (type.primitiveType()) {
            case dravik::PrimitiveType::UNSIGNED_INTEGER:
                throw dravik::Error(fmt::format("unsupported unsigned integer bit depth of {0}", bits));
            case dravik::PrimitiveType::SIGNED_INTEGER:
                throw dravik::Error(fmt::format("unsupported signed integer bit depth of {0}", bits));
            case dravik::PrimitiveType::FLOATING_POINT:
                throw dravik::Error(fmt::format("unsupported floating-point bit depth of {0}", bits));
            default: throw dravik::Error(fmt::format("Unsupported data type: {0}", type.toString()));
            }
        });
}

void appendEscaped(std::string& out, const std::string& text)
{
    // The reader's escapes: a backslash before a double quote or a backslash.
    for (const char c : text) {
        // Example: say "hi" becomes say \"hi\". Line breaks and delimiters are kept as they are,
        // inside the quotes the callers add.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
}

// One column's cells of a block of rows, read in one call and turned into text.
class ColumnBlock {
public:
    // Throws when the type is refused; writeData relies on this to find the first column it cannot
    // write.
    explicit ColumnBlock(const dravik::DataType& type)
        : m_appendNumber(numberWriterOf(type))
        , m_type(type)
    {
    }

    void load(dravik::DataFrameView& frame, size_t column, uint64_t row, uint64_t count)
    {
        // Text cells get fresh empty strings for each block; number cells get count * byteCount
        // raw bytes.
        if (!m_appendNumber) {
            m_texts.assign(count, std::string());
            frame.read(column, row, count, m_texts.data());
        } else {
            m_bytes.resize(count * m_type.byteCount());
            frame.read(column, row, count, m_bytes.data());
        }
    }

    // i is the row within the last loaded block, not the row in the frame.
    void append(std::string& out, uint64_t i) const
    {
        if (m_appendNumber) {
            m_appendNumber(out, m_bytes.data(), i);
            return;
        }
        out += '"';
        appendEscaped(out, m_texts[i]);
        out += '"';
    }

private:
    AppendNumber m_appendNumber;
    dravik::DataType m_type;
    std::vector<uint8_t> m_bytes;
    std::vector<std::string> m_texts;
};

} // namespace

CSVWriter::CSVWriter(std::shared_ptr<dravik::View> src, const std::string& path)
    : m_delimiter(",")
    , m_displayUnits(true)
{
    // The view is checked before the file is opened, so that a rejected view does not
    // leave an existing file emptied.
    m_src = checkedFrame(src);
    setDestination(dravik::StreamAccessFactory::openFileWrite(path));
}

CSVWriter::CSVWriter(std::shared_ptr<dravik::View> src, std::shared_ptr<dravik::DataAccess> accessor,
                     const std::string& format)
    : m_delimiter(",")
    , m_displayUnits(true)
{
    // The format is checked first, so a wrong format throws before the source or destination is
    // looked at.
    if (format != FORMAT) {
        throw dravik::InvalidArgument(fmt::format("unsupported format: {0}", format));
    }
    m_src = checkedFrame(src);
    setDestination(accessor);
}

CSVWriter::~CSVWriter() = default;

std::shared_ptr<dravik::DataFrameView> CSVWriter::checkedFrame(const std::shared_ptr<dravik::View>& src)
{
    auto frame = dravik::DataFrameViewProvider::toDataFrame(src);
    if (!frame) {
        throw dravik::Error("CSV writer only accepts dataframes as input");
    }
    return frame;
}

void CSVWriter::setDestination(const std::shared_ptr<dravik::DataAccess>& accessor)
{
    m_dst = dravik::StreamAccessProvider::toStream(accessor);
    if (!m_dst) {
        throw dravik::Error("CSV writer only accepts streams as output");
    }
    if (!m_dst->support(dravik::StreamAccessCapability::WRITE)) {
        throw dravik::Error("output stream must support writing");
    }
}

void CSVWriter::writeInit()
{
    const dravik::VectorXu64& shape = m_src->shape();
    // shape[0] is the column count and shape[1] the row count. An empty shape gives a header of
    // just a line break.
    const uint64_t columns = shape.size() > 0 ? shape[0] : 0;
    std::shared_ptr<dravik::ColumnUnitExtension> units;
    // A source whose extension lookup throws is treated as having no units.
    try {
        units = m_src->extension<dravik::ColumnUnitExtension>();
    } catch (const dravik::Error&) {
        units.reset();
    }
    try {
        if (units && m_displayUnits) {
            for (uint64_t column = 0; column < columns; ++column) {
                if (column > 0) {
                    writeColumDelimiter();
                }
                const std::string unit = units->unit(column);
                if (unit.empty()) {
                    writeQuoted(m_src->columnName(column));
                } else {
                    // Name and unit share one quoted field, as "a (s)".
                    m_buffer += '"';
                    appendEscaped(m_buffer, m_src->columnName(column));
                    m_buffer += " (";
                    appendEscaped(m_buffer, unit);
                    m_buffer += ")\"";
                }
            }
        } else {
            // Logs only when units were wanted but the source has none.
            if (m_displayUnits) {
                QUENZA_LOG_INFO("column units requested but the source does not support the column units extension");
            }
            for (uint64_t column = 0; column < columns; ++column) {
                if (column > 0) {
                    writeColumDelimiter();
                }
                writeQuoted(m_src->columnName(column));
            }
        }
        writeRowEnd(columns);
        flushBuffer();
    } catch (...) {
        // The partial header is still written before the error goes on.
        flushBufferAfterError();
        throw;
    }
}

void CSVWriter::writeData()
{
    const dravik::VectorXu64& shape = m_src->shape();
    const uint64_t columns = shape.size() > 0 ? shape[0] : 0;
    const uint64_t rows = shape.size() > 1 ? shape[1] : 0;
    if (rows == 0) {
        return;
    }
    // Cells are checked by type before anything is read; a refused column fails at its
    // first cell, after the cells before it in the first row.
    std::vector<ColumnBlock> blocks;
    std::exception_ptr refusal;
    // The scan stops at the first refused column, so blocks holds only the columns before it.
    for (uint64_t column = 0; column < columns && !refusal; ++column) {
        try {
            blocks.emplace_back(m_src->columnDataType(column));
        } catch (const dravik::Error&) {
            refusal = std::current_exception();
        }
    }
    const size_t accepted = blocks.size();
    // Example: columns int, unsupported, text, with first cell 1. Only row 0 is written; the
    // stream gets "1," and then the error is rethrown.
    const uint64_t lastRow = refusal ? 1 : rows;
    try {
        for (uint64_t first = 0; first < lastRow; first += ROWS_PER_BLOCK) {
            // The last block holds the remainder when rows is not a multiple of ROWS_PER_BLOCK.
            const uint64_t count = std::min(ROWS_PER_BLOCK, lastRow - first);
            // Each accepted column is read once per block, before any row text is made.
            for (size_t column = 0; column < accepted; ++column) {
                blocks[column].load(*m_src, column, first, count);
            }
            for (uint64_t i = 0; i < count; ++i) {
                for (size_t column = 0; column < accepted; ++column) {
                    if (column > 0) {
                        writeColumDelimiter();
                    }
                    blocks[column].append(m_buffer, i);
                }
                if (refusal) {
                    if (accepted > 0) {
                        writeColumDelimiter();
                    }
                    std::rethrow_exception(refusal);
                }
                writeRowEnd(columns);
            }
            // Checked once per block, so the buffer can pass FLUSH_BYTES by up to one block's
            // text.
            if (m_buffer.size() >= FLUSH_BYTES) {
                flushBuffer();
            }
        }
        flushBuffer();
    } catch (...) {
        flushBufferAfterError();
        throw;
    }
}

// Writes what is buffered, then has the stream flush its own data.
void CSVWriter::writeFinish()
{
    flushBuffer();
    m_dst->flush();
}

void CSVWriter::setOption(const std::string& name, std::shared_ptr<dravik::VariantDataValue> value)
{
    const common::OptionValue checked = common::checkWriterOption(name, value);
    // checkWriterOption throws on a name it does not accept. Any accepted name other than
    // "delimiter" sets the units switch from its integer value.
    if (name == "delimiter") {
        m_delimiter = checked.text;
    } else {
        m_displayUnits = checked.integer != 0;
    }
}

void CSVWriter::writeColumDelimiter()
{
    m_buffer += m_delimiter;
}

void CSVWriter::writeLineBreak()
{
    m_buffer += LINE_BREAK;
}

void CSVWriter::writeRowEnd(uint64_t columns)
{
    // A line without any separator is no table to the reader: a single column gets the
    // final-separator form, which the reader reads as one column.
    if (columns == 1) {
        writeColumDelimiter();
    }
    writeLineBreak();
}

void CSVWriter::writeQuoted(const std::string& text)
{
    m_buffer += '"';
    appendEscaped(m_buffer, text);
    m_buffer += '"';
}

void CSVWriter::flushBuffer()
{
    if (m_buffer.empty()) {
        return;
    }
    // The buffer is cleared before the size check, so after a short write the unwritten bytes are
    // dropped. Example: 100 bytes with 60 written throws "could write only 60 of 100 bytes".
    const uint64_t size = m_buffer.size();
    const uint64_t written = m_dst->write(size, m_buffer.data());
    m_buffer.clear();
    if (written != size) {
        throw dravik::Error(fmt::format("CSV writer could write only {0} of {1} bytes", written, size));
    }
}

void CSVWriter::flushBufferAfterError() noexcept
{
    // Keeps the first error the one that propagates. A second failure while flushing is swallowed
    // and the buffer is dropped.
    try {
        flushBuffer();
    } catch (...) {
        m_buffer.clear();
    }
}

} // namespace quenza::csv
