/*
 * Streams an image view into a Tarnis file in three calls. writeInit builds the header text,
 * calibration, look-up tables and the fixed description, then writes the description. writeData
 * writes the pixels plane by plane. writeFinish appends the header text, the calibration and the
 * tables. The calls must run in that order, because writeData and writeFinish read the description
 * and buffers that writeInit fills. Every write goes through one helper that turns a short write
 * into an error.
 */
#include <TarnisWriter.h>

#include <TarnisDescription.h>
#include <TarnisImageView.h>
#include <TarnisMetadata.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MultiImageViewFactory.h>
#include <dravik/Providers.h>
#include <dravik/Region.h>

#include <algorithm>
#include <cstring>

namespace quenza::tarnis {

namespace {

// Upper bound of the bytes moved by one read and one write of writeData.
constexpr uint64_t WRITE_CHUNK_BYTES = uint64_t(16) << 20;

} // namespace

TarnisWriter::TarnisWriter(std::shared_ptr<dravik::View> view, std::shared_ptr<dravik::StreamAccess> output)
    : m_view(std::move(view))
    , m_outputStorage(std::move(output))
    , m_imageView(dravik::ImageViewProvider::toImage(m_view))
{
    // Views that the image provider cannot turn into an image view are refused here, so every
    // later method can dereference m_imageView.
    if (!m_imageView) {
        throw dravik::Error("Unsupported view");
    }
    // Both structures start zeroed, so any field that writeInit leaves unset reaches the file as
    // zero.
    std::memset(&m_tarnis6Description, 0, sizeof m_tarnis6Description);
    std::memset(&m_calibration, 0, sizeof m_calibration);
    if (auto metadata = m_imageView->metadata()) {
        m_tarnisMetadataNode = metadata->child("TARNIS");
    }
    // Records where each Tarnis axis sits in the view's shape. writeData copies these positions
    // and recomputes its copy when it stacks components.
    updateIndexInShape(effectiveAxes(*m_imageView), m_indexInShape);
}

TarnisWriter::~TarnisWriter() = default;

void TarnisWriter::write(size_t size, const void* buffer, const std::string& errorMessage)
{
    // A write that moves fewer bytes than asked becomes an error carrying the caller's message.
    if (m_outputStorage->write(size, buffer) != size) {
        throw dravik::Error(errorMessage);
    }
}

void TarnisWriter::writeInit()
{
    // This is the same refusal test the plugin runs, so a writer built directly still refuses
    // views it cannot store.
    const std::string refusal = refusalToStore(m_view);
    if (!refusal.empty()) {
        throw dravik::Error(refusal);
    }
    auto properties = m_imageView->properties();
    const dravik::SpatialCalibrationProperty spatial =
        properties ? properties->calibration() : dravik::SpatialCalibrationProperty();
    updateCalibration(m_calibration, spatial, m_imageView->metadata(), m_indexInShape);
    addHeaderField(m_fullHeader, "Calibration", fieldText(m_calibration.c_name, sizeof m_calibration.c_name));
    updateLut(m_lutName, m_lutR, m_lutG, m_lutB, m_tarnisMetadataNode);
    checkLutSize(m_lutR.size());
    if (!m_lutName.empty()) {
        addHeaderField(m_fullHeader, "Lut", m_lutName);
    }
    updateHeaderField(m_fullHeader, m_imageView->metadata());
    // The description is filled last because it takes the calibration, header text and tables
    // built above.
    updateDescription(m_tarnis6Description, m_imageView.get(), m_calibration, m_fullHeader, m_lutR, m_lutG, m_lutB,
                      m_tarnisMetadataNode, m_indexInShape);
    write(sizeof m_tarnis6Description, &m_tarnis6Description, "Cannot write the image description.");
    m_outputStorage->flush();
}

void TarnisWriter::writeData()
{
    const V6desc_im& d = m_tarnis6Description;
    // Bytes of one row: a 1000-wide 16-bit frame gives 1000 * 16 / 8 = 2000.
    const uint64_t rowSize = static_cast<uint64_t>(d.gx) * static_cast<uint64_t>(d.gbits) / 8;
    std::shared_ptr<dravik::ImageView> source = m_imageView;
    int8_t positions[AXIS_COUNT];
    std::copy(std::begin(m_indexInShape), std::end(m_indexInShape), positions);
    if (m_imageView->dataType().elementCount() >= 2) {
        // The components of each element become a channel axis.
        source = dravik::ImageViewFactory::stack(dravik::MultiImageViewFactory::deinterlace(m_imageView),
                                                 dravik::ImageTypeDimension::CHANNEL);
        // The stacked view has an extra axis, so only the local copy of the positions is
        // recomputed; m_indexInShape keeps those of the original view.
        updateIndexInShape(effectiveAxes(*source), positions);
    }
    const size_t dims = source->shape().size();
    const uint64_t rows = static_cast<uint64_t>(d.gy);
    // Rows per request, so one buffer holds at most WRITE_CHUNK_BYTES but always at least one row.
    // With 2000-byte rows, 16777216 / 2000 gives 8388 rows, cut down to gy when the plane is
    // shorter.
    const uint64_t rowsPerChunk = std::clamp<uint64_t>(WRITE_CHUNK_BYTES / std::max<uint64_t>(rowSize, 1), 1, rows);
    std::vector<uint8_t> buffer(rowsPerChunk * rowSize);

    dravik::VectorXu64 size(dims, 1);
    dravik::VectorXu64 index(dims, 0);
    // Axes absent from the source have a negative position and are skipped, so their extent stays
    // 1 and their index 0.
    auto setAt = [](dravik::VectorXu64& v, int8_t position, uint64_t value) {
        if (position >= 0) {
            v[static_cast<size_t>(position)] = value;
        }
    };
    // Every region spans the full width; only the Y index and count change from chunk to chunk.
    setAt(size, positions[AXIS_X], static_cast<uint64_t>(d.gx));
    // Time is outermost, then slice, then channel, then row chunks, and this fixes the order of
    // pixel data in the file.
    for (int32_t t = 0; t < d.gt; ++t) {
        setAt(index, positions[AXIS_T], static_cast<uint64_t>(t));
        for (int32_t z = 0; z < d.gz; ++z) {
            setAt(index, positions[AXIS_Z], static_cast<uint64_t>(z));
            for (int32_t c = 0; c < d.gc; ++c) {
                setAt(index, positions[AXIS_C], static_cast<uint64_t>(c));
                for (uint64_t row = 0; row < rows; row += rowsPerChunk) {
                    // The last chunk of a plane may be shorter, so both the region and the write
                    // use count rows.
                    const uint64_t count = std::min(rowsPerChunk, rows - row);
                    setAt(index, positions[AXIS_Y], row);
                    setAt(size, positions[AXIS_Y], count);
                    source->readRegion(dravik::RegionXu64(index, size), buffer.data());
                    write(count * rowSize, buffer.data(), "Cannot write a row");
                }
            }
        }
    }
    m_outputStorage->flush();
}

void TarnisWriter::writeFinish()
{
    const V6desc_im& d = m_tarnis6Description;
    // Header text, calibration and tables follow the pixel data in this order. The header bytes
    // are the first headersize bytes of m_fullHeader.
    if (d.headersize > 0) {
        write(static_cast<size_t>(d.headersize), m_fullHeader.c_str(), "Cannot write the header fields");
    }
    write(static_cast<size_t>(d.scalesize), &m_calibration, "Cannot write the calibration");
    if (d.lutsize > 0) {
        // The table block is a 2-byte entry count, three tables of 2-byte entries and a 2-byte
        // zero, so 6 * count + 4 bytes; 4 entries take 28. The red table's size sets the count for
        // all three.
        const auto count = static_cast<uint16_t>(m_lutR.size());
        const uint16_t closing = 0;
        write(sizeof count, &count, "Cannot write the DC lut size");
        write(2 * size_t(count), m_lutR.data(), "Cannot write the red lut");
        write(2 * size_t(count), m_lutG.data(), "Cannot write the green lut");
        write(2 * size_t(count), m_lutB.data(), "Cannot write the blue lut");
        write(sizeof closing, &closing, "Cannot write the DC lut size");
    }
    m_outputStorage->flush();
}

void TarnisWriter::setOption(const std::string& name, std::shared_ptr<dravik::VariantDataValue> value)
{
    // The writer takes no option: this refuses every one.
    common::checkWriterOption(name, value);
}

} // namespace quenza::tarnis
