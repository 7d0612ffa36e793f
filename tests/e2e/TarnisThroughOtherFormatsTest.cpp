// Tarnis files converted through the other formats' plug-ins, loaded by the host: to
// KorvelMesh and back, and to RAW.

#include "TarnisTestSupport.h"
#include "TarnisThroughHost.h"

#include <quenza/host/PluginRegistry.h>

#include <gtest/gtest.h>

namespace quenza::tarnis::test {
namespace {

TEST(TarnisEndToEndTest, TarnisToKmToTarnisKeepsPixelsAndSpacing)
{
    ASSERT_TRUE(registry().writerOf("KM") != nullptr && registry().readerOf("KM") != nullptr)
        << "no KorvelMesh plug-in in " << quenza::host::PluginRegistry::defaultPluginPath();
    // A volume: the KorvelMesh writer takes three dimensions.
    const std::string source = writtenSource("via-km.im6", 1);
    const std::string km = tempPath("via.km");
    const std::string back = tempPath("back.im6");
    auto image = openImage(source);
    registry().createWriter(image, km).writeAll();
    auto middle = registry().open(km).view;
    registry().createWriter(middle, back).writeAll();
    auto result = openImage(back);
    expectSameImage(*image, *result);
    for (const std::string& path : {source, km, back}) {
        std::remove(path.c_str());
    }
}

TEST(TarnisEndToEndTest, TarnisToRawGivesThePlanesInViewOrder)
{
    ASSERT_NE(registry().writerOf("RAW"), nullptr)
        << "no RAW plug-in in " << quenza::host::PluginRegistry::defaultPluginPath();
    const std::string source = writtenSource("to-raw.im6");
    const std::string raw = tempPath("planes.raw");
    auto image = openImage(source);
    registry().createWriter(image, raw).writeAll();
    const Bytes bytes = readFile(raw);
    EXPECT_EQ(bytes.data(), readAll(*image));
    // The view puts slices before channels, the file channels before slices.
    const Bytes file = sourceFile();
    const size_t plane = 6 * 4 * 2;
    EXPECT_EQ(std::vector<uint8_t>(bytes.data().begin() + plane, bytes.data().begin() + 2 * plane),
              std::vector<uint8_t>(file.data().begin() + 116 + 2 * plane, file.data().begin() + 116 + 3 * plane))
        << "slice 1 of channel 0 is the file's third plane";
    std::remove(source.c_str());
    std::remove(raw.c_str());
}

} // namespace
} // namespace quenza::tarnis::test
