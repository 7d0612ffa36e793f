/*
 * Presents a multi-level OME-Zarr store as a multi-resolution view. It holds one OmeZarrLevel per
 * array that readStore read, with level 0 the finest, and each level points back at this extractor
 * as its origin. When the store holds a single array, open returns a plain level instead. Stores
 * are folders, so the stream constructor always throws.
 */
#include <OmeZarrExtractor.h>

#include <OmeZarrLevel.h>

#include <common/PluginDescription.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>

#include <fmt/format.h>

namespace quenza::omezarr {

OmeZarrExtractor::OmeZarrExtractor(const std::string& path)
    : OmeZarrExtractor(readStore(path))
{
}

OmeZarrExtractor::OmeZarrExtractor(std::shared_ptr<dravik::DataAccess> /*dataAccess*/, const std::string& format)
{
    if (format != FORMAT) {
        throw dravik::Error("Unsupported format");
    }
    throw dravik::Error("An OME-Zarr store is a folder of files: open it by its path, not from a stream");
}

// store.arrays and store.properties are read in step, one entry per level; all levels share the
// store's one metadata tree.
OmeZarrExtractor::OmeZarrExtractor(StoreLevels store)
{
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} Extractor", common::pluginName()),
                                                          dravik::ViewDataOrigin::DRIVE));
    for (size_t i = 0; i < store.arrays.size(); ++i) {
        m_levels.push_back(std::make_shared<OmeZarrLevel>(store.arrays[i], store.properties[i], store.metadata, this));
    }
}

OmeZarrExtractor::~OmeZarrExtractor() = default;

std::shared_ptr<dravik::View> OmeZarrExtractor::open(const std::string& path)
{
    StoreLevels store = readStore(path);
    // A lone level gets no parent, so its origin extension names the drive rather than an
    // extractor.
    if (store.arrays.size() == 1) {
        return std::make_shared<OmeZarrLevel>(store.arrays.front(), store.properties.front(), store.metadata, nullptr);
    }
    return std::make_shared<OmeZarrExtractor>(std::move(store));
}

std::shared_ptr<dravik::Extension> OmeZarrExtractor::extension(size_t id)
{
    return m_extensions.extensionFromId(id);
}

dravik::Vector<int64_t, 2> OmeZarrExtractor::levelRange() const
{
    // Levels are indexed in store order; with no levels this gives [0, -1].
    return dravik::Vector<int64_t, 2>{0, static_cast<int64_t>(m_levels.size()) - 1};
}

std::shared_ptr<dravik::ImageView> OmeZarrExtractor::resolution(int64_t level)
{
    if (level < 0 || level >= static_cast<int64_t>(m_levels.size())) {
        throw dravik::InvalidArgument("lod required is out of range");
    }
    return m_levels[static_cast<size_t>(level)];
}

} // namespace quenza::omezarr
