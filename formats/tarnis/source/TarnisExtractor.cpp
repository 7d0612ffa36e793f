/*
 * Opens an image file of this format, by path or from a data access, and offers it as a
 * multi-frame view of one or two frames: the main image and, when the descriptor records a whole
 * overlay block, an overlay image. Both constructors set the read capability and a view-origin
 * extension, then call readImagesFromInternalStorage. That call needs a good, seekable stream and
 * builds the main view, editable when the stream can be written. It builds the overlay view from
 * the main view's parsed information on the same stream. Only the path constructor builds a
 * metadata tree naming the source file and attaches the same value to each frame.
 */
#include <TarnisExtractor.h>

#include <TarnisEditableImageView.h>

#include <common/PluginDescription.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/Providers.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueFactory.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <fmt/format.h>

namespace quenza::tarnis {

namespace {

// Calls the given opener and keeps the stream only when it is non-null and good; a dravik::Error
// from the opener becomes nullptr, so the caller can try another mode, while other exceptions
// still propagate.
std::shared_ptr<dravik::StreamAccess> openGood(std::shared_ptr<dravik::StreamAccess> (*open)(const std::string&),
                                               const std::string& path)
{
    try {
        auto stream = open(path);
        return stream && stream->good() ? stream : nullptr;
    } catch (const dravik::Error&) {
        return nullptr;
    }
}

} // namespace

TarnisExtractor::TarnisExtractor(const std::string& path)
{
    // Checked first, so a missing path gets its own InvalidArgument rather than the generic open
    // failure below.
    if (!boost::filesystem::exists(path)) {
        throw dravik::InvalidArgument(fmt::format("Invalid file path: {0}", path));
    }
    // Reading and writing, so that the main frame can be edited; opening alone writes nothing.
    m_imageStreamAccess = openGood(&dravik::StreamAccessFactory::openFile, path);
    if (!m_imageStreamAccess) {
        // Taken only when the read-write open threw or gave a bad stream; the main frame then
        // comes out read-only.
        m_imageStreamAccess = openGood(&dravik::StreamAccessFactory::openFileRead, path);
    }
    if (!m_imageStreamAccess) {
        throw dravik::Error("Impossible to open file");
    }
    m_capabilities = dravik::MultiImageCapability::READ;
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{} Extractor", common::pluginName()),
                                                          dravik::ViewDataOrigin::DRIVE));
    // Must precede the metadata steps below, which dereference the m_mainImage it sets.
    readImagesFromInternalStorage(path);

    m_metadata = dravik::MetadataNodeFactory::create("root");
    auto fromFile = dravik::VariantDataValueFactory::create(path);
    // One value object is shared by the extractor's tree and by each frame, all under the same
    // key.
    dravik::MetadataNodeHelper::createPath(m_metadata, "TARNIS/FromFile", fromFile);
    m_mainImage->addMetadata("TARNIS/FromFile", fromFile);
    if (m_overlayImage) {
        m_overlayImage->addMetadata("TARNIS/FromFile", fromFile);
    }
}

// No existence check and no metadata here; an unusable stream is reported as "Invalid storage"
// because the path passed on is empty, and the frames get an empty name.
TarnisExtractor::TarnisExtractor(std::shared_ptr<dravik::DataAccess> accessor)
    : m_imageStreamAccess(dravik::StreamAccessProvider::toStream(accessor))
{
    m_capabilities = dravik::MultiImageCapability::READ;
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{} Extractor", common::pluginName()),
                                                          dravik::ViewDataOrigin::UNKNOWN));
    readImagesFromInternalStorage("");
}

TarnisExtractor::~TarnisExtractor() = default;

void TarnisExtractor::readImagesFromInternalStorage(const std::string& path)
{
    const auto& stream = m_imageStreamAccess;
    // Seek support is required as well as a good stream; the message names the file only when a
    // path was given.
    if (!stream || !stream->good() || !stream->support(dravik::StreamAccessCapability::SEEK)) {
        if (path.empty()) {
            throw dravik::InvalidArgument("Invalid storage");
        }
        throw dravik::InvalidArgument(fmt::format("Cannot open the file: {}", path));
    }
    // The frame name is the file name without folder or extension, e.g. "/data/cell.tar" gives
    // "cell".
    const std::string imageName = path.empty() ? std::string() : boost::filesystem::path(path).stem().string();
    std::shared_ptr<TarnisEditableImageView> editable;
    // The editable pointer is kept apart from m_mainImage so the overlay can be registered with it
    // below.
    if (stream->support(dravik::StreamAccessCapability::WRITE)) {
        editable = std::make_shared<TarnisEditableImageView>(stream, imageName, this);
        m_mainImage = editable;
    } else {
        m_mainImage = std::make_shared<TarnisImageView>(stream, imageName, this);
    }
    // A non-zero overlay offset is set by the format reader only when the whole graphic block is
    // in the file.
    if (m_mainImage->tarnisInformation().m_offsetOverlay != 0) {
        m_overlayImage = std::make_shared<TarnisImageView>(stream, m_mainImage->tarnisInformation(), this);
        if (editable) {
            editable->setOverlayView(m_overlayImage);
        }
    }
    // Two frames with an overlay, otherwise one; frame() relies on this count.
    m_numOfImages = m_overlayImage ? 2 : 1;
}

uint64_t TarnisExtractor::frameCount() const
{
    return m_numOfImages;
}

std::shared_ptr<dravik::ImageView> TarnisExtractor::frame(uint64_t index)
{
    if (index >= m_numOfImages) {
        throw dravik::InvalidArgument(fmt::format("Invalid frame index: {0}", index));
    }
    // The bound check above makes index 1 reachable only when the overlay exists; index 0 is the
    // main image.
    return index == 1 ? m_overlayImage : m_mainImage;
}

} // namespace quenza::tarnis
