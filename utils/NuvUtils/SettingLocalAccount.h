// SPDX-License-Identifier: MIT
#pragma once

#include "UserAccountInfo.h"
#include "nuvutils_export.h"

#include <QByteArray>
#include <QString>
#include <QVector>

/**
 * The accounts that have signed in on this computer, kept in one
 * RC4-encrypted file, "nuv.data.new" in the application data folder.
 *
 * The file is the entries one after another as QDataStream writes them
 * (big-endian): text1 and text2 as QString (a 32-bit byte length, 0xFFFFFFFF
 * for a null string, then UTF-16 code units), value1 as 32 bits, uid as 64
 * bits, orderKey as 32 bits, flag1 and autoLogin as one byte each; the whole
 * plaintext is encrypted in one call on a freshly keyed Rc4. There is no
 * header, count or checksum.
 *
 * The key is a setting: a built-in default chosen at build time (the CMake
 * cache variable NUV_ACCOUNTS_KEY_PHRASE, a phrase padded with zero bytes to
 * 32 bytes) that the client may replace with setAccountsKey(). A file can be
 * read only with the key it was written with. The key is never logged.
 *
 * All members are static; nothing is logged here.
 */
class NUVUTILS_EXPORT SettingLocalAccount {
public:
    SettingLocalAccount() = default;

    /// Clears @p accounts and fills it from the file, largest orderKey first;
    /// entries with equal keys keep the file's order.
    /// True when the file exists, even if it holds nothing readable; a damaged
    /// or wrongly keyed file gives whatever entries can be read from it. An
    /// entry with uid 0 is no account and is skipped: it is what a wrong key
    /// or a file cut before the uid leaves (empty or garbage texts).
    static bool readLocalAccount(QVector<UserAccountInfo> &accounts);
    /// Replaces the file with @p accounts, in their order; the file is
    /// readable and writable by its owner only. The old file stays
    /// until the new one is complete; false when any step fails (folder,
    /// writing, replacing), and the old file is then left as it was.
    static bool saveLocalAccount(const QVector<UserAccountInfo> &accounts);
    /// Sets the auto-login flag of the first entry with @p uid and saves the
    /// whole list (in the sorted order). False when the entry is not found
    /// (nothing is written) or the save fails.
    static bool settingAutoLogin(quint64 uid, bool autoLogin);
    /// The auto-login flag of the first entry with @p uid; false when absent.
    static bool isAutoLogin(quint64 uid);

    /// Replaces the key used for reading and writing from now on; an empty
    /// @p key restores the built-in one.
    static void setAccountsKey(const QByteArray &key);
    /// Path of the accounts file.
    static QString accountsFilePath();
};
