/*
 * Writes an image view as a zarr format 2 OME-Zarr store: a folder holding .zgroup, one numbered
 * array folder per resolution level, and .zattrs. Calls must come in the order setOption,
 * writeInit, writeData, writeFinish, tracked by m_state, and a failure in writeInit or writeData
 * leaves FAILED, which refuses all later calls. writeInit plans the store axes in t, c, z, y, x
 * order, with m_sources mapping each one back to an input axis or to the vector components. It
 * then plans the levels and writes the folders and .zarray files. writeData walks every
 * combination of non-space positions, reads slabs along the slowest space axis and feeds one
 * PyramidBuilder per component, whose chunks go to a ChunkWriter. writeFinish writes .zattrs last.
 */
#include <OmeZarrWriter.h>

#include <ChunkWriter.h>
#include <PyramidBuilder.h>

#include <common/PluginLogger.h>

#include <quenza/EncodingError.h>
#include <quenza/MetadataJson.h>

#include <dravik/Error.h>
#include <dravik/ImageView.h>
#include <dravik/ScalarDispatch.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace quenza::omezarr {

namespace fs = std::filesystem;
using dravik::ImageTypeDimension;

namespace {

bool isEmptyFolder(const fs::path& path)
{
    std::error_code error;
    // Any filesystem error makes the path count as not an empty folder.
    return fs::is_directory(path, error) && fs::is_empty(path, error) && !error;
}

void writeText(const fs::path& path, const std::string& text)
{
    writeWholeFile(path.string(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

/// Element `component` of each of `count` vectors of `components` parts of `bytes` bytes.
void extractComponent(const uint8_t* vectors, uint64_t count, uint32_t components, uint32_t component, uint64_t bytes,
                      uint8_t* out)
{
    // Vectors are interleaved. Example: with 3 components of 2 bytes, component 1 starts at byte
    // 2, and each next value lies 6 bytes on.
    const uint8_t* from = vectors + component * bytes;
    for (uint64_t i = 0; i < count; ++i, from += components * bytes, out += bytes) {
        std::copy(from, from + bytes, out);
    }
}

/// The spacing of an axis as a scale, which readers take only positive and finite.
double scaleOf(const dravik::AxisCalibration& axis)
{
    // NaN, infinities, zero and negative spacings all become 1, with a warning.
    if (std::isfinite(axis.spacing) && axis.spacing > 0.0) {
        return axis.spacing;
    }
    QUENZA_LOG_WARN("OME-Zarr writer: spacing {} written as 1: a scale must be positive", axis.spacing);
    return 1.0;
}

/// Rows [z, z + rows) along the slowest space axis of the image, at `outer` along the others.
dravik::RegionXu64 slabRegion(const dravik::VectorXu64& shape, size_t space, const dravik::VectorXu64& outer,
                              uint64_t z, uint64_t rows)
{
    dravik::VectorXu64 origin(shape.size(), 0);
    dravik::VectorXu64 size = shape;
    // Axes from space on are pinned to their outer position with size 1, and the slowest space
    // axis is narrowed to the rows. Example: shape [512, 512, 100, 3], space 3, outer [2], z 16
    // and rows 8 give origin [0, 0, 16, 2] and size [512, 512, 8, 1].
    for (size_t i = space; i < shape.size(); ++i) {
        origin[i] = outer[i - space];
        size[i] = 1;
    }
    origin[space - 1] = z;
    size[space - 1] = rows;
    return dravik::RegionXu64(origin, size);
}

} // namespace

OmeZarrWriter::OmeZarrWriter(std::shared_ptr<dravik::View> view, const std::string& path)
    : m_path(fs::path(path).lexically_normal())
{
    m_input = acceptInput(view);
    // A trailing separator leaves an empty filename after normalising, so the parent is the folder
    // itself; attributes() later names the image after it.
    if (m_path.filename().empty()) {
        m_path = m_path.parent_path();
    }
    std::error_code error;
    // An existing empty folder is accepted and written into; a file or a non-empty folder is
    // refused.
    if (fs::exists(m_path, error) && !isEmptyFolder(m_path)) {
        throw dravik::Error(
            fmt::format("OME-Zarr writer: {} already exists; a store is written to a new folder", path));
    }
    // Compression defaults to zlib at level 1 until setOption changes it.
    m_compressor.id = "zlib";
    m_compressor.level = 1;
}

OmeZarrWriter::OmeZarrWriter(std::shared_ptr<dravik::View>, std::shared_ptr<dravik::DataAccess>,
                             const std::string& format)
{
    // Every call throws: a wrong format as an invalid argument, the right one because a store
    // cannot be written to a stream.
    if (format != FORMAT) {
        throw dravik::InvalidArgument(
            fmt::format("Format {0} not supported by the plugin {1}", format, common::pluginName()));
    }
    throw dravik::Error("OME-Zarr writer: a store is a folder of files; give it a path, not a stream");
}

OmeZarrWriter::~OmeZarrWriter() = default;

void OmeZarrWriter::setOption(const std::string& name, std::shared_ptr<dravik::VariantDataValue> value)
{
    if (m_state != CREATED) {
        throw EncodingError("OME-Zarr writer: options are set before writeInit");
    }
    const common::OptionValue checked = common::checkWriterOption(name, value);
    // chunks carries three sizes in x, y, z order; a 0 keeps that axis's default (see
    // chunkOfSpace).
    if (name == "chunks") {
        for (size_t i = 0; i < 3; ++i) {
            m_chunkOption[i] = static_cast<uint64_t>(checked.integers[i]);
        }
    } else if (name == "compressor") {
        const std::string& text = checked.text;
        // none clears the id and zlib stays zlib; every other value is a blosc variant, with the
        // codec name set for blosc-lz4 and blosc-zstd and left empty otherwise. Shuffle and block
        // size are reset each time a compressor is chosen.
        m_compressor.id = text == "none" ? "" : text == "zlib" ? "zlib" : "blosc";
        m_compressor.cname = text == "blosc-lz4" ? "lz4" : text == "blosc-zstd" ? "zstd" : "";
        m_compressor.shuffle = 1;
        m_compressor.blocksize = 0;
    } else if (name == "compressionLevel") {
        m_compressor.level = static_cast<int>(checked.integer);
    } else if (name == "levels") {
        m_levelOption = static_cast<uint32_t>(checked.integer);
    } else if (name == "metadataOnly") {
        m_metadataOnly = checked.integer != 0;
    } else {
        // Every other checked option name is taken as the downsample choice.
        m_downsample = checked.text;
    }
}

std::array<uint64_t, 3> OmeZarrWriter::chunkOfSpace() const
{
    // The input's own tiles serve as chunks only when there is one tile size per dimension and
    // none of the space ones is zero.
    const size_t space = m_input.axes.has(ImageTypeDimension::SLICE) ? 3 : 2;
    const dravik::VectorXu64& tiles = m_input.tiles;
    const bool tiled = tiles.size() == m_input.levels.front()->shape().size()
        && std::all_of(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(space),
                       [](uint64_t t) { return t != 0; });
    std::array<uint64_t, 3> chunk{};
    for (size_t i = 0; i < 3; ++i) {
        if (m_chunkOption[i] != 0) {
            chunk[i] = m_chunkOption[i];
        } else {
            // Per axis, an asked size wins, then the input's tile size, then VOLUME_CHUNK for
            // volumes or IMAGE_CHUNK for planar images.
            chunk[i] = tiled && i < space ? tiles[i] : space == 3 ? VOLUME_CHUNK : IMAGE_CHUNK;
        }
    }
    return chunk;
}

void OmeZarrWriter::planAxes()
{
    const dravik::ImageType& axes = m_input.axes;
    const dravik::VectorXu64& shape = m_input.levels.front()->shape();
    const std::vector<dravik::AxisCalibration>& calibration = m_input.calibrations.front();
    const std::array<uint64_t, 3> chunk = chunkOfSpace();
    // Each call appends one store axis and, in step, the input axis it comes from (or COMPONENTS),
    // so m_layout.axes and m_sources stay parallel.
    auto add = [&](const char* name, AxisKind kind, int source, uint64_t axisChunk, bool asked = false) {
        StoreAxis axis;
        axis.name = name;
        axis.kind = kind;
        axis.size = source == COMPONENTS ? m_input.components : shape[static_cast<size_t>(source)];
        // A chunk asked for is kept as asked; the default one is no larger than the image.
        axis.chunk = asked ? axisChunk : std::min(axisChunk, std::max<uint64_t>(axis.size, 1));
        if (kind == AxisKind::SPACE) {
            axis.unit = udunitsName(calibration[static_cast<size_t>(source)].unit);
        }
        m_layout.axes.push_back(axis);
        m_sources.push_back(source);
    };
    // Axes are added slowest first, as OME-Zarr lists them; time and channel chunks hold one
    // position each.
    if (axes.has(ImageTypeDimension::SEQUENCE)) {
        add("t", AxisKind::TIME, axes.position(ImageTypeDimension::SEQUENCE), 1);
    }
    if (axes.has(ImageTypeDimension::CHANNEL)) {
        add("c", AxisKind::CHANNEL, axes.position(ImageTypeDimension::CHANNEL), 1);
    } else if (m_input.components > 1) {
        add("c", AxisKind::CHANNEL, COMPONENTS, 1);
    }
    if (axes.has(ImageTypeDimension::SLICE)) {
        add("z", AxisKind::SPACE, axes.position(ImageTypeDimension::SLICE), chunk[2], m_chunkOption[2] != 0);
    }
    add("y", AxisKind::SPACE, axes.position(ImageTypeDimension::ROW), chunk[1], m_chunkOption[1] != 0);
    add("x", AxisKind::SPACE, axes.position(ImageTypeDimension::COLUMN), chunk[0], m_chunkOption[0] != 0);
}

StoreLevel OmeZarrWriter::givenLevel(size_t given) const
{
    const dravik::VectorXu64& shape = m_input.levels[given]->shape();
    const std::vector<dravik::AxisCalibration>& calibration = m_input.calibrations[given];
    StoreLevel level;
    for (int source : m_sources) {
        const bool components = source == COMPONENTS;
        // d is not read for the component axis; std::max only keeps a negative source from
        // wrapping in the cast.
        const auto d = static_cast<size_t>(std::max(source, 0));
        level.shape.push_back(components ? m_input.components : shape[d]);
        level.scale.push_back(components ? 1.0 : scaleOf(calibration[d]));
        // A non-finite origin is written as translation 0.
        level.translation.push_back(components || !std::isfinite(calibration[d].origin) ? 0.0 : calibration[d].origin);
    }
    // Each level given this way gets the chunk shape planned for the axes.
    level.chunks = chunksFor(m_layout.axes);
    return level;
}

Downsampling OmeZarrWriter::downsampling() const
{
    const bool values = m_input.interpretation == dravik::ImageInterpretation::LABEL
        || m_input.interpretation == dravik::ImageInterpretation::BINARY;
    // Label and binary values are codes, so averaging them is refused only when asked for
    // explicitly. auto picks subsampling for them and mean for every other image, as does any
    // other downsample text.
    if (m_downsample == "mean" && values) {
        throw dravik::Error(fmt::format("OME-Zarr writer: the image is a {} image, whose values must not be averaged; "
                                        "use downsample subsample or auto",
                                        dravik::toString(m_input.interpretation)));
    }
    if (m_downsample == "subsample" || (m_downsample == "auto" && values)) {
        return Downsampling::SUBSAMPLE;
    }
    return Downsampling::MEAN;
}

uint32_t OmeZarrWriter::levelCount() const
{
    const uint32_t automatic = automaticLevelCount(m_layout.axes);
    if (m_levelOption == 0) {
        return automatic;
    }
    // With every chunk set to one voxel, automaticLevelCount counts halvings down to a single
    // voxel; the asked count is capped there.
    std::vector<StoreAxis> voxels = m_layout.axes;
    for (StoreAxis& axis : voxels) {
        axis.chunk = 1;
    }
    // Halving a level of one voxel gives the same level again.
    const uint32_t useful = automaticLevelCount(voxels);
    if (m_levelOption > useful) {
        QUENZA_LOG_INFO("OME-Zarr writer: {} levels asked, {} made: level {} is one voxel", m_levelOption, useful,
                        useful - 1);
    }
    return std::min(m_levelOption, useful);
}

void OmeZarrWriter::planLevels()
{
    // A multi-resolution input is copied level by level, one store level per given level, and
    // nothing is downsampled.
    if (m_input.levels.size() > 1) {
        if (m_levelOption != 0 || m_downsample != "auto") {
            QUENZA_LOG_INFO("OME-Zarr writer: the input's own {} levels are written; levels and downsample are unused",
                            m_input.levels.size());
        }
        for (size_t given = 0; given < m_input.levels.size(); ++given) {
            m_layout.levels.push_back(givenLevel(given));
        }
        m_levelsPerGiven = 1;
        return;
    }
    // A single input level is halved into levelCount() levels, all built from that one given
    // level.
    m_layout.levels = halvedLevels(m_layout.axes, givenLevel(0), levelCount(), downsampling());
    m_levelsPerGiven = static_cast<uint32_t>(m_layout.levels.size());
}

void OmeZarrWriter::writeInit()
{
    if (m_state != CREATED) {
        throw EncodingError("OME-Zarr writer: writeInit comes once, first");
    }
    // A refusal here leaves a half-made plan: no second attempt.
    m_state = FAILED;
    // planAxes comes first, since planLevels and givenLevel read m_layout.axes and m_sources.
    planAxes();
    m_layout.dtype = dtypeOf(m_input.storedType);
    m_layout.compressor = m_compressor;
    planLevels();
    const ZarrArrayMeta first = m_layout.arrayMeta(0);
    // Only level 0's chunk size is checked against the limit.
    if (first.chunkBytes() > MAX_CHUNK_BYTES) {
        throw dravik::Error(fmt::format("OME-Zarr writer: chunks of {} bytes are larger than the {} bytes allowed",
                                        first.chunkBytes(), MAX_CHUNK_BYTES));
    }
    // The folders and .zarray files exist before any chunk is written, so writeData only adds
    // chunk files.
    writeArrayFiles();
    m_state = INITIALISED;
}

void OmeZarrWriter::writeArrayFiles() const
{
    std::error_code error;
    // create_directories also accepts the empty folder the constructor allowed.
    fs::create_directories(m_path, error);
    if (error) {
        throw dravik::Error(
            fmt::format("OME-Zarr writer: folder {} could not be created: {}", m_path.string(), error.message()));
    }
    writeText(m_path / ".zgroup", "{\n    \"zarr_format\": 2\n}\n");
    for (size_t k = 0; k < m_layout.levels.size(); ++k) {
        // Level folders are named 0, 1, 2, … after their index.
        const fs::path folder = m_path / std::to_string(k);
        fs::create_directory(folder, error);
        if (error) {
            throw dravik::Error(
                fmt::format("OME-Zarr writer: folder {} could not be created: {}", folder.string(), error.message()));
        }
        writeText(folder / ".zarray", zarrayText(m_layout.arrayMeta(k)));
    }
}

void OmeZarrWriter::writeData()
{
    if (m_state != INITIALISED) {
        throw EncodingError("OME-Zarr writer: writeData comes after writeInit, once");
    }
    // With metadataOnly set, noteDataRange never runs, so the omero display range falls back to
    // the input's value range.
    if (m_metadataOnly) {
        // The chunks are someone else's to write; not a voxel is read.
        m_state = DATA_WRITTEN;
        return;
    }
    std::vector<ZarrArrayMeta> arrays;
    for (size_t k = 0; k < m_layout.levels.size(); ++k) {
        arrays.push_back(m_layout.arrayMeta(k));
    }
    try {
        // The worker count comes from workersFor, given the machine's hardware threads;
        // hardware_concurrency may report 0.
        ChunkWriter chunks(m_path, arrays, ChunkWriter::workersFor(std::thread::hardware_concurrency()));
        for (size_t given = 0; given < m_input.levels.size(); ++given) {
            writeGiven(given, chunks);
        }
        // finish runs inside the try, so its failure also leaves FAILED.
        chunks.finish();
    } catch (...) {
        m_state = FAILED;
        throw;
    }
    m_state = DATA_WRITTEN;
}

void OmeZarrWriter::writeGiven(size_t given, ChunkWriter& chunks)
{
    const dravik::VectorXu64& shape = m_input.levels[given]->shape();
    const size_t space = m_layout.spaceAxisCount();
    // Every combination of the axes after the space axes (channel, time), counted like digits.
    dravik::VectorXu64 outer(shape.size() - space, 0);
    for (;;) {
        writeOuter(given, outer, chunks);
        size_t i = 0;
        // Digit 0 turns fastest: with 3 channels, then 2 times, outer runs [0,0], [1,0], [2,0],
        // [0,1], [1,1], [2,1]. With no outer axes the loop writes once and returns.
        while (i < outer.size() && ++outer[i] == shape[space + i]) {
            outer[i++] = 0;
        }
        if (i == outer.size()) {
            return;
        }
    }
}

std::vector<uint64_t> OmeZarrWriter::outerPrefix(const dravik::VectorXu64& outer, uint32_t component) const
{
    const size_t space = m_layout.spaceAxisCount();
    std::vector<uint64_t> prefix;
    for (size_t a = 0; a < m_layout.axes.size(); ++a) {
        if (m_layout.axes[a].kind != AxisKind::SPACE) {
            const int source = m_sources[a];
            // The space axes come first in input order, so input axis source sits at source -
            // space in outer.
            const uint64_t at = source == COMPONENTS ? component : outer[static_cast<size_t>(source) - space];
            // Dividing by the axis's chunk turns a position into a chunk index; prefix entries
            // follow store order, t before c.
            prefix.push_back(at / m_layout.axes[a].chunk);
        }
    }
    return prefix;
}

std::vector<SpaceGrid> OmeZarrWriter::spaceGrids(uint32_t base) const
{
    const size_t space = m_layout.spaceAxisCount();
    const bool planar = space == 2;
    std::vector<SpaceGrid> grids;
    for (uint32_t k = base; k < base + m_levelsPerGiven; ++k) {
        const StoreLevel& level = m_layout.levels[k];
        const size_t n = level.shape.size();
        SpaceGrid grid;
        // The slowest space axis always fills the third slot: z for volumes and y for planar
        // images, whose middle slot is a single row of 1. This matches writeOuter, which slices
        // along that slowest axis.
        grid.size = {level.shape[n - 1], planar ? 1 : level.shape[n - 2], level.shape[n - space]};
        grid.chunk = {level.chunks[n - 1], planar ? 1 : level.chunks[n - 2], level.chunks[n - space]};
        grids.push_back(grid);
    }
    return grids;
}

std::vector<PyramidBuilder> OmeZarrWriter::makeBuilders(const dravik::VectorXu64& outer, uint32_t base,
                                                        ChunkWriter& chunks) const
{
    const std::vector<SpaceGrid> grids = spaceGrids(base);
    // The downsampling choice is consulted only when levels are built from this input; otherwise
    // SUBSAMPLE is passed.
    const Downsampling how = m_levelsPerGiven > 1 ? downsampling() : Downsampling::SUBSAMPLE;
    std::vector<PyramidBuilder> made;
    made.reserve(m_input.components);
    for (uint32_t c = 0; c < m_input.components; ++c) {
        // Each sink captures its own chunk prefix (component c) and the base level, and holds
        // chunks by reference, so the builders must not outlive the ChunkWriter.
        auto sink = [&chunks, prefix = outerPrefix(outer, c), base](uint32_t level, const std::vector<uint64_t>& index,
                                                                    std::vector<uint8_t> bytes) {
            std::vector<uint64_t> full = prefix;
            full.insert(full.end(), index.begin(), index.end());
            chunks.submit(base + level, full, std::move(bytes));
        };
        made.emplace_back(grids, m_layout.spaceAxisCount() == 2, m_input.storedType, how, std::move(sink));
    }
    return made;
}

void OmeZarrWriter::writeOuter(size_t given, const dravik::VectorXu64& outer, ChunkWriter& chunks)
{
    dravik::ImageView& image = *m_input.levels[given];
    const dravik::VectorXu64& shape = image.shape();
    const size_t space = m_layout.spaceAxisCount();
    // base is the store level this input level fills: the given index for multi-level input,
    // otherwise 0, above which the builders add their own levels.
    const uint32_t base = m_input.levels.size() > 1 ? static_cast<uint32_t>(given) : 0;
    std::vector<PyramidBuilder> builders = makeBuilders(outer, base, chunks);
    const uint64_t depth = shape[space - 1];
    // Slabs are one chunk deep along the slowest space axis, so each slab completes a row of
    // chunks at base. Example: depth 100 and chunk 32 give slabs at 0, 32, 64 and 96 of 32, 32, 32
    // and 4 rows.
    const uint64_t layer = m_layout.levels[base].chunks[m_layout.axes.size() - space];
    for (uint64_t z = 0; z < depth; z += layer) {
        const uint64_t rows = std::min(layer, depth - z);
        const dravik::RegionXu64 region = slabRegion(shape, space, outer, z, rows);
        if (m_input.components == 1) {
            // Read straight into level 0's rows: the largest buffer is not copied.
            uint8_t* into = builders.front().nextRows(rows);
            image.readRegion(region, into);
            // Only the finest input level feeds the display range.
            if (given == 0) {
                noteDataRange(into, region.elementCount());
            }
            builders.front().pushFilled();
        } else {
            pushComponents(image, region, builders);
        }
    }
    uint64_t held = 0;
    for (const PyramidBuilder& builder : builders) {
        // Every builder must have filled all its levels after the last slab, or chunks would be
        // missing.
        if (!builder.complete()) {
            throw dravik::Error("OME-Zarr writer: a level was left incomplete");
        }
        held += builder.peakBytes();
    }
    // Peak bytes are summed across components and kept as the highest over all outer positions.
    m_peakPyramidBytes = std::max(m_peakPyramidBytes, held);
}

void OmeZarrWriter::pushComponents(dravik::ImageView& image, const dravik::RegionXu64& region,
                                   std::vector<PyramidBuilder>& builders) const
{
    const uint64_t count = region.elementCount();
    const uint64_t valueBytes = m_input.storedType.byteCount();
    // The slab is read with the image's own element size, all components interleaved, then split
    // using the stored type's size per value.
    std::vector<uint8_t> slab(count * image.dataType().byteCount());
    image.readRegion(region, slab.data());
    const uint64_t rows = region.size()[m_layout.spaceAxisCount() - 1];
    for (uint32_t c = 0; c < m_input.components; ++c) {
        extractComponent(slab.data(), count, m_input.components, c, valueBytes, builders[c].nextRows(rows));
        builders[c].pushFilled();
    }
}

bool OmeZarrWriter::isGrey() const
{
    const auto interpretation = m_input.interpretation;
    // Only such single-component greyscale or unknown images get a data range and a grey omero
    // block.
    return m_input.components == 1 && !m_input.storedType.isComplex()
        && (interpretation == dravik::ImageInterpretation::GRAYSCALE
            || interpretation == dravik::ImageInterpretation::UNKNOWN);
}

void OmeZarrWriter::noteDataRange(const uint8_t* values, uint64_t count)
{
    if (!isGrey()) {
        return;
    }
    dravik::dispatchScalar(
        m_input.storedType,
        [&](auto tag) {
            using T = decltype(tag);
            const T* typed = reinterpret_cast<const T*>(values);
            for (uint64_t i = 0; i < count; ++i) {
                const auto v = static_cast<double>(typed[i]);
                // NaNs are skipped, and the first other value opens the range.
                if (std::isnan(v)) {
                    continue;
                }
                m_dataRange[0] = m_sawData ? std::min(m_dataRange[0], v) : v;
                m_dataRange[1] = m_sawData ? std::max(m_dataRange[1], v) : v;
                m_sawData = true;
            }
        },
        [] {});
}

nlohmann::ordered_json OmeZarrWriter::attributes() const
{
    nlohmann::ordered_json attributes;
    std::string name = m_path.filename().string();
    // The image name is the folder name without a .zarr extension: cells.zarr gives cells.
    if (m_path.extension() == ".zarr") {
        name = m_path.stem().string();
    }
    attributes["multiscales"] = multiscalesJson(m_layout, name);
    if (isGrey()) {
        uint64_t channels = 1;
        for (const StoreAxis& axis : m_layout.axes) {
            // channels stays 1 unless an axis is the channel axis, whose size it then takes.
            channels = axis.kind == AxisKind::CHANNEL ? axis.size : channels;
        }
        // The display range is the data seen in level 0, or the input's value range when no value
        // was seen.
        attributes["omero"] = omeroJson(channels, m_input.valueRange, m_sawData ? m_dataRange : m_input.valueRange);
    }
    // isGrey needs one component, so this never replaces a grey omero block; it applies only to
    // RGB input of 3 or 4 components.
    if (m_input.interpretation == dravik::ImageInterpretation::RGB
        && (m_input.components == 3 || m_input.components == 4)) {
        attributes["omero"] = colourOmeroJson(m_input.components, m_input.valueRange);
    }
    if (m_input.interpretation == dravik::ImageInterpretation::LABEL) {
        // The reader marks a store as labels by this key's presence alone, so an empty object is
        // enough.
        attributes["image-label"] = nlohmann::ordered_json::object();
    }
    if (m_input.metadata) {
        // When this tree is under quenza, the reader rebuilds it instead of showing the raw
        // attributes.
        attributes["quenza"] = describeMetadataJson(m_input.metadata.get());
    }
    return attributes;
}

void OmeZarrWriter::writeFinish()
{
    // .zattrs is written only after writeData, so it appears last, and a metadataOnly store still
    // gets one.
    if (m_state != DATA_WRITTEN) {
        throw EncodingError("OME-Zarr writer: writeFinish comes after writeData");
    }
    // Names read from files may hold invalid UTF-8: replaced, as `quenza info --json` does.
    writeText(m_path / ".zattrs",
              attributes().dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    // After FINISHED, every write call and setOption throws, since each needs an earlier state.
    m_state = FINISHED;
}

} // namespace quenza::omezarr
