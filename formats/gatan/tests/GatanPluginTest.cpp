// The descriptor of the DM plug-in, in process and as the built library exports it.

#include "DmTestFile.h"
#include "TestSupport.h"

#include <GatanExtractor.h>
#include <GatanExtractorPlugin.h>

#include <common/PluginLogger.h>

#include <dravik/Error.h>
#include <dravik/Providers.h>
#include <dravik/StreamAccessFactory.h>

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <dlfcn.h>
#include <unistd.h>

namespace quenza::gatan::test {
namespace {

using common::test::Problems;

// Shared by the in-process test and the test that loads the built library, so both check the same
// API number, name, version, format list and extension map.
void expectDescriptor(const solvane::Plugin& plugin)
{
    EXPECT_EQ(plugin.api(), 6u);
    EXPECT_EQ(plugin.name(), "GatanPlugin");
    EXPECT_EQ(plugin.version(), "1.2.0");
    EXPECT_EQ(plugin.supportedFormats(), solvane::FormatList{"DM"});
    EXPECT_EQ(plugin.extensionMap(), (solvane::ExtensionMap{{"dm3", "DM"}, {"dm4", "DM"}}));
}

std::string writeTemp(const Bytes& bytes, const std::string& extension)
{
    // The process id in the name keeps test processes that run at the same time from writing the
    // same file.
    const std::string path = ::testing::TempDir() + "gatan_plugin_" + std::to_string(::getpid()) + extension;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned and opened by the caller.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(GatanPluginTest, DescribesThePlugin)
{
    GatanExtractorPlugin plugin;
    expectDescriptor(plugin);
    // Two separate instances must return references to the same objects, so the descriptor data is
    // shared and not held per instance.
    EXPECT_EQ(&plugin.supportedFormats(), &GatanExtractorPlugin().supportedFormats());
    EXPECT_EQ(&plugin.extensionMap(), &GatanExtractorPlugin().extensionMap());
    EXPECT_EQ(&plugin.name(), &GatanExtractorPlugin().name());
}

TEST(GatanPluginTest, OpenCallsBuildIndependentExtractors)
{
    GatanExtractorPlugin plugin;
    solvane::ExtractorPlugin& base = plugin;
    // A DM4 file with one 2 x 2 image of type code 1, two bytes per element, so its data is 2 x 2
    // x 2 = 8 bytes, each of value 3.
    const Bytes file = imageFile(4, {{{2, 2}, 1, 2, Bytes(8, 3), std::nullopt}});
    const std::string path = writeTemp(file, ".dm4");
    auto first = base.openFile(path);
    auto second = base.openFile(path);
    // The file is removed once both extractors are open, so the checks after this show they no
    // longer need the path.
    std::remove(path.c_str());
    ASSERT_NE(std::dynamic_pointer_cast<GatanExtractor>(first), nullptr);
    EXPECT_NE(first, second);
    // A count of one shows the plugin keeps no reference of its own to an extractor it returned.
    EXPECT_EQ(first.use_count(), 1);
    // Each open call yields its own frame objects, so the two extractors share no frames.
    EXPECT_NE(dravik::MultiImageViewProvider::toMultiImage(first)->frame(0),
              dravik::MultiImageViewProvider::toMultiImage(second)->frame(0));

    auto fromAccess = base.openDataAccess(dravik::StreamAccessFactory::fromBytes(file), "DM");
    EXPECT_EQ(dravik::MultiImageViewProvider::toMultiImage(fromAccess)->frameCount(), 1u);
    // The second argument is a format name from the list, so an extension such as "dm4" is refused
    // with this message.
    common::test::expectError([&] { base.openDataAccess(dravik::StreamAccessFactory::fromBytes(file), "dm4"); },
                              "Unsupported format dm4");
    EXPECT_THROW(base.openFile(path), dravik::Error) << "the file was removed";
}

using GatanPluginLoggerTest = common::test::FreshProcessTest;

Problems checkLoggingWhileOpening()
{
    Problems p;
    GatanExtractorPlugin plugin;
    plugin.initLogger(dravik::LOG_DEBUG);
    p.expect(plugin.logLevel() == dravik::LOG_DEBUG, "level is not LOG_DEBUG");
    p.expect(spdlog::get("GatanPlugin") == common::PluginLogger::logger(), "no logger named GatanPlugin in use");
    // A second initLogger, even on another instance and with another level, must leave the level
    // set by the first one.
    GatanExtractorPlugin().initLogger(dravik::LOG_ERR);
    p.expect(plugin.logLevel() == dravik::LOG_DEBUG, "a later initLogger changed the level");

    common::test::StdoutCapture capture;
    // A DM3 file with one 1-D image of two elements, type code 6, so the parse walks the
    // directory, array, scalar and ImageData paths whose messages are checked below.
    plugin.openDataAccess(dravik::StreamAccessFactory::fromBytes(imageFile(3, {{{2}, 6, 10, {1, 2}, std::nullopt}})),
                          "DM");
    // Flushed before the capture ends, so that messages still held by the logger reach the
    // captured output.
    common::PluginLogger::logger()->flush();
    const std::string out = capture.finish();
    for (const char* line : {"Reading DM header", "DM3 dataset", "DM3 detected", "Parsing directory \"GATAN\"",
                             "Directory \"ImageList\" has 1 children", "Parse array value of tag \"Data\"",
                             "Data tag encountered, remplacing it by a DataOffset one",
                             "Special case: array of 16 bits integer treated as an UTF-16 string",
                             "Parsing scalar value of tag \"DataType\"", "End of directory \"GATAN\"",
                             "Parsing ImageData tag to extract frame info"}) {
        p.expect(out.find(line) != std::string::npos, std::string("not logged: ") + line);
    }
    return p;
}

TEST_F(GatanPluginLoggerTest, OpeningLogsThroughTheGatanPluginLogger)
{
    EXPECT_NO_PROBLEMS_IN_FRESH_PROCESS(checkLoggingWhileOpening);
}

TEST(GatanPluginTest, TheLibraryExportsTheExtractorDescriptor)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here; RTLD_LOCAL
    // keeps the library's symbols from being seen by libraries loaded later.
    void* handle = ::dlopen(QUENZA_GATAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // dlsym gives the address of the exported object, which is used as the plugin the host would
    // find.
    auto* extractor = static_cast<solvane::ExtractorPlugin*>(::dlsym(handle, "g_extractorPlugin"));
    ASSERT_NE(extractor, nullptr);
    EXPECT_EQ(::dlsym(handle, "g_writerPlugin"), nullptr);
    expectDescriptor(*extractor);
    // A DM3 file with an empty tag tree opens through the exported descriptor and holds zero
    // frames.
    auto view = extractor->openDataAccess(dravik::StreamAccessFactory::fromBytes(treeFile(3, {})), "DM");
    EXPECT_EQ(dravik::MultiImageViewProvider::toMultiImage(view)->frameCount(), 0u);
    view.reset();
    // Objects of the library were made: like the host, keep it loaded.
}

TEST(GatanPluginTest, TheLibraryExportsNothingElse)
{
    // The only symbol the built library may export is g_extractorPlugin.
    quenza::common::test::expectOnlyExports(QUENZA_NM, QUENZA_GATAN_PLUGIN_PATH, {"g_extractorPlugin"});
}

} // namespace
} // namespace quenza::gatan::test
