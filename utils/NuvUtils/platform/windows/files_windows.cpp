// SPDX-License-Identifier: MIT
//
// Windows backend of folder access, process names and the updater start:
// the Qt side of core/, which makes the Windows calls. The log lines of the
// folder check are written by its caller from the step and code returned.
#include "platform/nuvplatform_p.h"

#include "nuvlogging_p.h"
#include "platform/windows/core/nuvwincore.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

namespace NuvPlatform {

FolderAccess folderAccess(const QString &path)
{
    const NuvWinCore::FolderAccess core
        = NuvWinCore::folderAccess(QDir::toNativeSeparators(path).toStdWString());
    FolderAccess result;
    switch (core.step) {
    case NuvWinCore::FolderAccess::Checked:
        result.step = FolderAccess::Checked;
        break;
    case NuvWinCore::FolderAccess::DescriptorFailed:
        result.step = FolderAccess::DescriptorFailed;
        break;
    case NuvWinCore::FolderAccess::TokenFailed:
        result.step = FolderAccess::TokenFailed;
        break;
    case NuvWinCore::FolderAccess::CheckFailed:
        result.step = FolderAccess::CheckFailed;
        break;
    }
    result.granted = core.granted;
    result.errorCode = static_cast<long>(core.errorCode);
    return result;
}

QString processProgramName(unsigned long pid, const QString &root)
{
    Q_UNUSED(root) // process facts come from the kernel, not from files
    return QString::fromStdWString(NuvWinCore::processBaseName(pid));
}

QString updaterProgram(const QString &folder)
{
    return folder + QStringLiteral("/NuvUpdater.exe");
}

// Only the updater is started this way, and it needs elevation: a refused
// prompt is Refused, not a failure.
StartResult startProgramDetached(const QString &program, const QStringList &arguments)
{
    std::vector<std::wstring> wide;
    wide.reserve(size_t(arguments.size()));
    for (const QString &argument : arguments)
        wide.push_back(argument.toStdWString());
    const NuvWinCore::StartOutcome outcome
        = NuvWinCore::startElevated(QDir::toNativeSeparators(program).toStdWString(), wide);
    // The arguments may hold a sign-in link: the lines name lengths only.
    switch (outcome.precheck) {
    case NuvWinCore::StartOutcome::Passed:
        break;
    case NuvWinCore::StartOutcome::NoProgram:
        qCWarning(nuvPlatform) << "program not started: no program name";
        return StartResult::Failed;
    case NuvWinCore::StartOutcome::NulCharacter:
        qCWarning(nuvPlatform).noquote()
            << QStringLiteral("%1 not started: its name or an argument holds a NUL character, "
                              "which a command line cannot pass")
                   .arg(program);
        return StartResult::Failed;
    case NuvWinCore::StartOutcome::TooLong:
        qCWarning(nuvPlatform).noquote()
            << QStringLiteral("%1 not started: its command line would have %2 characters, "
                              "more than the %3 Windows passes whole")
                   .arg(program)
                   .arg(qulonglong(outcome.commandLineLength))
                   .arg(qulonglong(NuvWinCore::kCommandLineLimit));
        return StartResult::Failed;
    }
    switch (outcome.result) {
    case NuvWinCore::StartOutcome::Started:
        return StartResult::Started;
    case NuvWinCore::StartOutcome::Refused:
        return StartResult::Refused;
    case NuvWinCore::StartOutcome::Failed:
        break;
    }
    qCWarning(nuvPlatform) << "ShellExecuteW failed:" << qint64(outcome.code);
    return StartResult::Failed;
}

} // namespace NuvPlatform
