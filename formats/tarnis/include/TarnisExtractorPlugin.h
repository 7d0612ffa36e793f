#pragma once

#include <common/AbstractExtractorPlugin.h>

#include <solvane/ExtractorPlugin.h>

#include <dravik/DataAccess.h>
#include <dravik/View.h>

#include <memory>
#include <string>

namespace quenza::tarnis {

/// Reader descriptor, exported as `g_extractorPlugin`. Files are recognised by their
/// magic number whatever format name is asked for. The library has no logger.
class TarnisExtractorPlugin : public common::DescribedReader<solvane::ExtractorPlugin> {
public:
    /// The main image alone when the file has no overlay, else the extractor of both.
    std::shared_ptr<dravik::View> openFile(const std::string& path) override;
    /// The same for a stream access; a null access gives a null view.
    std::shared_ptr<dravik::View> openDataAccess(std::shared_ptr<dravik::DataAccess> accessor,
                                                 const std::string& format) override;
};

} // namespace quenza::tarnis
