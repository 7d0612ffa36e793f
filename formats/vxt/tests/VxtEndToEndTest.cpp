// The VXT plug-in as a user's program sees it: loaded by the host. The command line's
// tests of it are with the other end-to-end tests, in tests/e2e.

#include "VxtTestSupport.h"

#include <quenza/host/PluginRegistry.h>

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quenza::vxt::test {
namespace {

const quenza::host::PluginRegistry& registry()
{
    // A function-local static, so the plug-ins are looked up once, on first use, and every test
    // shares them.
    static const quenza::host::PluginRegistry instance;
    return instance;
}

using VxtEndToEndTest = VolumeFolderTest;

TEST_F(VxtEndToEndTest, TheHostSeesBothDescriptors)
{
    const auto* reader = registry().readerOf("VXT");
    const auto* writer = registry().writerOf("VXT");
    ASSERT_NE(reader, nullptr) << "libquenza-vxt.so not found in " << quenza::host::PluginRegistry::defaultPluginPath();
    // One descriptor serves both reading and writing.
    ASSERT_EQ(reader, writer);
    EXPECT_EQ(reader->extractor->name(), "VxtPlugin");
    EXPECT_EQ(reader->writer->version(), "3.3.1");
    // Both extensions map to the same format.
    EXPECT_EQ(reader->extractor->extensionMap(), (solvane::ExtensionMap{{"vxa", "VXT"}, {"vxt", "VXT"}}));
    EXPECT_EQ(reader->extractor->logLevel(), dravik::LOG_WARNING);
    // The lookup by path accepts an upper-case extension.
    EXPECT_EQ(registry().readerForPath("a/b.VXA").second, "VXT");
}

TEST_F(VxtEndToEndTest, VolumesOpenByPathAndByDataAccess)
{
    const Volume volume = makeVolume({21, 10, 7}, dravik::DataTypeId::INT16);
    const std::string path = writeFixture(volume, {8, 4, 4}, true);
    const auto opened = registry().open(path);
    EXPECT_EQ(opened.format, "VXT");
    auto lod = dravik::LodImageViewProvider::toLod(opened.view);
    ASSERT_NE(lod, nullptr);
    // Opening by path reports a DRIVE origin; opening from a bare stream (below) reports UNKNOWN.
    EXPECT_EQ(lod->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    EXPECT_TRUE(readAll(*lod->resolution(0)) == volume.bytes);
    // Coarser levels must match the downsampled data that levelOf computes.
    EXPECT_TRUE(readAll(*lod->resolution(2)) == levelOf(volume, 2).bytes);

    auto& descriptor = *registry().readerOf("VXT")->extractor;
    auto byAccess = dravik::LodImageViewProvider::toLod(
        descriptor.openDataAccess(dravik::StreamAccessFactory::openFileRead(path), "VXT"));
    ASSERT_NE(byAccess, nullptr);
    EXPECT_EQ(byAccess->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::UNKNOWN);
    EXPECT_TRUE(readAll(*byAccess->resolution(1)) == levelOf(volume, 1).bytes);
    // The same descriptor refuses any format name other than VXT, with a fixed message.
    try {
        descriptor.openDataAccess(dravik::StreamAccessFactory::openFileRead(path), "KM");
        ADD_FAILURE() << "KM accepted";
    } catch (const dravik::Error& e) {
        EXPECT_STREQ(e.what(), "Unsupported format");
    }
}

} // namespace
} // namespace quenza::vxt::test
