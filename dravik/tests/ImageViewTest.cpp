/*
 * Checks that image views built over different byte sources read identical regions, accept writes
 * where supported, and report where their data lives. A shared 6×5×4 UINT16 volume is filled from
 * one byte pattern. readAll sizes a buffer as region elements times element bytes before calling
 * readRegion, so each result compares directly with expectedRegion over the same pattern. A random
 * access wrapper counts source reads to pin down how many calls a box read takes. Further tests
 * cover memory views (writes, reshape, buffer exposure) and the origin chain of leaf, derived and
 * stacked views.
 */
#include "TestSupport.h"

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace dravik;
using test::expectedRegion;
using test::pattern;

// 6×5×4 = 120 elements of 2 bytes each, so every full-volume buffer here is 240 bytes.
const VectorXu64 SHAPE{6, 5, 4};
const DataType TYPE = DataTypeId::UINT16;

// The buffer holds exactly the region: the 4×3×2 sample box gives 24 elements × 2 bytes = 48
// bytes; exceptions from readRegion reach the caller, which the invalid-region checks rely on.
std::vector<uint8_t> readAll(ImageView& view, const RegionXu64& region)
{
    std::vector<uint8_t> out(region.elementCount() * view.dataType().byteCount());
    view.readRegion(region, out.data());
    return out;
}

// Built once on first call; each region is given as origin then size, and all fit inside SHAPE, so
// every source must read them without error.
const std::vector<RegionXu64>& sampleRegions()
{
    static const std::vector<RegionXu64> regions{
        RegionXu64::fullRegion(SHAPE),    RegionXu64({1, 1, 1}, {4, 3, 2}),
        RegionXu64({5, 0, 0}, {1, 5, 4}), // a column: strided everywhere
        RegionXu64({0, 4, 3}, {6, 1, 1}), // the last row
        RegionXu64({0, 0, 2}, {6, 5, 1}), // a slice
        RegionXu64({3, 2, 1}, {1, 1, 1}),
    };
    return regions;
}

// Every kind of source holding the same bytes must read the same regions identically.
TEST(ImageViewSources, BuffersRandomAccessesAndFilesReadTheSameBytes)
{
    const auto bytes = pattern(SHAPE.prod() * TYPE.byteCount());
    // A separate copy for fromBuffer, kept in scope for the whole test so the pointer handed over
    // stays valid while the view is used.
    auto borrowed = bytes;
    test::TempFile file("sources.raw", bytes);

    std::vector<std::pair<std::string, std::shared_ptr<ImageView>>> views;
    // The allocated view is filled through writeRegion before it joins the comparison with the
    // other sources.
    auto owned = ImageViewFactory::allocate(SHAPE, TYPE);
    owned->writeRegion(RegionXu64::fullRegion(SHAPE), bytes.data());
    views.emplace_back("allocate", owned);
    views.emplace_back("fromBuffer", ImageViewFactory::fromBuffer(SHAPE, TYPE, borrowed.data(), borrowed.size()));
    views.emplace_back("memory random access",
                       ImageViewFactory::fromRandomAccess(RandomAccessFactory::fromBytes(bytes), SHAPE, TYPE));
    views.emplace_back("file random access",
                       ImageViewFactory::fromRandomAccess(RandomAccessFactory::openFileRead(file.path()), SHAPE, TYPE));
    views.emplace_back("file stream",
                       ImageViewFactory::fromRandomAccess(RandomAccessFactory::fromStream(
                                                              StreamAccessFactory::openFileRead(file.path())),
                                                          SHAPE, TYPE));

    for (const auto& [name, view] : views) {
        ASSERT_TRUE(view) << name;
        EXPECT_EQ(view->shape(), SHAPE) << name;
        EXPECT_EQ(view->dataType(), TYPE) << name;
        EXPECT_TRUE(view->support(ImageCapability::READ)) << name;
        // Each sample region must match the bytes sliced straight from the pattern, whatever the
        // source.
        for (const RegionXu64& region : sampleRegions()) {
            EXPECT_EQ(readAll(*view, region), expectedRegion(bytes, SHAPE, TYPE, region))
                << name << " " << region.toString();
        }
        uint16_t one = 0;
        view->read(VectorXu64{2, 3, 1}, &one);
        uint16_t expected = 0;
        // The dense offset of {2,3,1} with strides {2,12,60} is 4 + 36 + 60 = 100, so the single
        // read must return bytes 100 and 101.
        std::memcpy(&expected, bytes.data() + Indexer(SHAPE, TYPE).offset({2, 3, 1}), 2);
        EXPECT_EQ(one, expected) << name;
        // Origin 1 plus size 6 reaches x = 7, past the width of 6; the next line gives a 2-D
        // region to a 3-D view; both must throw InvalidArgument.
        EXPECT_THROW(readAll(*view, RegionXu64({1, 0, 0}, {6, 5, 4})), InvalidArgument) << name;
        EXPECT_THROW(readAll(*view, RegionXu64({0, 0}, {1, 1})), InvalidArgument) << name;
    }
}

TEST(ImageViewSources, RandomAccessTooShortGivesNoViewAndTruncationFailsReads)
{
    // One byte short of the 240 the volume needs; fromRandomAccess answers a short source with
    // nullptr but throws for a null one.
    const auto bytes = pattern(SHAPE.prod() * TYPE.byteCount() - 1);
    EXPECT_EQ(ImageViewFactory::fromRandomAccess(RandomAccessFactory::fromBytes(bytes), SHAPE, TYPE), nullptr);
    EXPECT_THROW(ImageViewFactory::fromRandomAccess(nullptr, SHAPE, TYPE), InvalidArgument);

    // A file that shrinks after the view was made fails the read instead of returning stale bytes.
    test::TempFile file("shrinking.raw", pattern(SHAPE.prod() * TYPE.byteCount()));
    auto view = ImageViewFactory::fromRandomAccess(RandomAccessFactory::openFileRead(file.path()), SHAPE, TYPE);
    ASSERT_TRUE(view);
    {
        // The stream is opened with trunc and closed at the end of the block, leaving the file
        // empty after the view was made.
        std::ofstream truncate(file.path(), std::ios::binary | std::ios::trunc);
    }
    EXPECT_THROW(readAll(*view, RegionXu64::fullRegion(SHAPE)), Error);
    EXPECT_THROW(readAll(*view, RegionXu64({0, 0, 3}, {6, 5, 1})), Error);
}

// Counts the calls a view makes; reads the bytes of `source`.
class CountingRandomAccess : public RandomAccess {
public:
    // Forwards every size and read to the wrapped source, so the bytes a view sees are unchanged
    // while reads counts the calls.
    explicit CountingRandomAccess(std::shared_ptr<RandomAccess> source)
        : m_source(std::move(source))
    {
    }
    std::shared_ptr<DataStorage> storage() const override { return nullptr; }
    std::string resourceId() const override { return "counting"; }
    RandomAccessCapabilitySet capabilities() const override { return RandomAccessCapability::READ; }
    uint64_t size() const override { return m_source->size(); }
    uint64_t read(uint64_t offset, uint64_t size, void* dst) override
    {
        // Counted before forwarding, so calls that return fewer bytes or zero still count.
        ++reads;
        return m_source->read(offset, size, dst);
    }

    // Public so the test can read the total after the view has finished its region read; it starts
    // at zero for each new wrapper.
    uint64_t reads = 0;

private:
    std::shared_ptr<RandomAccess> m_source;
};

// Boxes of short rows are read in one call, slab by slab when the whole box spans too
// many gaps, or row by row when even a slab is mostly gaps; every way reads the same bytes.
TEST(ImageViewSources, BoxesOfShortRowsAreReadInAsFewCallsAsTheirGapsAllow)
{
    // The expected counts follow the box: a 32-wide box inside 64-wide rows is read whole in 1
    // call; a 16-wide box takes 30 calls, one per z slice; a 1-wide column takes 20 × 30 = 600
    // calls; the 4-D box takes 5 × 3 = 15 slabs, one per step of its two outer axes; full
    // 4096-wide rows take 2 calls, one per z layer covering its 2 adjacent rows.
    const struct {
        VectorXu64 shape;
        RegionXu64 region;
        uint64_t reads;
    } cases[] = {
        {{64, 32, 40}, RegionXu64({8, 4, 2}, {32, 20, 30}), 1}, // the whole box at once
        {{64, 32, 40}, RegionXu64({8, 4, 2}, {16, 20, 30}), 30}, // a slice of the box a call
        {{64, 32, 40}, RegionXu64({63, 0, 0}, {1, 20, 30}), 600}, // a column: one voxel a call
        {{16, 8, 6, 5}, RegionXu64({2, 1, 1, 1}, {4, 6, 5, 3}), 15}, // slabs of x-y under two outer axes
        {{4096, 4, 2}, RegionXu64({0, 0, 0}, {4096, 2, 2}), 2}, // long rows: one call a row span
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region.toString());
        const auto bytes = pattern(c.shape.prod() * TYPE.byteCount());
        test::TempFile file("blocks.raw", bytes);
        // A new file and wrapper for each case keep each count starting from zero.
        auto counting = std::make_shared<CountingRandomAccess>(RandomAccessFactory::openFileRead(file.path()));
        auto view = ImageViewFactory::fromRandomAccess(counting, c.shape, TYPE);
        ASSERT_TRUE(view);
        EXPECT_EQ(readAll(*view, c.region), expectedRegion(bytes, c.shape, TYPE, c.region));
        EXPECT_EQ(counting->reads, c.reads);
    }
}

TEST(ImageViewSources, WritesGoToTheRandomAccess)
{
    // 240 zero bytes in memory; the view over them must report WRITE before anything is written.
    auto random = RandomAccessFactory::fromBytes(std::vector<uint8_t>(SHAPE.prod() * 2, 0));
    auto view = ImageViewFactory::fromRandomAccess(random, SHAPE, TYPE);
    ASSERT_TRUE(view->support(ImageCapability::WRITE));
    const RegionXu64 box({1, 2, 3}, {3, 2, 1});
    const auto values = pattern(box.elementCount() * 2, 7);
    view->writeRegion(box, values.data());
    // Reading the random access directly shows the write reached its bytes; the view's own read
    // must then give the same values back.
    std::vector<uint8_t> stored(random->size());
    random->read(0, stored.size(), stored.data());
    EXPECT_EQ(expectedRegion(stored, SHAPE, TYPE, box), values);
    EXPECT_EQ(readAll(*view, box), values);
}

TEST(MemoryImageView, WritesReshapesAndExposesItsBuffer)
{
    // 4×3 floats of 4 bytes make 48 bytes, matching bufferSize below.
    auto view = ImageViewFactory::allocate({4, 3}, DataTypeId::FLOAT);
    EXPECT_TRUE(view->support(ImageCapability::MEMORY_ACCESS));
    EXPECT_EQ(view->bufferSize(), 48u);
    const float value = 2.5f;
    // {3,2} is the last element; its dense offset is (3 + 2×4) × 4 = 44, where the raw buffer must
    // hold 2.5.
    view->write({3, 2}, &value);
    float stored = 0;
    std::memcpy(&stored, static_cast<const uint8_t*>(view->bufferReadOnly()) + view->indexer().offset({3, 2}), 4);
    EXPECT_EQ(stored, 2.5f);
    // x = 4 equals the width, one past the last column.
    EXPECT_THROW(view->write({4, 0}, &value), InvalidArgument);

    // 12 UINT32 values still take 48 bytes; reshape also updates the bit depth reported by
    // properties.
    view->reshape({12}, DataTypeId::UINT32);
    EXPECT_EQ(view->shape(), (VectorXu64{12}));
    EXPECT_EQ(view->dataType(), DataType(DataTypeId::UINT32));
    EXPECT_EQ(view->properties()->imageInfo().bitDepth(), 32u);
    // 2^40 × 2^40 = 2^80 elements, more than uint64 can count, must be refused; a string element
    // type cannot be allocated either.
    EXPECT_THROW(ImageViewFactory::allocate({1ull << 40, 1ull << 40}, DataTypeId::UINT8), InvalidArgument);
    EXPECT_THROW(ImageViewFactory::allocate({4}, DataTypeId::UTF8_STRING), InvalidArgument);

    // 10 bytes cannot hold the 12 that a 4×3 UINT8 image needs.
    std::vector<uint8_t> tooSmall(10);
    EXPECT_THROW(ImageViewFactory::fromBuffer({4, 3}, DataTypeId::UINT8, tooSmall.data(), tooSmall.size()),
                 InvalidArgument);
}

TEST(ViewOrigin, LeavesAndDerivedViewsReportWhereTheirDataComesFrom)
{
    auto memory = ImageViewFactory::allocate({2, 2}, DataTypeId::UINT8);
    // An allocated view is a leaf: CPU memory, no parents, and parent(0) throws.
    auto leaf = memory->viewOrigin();
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
    EXPECT_EQ(leaf->parentCount(), 0u);
    EXPECT_THROW(leaf->parent(0), Error);

    // The extracted region keeps the memory origin, has the leaf as its one parent and gets a uid
    // of its own.
    auto region = ImageViewFactory::extractRegion(memory, RegionXu64({0, 0}, {1, 2}));
    auto derived = region->viewOrigin();
    EXPECT_EQ(derived->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
    ASSERT_EQ(derived->parentCount(), 1u);
    EXPECT_EQ(derived->parent(0)->uid(), leaf->uid());
    EXPECT_NE(derived->uid(), leaf->uid());

    // The origin follows the random access behind the view: in-memory bytes give CPU_MEMORY, a
    // file gives DRIVE, and stacking one of each gives COMPOSITE with both as parents.
    auto inMemory = ImageViewFactory::fromRandomAccess(RandomAccessFactory::fromBytes(std::vector<uint8_t>(4)), {2, 2},
                                                       DataTypeId::UINT8);
    EXPECT_EQ(inMemory->viewOrigin()->dataOrigin(), ViewDataOrigin::CPU_MEMORY);
    test::TempFile file("origin.raw", std::vector<uint8_t>(4));
    auto onDisk =
        ImageViewFactory::fromRandomAccess(RandomAccessFactory::openFileRead(file.path()), {2, 2}, DataTypeId::UINT8);
    EXPECT_EQ(onDisk->viewOrigin()->dataOrigin(), ViewDataOrigin::DRIVE);
    auto mixed = ImageViewFactory::stack(MultiImageViewFactory::create({memory, onDisk}));
    EXPECT_EQ(mixed->viewOrigin()->dataOrigin(), ViewDataOrigin::COMPOSITE);
    EXPECT_EQ(mixed->viewOrigin()->parentCount(), 2u);
    // An extension a view lacks throws Error, and the message names the requested id.
    EXPECT_THROW(memory->extension(TilingInfoExtension::EXTENSION_ID), Error);
    try {
        memory->extension(42);
        FAIL() << "no extension 42";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Extension 42 not found");
    }
}

} // namespace
