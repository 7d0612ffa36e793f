#pragma once

#include <common/PluginDescription.h>
#include <common/PluginLogger.h>

#include <solvane/WriterPlugin.h>

#include <dravik/DataAccess.h>
#include <dravik/LogLevel.h>
#include <dravik/View.h>
#include <dravik/Writer.h>

#include <memory>
#include <string>

namespace quenza::common {

/// Name, version, formats and extensions of the writing side of the plug-in, from its
/// description; `Base` is the descriptor interface.
template <typename Base>
class DescribedWriter : public Base {
public:
    const std::string& name() const override { return description().name; }
    const std::string& version() const override { return description().writer.version; }
    const solvane::FormatList& supportedFormats() const override { return description().writer.formats; }
    const solvane::ExtensionMap& extensionMap() const override { return description().writer.extensions; }
};

/// Descriptor of a plug-in that writes with the writer class `W`, built as
/// `W(view, path)` or `W(view, accessor, format)`.
template <typename W>
class AbstractWriterPlugin : public DescribedWriter<solvane::WriterPlugin> {
public:
    void initLogger(dravik::LogLevel level) override { PluginLogger::init(level); }
    dravik::LogLevel logLevel() override { return PluginLogger::logLevel(); }

    std::shared_ptr<dravik::Writer> openFile(std::shared_ptr<dravik::View> view, const std::string& path) override
    {
        return std::make_shared<W>(std::move(view), path);
    }
    std::shared_ptr<dravik::Writer> openDataAccess(std::shared_ptr<dravik::View> view,
                                                   std::shared_ptr<dravik::DataAccess> accessor,
                                                   const std::string& format) override
    {
        return std::make_shared<W>(std::move(view), std::move(accessor), format);
    }
};

/// What every writer shares: writeAll as the three steps, and the plug-in's name and
/// writer version from its description.
class AbstractWriter : public dravik::Writer {
public:
    void writeAll() override
    {
        writeInit();
        writeData();
        writeFinish();
    }
    std::string name() const override { return description().name; }
    std::string version() const override { return description().writer.version; }
};

} // namespace quenza::common
