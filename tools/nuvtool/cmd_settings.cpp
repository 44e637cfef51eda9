// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QFileInfo>

using namespace NuvTool;

namespace {

// Reads each value through its getter and prints it beside its default. Nothing in here calls a
// setter.
void printSettings()
{
    NuvSettings *s = NuvSettings::instance(QString());
    QTextStream &o = out();
    const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    o << "settings file:   " << s->fileName() << "\n";
    // absolutePath() drops the file name: "/a/b/c.ini" gives "/a/b".
    o << "settings folder: " << QFileInfo(s->fileName()).absolutePath() << "\n";
    o << "values (current / default):\n";
    // The defaults to the right of the slash are literals typed here, not asked from the settings
    // class. If a default changes there, this text has to change with it.
    o << "  AUTO_LOGIN            " << yes(s->getAutoLogin()) << " / false\n";
    o << "  AUTO_UPGRADE          " << yes(s->getAutoUpgradeFlag()) << " / false\n";
    o << "  REMIND_DELETE_CHANNEL " << yes(s->isRemindDeleteChannel()) << " / true\n";
    // Here the default is computed by the library when the command runs, so the two sides can be
    // compared directly.
    o << "  SAVE_FILE_PATH        " << s->getDefaultSaveFilePath() << " / "
      << NuvUtils::defaultSaveFilePath() << "\n";
    // The second argument is what getSettings() gets as its fallback, and the text after the slash
    // must repeat it; the same holds for FRAME_RATE below.
    o << "  RESOLUTION            "
      << s->getSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1280 x 720")).toString()
      << " / 1280 x 720\n";
    o << "  FRAME_RATE            "
      << s->getSettings(QStringLiteral("FRAME_RATE"), QStringLiteral("15fps")).toString()
      << " / 15fps\n";
    o << "UI language:     " << s->getUiLang() << " (locale " << s->getLocaleLanguage().name()
      << ")\n";
    o << "web language:    " << s->getWebUseLang() << "\n";
    o << "save folders:\n";
    o << "  default:         " << NuvUtils::defaultSaveFilePath() << "\n";
    o << "  camera template: " << NuvUtils::getPerAppSaveFileDirectory(FileTypeCameraTemplate)
      << "\n";
    o << "  files:           " << NuvUtils::getPerAppSaveFileDirectory(FileTypeFiles) << "\n";
    o.flush();
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("settings");
    c.usage = QStringLiteral("settings");
    c.summary = QStringLiteral("settings folder and file, every value with its default, languages, "
                               "save folders");
    c.exec = [](const QCommandLineParser &p) {
        // The command finds itself by the name set above, so a new name has to be entered in both
        // places.
        if (const int status
            = checkArgumentCount(*findCommand(QStringLiteral("settings")), p, 0, 0))
            return status;
        printSettings();
        return 0;
    };
    // The tour has no arguments to check and goes straight to printing.
    c.tour = [] { printSettings(); };
    c.tourOrder = 10;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
