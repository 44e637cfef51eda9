// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>

/**
 * Read marks of the client's new-feature hints (red dots), valid for one
 * application version.
 *
 * A hint is a feature key and a sub-key listed in the feature-key table; a
 * hint that is not in the table counts as read and never shows. The table is
 * empty by default, which leaves the mechanism inert; the client supplies its
 * hints with setFeatureKeys().
 *
 * The marks live in "red_dot.json" in the application data folder: one object
 * whose only key is the application version, mapping each feature key to the
 * array of sub-keys already read. The file is read once, when the instance is
 * created; a file that does not parse or that was written by another version
 * is deleted then. Writes happen only in setHaveRead() and replace the file
 * atomically; a failed write keeps the marks in memory for this run.
 *
 * GUI thread only.
 */
class NUVUTILS_EXPORT NewFeatureTips : public QObject {
    Q_OBJECT
public:
    /// The instance, created on first call as a child of the application
    /// object. Not thread-safe.
    static NewFeatureTips *instance();
    ~NewFeatureTips() override;

    bool isHaveRead(QString featureKey, QString subKey);
    /// Whether every sub-key the table lists for @p featureKey was read.
    bool isHaveReadFinish(QString featureKey);
    /// Marks the hint read, saves and emits haveReadSignal(); does nothing for
    /// a hint missing from the table or already read.
    void setHaveRead(QString featureKey, QString subKey);

    /// Replaces the feature-key table: feature key to its sub-keys.
    void setFeatureKeys(const QMap<QString, QStringList> &featureKeys);
    QMap<QString, QStringList> featureKeys() const { return m_featureKeys; }

signals:
    /// Emitted after a new mark was saved.
    void haveReadSignal();

private:
    explicit NewFeatureTips(QObject *parent = nullptr);
    void initNewFeatureKeys();
    void checkRecordFile();
    void saveRecordFile();
    bool tableHas(const QString &featureKey, const QString &subKey) const;
    /// The sub-keys read under @p featureKey in this version (empty when none).
    QJsonArray readMarks(const QString &featureKey) const;

    static NewFeatureTips *m_pInstance;

    QJsonObject m_record;
    QString m_filePath;
    QMap<QString, QStringList> m_featureKeys;
};
