// SPDX-License-Identifier: MIT
#include "SettingLocalAccount.h"

#include "rc4.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <type_traits>

#ifndef NUV_ACCOUNTS_KEY_PHRASE
#error "NUV_ACCOUNTS_KEY_PHRASE must be defined by the build"
#endif

namespace {

constexpr int s_keyLength = 32;

QByteArray builtInKey()
{
    QByteArray key(NUV_ACCOUNTS_KEY_PHRASE);
    if (key.size() < s_keyLength)
        key.append(s_keyLength - key.size(), '\0');
    return key;
}

struct KeyHolder {
    QMutex lock;
    QByteArray key = builtInKey();
};

KeyHolder &keyHolder()
{
    static KeyHolder holder;
    return holder;
}

QByteArray currentKey()
{
    KeyHolder &h = keyHolder();
    QMutexLocker locker(&h.lock);
    return h.key;
}

// Pinned so that a later Qt default cannot change the file's bytes.
constexpr QDataStream::Version s_streamVersion = QDataStream::Qt_5_15;

// Reads one entry field by field. A field is taken only when it was read
// completely, so the fields after a cut stay at their defaults (QDataStream
// would otherwise turn a missing string into an empty, not a null, one).
// Returns false at the first field that could not be read.
bool readEntry(QDataStream &in, UserAccountInfo &info)
{
    const auto take = [&in](auto &field) {
        std::remove_reference_t<decltype(field)> value {};
        in >> value;
        if (in.status() != QDataStream::Ok)
            return false;
        field = std::move(value);
        return true;
    };
    return take(info.text1) && take(info.text2) && take(info.value1) && take(info.uid)
        && take(info.orderKey) && take(info.flag1) && take(info.autoLogin);
}

} // namespace

QString SettingLocalAccount::accountsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/nuv.data.new");
}

void SettingLocalAccount::setAccountsKey(const QByteArray &key)
{
    KeyHolder &h = keyHolder();
    QMutexLocker locker(&h.lock);
    h.key = key.isEmpty() ? builtInKey() : key;
}

bool SettingLocalAccount::readLocalAccount(QVector<UserAccountInfo> &accounts)
{
    accounts.clear();
    const QString path = accountsFilePath();
    if (!QFileInfo::exists(path))
        return false;

    Rc4 rc4;
    rc4.setKey(currentKey());
    const QByteArray plain = rc4.cryptFile(path);

    QDataStream in(plain);
    in.setVersion(s_streamVersion);
    while (!in.atEnd()) {
        UserAccountInfo info;
        const bool complete = readEntry(in, info);
        // No account has uid 0: such an entry is what a wrong key or a cut
        // before the uid leaves, with garbage or empty texts.
        if (info.uid != 0)
            accounts.append(std::move(info));
        if (!complete)
            break; // nothing after a broken field can be trusted
    }
    // Stable: entries with equal keys keep the file's order, so "the first
    // entry with that uid" is the same one after every save and read.
    std::stable_sort(accounts.begin(), accounts.end());
    return true;
}

bool SettingLocalAccount::saveLocalAccount(const QVector<UserAccountInfo> &accounts)
{
    const QString path = accountsFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    QByteArray plain;
    {
        QDataStream out(&plain, QIODevice::WriteOnly);
        out.setVersion(s_streamVersion);
        for (const UserAccountInfo &a : accounts)
            out << a.text1 << a.text2 << a.value1 << a.uid << a.orderKey << a.flag1 << a.autoLogin;
    }
    Rc4 rc4;
    rc4.setKey(currentKey());
    const QByteArray encrypted = rc4.crypt(plain);
    if (encrypted.size() != plain.size())
        return false;

    // The old file stays in place until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The entries may hold credentials: the owner alone may read them, also
    // when an earlier version left the file open to everyone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // commit() does not see a write that fails while it flushes the buffer
    // (a full disk, a file size limit), so flush and check first.
    if (file.write(encrypted) != encrypted.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool SettingLocalAccount::settingAutoLogin(quint64 uid, bool autoLogin)
{
    QVector<UserAccountInfo> accounts;
    if (!readLocalAccount(accounts) || accounts.isEmpty())
        return false;
    const auto it = std::find_if(
        accounts.begin(), accounts.end(), [uid](const UserAccountInfo &a) { return a.uid == uid; });
    if (it == accounts.end())
        return false;
    it->autoLogin = autoLogin;
    return saveLocalAccount(accounts);
}

bool SettingLocalAccount::isAutoLogin(quint64 uid)
{
    QVector<UserAccountInfo> accounts;
    if (!readLocalAccount(accounts) || accounts.isEmpty())
        return false;
    for (const UserAccountInfo &a : accounts) {
        if (a.uid == uid)
            return a.autoLogin;
    }
    return false;
}
