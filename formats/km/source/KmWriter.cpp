/*
 * Writes a 3D image as a text header followed by its voxel data, driven as a state machine.
 * writeInit requires HEADER and moves to DATA, writeData moves to FOOTER and writeFinish to DONE,
 * each throwing when called out of order. Both constructors accept a single image or a stacked
 * multi-image, rejecting anything not 3D or of a type DataTypeToKorvel cannot name, then copy the
 * image metadata into m_metadata. writeInit adds calibration entries to that copy, drops the
 * history entry, and serialises the KM subtree as a Parameters block through writeMetadata. keyOf,
 * formatReal and escapeText keep keys and values inside the MetadataGrammar rules. The compression
 * method chosen by setOption, or derived from the image interpretation when AUTO, decides which
 * data writer runs.
 */
#include <KmWriter.h>

#include <MetadataGrammar.h>

#include <common/PluginLogger.h>
#include <common/StreamConverter.h>

#include <quenza/Version.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/Providers.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueConverter.h>
#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace quenza::km {

namespace {

bool isKeyStart(char ch)
{
    // '&' can start a key but, absent from isKeyChar, appears nowhere else.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch == '&';
}

bool isKeyChar(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '\\'
        || ch == ':' || ch == '.' || ch == '-';
}

/// A node name as a key of the block language: a name outside it would make the whole
/// block, calibration included, unreadable.
std::string keyOf(const std::string& name)
{
    std::string key;
    for (char ch : name) {
        // "&" may only start a key, a digit only follow its first character.
        key.push_back((key.empty() ? isKeyStart(ch) || isKeyChar(ch) : isKeyChar(ch)) ? ch : '_');
    }
    // An empty name becomes "_".
    if (key.empty() || !isKeyStart(key.front())) {
        key.insert(key.begin(), '_');
    }
    return key;
}

} // namespace

KmWriter::KmWriter(std::shared_ptr<dravik::View> view, std::shared_ptr<dravik::DataAccess> accessor,
                   const std::string& format)
{
    // FORMAT is the only format string accepted; any other throws InvalidArgument.
    if (format != FORMAT) {
        throw dravik::InvalidArgument(
            fmt::format("Format {0} not supported by the plugin {1}", format, common::pluginName()));
    }
    auto output = common::StreamConverter::convertOutputAccessor(std::move(accessor));
    // A null conversion and a stream without WRITE both fail here, before the view is examined.
    if (!output || !output->support(dravik::StreamAccessCapability::WRITE)) {
        throw dravik::Error("output storage does not have writing capabilities");
    }
    m_inputImage = acceptedImage(std::move(view));
    m_output = std::move(output);
    init();
}

KmWriter::KmWriter(std::shared_ptr<dravik::View> view, const std::string& path)
    // The view is checked before the file is opened, so that a rejected view leaves an
    // existing file as it was.
    : m_inputImage(acceptedImage(std::move(view)))
    , m_output(dravik::StreamAccessFactory::openFileWrite(path))
{
    init();
}

KmWriter::~KmWriter()
{
    // The destructor only warns; it does not call flush itself.
    if (m_currentState != DONE) {
        QUENZA_LOG_WARN("Korvel Writer not in DONE state, but will be destroyed");
    }
}

std::shared_ptr<dravik::ImageView> KmWriter::acceptedImage(std::shared_ptr<dravik::View> view)
{
    std::shared_ptr<dravik::ImageView> image;
    if (auto single = dravik::ImageViewProvider::toImage(view)) {
        image = std::move(single);
    } else if (auto multi = dravik::MultiImageViewProvider::toMultiImage(view)) {
        image = dravik::ImageViewFactory::stack(std::move(multi));
    } else {
        throw dravik::InvalidArgument("view type not supported");
    }
    // Stacked frames too: the header holds exactly three sizes.
    if (image->shape().size() != 3) {
        throw dravik::InvalidArgument("image views with a dimension count different of 3 are not supported");
    }
    // Called only for its throw, so a data type the header cannot name is rejected at construction
    // rather than partway through writing.
    DataTypeToKorvel(image->dataType());
    return image;
}

void KmWriter::init()
{
    if (auto metadata = m_inputImage->metadata()) {
        // The edits made by writeInit work on this clone, not on the tree held by the input view.
        m_metadata = metadata->clone();
    } else {
        m_metadata = dravik::MetadataNodeFactory::create("root", nullptr);
        // Without input metadata, a "root" holding an empty "KM" node is created, which is the
        // shape writeInit reads from.
        dravik::MetadataNodeHelper::createPath(m_metadata, "KM");
    }
}

std::string KmWriter::DataTypeToKorvel(const dravik::DataType& type)
{
    // Complex is matched whole before the scalar breakdown, mirroring the special case in
    // decodeDataType.
    if (type == dravik::DataType(dravik::DataTypeId::COMPLEX_FLOAT)) {
        return "complex";
    }
    const dravik::DataType scalar = type.extractScalarType();
    const char* name = nullptr;
    const uint32_t bits = scalar.bitDepth();
    switch (scalar.primitiveType()) {
    case dravik::PrimitiveType::UNSIGNED_INTEGER:
        // Bit depths with no header name leave name null and are rejected below.
        name = bits == 8 ? "byte" : bits == 16 ? "ushort" : bits == 32 ? "uint" : bits == 64 ? "uint64" : nullptr;
        break;
    case dravik::PrimitiveType::SIGNED_INTEGER:
        name = bits == 8 ? "sbyte" : bits == 16 ? "short" : bits == 32 ? "int" : bits == 64 ? "int64" : nullptr;
        break;
    case dravik::PrimitiveType::FLOATING_POINT: name = bits == 32 ? "float" : bits == 64 ? "double" : nullptr; break;
    default: break;
    }
    // The reader takes one digit of the component count.
    if (name == nullptr || type.elementCount() == 0 || type.elementCount() > 9) {
        throw dravik::Error("Unsupported data type");
    }
    // A 3-component float gives "float[3]"; a single component gives just "float".
    return type.elementCount() == 1 ? std::string(name) : fmt::format("{}[{}]", name, type.elementCount());
}

void KmWriter::writeBytes(const void* data, uint64_t size)
{
    const uint64_t written = m_output->write(size, data);
    // A short write throws, reporting both byte counts.
    if (written != size) {
        throw dravik::Error(fmt::format("KorvelMesh writer could write only {0} of {1} bytes", written, size));
    }
}

void KmWriter::writeInit()
{
    if (m_currentState != HEADER) {
        throw dravik::Error("Korvel Writer not in HEADER state");
    }
    const auto& shape = m_inputImage->shape();
    std::string text = HEADER_FILE;
    text += fmt::format("\n# Exported with Quenza {}\n\n", QUENZA_VERSION_STRING);
    // decodeShape reads this line; a 64×64×32 image gives "define Lattice 64 64 32".
    text += fmt::format("define Lattice {0} {1} {2}\n", shape[0], shape[1], shape[2]);

    // Calibration and cleanup edit m_metadata before its KM children are copied, so BoundingBox
    // and Units appear in the block and HistoryLogHead does not.
    writeCalibration();
    cleanOriginalMetadata();
    auto parameters = dravik::MetadataNodeFactory::create("Parameters", nullptr);
    if (auto km = m_metadata->child("KM")) {
        for (const auto& child : km->children()) {
            parameters->addChild(child->clone());
        }
    }
    // At level 0, "Parameters {" starts a line, as the reader's "^Parameters" pattern requires.
    writeMetadata(*parameters, text, 0);
    text += "\n\n";
    writeBytes(text.data(), text.size());
    // AUTO is resolved once the header is written; writeData resolves it again in case setOption
    // set AUTO afterwards.
    if (m_compression == AUTO_COMPRESSION) {
        m_compression = resolvedCompression();
    }
    m_currentState = DATA;
}

KmWriter::CompressionMethod KmWriter::resolvedCompression() const
{
    if (m_compression != AUTO_COMPRESSION) {
        return m_compression;
    }
    const auto interpretation = m_inputImage->imageInterpretation();
    // A label or binary image under AUTO gets RLE, and any other interpretation gets no
    // compression. This never returns AUTO, so the AUTO case in writeData's switch is not reached.
    return interpretation == dravik::ImageInterpretation::LABEL || interpretation == dravik::ImageInterpretation::BINARY
        ? RLE_COMPRESSION
        : NO_COMPRESSION;
}

void KmWriter::writeData()
{
    if (m_currentState != DATA) {
        throw dravik::Error("Korvel Writer not in DATA state");
    }
    // "AUTO" may have been set again after writeInit.
    const CompressionMethod method = resolvedCompression();
    // This is checked before any voxel is written, so an output that cannot seek fails without a
    // partial data section.
    if (method != NO_COMPRESSION && !m_output->support(dravik::StreamAccessCapability::SEEK)) {
        throw dravik::Error("HxByteRLE and HxZip sections need an output that can seek");
    }
    // Storing the resolved method means m_compression no longer holds AUTO after writing.
    m_compression = method;
    switch (method) {
    case NO_COMPRESSION:
        QUENZA_LOG_INFO("Writing data without compression");
        dataWrite();
        break;
    case RLE_COMPRESSION:
        QUENZA_LOG_INFO("Writing data with RLE compression");
        dataRLEWrite();
        break;
    case ZLIB_COMPRESSION:
        QUENZA_LOG_INFO("Writing data with ZLIB compression");
        dataZipWrite();
        break;
    case AUTO_COMPRESSION: break;
    }
    m_currentState = FOOTER;
}

void KmWriter::writeFinish()
{
    if (m_currentState != FOOTER) {
        throw dravik::Error("Korvel Writer not in FOOTER state");
    }
    // Flushing is the only footer work, and after DONE the destructor stays silent.
    m_output->flush();
    m_currentState = DONE;
}

void KmWriter::setOption(const std::string& parameter, std::shared_ptr<dravik::VariantDataValue> data)
{
    const common::OptionValue value = common::checkWriterOption(parameter, data);
    if (parameter == "compressor") {
        // Any compressor text other than RAW, RLE or ZIP falls back to AUTO; any other parameter
        // sets the compression level from the integer that checkWriterOption returned.
        m_compression = value.text == "RAW" ? NO_COMPRESSION
            : value.text == "RLE"           ? RLE_COMPRESSION
            : value.text == "ZIP"           ? ZLIB_COMPRESSION
                                            : AUTO_COMPRESSION;
    } else {
        m_compressionlevel = value.integer;
    }
}

void KmWriter::writeCalibration()
{
    dravik::SpatialCalibrationProperty calibration;
    if (auto properties = m_inputImage->properties()) {
        // Without properties, a default-constructed calibration is used.
        calibration = properties->calibration();
    }
    const auto& shape = m_inputImage->shape();
    const auto& origin = calibration.origin();
    const auto& spacing = calibration.spacing();
    std::vector<double> box;
    for (size_t i = 0; i < 3; ++i) {
        box.push_back(origin[i]);
        // The box lists min then max for each axis: origin 1.0, spacing 0.5 and 10 voxels give 1.0
        // and 6.0.
        box.push_back(origin[i] + spacing[i] * static_cast<double>(shape[i]));
    }
    // Both entries go under KM, which writeInit copies into the Parameters block.
    dravik::MetadataNodeHelper::createPath(m_metadata, "KM/Units/Coordinates",
                                           dravik::VariantDataValueFactory::create(calibration.unit()));
    dravik::MetadataNodeHelper::createPath(m_metadata, "KM/BoundingBox", dravik::VariantDataValueFactory::create(box));
}

void KmWriter::cleanOriginalMetadata()
{
    if (dravik::MetadataNodeHelper::exists(m_metadata, "/KM/HistoryLogHead")) {
        m_metadata->child("KM")->removeChild("HistoryLogHead");
    }
}

std::string KmWriter::formatReal(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // The six-significant-digit "{:g}" text is kept only if MetadataGrammar parses it back to the
    // same double: 0.5 stays "0.5", while 1.0/3 gives "0.333333", which differs and falls through.
    std::string text = fmt::format("{:g}", value);
    if (MetadataGrammar::toDouble(text) == value) {
        return text;
    }
    char shortest[64];
    // Without a precision, to_chars writes the shortest text that round-trips, at most 24
    // characters for a double, so the 64-byte buffer is enough.
    const auto result = std::to_chars(shortest, shortest + sizeof shortest, value);
    return std::string(shortest, result.ptr);
}

std::string KmWriter::escapeText(const std::string& text)
{
    std::string escaped;
    bool dropped = false;
    for (char ch : text) {
        switch (ch) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        // Line breaks inside the header would let a value start a line of its own.
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\f': escaped += "\\f"; break;
        // The header ends at its first zero byte.
        case '\0': dropped = true; break;
        default: escaped.push_back(ch);
        }
    }
    if (dropped) {
        // The warning is logged once per text, however many zero bytes were removed.
        QUENZA_LOG_WARN("Zero bytes of a metadata text are not written");
    }
    return escaped;
}

void KmWriter::writeMetadata(const dravik::MetadataNode& node, std::string& metadataStream, size_t level) const
{
    // Only blocks nested MAX_DEPTH levels or deeper are refused; a valued leaf is written at any
    // depth.
    if (!node.hasValue() && level >= MetadataGrammar::MAX_DEPTH) {
        throw dravik::Error(
            fmt::format("Metadata blocks nested {0} levels deep cannot be written", MetadataGrammar::MAX_DEPTH));
    }
    // Each level adds two spaces: a child of Parameters starts with two spaces, and its own
    // children with four.
    metadataStream.append(2 * level, ' ');
    metadataStream += keyOf(node.name());
    metadataStream += ' ';
    if (node.hasValue()) {
        const dravik::VariantDataValue& value = *node.value();
        if (value.isString()) {
            // The log warns that only the first of several strings reaches the file.
            if (value.size() > 1) {
                QUENZA_LOG_INFO("Multiple strings are not supported in Korvel metadata. Only the first string of "
                                "\"{}\" will be written",
                                node.name());
            }
            metadataStream += '"' + escapeText(dravik::VariantDataValueConverter::toString(value)) + '"';
        } else if (value.empty()) {
            // Reads back as a node without value, which is what a list without numbers is.
            metadataStream += "{}";
        } else if (value.dataType().isFloatingPoint()) {
            for (double v : dravik::VariantDataValueConverter::toDoubleArray(value)) {
                // Each number carries a leading space, so after the key's own space a list reads
                // "BoundingBox  1 6 0 5 0 5", with two spaces before the first value.
                metadataStream += ' ' + formatReal(v);
            }
        } else if (value.dataType().primitiveType() == dravik::PrimitiveType::UNSIGNED_INTEGER) {
            // Unsigned values go through uint64, so values above the int64 range print unchanged.
            for (uint64_t v : dravik::VariantDataValueConverter::toUint64Array(value)) {
                metadataStream += fmt::format(" {}", v);
            }
        } else {
            for (int64_t v : dravik::VariantDataValueConverter::toInt64Array(value)) {
                metadataStream += fmt::format(" {}", v);
            }
        }
        return;
    }
    metadataStream += '{';
    const auto& children = node.children();
    if (!children.empty()) {
        metadataStream += '\n';
        // Siblings are separated by commas with none after the last, each on its own line, and the
        // closing brace is indented like the key; a block without children is written as "{}".
        for (size_t i = 0; i < children.size(); ++i) {
            writeMetadata(*children[i], metadataStream, level + 1);
            if (i + 1 < children.size()) {
                metadataStream += ',';
            }
            metadataStream += '\n';
        }
        metadataStream.append(2 * level, ' ');
    }
    metadataStream += '}';
}

} // namespace quenza::km
