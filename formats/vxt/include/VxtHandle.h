#pragma once

#include <dravik/DataType.h>
#include <dravik/ImageProperties.h>
#include <dravik/Indexer.h>
#include <dravik/MetadataNode.h>
#include <dravik/RandomAccess.h>
#include <dravik/StreamAccess.h>
#include <dravik/Vector.h>
#include <dravik/VectorX.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenza::vxt {

/// The record of one opened or written volume, shared by the extractor or writer,
/// the resolution views, the tiling infos and the pipeline stages. The extractor or the
/// writer fills it; the others only read it, but for the write stage recording where
/// each compressed tile went.
class VxtHandle {
public:
    static constexpr const char* GZIP_COMPRESSOR = "GzipDataCompressor";
    /// Bytes of one tile-table entry in the data file.
    static constexpr uint64_t TABLE_ENTRY_BYTES = 24;

    /// One tile-table entry: where a compressed tile lies in the data file.
    struct DataCompressInfo {
        uint64_t offset = 0;
        uint64_t size = 0;
        uint64_t reserved = 0;
    };

    /// The volume's shape and element type.
    void setVolume(const dravik::VectorXu64& size, const dravik::DataType& type);
    const dravik::VectorXu64& volumeSize() const { return m_volumeSize; }
    const dravik::DataType& dataType() const { return m_dataType; }

    void setTileSize(const dravik::Vector<uint64_t, 3>& tileSize) { m_tileSize = tileSize; }
    const dravik::Vector<uint64_t, 3>& tileSize() const { return m_tileSize; }
    /// The dense layout of one whole tile; the tile size must have been checked first, as
    /// the indexer refuses a tile it cannot address.
    dravik::Indexer tileIndexer() const;

    /// The compressor's name; empty for tiles stored as they are.
    void setCompressor(const std::string& compressor) { m_compressor = compressor; }
    const std::string& compressor() const { return m_compressor; }
    bool compressed() const { return !m_compressor.empty(); }
    void setCompressionLevel(uint64_t level) { m_compressionLevel = level; }
    uint64_t compressionLevel() const { return m_compressionLevel; }

    /// Whether the writer adds a histogram to the header.
    void setHistogram(bool histogram) { m_histogram = histogram; }
    bool histogram() const { return m_histogram; }

    /// A table of `count` empty entries, filled by recordTile as the tiles are written.
    void resetTileTable(uint64_t count);
    /// The table of `count` entries read from their file form `bytes` (24 × count of them).
    void readTileTable(const uint8_t* bytes, uint64_t count);
    /// Records where the compressed tile of `fileId` went; throws std::out_of_range
    /// outside the table.
    void recordTile(uint64_t fileId, uint64_t offset, uint64_t size);
    uint64_t tileTableSize() const { return m_tileInfos.size(); }
    /// The entry of `fileId`, which must be below tileTableSize().
    const DataCompressInfo& tileEntry(uint64_t fileId) const { return m_tileInfos[fileId]; }
    /// The table in its little-endian file form.
    std::vector<uint8_t> encodedTileTable() const;

    /// The data file, read through `access`.
    void setDataAccess(std::shared_ptr<dravik::RandomAccess> access);
    /// The data file being written through `stream`, and read back through it.
    void setDataStream(std::shared_ptr<dravik::StreamAccess> stream);
    dravik::RandomAccess& dataAccess() const { return *m_dataAccess; }
    dravik::StreamAccess& dataStream() const { return *m_dataStream; }
    /// The data file's name in its storage, as the header gives it.
    std::string dataFileName() const { return m_dataAccess->resourceId(); }

    /// The level-0 properties; coarser levels derive theirs from them.
    void setProperties(std::shared_ptr<dravik::ImageProperties> properties) { m_properties = std::move(properties); }
    const std::shared_ptr<dravik::ImageProperties>& properties() const { return m_properties; }
    void setMetadata(std::shared_ptr<dravik::MetadataNode> metadata) { m_metadata = std::move(metadata); }
    const std::shared_ptr<dravik::MetadataNode>& metadata() const { return m_metadata; }

private:
    std::string m_compressor;
    uint64_t m_compressionLevel = 1;
    std::vector<DataCompressInfo> m_tileInfos;
    dravik::VectorXu64 m_volumeSize;
    dravik::DataType m_dataType;
    dravik::Vector<uint64_t, 3> m_tileSize{128, 128, 128};
    std::shared_ptr<dravik::ImageProperties> m_properties;
    std::shared_ptr<dravik::MetadataNode> m_metadata;
    std::shared_ptr<dravik::RandomAccess> m_dataAccess;
    std::shared_ptr<dravik::StreamAccess> m_dataStream;
    bool m_histogram = false;
};

} // namespace quenza::vxt
