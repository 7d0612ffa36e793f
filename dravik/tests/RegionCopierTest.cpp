/*
 * Checks Indexer's strides and byte offsets, and that RegionCopier copies boxes between layouts
 * exactly as a reference that moves one element at a time through Indexer::offset. Each CopyCase
 * gives source and destination layouts, an origin in each, a box size and the element type. The
 * parameterized test fills the source with a position-distinct pattern and the destination with
 * 0xEE, so any padding or byte outside the box that the copier touches shows up as a mismatch.
 * Both copy and copyStreamed are held to the same reference. Further tests pin down run merging, a
 * large padded colour copy into shifted destinations and the boxes the copier refuses.
 */
#include <dravik/Indexer.h>
#include <dravik/RegionCopier.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using dravik::DataType;
using dravik::DataTypeId;
using dravik::Indexer;
using dravik::InvalidArgument;
using dravik::RegionCopier;
using dravik::RegionXu64;
using dravik::VectorXu64;

// Bytes that tell every position apart.
std::vector<uint8_t> pattern(size_t n)
{
    // Byte i is (7i + i/251) mod 256: 7 being odd spreads neighbouring positions over all byte
    // values, and the i/251 term shifts later blocks so the sequence does not simply repeat every
    // 256; e.g. byte 251 is (1757 + 1) mod 256 = 222.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return v;
}

// Element-by-element copy through Indexer::offset, the reference for the planned copy.
std::vector<uint8_t> referenceCopy(const Indexer& src, const VectorXu64& srcOrigin, const Indexer& dst,
                                   const VectorXu64& dstOrigin, const VectorXu64& size, uint64_t elementBytes,
                                   const std::vector<uint8_t>& srcBytes, std::vector<uint8_t> dstBytes)
{
    // i holds the position inside the box on each axis, starting at the origin corner.
    VectorXu64 i(size.size(), 0);
    // An empty box copies nothing; without this check the loop below would still copy the element
    // at the origins once.
    if (RegionXu64(srcOrigin, size).isEmpty()) {
        return dstBytes;
    }
    for (;;) {
        std::memcpy(dstBytes.data() + dst.offset(dstOrigin + i), srcBytes.data() + src.offset(srcOrigin + i),
                    elementBytes);
        // Odometer step: axis 0 advances first, and each axis that reaches its size resets to 0
        // and carries into the next; a 2×3 box visits {0,0}, {1,0}, {0,1} … {1,2}.
        size_t axis = 0;
        for (; axis < size.size(); ++axis) {
            if (++i[axis] < size[axis]) {
                break;
            }
            i[axis] = 0;
        }
        // A carry past the last axis means every element has been copied.
        if (axis == size.size()) {
            return dstBytes;
        }
    }
}

TEST(Indexer, DenseAndExplicitStrides)
{
    // Dense strides are 2 bytes per element, 4 × 2 = 8 per row and 8 × 3 = 24 per plane, so 2
    // planes span 48 bytes.
    const Indexer dense(VectorXu64{4, 3, 2}, DataTypeId::UINT16);
    EXPECT_EQ(dense.strides(), (VectorXu64{2, 8, 24}));
    EXPECT_EQ(dense.byteCount(), 48u);
    EXPECT_EQ(dense.offset(VectorXu64{1, 2, 1}), 2u + 16u + 24u);
    EXPECT_TRUE(dense.isDense());
    // offset rejects a coordinate equal to its axis size and a coordinate of the wrong dimension.
    EXPECT_THROW(dense.offset(VectorXu64{4, 0, 0}), InvalidArgument);
    EXPECT_THROW(dense.offset(VectorXu64{0, 0}), InvalidArgument);

    // Colour pixels stored in 4 bytes: 3 x 2 pixels span 24 bytes.
    const Indexer padded(VectorXu64{3, 2}, DataTypeId::VEC3_UINT8, VectorXu64{4, 12});
    EXPECT_EQ(padded.byteCount(), 24u);
    EXPECT_FALSE(padded.isDense());
    EXPECT_EQ(padded.offset(VectorXu64{2, 1}), 20u);
    // A stride vector shorter than the shape is refused; a shape with no axes spans 0 bytes.
    EXPECT_THROW(Indexer(VectorXu64{3, 2}, DataTypeId::UINT8, VectorXu64{1}), InvalidArgument);
    EXPECT_EQ(Indexer(VectorXu64{}, DataTypeId::UINT8).byteCount(), 0u);
}

// One copy: a layout and an origin on each side, with the box size and element type shared by
// both; the element type may be narrower than the layouts' own, as in the cases that take 3 of 4
// bytes.
struct CopyCase {
    const char* name;
    Indexer src;
    VectorXu64 srcOrigin;
    Indexer dst;
    VectorXu64 dstOrigin;
    VectorXu64 size;
    DataType type;
};

void PrintTo(const CopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegionCopierCases : public ::testing::TestWithParam<CopyCase> { };

TEST_P(RegionCopierCases, MatchesElementByElementCopy)
{
    const CopyCase& c = GetParam();
    const auto srcBytes = pattern(c.src.byteCount());
    // The destination starts as 0xEE everywhere, so bytes outside the box or in destination gaps
    // must keep that value.
    const std::vector<uint8_t> dstBytes(c.dst.byteCount(), 0xEE);
    const auto expected =
        referenceCopy(c.src, c.srcOrigin, c.dst, c.dstOrigin, c.size, c.type.byteCount(), srcBytes, dstBytes);
    auto actual = dstBytes;
    // One copier plan serves both copy and copyStreamed, each writing into its own fresh copy of
    // the destination.
    const RegionCopier copier(c.src, c.srcOrigin, c.dst, c.dstOrigin, c.size, c.type);
    copier.copy(srcBytes.data(), actual.data());
    EXPECT_EQ(actual, expected);
    auto streamed = dstBytes;
    copier.copyStreamed(srcBytes.data(), streamed.data());
    EXPECT_EQ(streamed, expected);
}

// Odd axis sizes 17, 9 and 5 keep rows and planes at no round byte count.
const VectorXu64 VOLUME{17, 9, 5};

// Among the cases, full_rows_merge takes whole 17-byte rows, so each plane's 5 rows form one
// 85-byte run; padded_colour sources keep 3-byte pixels at a 4-byte stride; first_three_of_four,
// six_of_eight and twelve_of_sixteen copy the leading bytes of wider elements;
// every_second_element reads UINT16 values 4 bytes apart in 28-byte rows; wide_strided_elements
// writes 32-byte elements at a 40-byte stride; empty_box has width 0 and must leave the
// destination untouched.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RegionCopierCases,
    ::testing::Values(CopyCase{"whole_volume",
                               Indexer(VOLUME, DataTypeId::UINT16),
                               {0, 0, 0},
                               Indexer(VOLUME, DataTypeId::UINT16),
                               {0, 0, 0},
                               VOLUME,
                               DataTypeId::UINT16},
                      CopyCase{"inner_box_to_packed",
                               Indexer(VOLUME, DataTypeId::FLOAT),
                               {3, 2, 1},
                               Indexer(VectorXu64{5, 4, 3}, DataTypeId::FLOAT),
                               {0, 0, 0},
                               {5, 4, 3},
                               DataTypeId::FLOAT},
                      CopyCase{"full_rows_merge",
                               Indexer(VOLUME, DataTypeId::UINT8),
                               {0, 2, 1},
                               Indexer(VectorXu64{17, 5, 4}, DataTypeId::UINT8),
                               {0, 0, 0},
                               {17, 5, 4},
                               DataTypeId::UINT8},
                      // Runs of 578 bytes starting at every alignment of the destination.
                      CopyCase{"long_runs_into_an_odd_width",
                               Indexer(VectorXu64{300, 7, 3}, DataTypeId::UINT16),
                               {1, 1, 1},
                               Indexer(VectorXu64{301, 6, 2}, DataTypeId::UINT16),
                               {3, 0, 0},
                               {289, 5, 2},
                               DataTypeId::UINT16},
                      CopyCase{"into_bigger_shape",
                               Indexer(VectorXu64{4, 3}, DataTypeId::DOUBLE),
                               {0, 0},
                               Indexer(VectorXu64{10, 8}, DataTypeId::DOUBLE),
                               {5, 4},
                               {4, 3},
                               DataTypeId::DOUBLE},
                      CopyCase{"column_of_a_volume",
                               Indexer(VOLUME, DataTypeId::INT32),
                               {16, 0, 0},
                               Indexer(VectorXu64{1, 9, 5}, DataTypeId::INT32),
                               {0, 0, 0},
                               {1, 9, 5},
                               DataTypeId::INT32},
                      CopyCase{"padded_colour_source",
                               Indexer(VectorXu64{3, 2}, DataTypeId::VEC3_UINT8, {4, 12}),
                               {0, 0},
                               Indexer(VectorXu64{3, 2}, DataTypeId::VEC3_UINT8),
                               {0, 0},
                               {3, 2},
                               DataTypeId::VEC3_UINT8},
                      // Rows of 37 and of 17 elements: blocks of 16 and the elements after them.
                      CopyCase{"padded_colour_rows_with_tails",
                               Indexer(VectorXu64{37, 3}, DataTypeId::VEC3_UINT8, {4, 160}),
                               {0, 0},
                               Indexer(VectorXu64{37, 3}, DataTypeId::VEC3_UINT8),
                               {0, 0},
                               {37, 3},
                               DataTypeId::VEC3_UINT8},
                      CopyCase{"padded_colour_box_into_a_bigger_image",
                               Indexer(VectorXu64{40, 4}, DataTypeId::VEC3_UINT8, {4, 160}),
                               {3, 1},
                               Indexer(VectorXu64{20, 5}, DataTypeId::VEC3_UINT8),
                               {2, 1},
                               {17, 3},
                               DataTypeId::VEC3_UINT8},
                      // One merged run of 128 elements: the last one of the source is read as 3 bytes.
                      CopyCase{"padded_colour_image_ends_at_its_last_element",
                               Indexer(VectorXu64{64, 2}, DataTypeId::VEC3_UINT8, {4, 256}),
                               {0, 0},
                               Indexer(VectorXu64{64, 2}, DataTypeId::VEC3_UINT8),
                               {0, 0},
                               {64, 2},
                               DataTypeId::VEC3_UINT8},
                      CopyCase{"first_three_of_four_bytes",
                               Indexer(VectorXu64{6, 4}, DataTypeId::VEC4_UINT8),
                               {1, 1},
                               Indexer(VectorXu64{4, 2}, DataTypeId::VEC3_UINT8),
                               {0, 0},
                               {4, 2},
                               DataTypeId::VEC3_UINT8},
                      CopyCase{"padded_destination_keeps_its_gaps",
                               Indexer(VectorXu64{5, 3}, DataTypeId::VEC3_UINT8),
                               {0, 0},
                               Indexer(VectorXu64{5, 3}, DataTypeId::VEC3_UINT8, {4, 20}),
                               {0, 0},
                               {5, 3},
                               DataTypeId::VEC3_UINT8},
                      CopyCase{"six_of_eight_bytes",
                               Indexer(VectorXu64{7, 2}, DataTypeId::VEC4_UINT16),
                               {1, 0},
                               Indexer(VectorXu64{6, 2}, DataTypeId::VEC3_UINT16),
                               {0, 0},
                               {6, 2},
                               DataTypeId::VEC3_UINT16},
                      CopyCase{"twelve_of_sixteen_bytes",
                               Indexer(VectorXu64{3, 3}, DataTypeId::VEC4_FLOAT),
                               {0, 1},
                               Indexer(VectorXu64{3, 2}, DataTypeId::VEC3_FLOAT),
                               {0, 0},
                               {3, 2},
                               DataTypeId::VEC3_FLOAT},
                      CopyCase{"every_second_element",
                               Indexer(VectorXu64{4, 3}, DataTypeId::UINT16, {4, 28}),
                               {0, 0},
                               Indexer(VectorXu64{4, 3}, DataTypeId::UINT16),
                               {0, 0},
                               {4, 3},
                               DataTypeId::UINT16},
                      CopyCase{"odd_element_size",
                               Indexer(VectorXu64{7, 3}, DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, 5, 8)),
                               {1, 1},
                               Indexer(VectorXu64{6, 2}, DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, 5, 8)),
                               {0, 0},
                               {6, 2},
                               DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, 5, 8)},
                      CopyCase{"wide_strided_elements",
                               Indexer(VectorXu64{5, 5}, DataTypeId::VEC4_DOUBLE),
                               {0, 1},
                               Indexer(VectorXu64{5, 8}, DataTypeId::VEC4_DOUBLE, {40, 200}),
                               {0, 2},
                               {3, 4},
                               DataTypeId::VEC4_DOUBLE},
                      CopyCase{"empty_box",
                               Indexer(VOLUME, DataTypeId::UINT8),
                               {2, 2, 2},
                               Indexer(VOLUME, DataTypeId::UINT8),
                               {0, 0, 0},
                               {0, 3, 3},
                               DataTypeId::UINT8}),
    [](const ::testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.name); });

// A whole dense volume is one run of 64×32×8×2 = 32768 bytes; a full-width box of 8 of 32 rows
// merges x and y only, 64 × 8 × 2 = 1024 bytes; a box starting at x = 1 breaks at every row,
// leaving 10 × 2 = 20 bytes.
TEST(RegionCopier, MergesContiguousAxesIntoOneRun)
{
    const Indexer volume(VectorXu64{64, 32, 8}, DataTypeId::UINT16);
    EXPECT_EQ(RegionCopier(volume, RegionXu64::fullRegion(volume.shape()), DataTypeId::UINT16).runByteCount(),
              volume.byteCount());
    EXPECT_EQ(RegionCopier(volume, RegionXu64({0, 4, 0}, {64, 8, 8}), DataTypeId::UINT16).runByteCount(),
              64u * 8u * 2u);
    EXPECT_EQ(RegionCopier(volume, RegionXu64({1, 0, 0}, {10, 32, 8}), DataTypeId::UINT16).runByteCount(), 20u);
}

// A padded colour copy of more than 64 MiB goes past the cache, four source pages at a
// time, from the first 16-byte aligned destination on: the same bytes as small copies,
// into destinations that start at every alignment.
TEST(RegionCopier, LargePaddedColourCopiesGiveTheSameBytes)
{
    // 5003 × 4500 = 22513500 pixels at a 4-byte stride make a 90054000-byte source, past the 64
    // MiB mark of 67108864 bytes.
    const VectorXu64 shape{5003, 4500};
    const Indexer padded(shape, DataTypeId::VEC3_UINT8, {4, 4 * 5003});
    const auto src = pattern(padded.byteCount());
    const uint64_t pixels = shape.prod();
    // The reference keeps 3 of every 4 source bytes; 16 extra 0xEE bytes after it catch writes
    // past the end.
    std::vector<uint8_t> expected(pixels * 3 + 16, 0xEE);
    for (uint64_t i = 0; i < pixels; ++i) {
        std::memcpy(expected.data() + 3 * i, src.data() + 4 * i, 3);
    }
    // Shifts of 0, 1 and 7 bytes start the destination at different offsets from the start of its
    // vector.
    for (const uint64_t shift : {0, 1, 7}) {
        std::vector<uint8_t> actual(pixels * 3 + 16, 0xEE);
        // The whole image, and a box a row shorter and a column narrower: rows of 5002 elements.
        RegionCopier(padded, RegionXu64::fullRegion(shape), DataTypeId::VEC3_UINT8)
            .copy(src.data(), actual.data() + shift);
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(pixels * 3),
                               actual.begin() + static_cast<std::ptrdiff_t>(shift)))
            << shift;
        // The byte right after the last pixel must still be 0xEE.
        EXPECT_EQ(actual[shift + pixels * 3], 0xEE);
    }
    const VectorXu64 box{5002, 4499};
    std::vector<uint8_t> actual(box.prod() * 3, 0xEE);
    // The box from {1,1} drops the first row and column, so its rows are 5002 × 3 = 15006 bytes.
    RegionCopier(padded, RegionXu64({1, 1}, box), DataTypeId::VEC3_UINT8).copy(src.data(), actual.data());
    // Every 997th row is checked: row y of the box is image row y + 1 from column 1, which starts
    // at ((y + 1) × 5003 + 1) × 3 in the reference.
    for (uint64_t y = 0; y < box[1]; y += 997) {
        EXPECT_TRUE(std::equal(actual.begin() + static_cast<std::ptrdiff_t>(y * box[0] * 3),
                               actual.begin() + static_cast<std::ptrdiff_t>((y + 1) * box[0] * 3),
                               expected.begin() + static_cast<std::ptrdiff_t>(((y + 1) * shape[0] + 1) * 3)))
            << y;
    }
}

TEST(RegionCopier, RejectsBoxesOutsideTheirLayoutAndOversizedElements)
{
    const Indexer small(VectorXu64{4, 4}, DataTypeId::UINT8);
    // The refused boxes: x from 2 with size 3 reaches 5, past width 4; a 3-D box on a 2-D layout;
    // a UINT16 element larger than the layout's 1-byte elements; and a destination box of width 2
    // from x = 3 that runs past the last column.
    EXPECT_THROW(RegionCopier(small, RegionXu64({2, 2}, {3, 1}), DataTypeId::UINT8), InvalidArgument);
    EXPECT_THROW(RegionCopier(small, RegionXu64({0, 0, 0}, {1, 1, 1}), DataTypeId::UINT8), InvalidArgument);
    EXPECT_THROW(RegionCopier(small, RegionXu64({0, 0}, {1, 1}), DataTypeId::UINT16), InvalidArgument);
    EXPECT_THROW(RegionCopier(small, {0, 0}, small, {3, 3}, {2, 1}, DataTypeId::UINT8), InvalidArgument);
}

} // namespace
