// SPDX-License-Identifier: MIT
//
// The platform layer's seams, the same for every backend: tests replace
// what would start a program, open a URL or inject input, and see what the
// library asked for; otherwise the backend's own action runs.
#include "platform/nuvplatform_p.h"

#include <QDesktopServices>
#include <QUrl>

namespace NuvPlatform {

namespace {

ProgramStarter s_starter = nullptr;
UrlOpener s_opener = nullptr;
InputInjector s_injector = nullptr;

} // namespace

StartResult startProgram(const QString &program, const QStringList &arguments)
{
    return s_starter ? s_starter(program, arguments) : startProgramDetached(program, arguments);
}

ProgramStarter setProgramStarter(ProgramStarter starter)
{
    const ProgramStarter previous = s_starter;
    s_starter = starter;
    return previous;
}

bool openUrl(const QString &url)
{
    return s_opener ? s_opener(url) : QDesktopServices::openUrl(QUrl(url));
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    const UrlOpener previous = s_opener;
    s_opener = opener;
    return previous;
}

void injectInput(const InjectedInput &input)
{
    if (s_injector)
        s_injector(input);
    else
        injectInputDirectly(input);
}

InputInjector setInputInjector(InputInjector injector)
{
    const InputInjector previous = s_injector;
    s_injector = injector;
    return previous;
}

} // namespace NuvPlatform
