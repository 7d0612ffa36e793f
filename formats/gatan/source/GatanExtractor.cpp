/*
 * Parses the tag tree of a DM3 or DM4 stream while the extractor is being constructed, then builds
 * one frame per "ImageList" entry. Each constructor opens the stream, registers an origin
 * extension and calls init(). init() reads the header and measures where the stream ends. It then
 * descends through parseDirectory and parseTag, which pick the scalar, group, string, array or
 * group-array reader from the first descriptor entry. DM3 and DM4 share these templates and differ
 * only in the width of their counts: 32 bits against 64. Every read is checked against remaining()
 * before anything is allocated, and every node is counted against MAX_TREE_NODES. Pixel arrays
 * named "Data" are skipped and their offset and size are kept in the shared GatanHandle, from
 * which the frames, built last, read.
 */
#include <GatanExtractor.h>

#include "Utf16Text.h"

#include <common/PluginLogger.h>
#include <common/StreamConverter.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/DataConverter.h>
#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueFactory.h>

#include <boost/endian/conversion.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace quenza::gatan {

namespace {

// Entry kinds are the byte that opens each directory entry. The codes are the first descriptor
// entry of a tag, and for arrays the second; 4 also marks arrays of 16-bit units that parseArray
// turns into text.
constexpr uint8_t DIRECTORY_KIND = 20;
constexpr uint8_t TAG_KIND = 21;
constexpr int64_t GROUP_CODE = 15;
constexpr int64_t STRING_CODE = 18;
constexpr int64_t ARRAY_CODE = 20;
constexpr int64_t UTF16_CODE = 4;
constexpr const char* DATA_TAG = "Data";

std::string extractorName()
{
    return fmt::format("{0} Extractor", common::pluginName());
}

/// Values are stored little-endian; only a big-endian machine has anything to do.
void littleToNative(const dravik::DataType& type, void* data, uint64_t count)
{
    // Decided at compile time, so a little-endian build keeps the values untouched and pays
    // nothing.
    if constexpr (boost::endian::order::native == boost::endian::order::big) {
        dravik::DataConverter::endianReverse(type, data, data, count);
    } else {
        (void)type;
        (void)data;
        (void)count;
    }
}

// Counts directory nesting for as long as a parseDirectory call runs. The destructor lowers the
// count on a normal return and when an exception unwinds, so m_depth always matches the real
// recursion depth.
class DepthGuard {
public:
    explicit DepthGuard(size_t& depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() { --m_depth; }

private:
    size_t& m_depth;
};

// Declared noreturn so that callers can use it as the failing branch of a bounds check without
// returning anything after it.
[[noreturn]] void descriptorTooShort(const std::string& name, size_t have, const char* kind)
{
    throw dravik::Error(
        fmt::format("Tag \"{0}\" has a descriptor of {1} entries, too short for {2}", name, have, kind));
}

void requireInfo(const std::string& name, size_t have, size_t need, const char* kind)
{
    if (have < need) {
        descriptorTooShort(name, have, kind);
    }
}

// Descriptor entries are signed (int32_t or int64_t). A negative count or length is refused here,
// before the cast, where it would otherwise turn into a huge unsigned value.
template <typename T>
uint64_t checkedCount(const std::string& name, T value, const char* what)
{
    if (value < 0) {
        throw dravik::Error(fmt::format("Tag \"{0}\" has a negative {1}: {2}", name, what, value));
    }
    return static_cast<uint64_t>(value);
}

/// `prefix` followed by `number`, at least `digits` digits wide: a tag tree names
/// thousands of entries this way, and a formatting library costs more than the rest of
/// making the node.
std::string numberedName(const char* prefix, uint64_t number, size_t digits)
{
    // 24 characters hold the 20 digits of the largest uint64_t, so to_chars cannot run out of
    // room. For example, ("item", 7, 3) gives "item007", while ("item", 1234, 3) gives "item1234"
    // with no padding.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    const size_t length = static_cast<size_t>(end - text);
    std::string name(prefix);
    if (length < digits) {
        name.append(digits - length, '0');
    }
    name.append(text, length);
    return name;
}

// Entries without a name become "item000", "item001" and so on, numbered within their own
// directory or group array.
std::string unnamedEntry(uint64_t counter)
{
    return numberedName("item", counter, 3);
}

} // namespace

// Header fields and descriptor entries are big-endian whatever the file's byte-order flag says;
// only tag values follow that flag.
template <typename T>
T GatanExtractor::readBigEndian()
{
    T value;
    readExact(sizeof value, &value);
    return boost::endian::big_to_native(value);
}

GatanExtractor::GatanExtractor(const std::string& path)
    : m_handle(std::make_shared<GatanHandle>())
{
    // A file path is read from the drive; the other constructor reports an unknown origin because
    // its accessor may be anything.
    m_handle->m_reader = dravik::StreamAccessFactory::openFileRead(path);
    // Registered before parsing: the frames built by init() take it as their parent's origin.
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(extractorName(), dravik::ViewDataOrigin::DRIVE));
    init();
}

GatanExtractor::GatanExtractor(std::shared_ptr<dravik::DataAccess> accessor, const std::string& format)
    : m_handle(std::make_shared<GatanHandle>())
{
    if (format != FORMAT) {
        throw dravik::Error(fmt::format("Unsupported format {0}", format));
    }
    // The parser calls tell and seek, so the accessor is converted to a stream that can read and
    // seek.
    m_handle->m_reader =
        common::StreamConverter::convertInputAccessor(std::move(accessor), dravik::StreamAccessCapability::READ_SEEK);
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(extractorName(), dravik::ViewDataOrigin::UNKNOWN));
    init();
}

GatanExtractor::~GatanExtractor() = default;

uint64_t GatanExtractor::frameCount() const
{
    return m_frames.size();
}

std::shared_ptr<dravik::ImageView> GatanExtractor::frame(uint64_t index)
{
    // The message prints the size minus one as a signed value, so on a file with no frames it
    // reads "max value is -1" instead of wrapping.
    if (index >= m_frames.size()) {
        throw dravik::InvalidArgument(fmt::format("Out of bounds, trying to access index {0} when the max value is {1}",
                                                  index, static_cast<int64_t>(m_frames.size()) - 1));
    }
    return m_frames[index];
}

std::shared_ptr<const dravik::MetadataNode> GatanExtractor::metadata() const
{
    return m_handle->m_metadata;
}

void GatanExtractor::init()
{
    QUENZA_LOG_DEBUG("Reading DM header");
    m_capabilities = dravik::MultiImageCapability::READ;

    // The stream end is measured once and kept in m_streamEnd so that remaining() costs one
    // tell(). Parsing then resumes where the stream stood on entry, which need not be offset 0.
    dravik::StreamAccess& stream = *m_handle->m_reader;
    const uint64_t start = stream.tell();
    stream.seek(0, dravik::SeekOrigin::END);
    m_streamEnd = stream.tell();
    stream.seek(static_cast<int64_t>(start), dravik::SeekOrigin::BEGIN);

    // DM3 is followed by a 4-byte header field and DM4 by an 8-byte one. Neither is used, so both
    // are read past.
    m_handle->m_version = readBigEndian<int32_t>();
    if (m_handle->m_version == 3) {
        QUENZA_LOG_INFO("DM3 dataset");
        readBigEndian<uint32_t>();
    } else if (m_handle->m_version == 4) {
        QUENZA_LOG_INFO("DM4 dataset");
        readBigEndian<uint64_t>();
    } else {
        throw dravik::Error(fmt::format("Unsupported version {0}", m_handle->m_version));
    }
    QUENZA_LOG_DEBUG("DM{0} detected", m_handle->m_version);

    // A flag of 1 means little-endian values. Any other flag is taken as big-endian and refused,
    // which lets littleToNative assume little-endian data.
    const int32_t byteOrder = readBigEndian<int32_t>();
    m_handle->m_endianess = byteOrder == 1 ? boost::endian::order::little : boost::endian::order::big;
    if (m_handle->m_endianess != boost::endian::order::little) {
        throw dravik::Error("Unsupported endianess conversion");
    }

    // The root is shared between the handle, which the frames read, and the base class's metadata.
    // Both must point to it before frames are built.
    m_handle->m_metadata = newNode("root");
    m_metadata = m_handle->m_metadata;
    // The version alone selects the 32- or 64-bit parser for the whole tree.
    m_handle->m_metadata->addChild(m_handle->m_version == 3 ? parseDirectory3("GATAN") : parseDirectory4("GATAN"));
    buildFrames();
}

void GatanExtractor::buildFrames()
{
    // The root's "GATAN" child was just added by init(), so only "ImageList" can be missing here.
    const auto imageList = m_handle->m_metadata->child("GATAN")->child("ImageList");
    if (!imageList) {
        throw dravik::Error("The file has no \"ImageList\" directory");
    }
    // Frames follow the order of the entries. An entry without "ImageData" fails the whole open
    // instead of being skipped, so frame indices always match the entry indices.
    m_frames.reserve(imageList->childCount());
    for (size_t i = 0; i < imageList->childCount(); ++i) {
        const auto imageData = imageList->child(i)->child("ImageData");
        if (!imageData) {
            throw dravik::Error(fmt::format("ImageList entry {0} has no \"ImageData\"", i));
        }
        m_frames.push_back(std::make_shared<GatanFrameExtractor>(m_handle, imageData, this));
    }
}

std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseDirectory3(const std::string& name)
{
    return parseDirectory<int32_t>(name);
}

std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseTag3(const std::string& name)
{
    return parseTag<int32_t>(name);
}

std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseDirectory4(const std::string& name)
{
    return parseDirectory<int64_t>(name);
}

std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseTag4(const std::string& name)
{
    return parseTag<int64_t>(name);
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseDirectory(const std::string& name)
{
    // The limit is checked before the guard raises the depth. The root sits at depth 0, so at most
    // 256 directory levels, the root included, are accepted.
    if (m_depth >= MAX_DIRECTORY_DEPTH) {
        throw dravik::Error(fmt::format("Tag directories are nested more than {0} levels deep", MAX_DIRECTORY_DEPTH));
    }
    const DepthGuard guard(m_depth);
    constexpr bool dm4 = sizeof(T) == 8;

    QUENZA_LOG_DEBUG("Parsing directory \"{0}\"", name);
    uint8_t flags[2];
    readExact(sizeof flags, flags);
    const T count = readBigEndian<T>();
    QUENZA_LOG_DEBUG("Directory \"{0}\" has {1} children", name, count);
    if (count < 0) {
        throw dravik::Error(fmt::format("Directory \"{0}\" has a negative entry count: {1}", name, count));
    }
    // The smallest entry is an empty directory: kind, name length, DM4 entry size, flags and count.
    constexpr uint64_t smallestEntry = 1 + 2 + (dm4 ? 8 : 0) + 2 + sizeof(T);
    // A count is accepted only if that many of the smallest possible entries fit in the bytes
    // left: 9 bytes each for DM3, 21 for DM4. With 90 bytes left, a DM3 directory may declare at
    // most 10 entries. This caps reserveChildren before any entry is read.
    if (static_cast<uint64_t>(count) > remaining() / smallestEntry) {
        throw dravik::Error(
            fmt::format("Directory \"{0}\" declares {1} entries but only {2} bytes are left in the file", name, count,
                        remaining()));
    }

    // The directory's own value is its declared entry count.
    auto node = newNode(name, dravik::VariantDataValueFactory::create(count));
    node->reserveChildren(static_cast<size_t>(count));
    uint64_t unnamed = 0;
    for (T i = 0; i < count; ++i) {
        const uint8_t kind = readBigEndian<uint8_t>();
        const int16_t nameLength = readBigEndian<int16_t>();
        std::string entryName;
        // A name length of zero or below gets a generated name. A positive length is checked
        // against the bytes left before the string is sized for it.
        if (nameLength <= 0) {
            entryName = unnamedEntry(unnamed++);
        } else {
            requireBytes(static_cast<uint64_t>(nameLength));
            entryName.resize(static_cast<size_t>(nameLength));
            readExact(entryName.size(), entryName.data());
        }
        // DM4 entries carry an 8-byte size that is not used; the tag or subdirectory is parsed
        // right after it.
        if constexpr (dm4) {
            readBigEndian<uint64_t>();
        }
        if (kind == TAG_KIND) {
            node->addChild(dm4 ? parseTag4(entryName) : parseTag3(entryName));
        } else if (kind == DIRECTORY_KIND) {
            node->addChild(dm4 ? parseDirectory4(entryName) : parseDirectory3(entryName));
        } else {
            throw dravik::Error(fmt::format("Invalid tag type {0:x}", static_cast<int8_t>(kind)));
        }
    }
    QUENZA_LOG_DEBUG("End of directory \"{0}\"", name);
    return node;
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseTag(const std::string& name)
{
    QUENZA_LOG_DEBUG("Parsing tag \"{0}\"", name);
    char separator[4];
    // Every tag starts with the four characters "%%%%". Anything else means the stream is out of
    // step with the entry structure.
    readExact(sizeof separator, separator);
    if (std::memcmp(separator, "%%%%", sizeof separator) != 0) {
        throw dravik::Error("Invalid tag separator");
    }
    const T length = readBigEndian<T>();
    if (length < 1) {
        throw dravik::Error(fmt::format("Tag \"{0}\" has an invalid descriptor length {1}", name, length));
    }
    // The descriptor must fit in the bytes left before the vector is allocated, so a forged length
    // cannot cause a huge allocation.
    if (static_cast<uint64_t>(length) > remaining() / sizeof(T)) {
        throw dravik::Error(fmt::format("Tag \"{0}\" declares a descriptor of {1} entries but only {2} bytes are left "
                                        "in the file",
                                        name, length, remaining()));
    }
    // The check above guarantees at least one entry, so info[0] below is always valid.
    std::vector<T> info(static_cast<size_t>(length));
    readExact(info.size() * sizeof(T), info.data());
    for (T& entry : info) {
        boost::endian::big_to_native_inplace(entry);
    }

    // info[0] picks the reader. An array whose element code is a group (info[1] == 15) becomes a
    // tree of groups, and any other code is a scalar, failing in convertTagDataType if it is not
    // in the table.
    switch (info[0]) {
    case GROUP_CODE: return parseGroup(name, info);
    case STRING_CODE: return parseString(name, info);
    case ARRAY_CODE:
        if (info.size() > 1 && info[1] == GROUP_CODE) {
            return parseGroupArray(name, info);
        }
        return parseArray(name, info);
    default: return parseScalar(name, info);
    }
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseScalar(const std::string& name, const std::vector<T>& info)
{
    QUENZA_LOG_DEBUG("Parsing scalar value of tag \"{0}\"", name);
    const dravik::DataType type = convertTagDataType(info[0]);
    // Eight bytes hold the widest type in the table (INT64, UINT64, DOUBLE), so no tag type read
    // here can overflow the buffer.
    uint8_t bytes[8];
    readExact(type.byteCount(), bytes);
    littleToNative(type, bytes, 1);
    return newNode(name, createTagValue(type, bytes, 1));
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseGroup(const std::string& name, const std::vector<T>& info)
{
    QUENZA_LOG_DEBUG("Parsing group value of tag \"{0}\"", name);
    requireInfo(name, info.size(), 3, "a group");
    // Descriptor layout: [15, ?, fields, ?, type0, ?, type1, ...]. With 7 entries, (7 - 3) / 2 = 2
    // fields are allowed, their types at indices 4 and 6. The check above ensures every type index
    // read below exists.
    const uint64_t fields = checkedCount(name, info[2], "field count");
    // Field i's type is at 4 + 2i.
    if (fields > (info.size() - 3) / 2) {
        descriptorTooShort(name, info.size(), "a group");
    }
    auto node = newNode(name);
    node->reserveChildren(static_cast<size_t>(fields));
    for (uint64_t i = 0; i < fields; ++i) {
        // Each field is read straight from the stream, its width taken from its own type, so
        // consecutive fields may have different sizes.
        const dravik::DataType type = convertTagDataType(info[4 + 2 * i]);
        uint8_t bytes[8];
        readExact(type.byteCount(), bytes);
        littleToNative(type, bytes, 1);
        node->addChild(newNode(numberedName("Field", i, 1), createTagValue(type, bytes, 1)));
    }
    return node;
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseString(const std::string& name, const std::vector<T>& info)
{
    QUENZA_LOG_DEBUG("Parsing string value of tag \"{0}\"", name);
    requireInfo(name, info.size(), 2, "a string");
    const uint64_t length = checkedCount(name, info[1], "string length");
    // Each UTF-16 unit is two bytes, so a length passes only if length * 2 bytes remain. This
    // bounds both the read and the string.
    if (length > remaining() / 2) {
        throw dravik::Error(fmt::format("Tag \"{0}\" declares {1} elements of {2} bytes but only {3} bytes are left "
                                        "in the file",
                                        name, length, 2, remaining()));
    }
    return newNode(name, dravik::VariantDataValueFactory::create(extractString(length)));
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseArray(const std::string& name, const std::vector<T>& info)
{
    QUENZA_LOG_DEBUG("Parse array value of tag \"{0}\"", name);
    requireInfo(name, info.size(), 3, "an array");
    // The element type is resolved first so that an unknown code fails before any size arithmetic.
    const dravik::DataType type = convertTagDataType(info[1]);
    const uint64_t count = checkedCount(name, info[2], "element count");
    const uint64_t elementBytes = type.byteCount();
    // Dividing instead of multiplying keeps count * elementBytes from overflowing. Once this check
    // passes, the product below fits in the bytes left.
    if (count > remaining() / elementBytes) {
        throw dravik::Error(fmt::format("Tag \"{0}\" declares {1} elements of {2} bytes but only {3} bytes are left "
                                        "in the file",
                                        name, count, elementBytes, remaining()));
    }
    const uint64_t size = count * elementBytes;

    // Arrays named "Data" are the pixel arrays. They are skipped instead of read, so opening a
    // file never loads its images, and they become a "DataOffset" node holding their stream
    // position. This runs before the UTF-16 check, so 16-bit pixel arrays are skipped too.
    if (name == DATA_TAG) {
        QUENZA_LOG_DEBUG("Data tag encountered, remplacing it by a DataOffset one");
        return newNode("DataOffset", dravik::VariantDataValueFactory::create(skipData(size)));
    }
    // Code 4 is UINT16, so elementBytes is 2 and the check above already ensured count * 2 bytes
    // remain for extractString.
    if (info[1] == UTF16_CODE) {
        QUENZA_LOG_DEBUG("Special case: array of 16 bits integer treated as an UTF-16 string");
        return newNode(name, dravik::VariantDataValueFactory::create(extractString(count)));
    }
    // Other arrays become one node with a multi-element value, not one node per element.
    std::vector<uint8_t> bytes = readBytes(size);
    littleToNative(type, bytes.data(), count);
    return newNode(name, createTagValue(type, bytes.data(), static_cast<size_t>(count)));
}

template <typename T>
std::shared_ptr<dravik::MetadataNode> GatanExtractor::parseGroupArray(const std::string& name,
                                                                      const std::vector<T>& info)
{
    QUENZA_LOG_DEBUG("Parse array of groups value of tag \"{0}\"", name);
    // Layout: [20, 15, ?, fields, ?, type0, ?, type1, ..., count]. With 9 entries, (9 - 5) / 2 = 2
    // fields are allowed, types at 5 and 7 and the count at 8. The size test guards the unsigned
    // subtraction, since requireInfo only ensures 4 entries.
    requireInfo(name, info.size(), 4, "an array of groups");
    const uint64_t fields = checkedCount(name, info[3], "field count");
    // Field i's type is at 5 + 2i and the element count follows the last one, at 4 + 2f.
    if (info.size() < 5 || fields > (info.size() - 5) / 2) {
        descriptorTooShort(name, info.size(), "an array of groups");
    }
    std::vector<dravik::DataType> types;
    types.reserve(static_cast<size_t>(fields));
    // elementBytes is the packed size of one group: the sum of its field widths. For example, an
    // INT32 field and a DOUBLE field give 12 bytes.
    uint64_t elementBytes = 0;
    for (uint64_t i = 0; i < fields; ++i) {
        types.push_back(convertTagDataType(info[5 + 2 * i]));
        elementBytes += types.back().byteCount();
    }
    const uint64_t count = checkedCount(name, info[4 + 2 * fields], "element count");
    // With no fields, elementBytes is 0 and the group reads nothing from the file. The division is
    // skipped here, and the case is handled after the "Data" check.
    if (elementBytes != 0 && count > remaining() / elementBytes) {
        throw dravik::Error(fmt::format("Tag \"{0}\" declares {1} elements of {2} bytes but only {3} bytes are left "
                                        "in the file",
                                        name, count, elementBytes, remaining()));
    }
    const uint64_t size = count * elementBytes;

    if (name == DATA_TAG) {
        QUENZA_LOG_DEBUG("Data tag encountered, remplacing it by a DataOffset one");
        return newNode("DataOffset", dravik::VariantDataValueFactory::create(skipData(size)));
    }
    // A zero-field "Data" array has already been turned into a DataOffset of zero size. Only other
    // fieldless arrays reach this check.
    if (fields == 0 && count != 0) {
        // Nothing in the file backs the elements: their count alone would decide the size of the tree.
        throw dravik::Error(fmt::format("Tag \"{0}\" is an array of {1} groups without fields", name, count));
    }
    // The group-array node, one node per element and one per field, reserved in a single step.
    // Each field takes at least one byte of the file, so this total is bounded by the bytes
    // checked above. The nodes below are made without newNode because they are already counted.
    reserveNodes(1 + count * (1 + fields));
    const std::vector<uint8_t> bytes = readBytes(size);
    // The whole array is read in one call and then cut into fields from memory, instead of reading
    // from the stream field by field.
    auto node = dravik::MetadataNodeFactory::create(name);
    node->reserveChildren(static_cast<size_t>(count));
    const uint8_t* cursor = bytes.data();
    std::vector<uint8_t> value(8);
    for (uint64_t k = 0; k < count; ++k) {
        auto item = dravik::MetadataNodeFactory::create(unnamedEntry(k));
        item->reserveChildren(static_cast<size_t>(fields));
        for (uint64_t j = 0; j < fields; ++j) {
            const dravik::DataType& type = types[j];
            // value holds 8 bytes, the widest type, and cursor moves by exactly elementBytes per
            // group. It therefore ends at bytes.data() + size without passing it.
            std::memcpy(value.data(), cursor, type.byteCount());
            cursor += type.byteCount();
            littleToNative(type, value.data(), 1);
            item->addChild(dravik::MetadataNodeFactory::create(numberedName("Field", j, 1),
                                                               createTagValue(type, value.data(), 1)));
        }
        node->addChild(item);
    }
    return node;
}

template <typename T>
dravik::DataType GatanExtractor::convertTagDataType(T code)
{
    // The same code table serves tag values and the DM image "DataType" of frames. A code outside
    // it makes parsing or frame construction fail.
    switch (code) {
    case 2: return dravik::DataTypeId::INT16;
    case 3: return dravik::DataTypeId::INT32;
    case 4: return dravik::DataTypeId::UINT16;
    case 5: return dravik::DataTypeId::UINT32;
    case 6: return dravik::DataTypeId::FLOAT;
    case 7: return dravik::DataTypeId::DOUBLE;
    case 8: return dravik::DataTypeId::UINT8;
    case 9: return dravik::DataTypeId::INT8;
    // 10 and 12 are the format's unsigned 8- and 64-bit types: 8-bit pixels and metadata
    // bytes above 127 are stored under 10.
    case 10: return dravik::DataTypeId::UINT8;
    case 11: return dravik::DataTypeId::INT64;
    case 12: return dravik::DataTypeId::UINT64;
    default: throw dravik::Error(fmt::format("Tag type {0} is not convertible", code));
    }
}

// The template is defined in this file but declared public in the header, so these two explicit
// instantiations are the only versions other files can link against.
template dravik::DataType GatanExtractor::convertTagDataType<int32_t>(int32_t code);
template dravik::DataType GatanExtractor::convertTagDataType<int64_t>(int64_t code);

std::shared_ptr<dravik::VariantDataValue> GatanExtractor::createTagValue(const dravik::DataType& type,
                                                                         const void* buffer, size_t count)
{
    // The first callable builds the value for a supported scalar type. The second runs when the
    // type has no scalar match and reports the bit depth that was refused.
    return dravik::dispatchComponent(
        type,
        [&](auto tag) {
            return dravik::VariantDataValueFactory::create(dravik::dataTypeOf<decltype(tag)>(), buffer, count);
        },
        [&type] {
            const uint32_t bits = type.bitDepth();
            switch (type.primitiveType()) {
            case dravik::PrimitiveType::UNSIGNED_INTEGER:
                throw dravik::Error(fmt::format("Invalid bit depth of {0} for an unsigned integer", bits));
            case dravik::PrimitiveType::SIGNED_INTEGER:
                throw dravik::Error(fmt::format("Invalid bit depth of {0} for a signed integer", bits));
            case dravik::PrimitiveType::FLOATING_POINT:
                throw dravik::Error(fmt::format("Invalid bit depth of {0} for a floating point", bits));
            default: throw dravik::Error("Invalid primitive type");
            }
        });
}

std::string GatanExtractor::extractString(uint64_t count)
{
    // Callers have already checked that count * 2 bytes remain, so the product cannot overflow and
    // the read fits.
    const std::vector<uint8_t> bytes = readBytes(count * 2);
    return utf16LittleEndianToUtf8(bytes.data(), static_cast<size_t>(count));
}

uint64_t GatanExtractor::remaining() const
{
    const uint64_t position = m_handle->m_reader->tell();
    // Clamped at zero so a position past the end yields no bytes left instead of a wrapped huge
    // value.
    return position < m_streamEnd ? m_streamEnd - position : 0;
}

void GatanExtractor::requireBytes(uint64_t size) const
{
    const uint64_t left = remaining();
    if (size > left) {
        throw dravik::Error(fmt::format("Unexpected end of file at offset {0}: {1} bytes needed, {2} left",
                                        m_handle->m_reader->tell(), size, left));
    }
}

void GatanExtractor::readExact(uint64_t size, void* dst)
{
    // The length is checked before reading, so a cut file fails without a partial read. The read
    // count is still compared afterwards in case the stream returns fewer bytes than it holds.
    requireBytes(size);
    const uint64_t offset = m_handle->m_reader->tell();
    const uint64_t got = m_handle->m_reader->read(size, dst);
    if (got != size) {
        throw dravik::Error(
            fmt::format("Unexpected end of file at offset {0}: {1} bytes needed, {2} read", offset, size, got));
    }
}

std::vector<uint8_t> GatanExtractor::readBytes(uint64_t size)
{
    requireBytes(size);
    // The length was checked above before the vector is allocated, so a forged size fails without
    // a large allocation.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    readExact(size, bytes.data());
    return bytes;
}

uint64_t GatanExtractor::skipData(uint64_t size)
{
    const uint64_t offset = m_handle->m_reader->tell();
    // The seek moves exactly the declared size. The callers have already checked that these bytes
    // lie within the stream.
    m_handle->m_reader->seek(static_cast<int64_t>(size), dravik::SeekOrigin::CURRENT);
    // Keyed by the offset stored in "DataOffset", so a frame can look up the length of the array
    // its pixels must fit inside.
    m_handle->m_dataArrayBytes[offset] = size;
    return offset;
}

std::shared_ptr<dravik::MetadataNode> GatanExtractor::newNode(const std::string& name,
                                                              std::shared_ptr<dravik::VariantDataValue> value)
{
    // The node is counted before it is created, so a tree that would exceed the limit fails
    // without allocating the extra node.
    reserveNodes(1);
    return dravik::MetadataNodeFactory::create(name, std::move(value));
}

void GatanExtractor::reserveNodes(uint64_t count)
{
    // Written as a subtraction so that m_nodeCount + count cannot overflow. m_nodeCount never
    // exceeds MAX_TREE_NODES, so the difference is always valid. With 2,097,000 nodes already
    // counted, a request for 200 fails because only 152 remain.
    if (count > MAX_TREE_NODES - m_nodeCount) {
        throw dravik::Error(fmt::format("The tag tree holds more than {0} entries", MAX_TREE_NODES));
    }
    m_nodeCount += count;
}

} // namespace quenza::gatan
