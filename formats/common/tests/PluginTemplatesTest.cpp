/*
 * Tests the extractor and writer plug-in templates through a recording extractor and writer that
 * keep what their constructors were given. The plug-ins must report the constants of the test
 * description and build a new object on each open call. That object is built from the path, or
 * from the data access and format, passed in, and constructor exceptions must reach the caller. A
 * last check, in a fresh process, shows that all descriptors share one logger whose level is set
 * by the first initLogger.
 */
#include "TestSupport.h"

#include <common/AbstractExtractor.h>
#include <common/AbstractExtractorPlugin.h>
#include <common/AbstractWriterPlugin.h>
#include <common/PluginLogger.h>

#include <dravik/DataAccess.h>
#include <dravik/Error.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/Writer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quenza::common::test {
namespace {

// Records how the descriptor built it.
class RecordingExtractor : public AbstractExtractor {
public:
    // Refuses an empty path, so openFile("") shows whether constructor errors reach the caller.
    explicit RecordingExtractor(const std::string& path)
        : m_path(path)
    {
        if (path.empty()) {
            throw dravik::InvalidArgument("no path");
        }
    }
    RecordingExtractor(std::shared_ptr<dravik::DataAccess> accessor, const std::string& format)
        : m_accessor(std::move(accessor))
        , m_format(format)
    {
        // Only the format TEST is accepted, matching the description's single format.
        if (format != "TEST") {
            throw dravik::InvalidArgument("Format " + format + " not supported");
        }
    }
    void readRegion(const dravik::RegionXu64& /*region*/, void* /*dst*/) override { }

    std::string m_path;
    std::shared_ptr<dravik::DataAccess> m_accessor;
    std::string m_format;
};

// Unlike the extractor, the path constructor accepts any path; only the data access constructor
// checks the format.
class RecordingWriter : public dravik::Writer {
public:
    RecordingWriter(std::shared_ptr<dravik::View> view, const std::string& path)
        : m_view(std::move(view))
        , m_path(path)
    {
    }
    RecordingWriter(std::shared_ptr<dravik::View> view, std::shared_ptr<dravik::DataAccess> accessor,
                    const std::string& format)
        : m_view(std::move(view))
        , m_accessor(std::move(accessor))
        , m_format(format)
    {
        if (format != "TEST") {
            throw dravik::InvalidArgument("Format " + format + " not supported");
        }
    }
    void writeAll() override { }
    void writeInit() override { }
    void writeData() override { }
    void writeFinish() override { }
    std::string name() const override { return "writer"; }
    std::string version() const override { return "0"; }
    void setOption(const std::string& /*name*/, std::shared_ptr<dravik::VariantDataValue> /*value*/) override { }

    std::shared_ptr<dravik::View> m_view;
    std::string m_path;
    std::shared_ptr<dravik::DataAccess> m_accessor;
    std::string m_format;
};

// Name, version, formats and extensions come from the test plug-in's description
// (TestPluginName.cpp).
class TestExtractorPlugin : public AbstractExtractorPlugin<RecordingExtractor> { };
class TestWriterPlugin : public AbstractWriterPlugin<RecordingWriter> { };

TEST(AbstractExtractorPluginTest, ReportsItsConstantsByReference)
{
    TestExtractorPlugin plugin;
    const solvane::Plugin& base = plugin;
    // API 6 and version 0.1.0 belong to the reader side; the writer plug-in below reports 0.2.0.
    EXPECT_EQ(base.api(), 6u);
    EXPECT_EQ(base.name(), "CommonTestPlugin");
    EXPECT_EQ(base.version(), "0.1.0");
    EXPECT_EQ(base.supportedFormats(), solvane::FormatList{"TEST"});
    EXPECT_EQ(base.extensionMap(), (solvane::ExtensionMap{{"tst", "TEST"}}));
    // Two instances, one a temporary, must hand out a reference to the same string, so name()
    // cannot return a member of each object.
    EXPECT_EQ(&base.name(), &TestExtractorPlugin().name());
}

TEST(AbstractExtractorPluginTest, OpenCallsBuildANewExtractorEachTime)
{
    TestExtractorPlugin plugin;
    solvane::ExtractorPlugin& base = plugin;
    auto first = base.openFile("/some/path.tst");
    auto second = base.openFile("/some/path.tst");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    // A count of 1 means the plug-in keeps no reference to the extractor it returns.
    EXPECT_EQ(first.use_count(), 1);
    auto byPath = std::dynamic_pointer_cast<RecordingExtractor>(first);
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath->m_path, "/some/path.tst");

    auto stream = dravik::StreamAccessFactory::createInMemory();
    auto byAccess = std::dynamic_pointer_cast<RecordingExtractor>(base.openDataAccess(stream, "TEST"));
    ASSERT_NE(byAccess, nullptr);
    EXPECT_EQ(byAccess->m_accessor, stream);
    EXPECT_EQ(byAccess->m_format, "TEST");
}

TEST(AbstractExtractorPluginTest, ConstructorErrorsPropagate)
{
    TestExtractorPlugin plugin;
    EXPECT_THROW(plugin.openFile(""), dravik::InvalidArgument);
    // A format other than TEST reaches the constructor, whose InvalidArgument passes through
    // openDataAccess.
    EXPECT_THROW(plugin.openDataAccess(dravik::StreamAccessFactory::createInMemory(), "KM"), dravik::InvalidArgument);
}

TEST(AbstractWriterPluginTest, ReportsItsConstantsAndBuildsWriters)
{
    TestWriterPlugin plugin;
    solvane::WriterPlugin& base = plugin;
    EXPECT_EQ(base.api(), 6u);
    EXPECT_EQ(base.name(), "CommonTestPlugin");
    EXPECT_EQ(base.version(), "0.2.0");
    EXPECT_EQ(base.supportedFormats(), solvane::FormatList{"TEST"});
    EXPECT_EQ(base.extensionMap(), (solvane::ExtensionMap{{"tst", "TEST"}}));

    // A 2 by 2 image of 8-bit values, passed to the writers so the test can check they received
    // it.
    auto view = dravik::ImageViewFactory::allocate({2, 2}, dravik::DataTypeId::UINT8);
    auto byPath = std::dynamic_pointer_cast<RecordingWriter>(base.openFile(view, "out.tst"));
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath->m_view, view);
    EXPECT_EQ(byPath->m_path, "out.tst");

    auto stream = dravik::StreamAccessFactory::createInMemory();
    auto writer = base.openDataAccess(view, stream, "TEST");
    EXPECT_EQ(writer.use_count(), 1);
    auto byAccess = std::dynamic_pointer_cast<RecordingWriter>(writer);
    ASSERT_NE(byAccess, nullptr);
    EXPECT_EQ(byAccess->m_accessor, stream);
    EXPECT_EQ(byAccess->m_format, "TEST");
    // The same view, stream and format still give a new writer on every call.
    EXPECT_NE(base.openDataAccess(view, stream, "TEST"), writer);
    EXPECT_THROW(base.openDataAccess(view, stream, "RAW"), dravik::InvalidArgument);
}

using PluginDescriptorLoggerTest = FreshProcessTest;

// The writer's initLogger sets the level the extractor then reports, so both descriptors read one
// shared logger. Later LOG_ERR calls from either side leave LOG_DEBUG in place.
Problems checkSharedLevel()
{
    Problems p;
    TestExtractorPlugin extractor;
    TestWriterPlugin writer;
    p.expect(extractor.logLevel() == dravik::LOG_OFF, "extractor level before init is not LOG_OFF");
    writer.initLogger(dravik::LOG_DEBUG);
    p.expect(extractor.logLevel() == dravik::LOG_DEBUG, "the extractor does not see the writer's level");
    p.expect(writer.logLevel() == dravik::LOG_DEBUG, "the writer does not report its level");
    extractor.initLogger(dravik::LOG_ERR);
    writer.initLogger(dravik::LOG_ERR);
    p.expect(extractor.logLevel() == dravik::LOG_DEBUG && writer.logLevel() == dravik::LOG_DEBUG,
             "a later initLogger changed the level");
    p.expect(PluginLogger::logger() != nullptr, "no logger after initLogger");
    return p;
}

TEST_F(PluginDescriptorLoggerTest, DescriptorsOfALibraryShareTheFirstLevel)
{
    EXPECT_NO_PROBLEMS_IN_FRESH_PROCESS(checkSharedLevel);
}

} // namespace
} // namespace quenza::common::test
