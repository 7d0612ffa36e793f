#pragma once

#include <OmeZarrExtractor.h>

#include <common/AbstractExtractorPlugin.h>

namespace quenza::omezarr {

/// Reading descriptor of the OME-Zarr plug-in, exported as `g_extractorPlugin`. A store of
/// one level opens as an image view, one of several as a multi-resolution view.
class OmeZarrExtractorPlugin : public common::AbstractExtractorPlugin<OmeZarrExtractor> {
public:
    std::shared_ptr<dravik::View> openFile(const std::string& path) override { return OmeZarrExtractor::open(path); }
};

} // namespace quenza::omezarr
