/*
 * Wraps one resolution level of an OME-Zarr store as a read-only image view over a zarr array
 * reader. Shape and element type come from the array; properties and metadata come from the store.
 * It exposes the array's chunk grid through an OmeZarrTilingInfo extension and records where it
 * came from: the parent extractor when it is one level of several, else the drive.
 */
#include <OmeZarrLevel.h>

#include <OmeZarrTilingInfo.h>

#include <common/PluginDescription.h>
#include <common/ViewOriginExtensionImpl.h>

#include <fmt/format.h>

namespace quenza::omezarr {

OmeZarrLevel::OmeZarrLevel(std::shared_ptr<const ZarrArrayReader> array,
                           std::shared_ptr<dravik::ImageProperties> properties,
                           std::shared_ptr<dravik::MetadataNode> metadata, dravik::View* parent)
    : m_array(std::move(array))
{
    m_shape = m_array->shape();
    m_type = m_array->dataType();
    m_properties = std::move(properties);
    m_metadata = std::move(metadata);
    m_capabilities = dravik::ImageCapability::READ;
    m_extensions.add<OmeZarrTilingInfo>(std::make_shared<OmeZarrTilingInfo>(this, m_array));
    if (parent != nullptr) {
        m_extensions.add<common::ViewOriginExtensionImpl>(
            std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} resolution Extractor",
                                                                          common::pluginName()),
                                                              parent));
    } else {
        m_extensions.add<common::ViewOriginExtensionImpl>(
            std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} Extractor", common::pluginName()),
                                                              dravik::ViewDataOrigin::DRIVE));
    }
}

OmeZarrLevel::~OmeZarrLevel() = default;

void OmeZarrLevel::readRegion(const dravik::RegionXu64& region, void* dst)
{
    // dst must hold the region's element count times the element size.
    m_array->read(region, dst);
}

} // namespace quenza::omezarr
