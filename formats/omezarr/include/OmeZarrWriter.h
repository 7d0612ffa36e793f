#pragma once

#include <PyramidBuilder.h>
#include <StoreLayout.h>
#include <WriterInput.h>

#include <common/AbstractWriterPlugin.h>

#include <dravik/DataAccess.h>
#include <dravik/ImageView.h>
#include <dravik/Region.h>
#include <dravik/VariantDataValue.h>
#include <dravik/View.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quenza::omezarr {

class ChunkWriter;

/// Writes a view as an OME-Zarr store (zarr version 2): a folder holding the group's
/// attributes and one array per resolution level, each chunk compressed on worker
/// threads into a file of its own.
///
/// Accepted inputs: an image of 2 to 5 axes (vector elements become the channel axis), a
/// sequence whose frames share shape and type (its frames become the time axis) and a
/// multi-resolution image (each level becomes a level of the store). A single-level input
/// gets a pyramid built as it is read: the input is read once, in layers of chunks along
/// its slowest space axis, and coarser levels are made from those layers in memory.
class OmeZarrWriter : public common::AbstractWriter {
public:
    static constexpr const char* FORMAT = "OME_ZARR";
    /// Volumes get chunks of this size along each space axis when neither the options nor
    /// the input's tiles say otherwise; 2-D images get IMAGE_CHUNK.
    static constexpr uint64_t VOLUME_CHUNK = 64;
    static constexpr uint64_t IMAGE_CHUNK = 256;

    /// Writes `view` to the store folder `path`, made by writeInit. A path that exists and
    /// is not an empty folder is refused, so that no file of an earlier store survives.
    OmeZarrWriter(std::shared_ptr<dravik::View> view, const std::string& path);
    /// Refused: a store is a folder of files, not one stream.
    OmeZarrWriter(std::shared_ptr<dravik::View> view, std::shared_ptr<dravik::DataAccess> access,
                  const std::string& format);
    ~OmeZarrWriter() override;

    /// "chunks", "compressor", "compressionLevel", "levels" or "downsample", before writeInit.
    void setOption(const std::string& name, std::shared_ptr<dravik::VariantDataValue> value) override;
    /// Decides axes, chunks and levels; writes .zgroup and each level's .zarray.
    void writeInit() override;
    /// Writes every chunk of every level.
    void writeData() override;
    /// Writes .zattrs.
    void writeFinish() override;

    const StoreLayout& layout() const { return m_layout; }
    /// The .zattrs content; complete after writeData.
    nlohmann::ordered_json attributes() const;
    /// The most bytes of rows the pyramid held at once during writeData.
    uint64_t peakPyramidBytes() const { return m_peakPyramidBytes; }

private:
    enum State { CREATED, INITIALISED, DATA_WRITTEN, FINISHED, FAILED };
    /// Where a store axis comes from: an axis of the input's shape, or the components of
    /// its vector elements.
    static constexpr int COMPONENTS = -1;

    void planAxes();
    void planLevels();
    std::array<uint64_t, 3> chunkOfSpace() const;
    StoreLevel givenLevel(size_t given) const;
    Downsampling downsampling() const;
    uint32_t levelCount() const;
    void writeArrayFiles() const;
    void writeGiven(size_t given, ChunkWriter& chunks);
    std::vector<SpaceGrid> spaceGrids(uint32_t base) const;
    std::vector<PyramidBuilder> makeBuilders(const dravik::VectorXu64& outer, uint32_t base, ChunkWriter& chunks) const;
    void writeOuter(size_t given, const dravik::VectorXu64& outer, ChunkWriter& chunks);
    std::vector<uint64_t> outerPrefix(const dravik::VectorXu64& outer, uint32_t component) const;
    void pushComponents(dravik::ImageView& image, const dravik::RegionXu64& region,
                        std::vector<PyramidBuilder>& builders) const;
    void noteDataRange(const uint8_t* values, uint64_t count);
    bool isGrey() const;

    WriterInput m_input;
    std::filesystem::path m_path;
    int m_state = CREATED;
    /// Options: chunks along x, y, z (0: automatic), the codec, levels (0: automatic).
    std::array<uint64_t, 3> m_chunkOption{0, 0, 0};
    bool m_metadataOnly = false;
    Compressor m_compressor;
    uint32_t m_levelOption = 0;
    std::string m_downsample = "auto";

    StoreLayout m_layout;
    /// Per store axis: the input's axis it comes from, or COMPONENTS.
    std::vector<int> m_sources;
    /// Store levels made from each given level: all of them from a single one.
    uint32_t m_levelsPerGiven = 1;
    std::array<double, 2> m_dataRange{0.0, 0.0};
    bool m_sawData = false;
    uint64_t m_peakPyramidBytes = 0;
};

} // namespace quenza::omezarr
