// SPDX-License-Identifier: MIT
#include "StorageManager.h"

// Keeps string pairs in one map on a single shared instance; get, set and remove each hold m_mutex
// for their whole body, so callers on different threads take turns.
StorageManager::StorageManager() = default;
StorageManager::~StorageManager() = default;

StorageManager &StorageManager::instance()
{
    static StorageManager store;
    return store;
}

std::string StorageManager::storageGet(const std::string &key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // find() rather than operator[], which would insert an empty pair for a missing key.
    const auto it = m_map.find(key);
    return it == m_map.end() ? std::string() : it->second;
}

void StorageManager::storageSet(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_map[key] = value;
}

bool StorageManager::storageRemove(const std::string &key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_map.erase(key) > 0;
}
