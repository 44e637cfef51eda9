// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QString>
#include <QtGlobal>

/**
 * One saved account of SettingLocalAccount. The library stores every field
 * unchanged; it only identifies an entry by @c uid and orders the list by
 * @c orderKey. The texts may hold credentials, so treat them as secrets.
 */
struct NUVUTILS_EXPORT UserAccountInfo {
    QString text1;
    QString text2;
    quint32 value1 = 0;
    quint64 uid = 0; ///< identity of the entry
    quint32 orderKey = 0; ///< list order, larger first
    bool flag1 = false;
    bool autoLogin = false;

    UserAccountInfo();
    UserAccountInfo(const UserAccountInfo &other);
    UserAccountInfo(UserAccountInfo &&other) noexcept;
    UserAccountInfo &operator=(const UserAccountInfo &other);
    UserAccountInfo &operator=(UserAccountInfo &&other) noexcept;
    ~UserAccountInfo();

    /// Same entry: equal @c uid; no other field is compared.
    bool operator==(const UserAccountInfo &other) const;
    /// Sorts first: a greater @c orderKey, so an ascending sort puts the
    /// largest key first.
    bool operator<(const UserAccountInfo &other) const;
};
