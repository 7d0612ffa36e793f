#pragma once

#include <common/PluginDescription.h>
#include <common/PluginLogger.h>

#include <solvane/ExtractorPlugin.h>

#include <dravik/DataAccess.h>
#include <dravik/LogLevel.h>
#include <dravik/View.h>

#include <memory>
#include <string>

namespace quenza::common {

/// Name, version, formats and extensions of the reading side of the plug-in, from its
/// description; `Base` is the descriptor interface. The Tarnis descriptors, which open
/// files their own way and have no logger, use this alone.
template <typename Base>
class DescribedReader : public Base {
public:
    const std::string& name() const override { return description().name; }
    const std::string& version() const override { return description().reader.version; }
    const solvane::FormatList& supportedFormats() const override { return description().reader.formats; }
    const solvane::ExtensionMap& extensionMap() const override { return description().reader.extensions; }
};

/// Descriptor of a plug-in that reads with the extractor class `T`, built as `T(path)`
/// or `T(accessor, format)`.
template <typename T>
class AbstractExtractorPlugin : public DescribedReader<solvane::ExtractorPlugin> {
public:
    void initLogger(dravik::LogLevel level) override { PluginLogger::init(level); }
    dravik::LogLevel logLevel() override { return PluginLogger::logLevel(); }

    std::shared_ptr<dravik::View> openFile(const std::string& path) override { return std::make_shared<T>(path); }
    std::shared_ptr<dravik::View> openDataAccess(std::shared_ptr<dravik::DataAccess> accessor,
                                                 const std::string& format) override
    {
        return std::make_shared<T>(std::move(accessor), format);
    }
};

} // namespace quenza::common
