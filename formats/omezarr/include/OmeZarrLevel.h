#pragma once

#include <ZarrArrayReader.h>

#include <common/AbstractExtractor.h>

#include <dravik/ImageProperties.h>
#include <dravik/MetadataNode.h>
#include <dravik/Region.h>
#include <dravik/View.h>

#include <memory>

namespace quenza::omezarr {

/// One array of a store as a read-only image: a resolution level of a multiscale image,
/// or the image of a store with one level or a plain array. Reads only the chunks a
/// region touches; reads may run on several threads at once.
class OmeZarrLevel : public common::AbstractExtractor {
public:
    /// `parent` is the multi-resolution view the level belongs to, or null for an image
    /// read on its own, whose origin is then the drive.
    OmeZarrLevel(std::shared_ptr<const ZarrArrayReader> array, std::shared_ptr<dravik::ImageProperties> properties,
                 std::shared_ptr<dravik::MetadataNode> metadata, dravik::View* parent);
    ~OmeZarrLevel() override;

    /// dravik::InvalidArgument for a region outside the image.
    void readRegion(const dravik::RegionXu64& region, void* dst) override;

    const ZarrArrayReader& array() const { return *m_array; }

private:
    std::shared_ptr<const ZarrArrayReader> m_array;
};

} // namespace quenza::omezarr
