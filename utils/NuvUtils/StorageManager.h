// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <mutex>
#include <string>
#include <unordered_map>

/**
 * A process-wide key/value store of byte strings, held in memory only for
 * the life of the process. Keys compare exactly (byte for byte). Every
 * operation is safe from any thread.
 */
class NUVUTILS_EXPORT StorageManager {
public:
    static StorageManager &instance();

    /// The value under @p key, or an empty string when there is none.
    std::string storageGet(const std::string &key);
    /// Stores @p value under @p key, replacing any earlier value.
    void storageSet(const std::string &key, const std::string &value);
    /// Removes the pair; true when one was removed.
    bool storageRemove(const std::string &key);

    StorageManager(const StorageManager &) = delete;
    StorageManager &operator=(const StorageManager &) = delete;

protected:
    StorageManager();
    ~StorageManager();

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_map;
};
