// SPDX-License-Identifier: MIT
#include "newfeaturetips.h"

#include "nuvjson_p.h"
#include "nuvlogging_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

NewFeatureTips *NewFeatureTips::m_pInstance = nullptr;

namespace {
QString currentVersion()
{
    return QCoreApplication::applicationVersion();
}

// Whether every key of @p object and of the objects under it is found again
// by its own name, which the lookups of the marks rely on.
// Qt's parser bounds the nesting, so the recursion is bounded too.
bool keysFindable(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!object.contains(it.key()))
            return false;
        if (it.value().isObject() && !keysFindable(it.value().toObject()))
            return false;
    }
    return true;
}
// The file's text, with every U+FEFF escaped: Qt writes it as raw UTF-8,
// and its reader drops those bytes at the start of a name or a text, so a
// key beginning with one could not be found again and the next start would
// take the whole file for damaged. Its bytes EF BB BF stand for nothing else
// in UTF-8, and Qt only writes non-ASCII inside strings.
QByteArray recordBytes(const QJsonObject &record)
{
    QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Indented);
    bytes.replace("\xEF\xBB\xBF", "\\ufeff");
    return bytes;
}
} // namespace

NewFeatureTips *NewFeatureTips::instance()
{
    if (!m_pInstance)
        m_pInstance = new NewFeatureTips(QCoreApplication::instance());
    return m_pInstance;
}

NewFeatureTips::NewFeatureTips(QObject *parent)
    : QObject(parent)
    , m_filePath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
          + QStringLiteral("/red_dot.json"))
{
    initNewFeatureKeys();
    checkRecordFile();
}

NewFeatureTips::~NewFeatureTips()
{
    if (m_pInstance == this)
        m_pInstance = nullptr;
}

void NewFeatureTips::initNewFeatureKeys()
{
    // This version defines no hints of its own; the client brings its table
    // through setFeatureKeys().
    m_featureKeys.clear();
}

void NewFeatureTips::setFeatureKeys(const QMap<QString, QStringList> &featureKeys)
{
    m_featureKeys = featureKeys;
}

void NewFeatureTips::checkRecordFile()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(nuvTips) << "Open record file failed";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument doc = NuvJson::parse(bytes, &error);
    const QJsonObject top = doc.object();
    // JSON allows no raw NUL anywhere, yet Qt takes one inside a key; such a
    // key cannot be trusted to match on lookup, so a later mark would be
    // stored beside it and lost on reload. The file is damaged.
    const bool damaged = bytes.contains('\0') || !keysFindable(top);
    if (error.error != QJsonParseError::NoError || damaged || !top.contains(currentVersion())) {
        // Unreadable, or the marks of another version: start afresh.
        file.remove();
        return;
    }
    m_record = top;
}

void NewFeatureTips::saveRecordFile()
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = recordBytes(m_record);
    // flush() first: commit() misses a write that fails while flushing.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

bool NewFeatureTips::tableHas(const QString &featureKey, const QString &subKey) const
{
    const auto it = m_featureKeys.constFind(featureKey);
    return it != m_featureKeys.constEnd() && it->contains(subKey);
}

QJsonArray NewFeatureTips::readMarks(const QString &featureKey) const
{
    return m_record.value(currentVersion()).toObject().value(featureKey).toArray();
}

bool NewFeatureTips::isHaveRead(QString featureKey, QString subKey)
{
    if (!tableHas(featureKey, subKey))
        return true;
    return readMarks(featureKey).contains(subKey);
}

bool NewFeatureTips::isHaveReadFinish(QString featureKey)
{
    const auto it = m_featureKeys.constFind(featureKey);
    if (it == m_featureKeys.constEnd())
        return true;
    // A feature with no marks yet is unfinished even when its table entry
    // lists no sub-keys.
    if (!m_record.value(currentVersion()).toObject().contains(featureKey))
        return false;
    const QJsonArray read = readMarks(featureKey);
    for (const QString &subKey : *it) {
        if (!read.contains(subKey))
            return false;
    }
    return true;
}

void NewFeatureTips::setHaveRead(QString featureKey, QString subKey)
{
    if (!tableHas(featureKey, subKey))
        return;
    QJsonArray read = readMarks(featureKey);
    if (read.contains(subKey))
        return;
    read.append(subKey);
    const QString version = currentVersion();
    QJsonObject marks = m_record.value(version).toObject();
    marks.insert(featureKey, read);
    m_record.insert(version, marks);
    saveRecordFile();
    emit haveReadSignal();
}
