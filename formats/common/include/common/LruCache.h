#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quenza::common {

/// Decoded pieces (tiles, chunks) that a read used only in part, kept for the reads that
/// come back to them, by id. At most `capacity` of them, the least recently used leaving
/// first. Thread-safe; `Value` is a shared pointer, so a piece handed out stays valid
/// while its holder keeps it.
template <typename Value>
class LruCache {
public:
    /// `wanted` pieces, fewer where pieces of `pieceBytes` would hold more than
    /// `maxBytes`: 0 for pieces larger than that.
    static uint64_t capacityWithin(uint64_t wanted, uint64_t pieceBytes, uint64_t maxBytes)
    {
        return pieceBytes == 0 ? 0 : std::min(wanted, maxBytes / pieceBytes);
    }

    explicit LruCache(uint64_t capacity)
        : m_capacity(capacity)
    {
    }

    uint64_t capacity() const { return m_capacity; }
    uint64_t size() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    /// The piece `id`, now the most recently used, or empty.
    Value find(uint64_t id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(id);
        if (found == m_entries.end()) {
            return nullptr;
        }
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }
    /// Keeps `value` as the most recently used, in place of an older copy.
    void insert(uint64_t id, Value value)
    {
        if (m_capacity == 0) {
            return;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto found = m_entries.find(id); found != m_entries.end()) {
            m_order.erase(found->second);
            m_entries.erase(found);
        }
        m_order.emplace_front(id, std::move(value));
        m_entries[id] = m_order.begin();
        while (m_entries.size() > m_capacity) {
            m_entries.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

private:
    using Entry = std::pair<uint64_t, Value>;

    const uint64_t m_capacity;
    mutable std::mutex m_mutex;
    /// Most recently used first.
    std::list<Entry> m_order;
    std::unordered_map<uint64_t, typename std::list<Entry>::iterator> m_entries;
};

} // namespace quenza::common
