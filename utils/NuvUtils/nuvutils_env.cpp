// SPDX-License-Identifier: MIT
//
// The deployment in use and every host and web page of it.
//
// All host names live in the one table below, so a deployment that moves
// changes this table only. The names are placeholders under the reserved
// .example domain until the service's real host names are filled in.
#include "nuvutils.h"

#include "nuvinifile_p.h"
#include "nuvlogging_p.h"
#include "nuvsettings.h"
#include "nuvutils_env_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace {

// Tracks which server deployment the process talks to and builds the host names and page addresses
// that follow from it. Two configuration files are read into shared statics, and those statics
// describe production whenever no server matches. The host functions look up their table row by
// environment name on each call, so a re-read or a new phone zone takes effect at once. They do
// not start the reading themselves: initServer2path() has to run first, directly or through
// getServer2path(), or they work from the initial production values. No lock guards the statics.
struct DeploymentHosts {
    const char *environment; // "" is production
    const char *web;
    const char *cameraDynamic; // production: for phone zone 86
    const char *cameraDynamicOverseas; // production only
    const char *cameraOfficial;
    const char *cameraOfficialOverseas;
    // Follows "dynamic" or "static" directly: a dot and the domestic domain in
    // production, a dot and the international domain for im, the environment
    // number, a dot and the international domain for 13 and 14.
    const char *cdnSuffix;
};

// clang-format off
const DeploymentHosts s_deployments[] = {
    {"",   "www.orvanta-cn.example",        "cam.orvanta-cn.example",        "cam.orvanta-intl.example",
           "lumio.orvanta-cn.example",      "lumio.orvanta-intl.example",    ".orvanta-cn.example"},
    {"13", "www-13.orvanta-test.example",   "cam-13.orvanta-test.example",   nullptr,
           "lumio-13.orvanta-test.example", nullptr,                         "13.orvanta-intl.example"},
    {"14", "www-14.orvanta-test.example",   "cam-14.orvanta-test.example",   nullptr,
           "lumio-14.orvanta-test.example", nullptr,                         "14.orvanta-intl.example"},
    {"im", "www.orvanta-intl.example",      "cam.orvanta-intl-im.example",   nullptr,
           "lumio.orvanta-intl-im.example", nullptr,                         ".orvanta-intl.example"},
};
// clang-format on

// The product-notes pages are outside the web host.
const char s_productNotesChinese[] = "https://notes.orvanta-cn.example/orvantacam/";
const char s_productNotesOther[] = "https://notes.orvanta-intl.example/orvantacam/updates";

// Returns a reference into the constant table, so the result stays valid for the whole process.
// Names are compared exactly, including case.
const DeploymentHosts &currentDeployment()
{
    const QString env = NuvUtils::s_serverEnvironment;
    for (const DeploymentHosts &d : s_deployments) {
        if (env == QLatin1String(d.environment))
            return d;
    }
    // An environment name without a row gets the production hosts, although s_server2path and
    // s_isTestEnvironment keep what the files gave. This way callers need not handle a missing
    // row.
    return s_deployments[0];
}

bool isProduction(const DeploymentHosts &d)
{
    // Looks at the row, not at s_serverEnvironment, so a name that fell back to the first row
    // counts as production here too.
    return d.environment[0] == '\0';
}

// Serves both camera host families: official picks the cameraOfficial columns, otherwise the
// cameraDynamic ones.
QString cameraHost(bool official)
{
    const DeploymentHosts &d = currentDeployment();
    // The production test must stay in this condition: the overseas columns are null in the other
    // rows, so phone zone 852 with environment "13" has to use the ordinary column.
    if (isProduction(d) && NuvUtils::isUserOverseas())
        return QLatin1String(official ? d.cameraOfficialOverseas : d.cameraDynamicOverseas);
    return QLatin1String(official ? d.cameraOfficial : d.cameraDynamic);
}

QString scheme(bool https)
{
    return https ? QStringLiteral("https://") : QStringLiteral("http://");
}

bool uiLanguageIsChinese()
{
    // Only the exact text "zh" counts as Chinese; a longer form such as "zh_CN" would get the
    // international pages.
    return NuvSettings::instance(QString())->getUiLang() == QLatin1String("zh");
}

bool isSlash(QChar c)
{
    // Backslashes count as well, so a piece written in Windows path style is trimmed like any
    // other.
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

QString NuvUtils::s_server2path;
QString NuvUtils::s_serverEnvironment;
bool NuvUtils::s_isTestEnvironment = false;
// Independent of the two files: reading them again leaves the zone as it was.
int NuvUtils::s_phoneZone = 86;

void NuvUtils::initServer2path()
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString appDir = QCoreApplication::applicationDirPath();
    QString proxyFile = QStringLiteral("%1/NUVServerProxy.ini").arg(appDir);
    // Existence alone decides. A file beside the executable is used even if it lacks the key, and
    // the one in the data folder is then not consulted.
    if (!QFileInfo::exists(proxyFile))
        proxyFile = QStringLiteral("%1/NUVServerProxy.ini").arg(appData);
    NuvEnvPrivate::readEnvironmentFiles(proxyFile, QStringLiteral("%1/pathcfg.xml").arg(appDir));
}

// The caller chooses both input files, but the data folder still comes from QStandardPaths, so
// s_server2path points below the real application data location whichever files are passed.
void NuvEnvPrivate::readEnvironmentFiles(const QString &proxyFile, const QString &pathFile)
{
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The production values are set before anything is read, so each early return below leaves all
    // three statics consistent and nothing remains from a previous run.
    NuvUtils::s_server2path = QStringLiteral("%1/cn").arg(appData);
    NuvUtils::s_serverEnvironment.clear();
    NuvUtils::s_isTestEnvironment = false;

    // Read without QSettings, which would decode a planted "@Variant(" line
    // into a huge allocation at every start.
    NuvIniFile proxy;
    proxy.load(proxyFile);
    const QString key = QStringLiteral("LB_SERVER");
    if (proxy.isUndecoded(key))
        qCWarning(nuvEnv).noquote() << "proxy value not read (serialised data):" << key;
    // Whitespace is trimmed and collapsed here and in the element text below, so indentation or
    // line breaks around a name in the XML do not prevent a match. Case still matters.
    const QString server = proxy.value(key).toString().simplified();
    if (server.isEmpty())
        return;

    QFile file(pathFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader xml(&file);
    QString path;
    // atEnd() also becomes true on a parse error, so malformed XML ends the loop; a match found
    // before the bad spot has already been applied.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("server")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // The attribute arrives with the start tag, before the text it belongs to, so it is
            // kept until a later Characters token is compared. With path "13" on the element and
            // the text equal to LB_SERVER, the data folder becomes "<app data>/13" and the
            // environment "13".
            if (attributes.hasAttribute(QLatin1String("path")))
                path = attributes.value(QLatin1String("path")).toString();
        } else if (token == QXmlStreamReader::Characters
            && xml.text().toString().simplified() == server) {
            // Both values go into one arg() call, which replaces the markers in a single pass;
            // chained calls could replace a "%2" that happens to be part of the folder name.
            NuvUtils::s_server2path = QStringLiteral("%1/%2").arg(appData, path);
            NuvUtils::s_serverEnvironment = path;
            NuvUtils::s_isTestEnvironment = true;
            // The first matching text wins; later entries with the same server name are not looked
            // at.
            break;
        }
    }
    file.close();
}

QString NuvUtils::getServer2path()
{
    // One run is enough to end the empty state, because readEnvironmentFiles() stores at least the
    // "cn" folder even when both files are missing.
    if (s_server2path.isEmpty())
        initServer2path();
    return s_server2path;
}

QString NuvUtils::getServerEnvironment()
{
    return s_serverEnvironment;
}

bool NuvUtils::isTestEnvironment()
{
    return s_isTestEnvironment;
}

QString NuvUtils::getDomainUrl(bool https)
{
    return scheme(https) + QLatin1String(currentDeployment().web);
}

QString NuvUtils::getCDNUrl(bool dynamic)
{
    // Nothing is inserted between the two parts, so the suffix has to bring its own dot:
    // environment "13" gives a name starting with "dynamic13.", production one starting with
    // "dynamic.".
    return (dynamic ? QStringLiteral("dynamic") : QStringLiteral("static"))
        + QLatin1String(currentDeployment().cdnSuffix);
}

QString NuvUtils::getLumioDomainUrl(bool https)
{
    return scheme(https) + cameraHost(false);
}

QString NuvUtils::getLumioDomainUrlWithOutHttps()
{
    return cameraHost(false);
}

QString NuvUtils::getLumioOfficialUrl(bool subscribe)
{
    return QStringLiteral("https://") + cameraHost(true)
        + (subscribe ? QStringLiteral("/subscribe") : QStringLiteral("/pricing"));
}

QString NuvUtils::genOrvantaUrl(ORVANTA_URL_TYPE type)
{
    struct Page {
        const char *chinese;
        const char *other;
    };
    // Indexed by type - 1; type 3 is answered below.
    static const Page pages[] = {
        { "weblogin_cn", "weblogin_en" },
        { "school_finance", "school_finance_en" },
        { nullptr, nullptr },
        { "orvantacam_agreement", "orvantacam_agreement_en" },
        { "plugin_download", "plugin_download_en" },
        { "help_recorder_windows", "help_recorder_windows_en" },
        { "help_recorder_mac", "help_recorder_mac_en" },
        { "how_to_config_vnc_ch", "how_to_config_vnc_en" },
        { "privileges", "privileges_en" },
        { "orvantacam_privacy_policy", "orvantacam_privacy_policy_en" },
        { "orvanta_child_privacy_policy", "orvanta_child_privacy_policy_en" },
        { "config_aero_theme", "config_aero_theme_en" },
        { "webmyschool_cn", "webmyschool_en" },
        { "webschoolauthinfo", "webschoolauthinfo_en" },
        { "upgrade_sevice_version", "upgrade_sevice_version_en" },
        { "orvantacam_help_center", "orvantacam_help_center_en" },
    };
    // The rows of pages must stay in enum order without gaps, since the position is the only link:
    // URL_PRIVILEGES is 9 and reads row 8. A new type needs its row at the end.
    const int index = int(type) - 1;
    if (index < 0 || index >= int(sizeof pages / sizeof pages[0]))
        return QString();
    const bool chinese = uiLanguageIsChinese();
    // Has to come before the table is read, because the row for this type holds null pointers.
    if (type == URL_PRODUCT_NOTES)
        return QLatin1String(chinese ? s_productNotesChinese : s_productNotesOther);
    const QString action = QLatin1String(chinese ? pages[index].chinese : pages[index].other);
    // For URL_PRIVILEGES in Chinese the second piece is "client/viewpage.html?action=privileges".
    // The action is appended before joining, so no slash gets between it and the equals sign.
    return urlSplicing(
        { getDomainUrl(true), QStringLiteral("client/viewpage.html?action=") + action });
}

QString NuvUtils::urlSplicing(std::initializer_list<QString> parts)
{
    QString result;
    const int count = int(parts.size());
    int index = 0;
    for (const QString &part : parts) {
        // The position counts empty pieces too, so {"a/", ""} gives "a": the last piece is the
        // empty one, and the slash of "a/" is not kept.
        const bool last = index++ == count - 1;
        if (part.isEmpty())
            continue;
        int begin = 0;
        int end = part.size();
        // Only the ends are trimmed; slashes inside a piece, such as those after "https:", stay.
        while (begin < end && isSlash(part.at(begin)))
            ++begin;
        while (end > begin && isSlash(part.at(end - 1)))
            --end;
        result += begin == end ? part : part.mid(begin, end - begin);
        result += QLatin1Char('/');
        // One of the two slashes now at the end is removed by chop() after the loop, and the other
        // remains as the piece's own trailing slash. A trailing backslash is not carried over.
        if (last && part.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
    }
    // Drops the separator written after the last non-empty piece. With no such piece the result is
    // empty and chop() does nothing.
    result.chop(1);
    return result;
}

QString NuvUtils::getSource()
{
    // Screens rarely change during a session, and the value must stay the
    // same for every request of the process.
    static const QString source = isLargeScreen() ? QStringLiteral("7") : QStringLiteral("1");
    return source;
}

bool NuvUtils::isUserOverseas()
{
    return s_phoneZone != 86;
}

int NuvUtils::getPhoneZone()
{
    return s_phoneZone;
}

void NuvUtils::setPhoneZone(int zone)
{
    s_phoneZone = zone;
}

// Reads the environment name directly, not through the host table. An unknown name reaches the
// last return and gets the production id, in line with the fallback of currentDeployment(); a new
// table row that needs its own id needs a case here as well.
qint64 NuvUtils::getDefaultUid()
{
    const QString env = s_serverEnvironment;
    if (env == QLatin1String("13"))
        return 1022553;
    if (env == QLatin1String("14"))
        return 122520;
    if (env == QLatin1String("im"))
        return 1344496;
    return 37304002;
}
