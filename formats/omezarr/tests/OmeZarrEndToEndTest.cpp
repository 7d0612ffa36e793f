// The OME-Zarr reader as a user's program sees it: the built plug-in loaded by the host,
// stores opened by their folder, and what the plug-in's writer stores read back.

#include "ZarrStoreBuilder.h"

#include <TestSupport.h>

#include <quenza/host/PluginRegistry.h>

#include <dravik/dravik.h>

#include <gtest/gtest.h>

namespace quenza::omezarr::test {
namespace {

// Checks the built OME-Zarr plug-in as the host's PluginRegistry loads it. The registry must find
// the OME_ZARR reader and route .zarr paths to it, and the library must export only its three
// plug-in globals. A store written file by file must open by its folder and read back byte for
// byte. An image saved by the plug-in's own writer must read back as a pyramid with its values,
// calibration, axes interpretation and metadata tree. registry() keeps one function-local static
// registry, built on the first call and shared by every later test, so the plug-ins load once per
// run.
const quenza::host::PluginRegistry& registry()
{
    static const quenza::host::PluginRegistry instance;
    return instance;
}

std::vector<uint8_t> readAll(dravik::ImageView& image)
{
    std::vector<uint8_t> bytes(image.byteCount());
    image.readRegion(dravik::RegionXu64::fullRegion(image.shape()), bytes.data());
    return bytes;
}

TEST(OmeZarrPlugin, TheHostSeesTheReader)
{
    // A null result means no loaded plug-in offers the format.
    const auto* reader = registry().readerOf("OME_ZARR");
    ASSERT_NE(reader, nullptr) << "libquenza-omezarr.so not found in "
                               << quenza::host::PluginRegistry::defaultPluginPath();
    EXPECT_EQ(reader->extractor->name(), "OmeZarrPlugin");
    EXPECT_EQ(reader->extractor->extensionMap(), (solvane::ExtensionMap{{"zarr", "OME_ZARR"}}));
    // The path ends in "zarr", the map's only key, so the pair's second member is expected to be
    // the format name.
    EXPECT_EQ(registry().readerForPath("a/scan.ome.zarr").second, "OME_ZARR");
}

TEST(OmeZarrPlugin, TheLibraryExportsNothingElse)
{
    quenza::common::test::expectOnlyExports(QUENZA_NM, QUENZA_OMEZARR_PLUGIN_PATH,
                                            {"g_extractorPlugin", "g_writerPlugin", "g_pluginDescription"});
}

using OmeZarrEndToEnd = StoreTest;

TEST_F(OmeZarrEndToEnd, StoresOpenByTheirFolder)
{
    const fs::path plain = m_dir / "plain";
    // A 6 × 7 array of little-endian u2 in 4 × 4 chunks, so the last row and column of chunks are
    // cut short; 42 is its element count.
    const ArrayPlan plan{{6, 7}, {4, 4}, "<u2"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, 42);
    writeArray(plain, plan, data);
    const auto opened = registry().open(plain.string());
    EXPECT_EQ(opened.format, "OME_ZARR");
    auto image = dravik::ImageViewProvider::toImage(opened.view);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    EXPECT_TRUE(readAll(*image) == data);

    const auto* reader = registry().readerOf("OME_ZARR");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(readAll(*dravik::ImageViewProvider::toImage(reader->extractor->openFile(plain.string()))) == data);
    // A stream of the .zarray file must be refused: a store opens only from its folder.
    EXPECT_THROW(reader->extractor->openDataAccess(dravik::StreamAccessFactory::openFileRead(
                                                       (plain / ".zarray").string()),
                                                   "OME_ZARR"),
                 dravik::Error);
}

TEST_F(OmeZarrEndToEnd, WhatTheWriterStoresReadsBack)
{
    // The values i × 7 mod 5003 differ between neighbours and repeat only after 5003 elements, so
    // a shifted or transposed read would not compare equal.
    const dravik::VectorXu64 shape{300, 201};
    auto input = dravik::ImageViewFactory::allocate(shape, dravik::DataTypeId::UINT16);
    std::vector<uint16_t> values(300 * 201);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<uint16_t>(i * 7 % 5003);
    }
    input->writeRegion(dravik::RegionXu64::fullRegion(shape), values.data());
    auto properties = dravik::ImageProperties::fromDataType(dravik::DataTypeId::UINT16);
    properties->imageInfo().setAxesInterpretation(dravik::ImageTypeId::IMAGE);
    properties->calibration().setSpacing(dravik::Vector3d{0.25, 0.5, 1.0});
    properties->calibration().setOrigin(dravik::Vector3d{10.0, -2.0, 0.0});
    properties->calibration().setUnit("µm");
    input->setProperties(properties);
    auto root = dravik::MetadataNodeFactory::create("Root");
    root->addChild(dravik::MetadataNodeFactory::create("Gain", dravik::VariantDataValueFactory::create(2.5)));
    input->setMetadata(root);

    const std::string path = (m_dir / "round.ome.zarr").string();
    registry().createWriter(input, path).writeAll();
    const auto opened = registry().open(path);
    auto lod = dravik::LodImageViewProvider::toLod(opened.view);
    // An image of this size is expected to gain a pyramid when written, so the opened view must be
    // multi-resolution.
    ASSERT_NE(lod, nullptr) << "a 300 x 201 image is written with a pyramid";
    const auto level0 = lod->resolution(0);
    EXPECT_EQ(level0->shape(), shape);
    EXPECT_EQ(level0->dataType(), dravik::DataType(dravik::DataTypeId::UINT16));
    const std::vector<uint8_t> back = readAll(*level0);
    // The raw bytes are compared with the uint16 values in memory: 300 × 201 × 2 = 120600 bytes.
    EXPECT_EQ(0, std::memcmp(back.data(), values.data(), back.size()));
    const auto& calibration = level0->properties()->calibration();
    EXPECT_EQ(calibration.spacing()[0], 0.25);
    EXPECT_EQ(calibration.spacing()[1], 0.5);
    EXPECT_EQ(calibration.origin()[0], 10.0);
    EXPECT_EQ(calibration.origin()[1], -2.0);
    EXPECT_EQ(calibration.unit(), "µm");
    EXPECT_EQ(level0->properties()->imageInfo().axesInterpretation(), dravik::ImageType(dravik::ImageTypeId::IMAGE));
    const auto level1 = lod->resolution(1);
    // Level 1 halves each axis, rounding up: 300 → 150, 201 → 101; its x spacing doubles from 0.25
    // to 0.5.
    EXPECT_EQ(level1->shape(), (dravik::VectorXu64{150, 101}));
    EXPECT_EQ(level1->properties()->calibration().spacing()[0], 0.5);
    const auto metadata = level0->metadata();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->name(), "Root");
    ASSERT_TRUE(metadata->child("Gain") && metadata->child("Gain")->hasValue());
    EXPECT_EQ(metadata->child("Gain")->value()->get<double>(0), 2.5);
}

} // namespace
} // namespace quenza::omezarr::test
