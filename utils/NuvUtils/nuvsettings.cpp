// SPDX-License-Identifier: MIT
#include "nuvsettings.h"

#include "nuvinifile_p.h"
#include "nuvlogging_p.h"
#include "nuvutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTranslator>

namespace {
// The instance's destructor still saves under these keys. It is a function-local static, so when
// first used after static initialisation it is destroyed before them.
const QString kLang = QStringLiteral("lang");
const QString kAutoLogin = QStringLiteral("AUTO_LOGIN");
const QString kAutoUpgrade = QStringLiteral("AUTO_UPGRADE");
const QString kSaveFilePath = QStringLiteral("SAVE_FILE_PATH");
const QString kRemindDeleteChannel = QStringLiteral("REMIND_DELETE_CHANNEL");
const QString kResolution = QStringLiteral("RESOLUTION");
const QString kFrameRate = QStringLiteral("FRAME_RATE");
const QString kUploadFilesPath = QStringLiteral("UPLOAD_FILES_PATH");
} // namespace

// Only the first call's folder counts, because the static is built once. Later calls merely
// compare theirs with the one in use and get the same object back.
NuvSettings *NuvSettings::instance(const QString &folder)
{
    // Function-local static: thread-safe one-time construction, destroyed at exit.
    static NuvSettings settings(nullptr, folder);
    // A caller naming its own folder after the library (or another caller)
    // came first would otherwise read and write another file unawares.
    if (!folder.isEmpty()) {
        const QString inUse = QFileInfo(settings.m_fileName).absolutePath();
        if (QDir::cleanPath(QDir(folder).absolutePath()) != inUse)
            qCWarning(nuvSettings).noquote().nospace()
                << "NuvSettings::instance: folder " << folder << " ignored, the settings are "
                << "already kept in " << inUse;
    }
    return &settings;
}

// The order matters: loadSettings() takes its fallbacks from m_defaults and reads through m_file,
// so both must be set up first. A file that cannot be loaded only causes a warning, and
// construction goes on.
NuvSettings::NuvSettings(QObject *parent, const QString &folder)
    : QObject(parent)
{
    initDefaultValueMap();
    // Qt derives AppDataLocation from the organisation and application names, so these must be set
    // before the first instance() call that names no folder.
    const QString dir = folder.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        : folder;
    m_fileName = QStringLiteral("%1/settings.ini").arg(dir);
    m_file = std::make_unique<NuvIniFile>();
    if (!m_file->load(m_fileName))
        qCWarning(nuvSettings).noquote() << "cannot read the settings file" << m_fileName;
    loadSettings();
}

// The pending language is written here, at exit, after the ordinary settings, and is picked up by
// loadSettings() at the next start.
NuvSettings::~NuvSettings()
{
    saveSettings();
    saveTempSettings();
}

// These values serve twice: loadSettings() falls back on them, and setSettings() does not write a
// value equal to its default while the file lacks the key. The language has no entry, since its
// fallback is systemLanguage().
void NuvSettings::initDefaultValueMap()
{
    m_defaults.insert(kAutoLogin, false);
    m_defaults.insert(kAutoUpgrade, false);
    m_defaults.insert(kResolution, QStringLiteral("1280 x 720"));
    m_defaults.insert(kFrameRate, QStringLiteral("15fps"));
    m_defaults.insert(kSaveFilePath, NuvUtils::defaultSaveFilePath());
    m_defaults.insert(kRemindDeleteChannel, true);
}

QString NuvSettings::fileName() const
{
    return m_fileName;
}

// The fallback is the caller's own; m_defaults is not consulted here, which is why loadSettings()
// passes its entries in.
QVariant NuvSettings::getSettings(const QString &key, const QVariant &defaultValue)
{
    if (!m_file->contains(key))
        return defaultValue;
    // Such an entry still counts as contained, so a later setSettings() writes over it even with a
    // default value.
    if (m_file->isUndecoded(key)) {
        qCWarning(nuvSettings).noquote() << "settings value not read (serialised data):" << key;
        return defaultValue;
    }
    return m_file->value(key);
}

void NuvSettings::setSettings(const QString &key, const QVariant &value)
{
    // A default is not written until the key exists. AUTO_LOGIN=false on a new file writes
    // nothing; after true has been stored, false is written, or the file would keep true.
    if (!m_file->contains(key) && value == m_defaults.value(key))
        return;
    m_file->setValue(key, value);
    // This must follow setValue(), because it reads the value back from m_file. It also runs
    // before the save, so the members match m_file even when writing to disk fails.
    takeIntoMembers(key);
    // The folder may not exist yet at the first write.
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    if (!m_file->save(m_fileName))
        qCWarning(nuvSettings).noquote() << "cannot write the settings file" << m_fileName;
}

void NuvSettings::takeIntoMembers(const QString &key)
{
    // The destructor writes these members back: a value written under their
    // key becomes theirs, read as the next start would read it, so it is
    // what the file holds afterwards.
    const QString normalised = NuvIniFile::normalisedKey(key);
    const QVariant stored = m_file->value(normalised);
    if (normalised == kAutoLogin) {
        m_autoLogin = stored.toBool();
    } else if (normalised == kAutoUpgrade) {
        m_autoUpgrade = stored.toBool();
    } else if (normalised == kSaveFilePath) {
        m_defaultSaveFilePath = stored.toString();
    } else if (normalised == kRemindDeleteChannel) {
        m_remindDeleteChannel = stored.toBool();
    } else if (normalised == kLang) {
        QMutexLocker locker(&m_tempLock);
        // Only a choice already pending is replaced, since otherwise saveTempSettings() would
        // write the older one over this value at exit. m_uiLang stays as it is, so the running
        // language does not change.
        if (m_tempSettings.contains(kLang))
            m_tempSettings.insert(kLang, stored.toString());
    }
}

// Chinese outside mainland China, for example a Hong Kong locale, gives "zh-tw"; a language not
// listed gives "en". getLocaleLanguage() must know each code returned here, or it falls back to
// English.
QString NuvSettings::systemLanguage()
{
    const QLocale locale = QLocale::system();
    switch (locale.language()) {
    case QLocale::Chinese:
        return locale.country() == QLocale::China ? QStringLiteral("zh") : QStringLiteral("zh-tw");
    case QLocale::Spanish:
        return QStringLiteral("es");
    case QLocale::Japanese:
        return QStringLiteral("ja");
    case QLocale::Korean:
        return QStringLiteral("ko");
    case QLocale::Vietnamese:
        return QStringLiteral("vi");
    case QLocale::Arabic:
        return QStringLiteral("ar");
    case QLocale::Indonesian:
        return QStringLiteral("id");
    case QLocale::Hungarian:
        return QStringLiteral("hu");
    case QLocale::French:
        return QStringLiteral("fr");
    case QLocale::Russian:
        return QStringLiteral("ru");
    default:
        return QStringLiteral("en");
    }
}

void NuvSettings::loadSettings()
{
    m_uiLang = getSettings(kLang, systemLanguage()).toString();
    m_autoLogin = getSettings(kAutoLogin, m_defaults.value(kAutoLogin)).toBool();
    m_autoUpgrade = getSettings(kAutoUpgrade, m_defaults.value(kAutoUpgrade)).toBool();
    m_defaultSaveFilePath = getSettings(kSaveFilePath, m_defaults.value(kSaveFilePath)).toString();
    m_remindDeleteChannel
        = getSettings(kRemindDeleteChannel, m_defaults.value(kRemindDeleteChannel)).toBool();
}

// Going through setSettings() keeps untouched defaults out of the file. m_uiLang is not saved
// here; a language reaches the file through saveTempSettings() or a direct setSettings() call.
void NuvSettings::saveSettings()
{
    setSettings(kAutoLogin, m_autoLogin);
    setSettings(kAutoUpgrade, m_autoUpgrade);
    setSettings(kSaveFilePath, m_defaultSaveFilePath);
    setSettings(kRemindDeleteChannel, m_remindDeleteChannel);
    printSettings();
}

void NuvSettings::saveTempSettings()
{
    // A copy: setSettings() takes the lock again for the language.
    QMap<QString, QVariant> pending;
    {
        QMutexLocker locker(&m_tempLock);
        pending = m_tempSettings;
    }
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        qCInfo(nuvSettings).noquote() << it.key() << it.value().toString();
        setSettings(it.key(), QVariant(it.value().toString()));
    }
}

void NuvSettings::printSettings()
{
    qCInfo(nuvSettings).noquote() << QString(27, QLatin1Char('<'));
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    qCInfo(nuvSettings).noquote() << QStringLiteral("language: ") + m_uiLang;
    qCInfo(nuvSettings).noquote() << QStringLiteral("autoLogin: ") + flag(m_autoLogin);
    qCInfo(nuvSettings).noquote() << QStringLiteral("autoUpgrade: ") + flag(m_autoUpgrade);
    qCInfo(nuvSettings).noquote() << QStringLiteral("saveFilePath: ") + m_defaultSaveFilePath;
    qCInfo(nuvSettings).noquote() << QString(27, QLatin1Char('>'));
}

QString NuvSettings::getUiLang()
{
    return m_uiLang;
}

QString NuvSettings::getLanguage()
{
    return m_uiLang;
}

// This changes the language for this run only and loads no translations; setTempLang() is what
// makes a choice last.
void NuvSettings::setUiLang(QString lang)
{
    m_uiLang = std::move(lang);
}

// With "en" running, setTempLang("ja") leaves getUiLang() at "en" while getTempLang() gives "ja";
// the destructor then stores "ja" for the next start.
void NuvSettings::setTempLang(QString lang)
{
    QMutexLocker locker(&m_tempLock);
    m_tempSettings.insert(kLang, lang);
}

QString NuvSettings::getTempLang()
{
    QMutexLocker locker(&m_tempLock);
    const auto it = m_tempSettings.constFind(kLang);
    return it != m_tempSettings.cend() ? it.value().toString() : m_uiLang;
}

QString NuvSettings::getWebUseLang()
{
    if (m_uiLang == QLatin1String("zh"))
        return QStringLiteral("zh-CN");
    if (m_uiLang == QLatin1String("zh-tw"))
        return QStringLiteral("zh-TW");
    return m_uiLang;
}

// The two Chinese codes are handled before the table because they differ only by country, which
// the table does not hold. An unknown code gives English.
QLocale NuvSettings::getLocaleLanguage()
{
    static const struct {
        const char *code;
        QLocale::Language language;
    } table[] = {
        { "en", QLocale::English },
        { "es", QLocale::Spanish },
        { "ja", QLocale::Japanese },
        { "ko", QLocale::Korean },
        { "vi", QLocale::Vietnamese },
        { "ar", QLocale::Arabic },
        { "id", QLocale::Indonesian },
        { "hu", QLocale::Hungarian },
        { "fr", QLocale::French },
        { "ru", QLocale::Russian },
    };
    if (m_uiLang == QLatin1String("zh"))
        return QLocale(QLocale::Chinese, QLocale::China);
    if (m_uiLang == QLatin1String("zh-tw"))
        return QLocale(QLocale::Chinese, QLocale::Taiwan);
    for (const auto &entry : table) {
        if (m_uiLang == QLatin1String(entry.code))
            return QLocale(entry.language, QLocale::AnyCountry);
    }
    return QLocale(QLocale::English, QLocale::AnyCountry);
}

void NuvSettings::loadTranslations(const QString &lang)
{
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/language/") + lang);
    // Name order decides precedence: Qt searches the translator installed last first, so where
    // a.qm and b.qm both translate a text, b.qm wins. A missing folder yields an empty list and
    // installs nothing.
    const QFileInfoList files
        = dir.entryInfoList(QStringList { QStringLiteral("*.qm") }, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        // Owned by the settings object, so each translator stays installed until exit. A second
        // call adds to the earlier ones, which still answer for texts the new ones lack.
        auto *translator = new QTranslator(this);
        (void)translator->load(file.absoluteFilePath());
        QCoreApplication::installTranslator(translator);
    }
}

void NuvSettings::loadTranslationFiles()
{
    loadTranslations(m_uiLang);
}

// Uses the pending language if one was chosen, while loadTranslationFiles() keeps to the running
// one.
void NuvSettings::loadConfigTranslationFiles()
{
    loadTranslations(getTempLang());
}

void NuvSettings::setCameraTemplateSavePath(QString path)
{
    m_cameraTemplateSavePath = path;
    // Folders are created only when the path is exactly the per-application default; another path
    // is stored as given.
    if (path == NuvUtils::getPerAppSaveFileDirectory(FileTypeCameraTemplate))
        NuvUtils::createAppSaveFileDirectory();
}

// An existing folder is returned unchanged, and anything else gives its parent: "/a/b/c.txt"
// becomes "/a/b", and so does "/a/b/new" when it does not exist.
QString NuvSettings::folderOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.isDir() ? path : info.absolutePath();
}

QString NuvSettings::getSaveAsFilesPath()
{
    // Checked at each call, since the folder may have been removed after it was set. The stored
    // path is kept, so it is returned again if the folder comes back.
    if (!m_saveAsPath.isEmpty() && QFileInfo(m_saveAsPath).isDir())
        return m_saveAsPath;
    return QString();
}

void NuvSettings::setSaveAsFilesPath(QString path)
{
    const QString folder = folderOf(path);
    // The getter reports a vanished folder as empty, so any real folder then differs and is
    // stored. An empty path clears a folder that still exists.
    if (folder != folderOf(getSaveAsFilesPath()))
        m_saveAsPath = QDir::toNativeSeparators(folder);
}

QString NuvSettings::getUploadFilesPath()
{
    if (!m_uploadPath.isEmpty() && QFileInfo(m_uploadPath).isDir())
        return m_uploadPath;
    return m_defaults.value(kUploadFilesPath).toString();
}

void NuvSettings::setUploadFilesPath(QString path)
{
    const QString folder = folderOf(path);
    if (folder != folderOf(getUploadFilesPath()))
        m_uploadPath = QDir::toNativeSeparators(folder);
}

// Background values live in memory only: neither this nor setBackgroundConfig() touches the
// settings file.
QVariant NuvSettings::getBackgroundConfig(const QString &key, const QVariant &defaultValue)
{
    return m_backgroundConfig.value(key, defaultValue);
}

void NuvSettings::setBackgroundConfig(const QString &key, const QVariant &value)
{
    m_backgroundConfig.insert(key, value);
}
