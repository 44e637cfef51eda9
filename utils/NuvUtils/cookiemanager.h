// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <mutex>
#include <string>
#include <unordered_map>

/**
 * The process-wide cookie store: byte-string pairs kept in memory and in the
 * file "cookie.data" in the application data folder, loaded when the store is
 * first used and rewritten after every set(). Every operation is safe from
 * any thread.
 *
 * The file, readable and writable by its owner only, is replaced atomically:
 *
 *     "NVCK"            4 bytes, magic
 *     version           1 byte, 1
 *     then per pair:
 *       key length      unsigned 32-bit, big-endian
 *       value length    unsigned 32-bit, big-endian
 *       key, value      the bytes
 *       checksum        unsigned 32-bit, big-endian: CRC-32 (as zlib computes
 *                       it) of the pair's lengths and bytes
 *
 * Loading keeps every pair whose checksum holds, skips one whose checksum
 * fails, and stops at a length that runs past the end; a file of another
 * magic or version loads nothing, and an empty file (what earlier versions
 * leave) is an empty store. Values may be session tokens: they are
 * never logged.
 */
class NUVUTILS_EXPORT CookieManager {
public:
    static CookieManager &instance();

    /// The value under @p key, or an empty string.
    std::string get(const std::string &key);
    /// Stores @p value under @p key, replacing any earlier value, then
    /// rewrites the file.
    void set(const std::string &key, const std::string &value);

    CookieManager(const CookieManager &) = delete;
    CookieManager &operator=(const CookieManager &) = delete;

protected:
    CookieManager();
    ~CookieManager();

    /// Writes every pair to the file; called with the mutex held. A failure
    /// is logged and otherwise ignored (the pairs stay in memory).
    void sync();

private:
    void load();

    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_map;
};
