// SPDX-License-Identifier: MIT
//
// settings: what the application's settings file holds, read-only; and
// "settings get KEY" / "settings set KEY VALUE" on that same file through
// the library, as the application reads and writes it.
#include "nuvtool.h"

#include <nuvsettings.h>
#include <nuvutils.h>

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSize>

using namespace NuvTool;

namespace {

const QString s_name = QStringLiteral("settings");

// The per-application save folder the library would use, without creating
// it: the default save folder gets its own subfolder, a folder of the
// user's own is used as it is (the library's rule, which creates it).
QString saveFolder(OrvantaCamFileType type)
{
    const QString chosen = NuvSettings::instance(QString())->getDefaultSaveFilePath();
    if (chosen != NuvUtils::defaultSaveFilePath())
        return chosen;
    const QString sub = type == FileTypeCameraTemplate ? QStringLiteral("CameraTemplate")
                                                       : QStringLiteral("Files");
    return QDir::toNativeSeparators(QDir::fromNativeSeparators(chosen) + QLatin1Char('/') + sub);
}

void printSettings()
{
    NuvSettings *s = NuvSettings::instance(QString());
    QTextStream &o = out();
    const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    o << "settings file:   " << s->fileName() << "\n";
    o << "settings folder: " << QFileInfo(s->fileName()).absolutePath() << "\n";
    o << "values (current / default):\n";
    o << "  AUTO_LOGIN            " << yes(s->getAutoLogin()) << " / false\n";
    o << "  AUTO_UPGRADE          " << yes(s->getAutoUpgradeFlag()) << " / false\n";
    o << "  REMIND_DELETE_CHANNEL " << yes(s->isRemindDeleteChannel()) << " / true\n";
    o << "  SAVE_FILE_PATH        " << s->getDefaultSaveFilePath() << " / "
      << NuvUtils::defaultSaveFilePath() << "\n";
    o << "  RESOLUTION            "
      << s->getSettings(QStringLiteral("RESOLUTION"), QStringLiteral("1280 x 720")).toString()
      << " / 1280 x 720\n";
    o << "  FRAME_RATE            "
      << s->getSettings(QStringLiteral("FRAME_RATE"), QStringLiteral("15fps")).toString()
      << " / 15fps\n";
    o << "UI language:     " << s->getUiLang() << " (locale " << s->getLocaleLanguage().name()
      << ")\n";
    o << "web language:    " << s->getWebUseLang() << "\n";
    o << "save folders (created when the application first needs them):\n";
    o << "  default:         " << NuvUtils::defaultSaveFilePath() << "\n";
    o << "  camera template: " << saveFolder(FileTypeCameraTemplate) << "\n";
    o << "  files:           " << saveFolder(FileTypeFiles) << "\n";
    o.flush();
}

// One value as text: lists one element a line, bytes in hex, shapes as
// their numbers.
QString valueText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char('\n'));
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize:
        return QStringLiteral("%1 %2").arg(value.toSize().width()).arg(value.toSize().height());
    case QMetaType::QPoint:
        return QStringLiteral("%1 %2").arg(value.toPoint().x()).arg(value.toPoint().y());
    default:
        return value.toString();
    }
}

int getValue(const QString &key)
{
    const QVariant value = NuvSettings::instance(QString())->getSettings(key);
    if (!value.isValid()) {
        err() << "nuvtool settings: no value for " << key << "\n";
        return 1;
    }
    out() << valueText(value) << "\n";
    return 0;
}

// The library logs a failed write and goes on; the command needs to know.
bool s_writeFailed = false;
QtMessageHandler s_previousHandler = nullptr;

void watchWrites(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "nuv.settings") == 0
        && text.startsWith(QLatin1String("cannot write the settings file")))
        s_writeFailed = true;
    if (s_previousHandler)
        s_previousHandler(type, context, text);
}

int setValue(const QString &key, const QString &value)
{
    NuvSettings *settings = NuvSettings::instance(QString());
    s_writeFailed = false;
    s_previousHandler = qInstallMessageHandler(watchWrites);
    settings->setSettings(key, value);
    qInstallMessageHandler(s_previousHandler);
    if (s_writeFailed) {
        err() << "nuvtool settings: cannot write " << settings->fileName() << "\n";
        return 1;
    }
    return 0;
}

int run(const QCommandLineParser &p)
{
    const Command &command = *findCommand(s_name);
    const QStringList args = p.positionalArguments();
    if (args.isEmpty()) {
        printSettings();
        return 0;
    }
    const QString &verb = args.constFirst();
    if (verb == QLatin1String("get")) {
        if (const int status = checkArgumentCount(command, p, 2, 2))
            return status;
        return getValue(args.at(1));
    }
    if (verb == QLatin1String("set")) {
        if (const int status = checkArgumentCount(command, p, 3, 3))
            return status;
        return setValue(args.at(1), args.at(2));
    }
    return usageError(command, QStringLiteral("unexpected argument '%1'").arg(verb));
}

Command makeCommand()
{
    Command c;
    c.name = s_name;
    c.usage = QStringLiteral("settings | settings get KEY | settings set KEY VALUE");
    c.summary = QStringLiteral("settings folder and file, every value with its default, languages, "
                               "save folders; read or write one key of the file (exit 1: no "
                               "such key, or the file cannot be written)");
    c.options = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("get"),
            QStringLiteral("get KEY: print the value of KEY as the application reads it (a "
                           "list one element a line, bytes in hex)."));
        parser.addPositionalArgument(QStringLiteral("set"),
            QStringLiteral("set KEY VALUE: write the text VALUE under KEY (a key still at its "
                           "default is not written)."));
    };
    c.exec = run;
    c.tour = [] { printSettings(); };
    c.tourOrder = 10;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
