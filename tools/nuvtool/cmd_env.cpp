// SPDX-License-Identifier: MIT
// env: the deployment in use and its hosts; url: the service's web pages.
#include "nuvtool.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

using namespace NuvTool;

namespace {

// Pairs a page type with its spelling, as C++ cannot give the name of an enum value at run time.
struct PageName {
    NuvUtils::ORVANTA_URL_TYPE type;
    const char *name;
};

// The order matters: tourUrl() picks entries 0 and 7 by index, and "url all" prints from top to
// bottom. Each name has to start with "URL_", which findPage() cuts off by length. The 16 in the
// help and error texts is written by hand, so a new entry means changing those too.
const PageName s_pages[] = {
    { NuvUtils::URL_WEB_LOGIN, "URL_WEB_LOGIN" },
    { NuvUtils::URL_SCHOOL_FINANCE, "URL_SCHOOL_FINANCE" },
    { NuvUtils::URL_PRODUCT_NOTES, "URL_PRODUCT_NOTES" },
    { NuvUtils::URL_USER_AGREEMENT, "URL_USER_AGREEMENT" },
    { NuvUtils::URL_PLUGIN_DOWNLOAD, "URL_PLUGIN_DOWNLOAD" },
    { NuvUtils::URL_HELP_RECORDER_WINDOWS, "URL_HELP_RECORDER_WINDOWS" },
    { NuvUtils::URL_HELP_RECORDER_MAC, "URL_HELP_RECORDER_MAC" },
    { NuvUtils::URL_CONFIG_VNC, "URL_CONFIG_VNC" },
    { NuvUtils::URL_PRIVILEGES, "URL_PRIVILEGES" },
    { NuvUtils::URL_PRIVACY_POLICY, "URL_PRIVACY_POLICY" },
    { NuvUtils::URL_CHILD_PRIVACY_POLICY, "URL_CHILD_PRIVACY_POLICY" },
    { NuvUtils::URL_CONFIG_AERO_THEME, "URL_CONFIG_AERO_THEME" },
    { NuvUtils::URL_WEB_MY_SCHOOL, "URL_WEB_MY_SCHOOL" },
    { NuvUtils::URL_WEB_SCHOOL_AUTH_INFO, "URL_WEB_SCHOOL_AUTH_INFO" },
    { NuvUtils::URL_UPGRADE_SERVICE_VERSION, "URL_UPGRADE_SERVICE_VERSION" },
    { NuvUtils::URL_HELP_CENTER, "URL_HELP_CENTER" },
};

// Tells only that something exists at the path, be it a file or a folder, and not that it was read
// or is valid.
QString found(const QString &path)
{
    return path
        + (QFileInfo::exists(path) ? QStringLiteral("  (found)") : QStringLiteral("  (missing)"));
}

// Shared by the command and the tour. The paths it lists are put together here for display, apart
// from the lookup itself, so a change of the places searched has to be repeated here.
void printEnvironment()
{
    // Runs before the getters below are asked, as in runUrl().
    NuvUtils::initServer2path();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString env = NuvUtils::getServerEnvironment();
    const auto yes = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    QTextStream &o = out();
    // An empty environment name is shown as production.
    o << "deployment:        " << (env.isEmpty() ? QStringLiteral("production") : env)
      << "  (test environment: " << yes(NuvUtils::isTestEnvironment()) << ")\n";
    o << "looked for:\n";
    o << "  proxy file       " << found(appDir + QStringLiteral("/NUVServerProxy.ini")) << "\n";
    o << "  proxy file       " << found(appData + QStringLiteral("/NUVServerProxy.ini"))
      << "  (when the first is missing)\n";
    o << "  path file        " << found(appDir + QStringLiteral("/pathcfg.xml")) << "\n";
    o << "data folder:       " << NuvUtils::getServer2path() << "\n";
    o << "phone zone:        " << NuvUtils::getPhoneZone()
      << "  (overseas: " << yes(NuvUtils::isUserOverseas()) << ")\n";
    o << "web:               " << NuvUtils::getDomainUrl(true) << "\n";
    o << "camera:            " << NuvUtils::getLumioDomainUrl(true) << "\n";
    o << "camera subscribe:  " << NuvUtils::getLumioOfficialUrl(true) << "\n";
    o << "camera pricing:    " << NuvUtils::getLumioOfficialUrl(false) << "\n";
    o << "CDN dynamic:       " << NuvUtils::getCDNUrl(true) << "\n";
    o << "CDN static:        " << NuvUtils::getCDNUrl(false) << "\n";
    o << "default uid:       " << NuvUtils::getDefaultUid() << "\n";
    o << "source:            " << NuvUtils::getSource() << "\n";
    o.flush();
}

// Without --zone the stored zone is left as it is. With it, the zone is set before printing, so
// the hosts are asked for with the new value.
int runEnv(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("env"));
    if (const int status = checkArgumentCount(self, parser, 0, 0))
        return status;
    if (parser.isSet(QStringLiteral("zone"))) {
        bool ok = false;
        const int zone = parser.value(QStringLiteral("zone")).toInt(&ok);
        // toInt() reports text and overflow through ok; 0 and negative numbers parse well and need
        // the second test.
        if (!ok || zone <= 0)
            return usageError(self, QStringLiteral("zone must be a positive number"));
        NuvUtils::setPhoneZone(zone);
    }
    printEnvironment();
    return 0;
}

// Writes the number right-aligned in 3 columns and the name left-aligned in 28; the longest name
// in the table has 27 characters, so the URLs line up. Width and alignment stay on a QTextStream
// until changed, so both are set back, or the separators and later output would be padded as well.
void printPage(const PageName &page)
{
    out() << qSetFieldWidth(3) << int(page.type) << qSetFieldWidth(0) << "  " << qSetFieldWidth(28)
          << Qt::left << QLatin1String(page.name) << qSetFieldWidth(0) << Qt::right
          << NuvUtils::genOrvantaUrl(page.type) << "\n";
}

// Accepts the number, the full name or the name without its first four characters, in upper or
// lower case: config_vnc finds URL_CONFIG_VNC. The result points into s_pages and so stays valid
// for the whole run; it is null when nothing matches.
const PageName *findPage(const QString &word)
{
    bool isNumber = false;
    // toInt() also returns 0 for text that is no number, so isNumber has to be tested along with
    // the value.
    const int number = word.toInt(&isNumber);
    for (const PageName &p : s_pages) {
        const QString name = QLatin1String(p.name);
        if ((isNumber && number == int(p.type)) || name.compare(word, Qt::CaseInsensitive) == 0
            || name.mid(4).compare(word, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

// Checks the page word before touching the settings, so a mistyped page does not change the UI
// language.
int runUrl(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("url"));
    if (const int status = checkArgumentCount(self, parser, 1, 1))
        return status;
    const QStringList args = parser.positionalArguments();
    // Stays null for "all", which selects the loop further down. That word is compared with its
    // case, unlike the page names.
    const PageName *page = nullptr;
    if (args.first() != QLatin1String("all")) {
        page = findPage(args.first());
        if (!page)
            return usageError(self,
                QStringLiteral("unknown page type '%1' (1 to 16, a name, or all)")
                    .arg(args.first()));
    }
    NuvUtils::initServer2path();
    NuvSettings *settings = NuvSettings::instance(QString());
    // Comes before the pages are printed, so that their URLs are made for the language asked for.
    if (parser.isSet(QStringLiteral("lang")))
        settings->setUiLang(parser.value(QStringLiteral("lang")));
    out() << "UI language: " << settings->getUiLang() << "\n";
    if (page) {
        printPage(*page);
    } else {
        for (const PageName &p : s_pages)
            printPage(p);
    }
    out().flush();
    return 0;
}

// Shows the first page and the VNC page in two languages. The language is a setting of the shared
// NuvSettings instance, so the earlier one is put back at the end for whatever runs after this.
void tourUrl()
{
    NuvSettings *settings = NuvSettings::instance(QString());
    const QString before = settings->getUiLang();
    for (const char *lang : { "zh", "en" }) {
        settings->setUiLang(QLatin1String(lang));
        out() << "UI language " << lang << ":\n";
        printPage(s_pages[0]);
        printPage(s_pages[7]);
    }
    settings->setUiLang(before);
}

Command envCommand()
{
    Command c;
    c.name = QStringLiteral("env");
    c.usage = QStringLiteral("env [--zone N]");
    c.summary = QStringLiteral("the deployment found, where its files were looked for, data "
                               "folder, hosts, CDN hosts, default uid, source");
    // Asks for the Gui kind of application; urlCommand() leaves this field at its default.
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("zone"),
            QStringLiteral("The user's telephone zone (a positive number) for the hosts."),
            QStringLiteral("N") });
    };
    c.exec = runEnv;
    c.tour = [] { printEnvironment(); };
    c.tourOrder = 60;
    return c;
}

Command urlCommand()
{
    Command c;
    c.name = QStringLiteral("url");
    c.usage = QStringLiteral("url TYPE|all [--lang LANG]");
    c.summary = QStringLiteral("the web-page URLs (TYPE 1 to 16 or a name such as "
                               "URL_CONFIG_VNC) for the UI language");
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("lang"),
            QStringLiteral("The UI language to set first (en, zh, zh-tw, ...)."),
            QStringLiteral("LANG") });
        p.addPositionalArgument(QStringLiteral("type"),
            QStringLiteral("a page type, 1 to 16 or its name, or all"), QStringLiteral("TYPE|all"));
    };
    c.exec = runUrl;
    c.tour = tourUrl;
    c.tourOrder = 61;
    return c;
}

// One Registrar takes one Command, hence two objects. They are built during static initialization,
// before main() runs.
const Registrar envReg(envCommand());
const Registrar urlReg(urlCommand());

} // namespace
