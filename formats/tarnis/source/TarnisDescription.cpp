/*
 * Builds a version 6 Tarnis descriptor from an image view, and decides whether a view can be
 * stored at all. refusalToStore checks the data type against the interpretation and the colour
 * components, then hands over to checkStorable for the dimensions, extents, channel counts and
 * look-up table size; an empty string means the view is accepted. updateDescription fills the
 * descriptor in a fixed order: geometry through the role-to-position map made by
 * updateIndexInShape, grid, pixel code, image type, then section sizes. The image type step reads
 * and may overwrite the channel extent set by the geometry step, so that order matters.
 * determineGCode and determineGType give the pixel code and image type for a record changed in
 * place, with no full descriptor.
 */
#include <TarnisDescription.h>

#include <TarnisMetadata.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/Providers.h>
#include <dravik/VariantDataValueConverter.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quenza::tarnis {

namespace {

using dravik::DataTypeId;
using dravik::ImageInterpretation;
using dravik::ImageTypeDimension;

// Linear search over the listed ids: true on the first id whose type equals `type`, false for an
// empty list or when none matches.
bool isOneOf(const dravik::DataType& type, std::initializer_list<DataTypeId> ids)
{
    for (DataTypeId id : ids) {
        if (type == dravik::DataType(id)) {
            return true;
        }
    }
    return false;
}

// These are the six scalar types that have a Tarnis pixel code; every other type, UINT32 and
// DOUBLE among them, is refused here.
bool isStorableScalar(const dravik::DataType& type)
{
    return isOneOf(type,
                   {DataTypeId::INT8, DataTypeId::UINT8, DataTypeId::INT16, DataTypeId::UINT16, DataTypeId::INT32,
                    DataTypeId::FLOAT});
}

// Looks the scalar up in the same six types as isStorableScalar; any other type gives -1, which
// callers read as "no code".
int32_t codeOfScalar(const dravik::DataType& scalar)
{
    const std::pair<DataTypeId, int32_t> codes[] = {
        {DataTypeId::INT8, I_CHR},      {DataTypeId::UINT8, I_CHRU}, {DataTypeId::INT16, I_SHORT},
        {DataTypeId::UINT16, I_USHORT}, {DataTypeId::INT32, I_LONG}, {DataTypeId::FLOAT, I_FLOAT},
    };
    for (const auto& [id, code] : codes) {
        if (scalar == dravik::DataType(id)) {
            return code;
        }
    }
    return -1;
}

// A pixel index from a real origin; an origin that no int32 holds (a zero pixel size,
// say) gives the first pixel.
int32_t pixelOrigin(double origin, double realOrigin, double pixelSize, double imageOrigin)
{
    // Adding 0.5 before the floor rounds to the nearest pixel: origin 10.0, real origin 0.0, pixel
    // size 2.0 and image origin 1.0 give floor(5 + 1 + 0.5) = 6. A pixel size of 0 gives an
    // infinite or NaN index, caught just below.
    const double index = std::floor((origin - realOrigin) / pixelSize + imageOrigin + 0.5);
    if (!std::isfinite(index) || index < std::numeric_limits<int32_t>::min()
        || index > std::numeric_limits<int32_t>::max()) {
        return 1;
    }
    return static_cast<int32_t>(index);
}

// The extent of the shape position that holds one axis role; a role the image lacks (-1) or a
// position past the shape gives 1, so a 2-D shape {512, 256} gets gz, gc and gt of 1.
int32_t extentAt(const dravik::VectorXu64& shape, int8_t position)
{
    if (position < 0 || static_cast<size_t>(position) >= shape.size()) {
        return 1;
    }
    // checkStorable refuses extents above the int32 maximum, so an accepted shape fits this cast.
    return static_cast<int32_t>(shape[static_cast<size_t>(position)]);
}

// The extents along the five axes, and the pixel origin of the first x and y.
void describeGeometry(V6desc_im& d, const dravik::VectorXu64& shape, const dravik::SpatialCalibrationProperty& spatial,
                      const mcalib& calibration, const int8_t* indexInShape)
{
    // indexInShape is indexed by role (X, Y, Z, C, T) and holds the shape position of that role.
    d.gx = extentAt(shape, indexInShape[AXIS_X]);
    d.gy = extentAt(shape, indexInShape[AXIS_Y]);
    d.gz = extentAt(shape, indexInShape[AXIS_Z]);
    d.gc = extentAt(shape, indexInShape[AXIS_C]);
    d.gt = extentAt(shape, indexInShape[AXIS_T]);

    // The spatial origin is taken as x in element 0 and y in element 1, and only when that axis
    // exists; otherwise 0.0 goes through the same rounding.
    const double originX = indexInShape[AXIS_X] >= 0 ? spatial.origin()[0] : 0.0;
    const double originY = indexInShape[AXIS_Y] >= 0 ? spatial.origin()[1] : 0.0;
    d.ox = pixelOrigin(originX, calibration.real_orig[0], calibration.rxy[0], calibration.ima_orig[0]);
    d.oy = pixelOrigin(originY, calibration.real_orig[1], calibration.rxy[1], calibration.ima_orig[1]);
    // Only x and y get a computed origin; slice, channel and time always start at pixel 1.
    d.oz = d.oc = d.ot = 1;
}

// The grid the metadata names when it is one a file can hold, else rectangular.
int32_t gridOf(const std::shared_ptr<const dravik::MetadataNode>& tarnisNode)
{
    // A null node, no "grid" child, a value toInt32 cannot convert (its dravik::Error is
    // swallowed), or a value other than the two known grids all end in I_RECTA.
    if (tarnisNode) {
        if (auto grid = tarnisNode->child("grid"); grid && grid->value()) {
            try {
                const int32_t value = dravik::VariantDataValueConverter::toInt32(*grid->value());
                if (value == I_RECTA || value == I_HEXAG) {
                    return value;
                }
            } catch (const dravik::Error&) {
            }
        }
    }
    return I_RECTA;
}

// The pixel code and its bits; a scalar without code keeps the descriptor's.
void describeElements(V6desc_im& d, const dravik::DataType& type, ImageInterpretation interpretation)
{
    // For a colour vector type the scalar part is what is coded: a three-component UINT8 vector
    // gives I_CHRU and 8 bits.
    const dravik::DataType scalar = type.extractScalarType();
    if (interpretation == ImageInterpretation::LABEL) {
        // Labels are coded by width alone: a 4-byte type gives I_LABEL32 with 32 bits, any other
        // width gives I_LABEL with 16 bits.
        const bool wide = type.byteCount() == 4;
        d.gcode = wide ? I_LABEL32 : I_LABEL;
        d.gbits = wide ? 32 : 16;
    } else if (interpretation == ImageInterpretation::BINARY) {
        d.gcode = I_BIN;
        d.gbits = type.byteCount() == 1 ? 8 : 16;
    } else {
        // With no code the descriptor keeps the pixel code it already had, which is 0 after the
        // callers' memset; gbits is still taken from the scalar.
        if (const int32_t code = codeOfScalar(scalar); code >= 0) {
            d.gcode = code;
        }
        d.gbits = static_cast<int32_t>(scalar.bitDepth());
    }
}

// The colour type the metadata names for a multi-spectral image, multi-spectral if none.
int32_t colorTypeOf(const std::shared_ptr<const dravik::MetadataNode>& tarnisNode)
{
    // Matching is exact and case-sensitive; a missing node, a missing or non-string value, an
    // empty string list or an unknown name all leave multi-spectral.
    int32_t gtype = IM_COLOR_MSRC;
    std::shared_ptr<const dravik::MetadataNode> colorType = tarnisNode ? tarnisNode->child("ColorType") : nullptr;
    if (colorType && colorType->value() && colorType->value()->isString() && !colorType->value()->strings().empty()) {
        const std::string& name = colorType->value()->strings().front();
        const std::pair<const char*, int32_t> types[] = {{"RGB", IM_COLOR_RGB},
                                                         {"NRGB", IM_COLOR_NRGB},
                                                         {"HLS", IM_COLOR_HLS},
                                                         {"YIQ", IM_COLOR_YIQ},
                                                         {"USER", IM_COLOR_USER}};
        for (const auto& [text, value] : types) {
            if (name == text) {
                gtype = value;
            }
        }
    }
    return gtype;
}

// The image type with its 3-D and sequence flags; colour images get their three channels.
void describeImageType(V6desc_im& d, ImageInterpretation interpretation, const dravik::ImageType& axes,
                       const std::shared_ptr<const dravik::MetadataNode>& tarnisNode)
{
    // Taken before the colour case below can overwrite gc with 3.
    const bool multiChannel = d.gc > 1;
    switch (interpretation) {
    case ImageInterpretation::UNKNOWN:
    case ImageInterpretation::GRAYSCALE:
        // With IM_MONO a reader would show channel 0 alone.
        d.gtype = multiChannel ? IM_COLOR_MSRC : IM_MONO;
        break;
    case ImageInterpretation::BINARY:
    case ImageInterpretation::LABEL: d.gtype = IM_MONO; break;
    case ImageInterpretation::RGB: d.gtype = IM_COLOR_RGB; break;
    case ImageInterpretation::RGB_CHROMATICITY: d.gtype = IM_COLOR_NRGB; break;
    case ImageInterpretation::HSL: d.gtype = IM_COLOR_HLS; break;
    case ImageInterpretation::YIQ: d.gtype = IM_COLOR_YIQ; break;
    // Any other interpretation, MULTISPECTRAL among them, takes its colour type from the
    // "ColorType" metadata.
    default: d.gtype = colorTypeOf(tarnisNode); break;
    }
    // Every colour image is described with three channels, even a four-component vector or a
    // channel axis of four.
    if (isColorInterpretation(interpretation)) {
        d.gc = 3;
    }
    // The flag is set by either more than one slice or a SLICE axis in the axes, so a SLICE axis
    // of extent 1 still marks the image as 3-D.
    if (d.gz > 1 || axes.has(ImageTypeDimension::SLICE)) {
        d.gtype |= IM_3D;
    }
    if (d.gt > 1 || axes.has(ImageTypeDimension::SEQUENCE)) {
        d.gtype |= IM_SEQUENCE;
    }
}

// The sizes of the sections after the descriptor, and the magic number that announces
// them: the longer calibration record, or a grey scale, needs the version 6.6 one.
void describeSections(V6desc_im& d, const std::string& header, const mcalib& calibration,
                      const std::vector<uint16_t>& lutR, const std::vector<uint16_t>& lutG,
                      const std::vector<uint16_t>& lutB)
{
    d.i_magic = I_MAGICV6D;
    // The header is stored with a terminating zero: "abc" takes 4 bytes, and an empty header takes
    // none.
    d.headersize = header.empty() ? 0 : static_cast<int32_t>(header.size() + 1);
    // Region list and overlay sizes start at zero; the editable view sets them again when it
    // carries those blocks over.
    d.aoilistsize = 0;
    d.graphicsize = 0;
    // The full record is needed as soon as any sequence or spectral calibration differs from its
    // default of origin 0, step 1 and an empty unit.
    const bool fullRecord = calibration.originSequence != 0.0 || calibration.deltaSequence != 1.0
        || calibration.unitSequence[0] != '\0' || calibration.originSpectral != 0.0 || calibration.deltaSpectral != 1.0;
    if (fullRecord) {
        d.i_magic = I_MAGICV66D;
        d.scalesize = static_cast<int32_t>(CALIBRATION_SIZE_FULL);
    } else {
        d.scalesize = static_cast<int32_t>(CALIBRATION_SIZE_V6);
        if (calibration.GrayScaleSize > 0) {
            d.i_magic = I_MAGICV66D;
        }
    }
    d.data3dsize = 0;
    // A table is written only when all three channels have the same non-zero length: 6 bytes per
    // entry (three uint16) plus 4, so 256 entries give 1540 bytes; lengths that differ give no
    // table.
    const size_t entries = lutR.size();
    d.lutsize =
        entries > 0 && lutG.size() == entries && lutB.size() == entries ? static_cast<int32_t>(6 * entries + 4) : 0;
    // hdr_other sums every section after the descriptor, and hdr_data adds the descriptor size to
    // it.
    d.hdr_sys = static_cast<int32_t>(V6_DESCRIPTOR_SIZE);
    d.hdr_other = d.headersize + d.aoilistsize + d.graphicsize + d.scalesize + d.data3dsize + d.lutsize;
    d.hdr_data = d.hdr_sys + d.hdr_other;
    d.version = TARNIS_WRITER_VERSION;
    d.res2 = d.res3 = 0;
}

} // namespace

bool isColorInterpretation(ImageInterpretation interpretation)
{
    // Relies on the enumerator order: every interpretation strictly between BINARY and
    // MULTISPECTRAL counts as colour.
    return interpretation > ImageInterpretation::BINARY && interpretation < ImageInterpretation::MULTISPECTRAL;
}

bool isValidDatatype(const dravik::DataType& dataType, ImageInterpretation interpretation)
{
    // Binary accepts the 8- and 16-bit integers, labels only UINT16 and UINT32, and grey, unknown
    // and multi-spectral images need the type itself to be one of the six scalars; colour types
    // are judged by their scalar part and may not be complex.
    switch (interpretation) {
    case ImageInterpretation::BINARY:
        return isOneOf(dataType, {DataTypeId::INT8, DataTypeId::UINT8, DataTypeId::INT16, DataTypeId::UINT16});
    case ImageInterpretation::LABEL: return isOneOf(dataType, {DataTypeId::UINT16, DataTypeId::UINT32});
    case ImageInterpretation::UNKNOWN:
    case ImageInterpretation::GRAYSCALE:
    case ImageInterpretation::MULTISPECTRAL: return isStorableScalar(dataType);
    default: return !dataType.isComplex() && isStorableScalar(dataType.extractScalarType());
    }
}

// Unlike describeElements, this chooses the label code by data type: INT32 or UINT32 give
// I_LABEL32, UINT16 gives I_LABEL, and anything else gives -1.
int32_t determineGCode(const dravik::DataType& dataType, ImageInterpretation interpretation)
{
    if (interpretation == ImageInterpretation::BINARY) {
        return I_BIN;
    }
    if (interpretation == ImageInterpretation::LABEL) {
        if (isOneOf(dataType, {DataTypeId::INT32, DataTypeId::UINT32})) {
            return I_LABEL32;
        }
        return dataType == dravik::DataType(DataTypeId::UINT16) ? I_LABEL : -1;
    }
    return codeOfScalar(dataType.extractScalarType());
}

// Unlike describeImageType, grey images are mono whatever their channel count, and the 3-D and
// sequence flags come from the axes alone; MULTISPECTRAL and any other interpretation keep
// IM_COLOR_MSRC.
int32_t determineGType(ImageInterpretation interpretation, const dravik::ImageType& axes)
{
    int32_t gtype = IM_COLOR_MSRC;
    switch (interpretation) {
    case ImageInterpretation::UNKNOWN:
    case ImageInterpretation::GRAYSCALE:
    case ImageInterpretation::BINARY:
    case ImageInterpretation::LABEL: gtype = IM_MONO; break;
    case ImageInterpretation::RGB: gtype = IM_COLOR_RGB; break;
    case ImageInterpretation::RGB_CHROMATICITY: gtype = IM_COLOR_NRGB; break;
    case ImageInterpretation::HSL: gtype = IM_COLOR_HLS; break;
    case ImageInterpretation::YIQ: gtype = IM_COLOR_YIQ; break;
    default: break;
    }
    if (axes.has(ImageTypeDimension::SLICE)) {
        gtype |= IM_3D;
    }
    if (axes.has(ImageTypeDimension::SEQUENCE)) {
        gtype |= IM_SEQUENCE;
    }
    return gtype;
}

void updateIndexInShape(const dravik::ImageType& axes, int8_t* indexInShape)
{
    // Positions are handed out in role order among the axes present: axes {COLUMN, ROW, CHANNEL}
    // give X 0, Y 1, Z -1, C 2, T -1.
    int8_t counter = 0;
    const ImageTypeDimension order[] = {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW, ImageTypeDimension::SLICE,
                                        ImageTypeDimension::CHANNEL, ImageTypeDimension::SEQUENCE};
    for (size_t i = 0; i < AXIS_COUNT; ++i) {
        indexInShape[i] = axes.has(order[i]) ? counter++ : int8_t(-1);
    }
}

dravik::ImageType effectiveAxes(const dravik::ImageView& image)
{
    // The axes from the properties are used only when they are known and have one entry per shape
    // dimension; otherwise the default for that dimension count is used.
    const size_t dims = image.shape().size();
    auto properties = image.properties();
    if (properties) {
        const dravik::ImageType& axes = properties->imageInfo().axesInterpretation();
        if (!axes.isUnknown() && axes.dimensionCount() == dims) {
            return axes;
        }
    }
    return dravik::ImageType::defaultFor(dims);
}

void updateDescription(V6desc_im& vlgDescription, dravik::ImageView* image, const mcalib& calibration,
                       std::string& header, std::vector<uint16_t>& lutR, std::vector<uint16_t>& lutG,
                       std::vector<uint16_t>& lutB, const std::shared_ptr<const dravik::MetadataNode>& tarnisNode,
                       const int8_t* indexInShape)
{
    V6desc_im& d = vlgDescription;
    const dravik::VectorXu64& shape = image->shape();
    const dravik::DataType type = image->dataType();
    const ImageInterpretation interpretation = image->imageInterpretation();
    const dravik::ImageType axes = effectiveAxes(*image);
    auto properties = image->properties();
    const dravik::SpatialCalibrationProperty spatial =
        properties ? properties->calibration() : dravik::SpatialCalibrationProperty();

    // Geometry must come first: describeImageType reads gc, gz and gt from it and may overwrite
    // gc.
    describeGeometry(d, shape, spatial, calibration, indexInShape);
    d.grid = gridOf(tarnisNode);
    describeElements(d, type, interpretation);
    describeImageType(d, interpretation, axes, tarnisNode);
    d.access_r = 0;
    d.order = 0;
    // Section sizes come last because they depend only on the header, calibration and tables, not
    // on the pixel fields.
    describeSections(d, header, calibration, lutR, lutG, lutB);
}

void checkLutSize(size_t entries)
{
    // Only the given count is checked; callers pass the red table's length.
    if (entries > static_cast<size_t>(LUT_SIZE_MAX)) {
        throw dravik::Error(fmt::format("Unsupported look-up table of {} entries: a Tarnis file holds at most {}",
                                        entries, LUT_SIZE_MAX));
    }
}

std::string checkStorable(dravik::ImageView& image)
{
    const dravik::VectorXu64& shape = image.shape();
    // A file holds one to AXIS_COUNT axes.
    if (shape.empty() || shape.size() > AXIS_COUNT) {
        return fmt::format("Unsupported image dimension ({})", shape.size());
    }
    for (uint64_t extent : shape) {
        // Descriptor extents are int32, so zero extents and those above the int32 maximum are
        // refused.
        if (extent == 0 || extent > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            return fmt::format("Unsupported image size ({})", shape.toString());
        }
    }
    const dravik::ImageType axes = effectiveAxes(image);
    const int channelPosition = axes.position(ImageTypeDimension::CHANNEL);
    // Without a CHANNEL axis the image counts as one channel.
    const uint64_t channels = channelPosition >= 0 ? shape[static_cast<size_t>(channelPosition)] : 1;
    const ImageInterpretation interpretation = image.imageInterpretation();
    const dravik::DataType type = image.dataType();
    // A vector pixel type and a CHANNEL axis would both supply channels, so the combination is
    // refused.
    if (type.isVector() && channelPosition >= 0) {
        return "Unsupported vector image with a CHANNEL axis";
    }
    // A colour image with scalar pixels must take its three colours from a channel axis of at
    // least 3.
    if (isColorInterpretation(interpretation) && !type.isVector() && channels < 3) {
        return "Unsupported image interpretation";
    }
    if ((interpretation == ImageInterpretation::LABEL || interpretation == ImageInterpretation::BINARY)
        && channels > 1) {
        return fmt::format("Unsupported multi-channel {} image", dravik::toString(interpretation));
    }
    auto metadata = image.metadata();
    std::string lutName;
    std::vector<uint16_t> lutR, lutG, lutB;
    // The tables are built from the "TARNIS" metadata node only to check their size here; they are
    // not kept.
    updateLut(lutName, lutR, lutG, lutB, metadata ? metadata->child("TARNIS") : nullptr);
    try {
        checkLutSize(lutR.size());
    } catch (const dravik::Error& e) {
        return e.what();
    }
    // The empty string means the image can be stored.
    return {};
}

std::string refusalToStore(const std::shared_ptr<dravik::View>& view)
{
    // Checks run from the cheapest to the most detailed, and the first failure's reason is
    // returned.
    auto image = dravik::ImageViewProvider::toImage(view);
    if (!image) {
        return "Unsupported view";
    }
    const dravik::ImageInterpretation interpretation = image->imageInterpretation();
    const dravik::DataType type = image->dataType();
    if (!isValidDatatype(type, interpretation)) {
        switch (interpretation) {
        case dravik::ImageInterpretation::BINARY: return "Unsupported data type for BINARY image";
        case dravik::ImageInterpretation::LABEL: return "Unsupported data type for LABEL image";
        case dravik::ImageInterpretation::UNKNOWN:
        case dravik::ImageInterpretation::GRAYSCALE:
        case dravik::ImageInterpretation::MULTISPECTRAL: return "Unsupported data type";
        default: return "Unsupported data type for color image";
        }
    }
    if (isColorInterpretation(interpretation)) {
        // A colour image needs either a CHANNEL axis or a vector of 3 or 4 components; the channel
        // count itself is checked in checkStorable.
        const bool channels = effectiveAxes(*image).has(dravik::ImageTypeDimension::CHANNEL);
        const bool components = type.isVector() && (type.elementCount() == 3 || type.elementCount() == 4);
        if (!channels && !components) {
            return "Unsupported image interpretation";
        }
    }
    return checkStorable(*image);
}

} // namespace quenza::tarnis
