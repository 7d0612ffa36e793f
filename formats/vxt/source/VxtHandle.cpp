/*
 * Keeps the shared state of one VXT volume: its size and element type, the per-tile compression
 * table, and the access to its data file. The table moves between memory and the data file as
 * records of three 64-bit little-endian fields.
 */
#include <VxtHandle.h>

#include <dravik/RandomAccessFactory.h>

namespace quenza::vxt {

namespace {

// Writes the low byte first: 0x0102 gives out[0] = 0x02, out[1] = 0x01 and zeros in the six bytes
// after them.
void putLittleEndian(uint64_t value, uint8_t* out)
{
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Inverse of putLittleEndian: it starts from in[7] and shifts left, so in[0] ends up in the lowest
// byte.
uint64_t getLittleEndian(const uint8_t* in)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

} // namespace

void VxtHandle::setVolume(const dravik::VectorXu64& size, const dravik::DataType& type)
{
    m_volumeSize = size;
    m_dataType = type;
}

dravik::Indexer VxtHandle::tileIndexer() const
{
    return dravik::Indexer(dravik::VectorXu64(m_tileSize), m_dataType);
}

void VxtHandle::resetTileTable(uint64_t count)
{
    m_tileInfos.assign(count, DataCompressInfo{});
}

void VxtHandle::readTileTable(const uint8_t* bytes, uint64_t count)
{
    // The table is built aside and then moved in, so the old table stays until every entry is
    // decoded. Each entry holds offset, size and reserved at bytes 0, 8 and 16.
    std::vector<DataCompressInfo> table(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes + i * TABLE_ENTRY_BYTES;
        table[i].offset = getLittleEndian(entry);
        table[i].size = getLittleEndian(entry + 8);
        table[i].reserved = getLittleEndian(entry + 16);
    }
    m_tileInfos = std::move(table);
}

void VxtHandle::recordTile(uint64_t fileId, uint64_t offset, uint64_t size)
{
    // at() throws std::out_of_range for an id at or past the count given to resetTileTable.
    m_tileInfos.at(fileId) = DataCompressInfo{offset, size, 0};
}

std::vector<uint8_t> VxtHandle::encodedTileTable() const
{
    std::vector<uint8_t> bytes(m_tileInfos.size() * TABLE_ENTRY_BYTES);
    for (size_t i = 0; i < m_tileInfos.size(); ++i) {
        uint8_t* entry = bytes.data() + i * TABLE_ENTRY_BYTES;
        putLittleEndian(m_tileInfos[i].offset, entry);
        putLittleEndian(m_tileInfos[i].size, entry + 8);
        putLittleEndian(m_tileInfos[i].reserved, entry + 16);
    }
    return bytes;
}

void VxtHandle::setDataAccess(std::shared_ptr<dravik::RandomAccess> access)
{
    m_dataAccess = std::move(access);
}

void VxtHandle::setDataStream(std::shared_ptr<dravik::StreamAccess> stream)
{
    // The random-access view is made from the stream before the stream is moved into the member,
    // so both are built from the same stream.
    m_dataAccess = dravik::RandomAccessFactory::fromStream(stream);
    m_dataStream = std::move(stream);
}

} // namespace quenza::vxt
