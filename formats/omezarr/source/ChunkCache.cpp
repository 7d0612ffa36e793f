/*
 * Keeps decoded chunks by id, the most recently used first. find moves a hit to the front, and
 * insert replaces any entry with the same id, then drops entries from the back once the capacity
 * is passed. One mutex guards both the list and the map.
 */
#include <ChunkCache.h>

#include <algorithm>

namespace quenza::omezarr {

uint64_t ChunkCache::capacityFor(uint64_t planeChunks, uint64_t chunkBytes)
{
    if (chunkBytes == 0) {
        return 0;
    }
    // The capacity is limited by the chunks of one plane and by how many chunks fit in MAX_BYTES.
    // A chunk size of zero gives a capacity of zero, which turns insert into a no-op.
    return std::min(planeChunks, MAX_BYTES / chunkBytes);
}

ChunkCache::ChunkCache(uint64_t capacity)
    : m_capacity(capacity)
{
}

uint64_t ChunkCache::size() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

ChunkCache::Chunk ChunkCache::find(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) {
        return nullptr;
    }
    // splice relinks the node without copying it, so the iterator stored in m_entries stays valid.
    m_order.splice(m_order.begin(), m_order, found->second);
    return found->second->second;
}

void ChunkCache::insert(uint64_t id, Chunk chunk)
{
    if (m_capacity == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_entries.find(id); found != m_entries.end()) {
        m_order.erase(found->second);
        m_entries.erase(found);
    }
    m_order.emplace_front(id, std::move(chunk));
    m_entries[id] = m_order.begin();
    while (m_entries.size() > m_capacity) {
        m_entries.erase(m_order.back().first);
        m_order.pop_back();
    }
}

} // namespace quenza::omezarr
