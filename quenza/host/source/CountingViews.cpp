/*
 * Wraps a view so that each read through it reports its size to a caller-supplied counter, and
 * works out the total that a full read would report. countReads picks the wrapper by the view's
 * kind (image, multi-image or data frame) and returns any other view unchanged. Each wrapper
 * forwards shape, types, metadata and extensions to its source, and it advertises READ only when
 * the source supports it. Images report bytes and data frames report values per column. readAmount
 * gives the full-read total in those same units, so the two can be compared to measure progress.
 */
#include <quenza/host/CountingViews.h>

#include <dravik/DataFrameView.h>
#include <dravik/ImageView.h>
#include <dravik/MultiImageView.h>
#include <dravik/Providers.h>

#include <mutex>
#include <vector>

namespace quenza::host {

namespace {

class CountingImageView : public dravik::ImageView {
public:
    CountingImageView(std::shared_ptr<dravik::ImageView> source, ReadCounter counter)
        : m_source(std::move(source))
        , m_counter(std::move(counter))
    {
    }

    using dravik::ImageView::extension;
    std::shared_ptr<dravik::Extension> extension(size_t id) override { return m_source->extension(id); }
    // No capability of the source other than READ is advertised by the wrapper.
    dravik::ImageCapabilitySet capabilities() const override
    {
        dravik::ImageCapabilitySet caps;
        if (m_source->support(dravik::ImageCapability::READ)) {
            caps.add(dravik::ImageCapability::READ);
        }
        return caps;
    }
    const dravik::VectorXu64& shape() const override { return m_source->shape(); }
    dravik::DataType dataType() const override { return m_source->dataType(); }
    std::shared_ptr<const dravik::ImageProperties> properties() const override { return m_source->properties(); }
    std::shared_ptr<const dravik::MetadataNode> metadata() const override { return m_source->metadata(); }
    // The count is made after the source read returns, so a read that throws is not counted. One
    // element counts as its size in bytes.
    void read(const dravik::VectorXu64& index, void* dst) override
    {
        m_source->read(index, dst);
        m_counter(m_source->dataType().byteCount());
    }
    void readRegion(const dravik::RegionXu64& region, void* dst) override
    {
        m_source->readRegion(region, dst);
        // Counts the bytes of the region: a 10×20 region of 2-byte elements counts 400.
        m_counter(region.elementCount() * m_source->dataType().byteCount());
    }

private:
    std::shared_ptr<dravik::ImageView> m_source;
    ReadCounter m_counter;
};

class CountingMultiImageView : public dravik::MultiImageView {
public:
    // m_frames is sized once from the source's frame count, and its slots stay empty until frame
    // asks for them.
    CountingMultiImageView(std::shared_ptr<dravik::MultiImageView> source, ReadCounter counter)
        : m_source(std::move(source))
        , m_counter(std::move(counter))
        , m_frames(m_source->frameCount())
    {
    }

    using dravik::MultiImageView::extension;
    std::shared_ptr<dravik::Extension> extension(size_t id) override { return m_source->extension(id); }
    dravik::MultiImageCapabilitySet capabilities() const override
    {
        dravik::MultiImageCapabilitySet caps;
        if (m_source->support(dravik::MultiImageCapability::READ)) {
            caps.add(dravik::MultiImageCapability::READ);
        }
        return caps;
    }
    // Reports the count fixed at construction, not the source's current count.
    uint64_t frameCount() const override { return m_frames.size(); }
    std::shared_ptr<dravik::ImageView> frame(uint64_t index) override
    {
        // Indices at or past the count taken at construction go straight to the source and come
        // back unwrapped.
        if (index >= m_frames.size()) {
            return m_source->frame(index);
        }
        // Writers that read on several threads may ask for frames on several threads.
        const std::lock_guard<std::mutex> lock(m_framesLock);
        // Each frame is wrapped at most once, and later calls return that same wrapper, so every
        // caller of one frame shares it.
        if (!m_frames[index]) {
            m_frames[index] = std::make_shared<CountingImageView>(m_source->frame(index), m_counter);
        }
        return m_frames[index];
    }
    std::shared_ptr<const dravik::MetadataNode> metadata() const override { return m_source->metadata(); }

private:
    std::shared_ptr<dravik::MultiImageView> m_source;
    ReadCounter m_counter;
    std::vector<std::shared_ptr<dravik::ImageView>> m_frames;
    std::mutex m_framesLock;
};

class CountingDataFrameView : public dravik::DataFrameView {
public:
    CountingDataFrameView(std::shared_ptr<dravik::DataFrameView> source, ReadCounter counter)
        : m_source(std::move(source))
        , m_counter(std::move(counter))
    {
    }

    using dravik::DataFrameView::extension;
    std::shared_ptr<dravik::Extension> extension(size_t id) override { return m_source->extension(id); }
    dravik::DataFrameCapabilitySet capabilities() const override
    {
        dravik::DataFrameCapabilitySet caps;
        if (m_source->support(dravik::DataFrameCapability::READ)) {
            caps.add(dravik::DataFrameCapability::READ);
        }
        return caps;
    }
    const dravik::VectorXu64& shape() const override { return m_source->shape(); }
    std::string columnName(size_t column) const override { return m_source->columnName(column); }
    size_t columnIndex(const std::string& name) const override { return m_source->columnIndex(name); }
    dravik::DataType columnDataType(size_t column) const override { return m_source->columnDataType(column); }
    void read(size_t column, uint64_t offset, uint64_t count, void* dst) override
    {
        m_source->read(column, offset, count, dst);
        // Counts values, not bytes: count is the number of entries read from one column, whatever
        // its data type.
        m_counter(count);
    }

private:
    std::shared_ptr<dravik::DataFrameView> m_source;
    ReadCounter m_counter;
};

} // namespace

// Returns the total that a full read would report: the image's bytes, the sum of every frame's
// bytes, or for a data frame the product of its two shape entries, one per value. Any other view
// gives 0. For a wrapped multi-image, asking for each frame here creates its wrapper.
uint64_t readAmount(dravik::View& view)
{
    if (auto* image = dynamic_cast<dravik::ImageView*>(&view)) {
        return image->byteCount();
    }
    if (auto* multi = dynamic_cast<dravik::MultiImageView*>(&view)) {
        uint64_t bytes = 0;
        for (uint64_t i = 0; i < multi->frameCount(); ++i) {
            bytes += multi->frame(i)->byteCount();
        }
        return bytes;
    }
    if (auto* frame = dynamic_cast<dravik::DataFrameView*>(&view)) {
        return frame->shape()[0] * frame->shape()[1];
    }
    return 0;
}

// Tries image, then multi-image, then data frame. For a multi-image, the same counter is handed to
// each frame wrapper it creates.
std::shared_ptr<dravik::View> countReads(std::shared_ptr<dravik::View> view, ReadCounter counter)
{
    if (auto image = dravik::ImageViewProvider::toImage(view)) {
        return std::make_shared<CountingImageView>(std::move(image), std::move(counter));
    }
    if (auto multi = dravik::MultiImageViewProvider::toMultiImage(view)) {
        return std::make_shared<CountingMultiImageView>(std::move(multi), std::move(counter));
    }
    if (auto frame = dravik::DataFrameViewProvider::toDataFrame(view)) {
        return std::make_shared<CountingDataFrameView>(std::move(frame), std::move(counter));
    }
    return view;
}

} // namespace quenza::host
