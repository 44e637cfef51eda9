// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QVariant>

#include <memory>

class NuvIniFile;

/**
 * The process-wide settings of the client.
 *
 * A few preferences live in "settings.ini" (keys AUTO_LOGIN, AUTO_UPGRADE,
 * SAVE_FILE_PATH, REMIND_DELETE_CHANNEL, lang, and RESOLUTION / FRAME_RATE
 * through getSettings/setSettings); the rest is kept in memory only.
 *
 * The first instance() call decides the folder of the file; library code
 * passes an empty folder and so gets the application data folder when it
 * comes first. A later call naming another folder gets the same instance and
 * logs a warning naming both folders. A key that still holds its default is
 * never written, so the file only records what the user changed.
 *
 * Five keys are kept in members while the application runs and written back
 * by saveSettings(), which the destructor calls at exit: AUTO_LOGIN,
 * AUTO_UPGRADE, SAVE_FILE_PATH and REMIND_DELETE_CHANNEL (their getters and
 * setters), and lang, whose pending choice (setTempLang()) the destructor
 * writes through saveTempSettings(). setSettings() of one of these keys
 * updates its member (for lang: a pending choice) too, so the value written
 * is what the file holds after the exit save.
 *
 * The file is in Qt's INI syntax. Files of earlier versions (GBK bytes) read
 * with GBK's meaning; the file is written as plain ASCII with every other
 * character as a "\x" escape, which every version's reader takes back
 * unchanged (Chinese and Vietnamese folder names, characters outside the
 * BMP). Values are kept in QSettings' text forms and read back as
 * QSettings reads them: strings, numbers and booleans as text, lists as
 * string lists, byte arrays, rectangles, sizes and points with their types;
 * another type is stored as its string conversion (empty when it has none).
 * A value stored as "@Variant(...)" or "@DateTime(...)" is never decoded:
 * it reads as absent, with a warning, and stays in the file. Hand-written
 * lines read as QSettings reads them, except where that loses or misplaces
 * data: a GBK second byte 0x5C is no escape, GB18030's four-byte sequences
 * are characters, a section header without its "]" on its line is skipped,
 * and a key with empty parts ("a//b") reads under its normalised name. The
 * file is replaced atomically at every write.
 *
 * Meant for the GUI thread; only the pending-language map is locked.
 */
class NUVUTILS_EXPORT NuvSettings : public QObject {
    Q_OBJECT
public:
    static NuvSettings *instance(const QString &folder);
    ~NuvSettings() override;

    QVariant getSettings(const QString &key, const QVariant &defaultValue = QVariant());
    /// Writes and syncs @p value, unless the file lacks @p key and @p value is
    /// the key's default.
    void setSettings(const QString &key, const QVariant &value);
    void loadSettings();
    /// Writes the four preference keys, then logs them (printSettings()).
    void saveSettings();
    /// Writes the pending language (setTempLang) to the file.
    void saveTempSettings();
    void printSettings();

    QString getUiLang();
    QString getLanguage();
    /// Memory only; use setTempLang() for a choice that reaches the file.
    void setUiLang(QString lang);
    void setTempLang(QString lang);
    QString getTempLang();
    /// "zh-CN" for "zh", "zh-TW" for "zh-tw", else the UI language.
    QString getWebUseLang();
    QLocale getLocaleLanguage();
    /// Installs every "*.qm" of <application folder>/language/<UI language>.
    void loadTranslationFiles();
    /// The same for getTempLang().
    void loadConfigTranslationFiles();

    bool getAutoLogin() const { return m_autoLogin; }
    void setAutoLogin(bool on) { m_autoLogin = on; }
    bool getAutoUpgradeFlag() const { return m_autoUpgrade; }
    void setAutoUpgradeFlag(bool on) { m_autoUpgrade = on; }
    bool isRemindDeleteChannel() const { return m_remindDeleteChannel; }
    void setRemindDeleteChannel(bool on) { m_remindDeleteChannel = on; }
    bool getPrivacyPolicyFlag() const { return m_privacyPolicy; }
    void setPrivacyPolicyFlag(bool on) { m_privacyPolicy = on; }
    QString getDefaultSaveFilePath() const { return m_defaultSaveFilePath; }
    void setDefaultSaveFilePath(QString path) { m_defaultSaveFilePath = std::move(path); }
    QString getCameraTemplateSavePath() const { return m_cameraTemplateSavePath; }
    /// Stores @p path; creates the camera-template folder when @p path is it.
    void setCameraTemplateSavePath(QString path);
    QString getCacheFolderName() const { return m_cacheFolderName; }
    void setCacheFolderName(QString name) { m_cacheFolderName = std::move(name); }
    bool isNeedNewCacheFolder() const { return m_needNewCacheFolder; }
    void setNewCacheFolder(bool on) { m_needNewCacheFolder = on; }
    quint64 getClearCacheUserId() const { return m_clearCacheUserId; }
    void setClearCacheUserId(quint64 uid) { m_clearCacheUserId = uid; }

    /// The folder last used for "save as", or empty when it no longer exists.
    QString getSaveAsFilesPath();
    /// Stores the folder of @p path (the path itself when it is a folder).
    void setSaveAsFilesPath(QString path);
    QString getUploadFilesPath();
    void setUploadFilesPath(QString path);

    QVariant getBackgroundConfig(const QString &key, const QVariant &defaultValue = QVariant());
    void setBackgroundConfig(const QString &key, const QVariant &value);

    /// Path of the settings file in use.
    QString fileName() const;

private:
    explicit NuvSettings(QObject *parent = nullptr, const QString &folder = QString());
    void initDefaultValueMap();
    static QString systemLanguage();
    void loadTranslations(const QString &lang);
    void takeIntoMembers(const QString &key);
    static QString folderOf(const QString &path);

    std::unique_ptr<NuvIniFile> m_file;
    QString m_fileName;
    QMap<QString, QVariant> m_defaults;
    QMap<QString, QVariant> m_backgroundConfig;
    QMap<QString, QVariant> m_tempSettings;
    QMutex m_tempLock;
    QString m_uiLang;
    bool m_autoLogin = false;
    bool m_autoUpgrade = false;
    QString m_defaultSaveFilePath;
    QString m_cameraTemplateSavePath;
    bool m_remindDeleteChannel = true;
    bool m_privacyPolicy = false;
    QString m_saveAsPath;
    QString m_uploadPath;
    bool m_needNewCacheFolder = false;
    QString m_cacheFolderName;
    quint64 m_clearCacheUserId = 1;
};
