// SPDX-License-Identifier: MIT
//
// The elevated updater start. ShellExecuteW takes one parameter string, and
// the started program splits it again (CommandLineToArgvW, or its C
// runtime, which follows the same rules for everything quoteArgument()
// writes). So every argument is quoted for those rules: a user name with a
// space, a quote or `" & calc & "` stays one argument and never becomes
// several, and a folder ending in a backslash keeps its closing quote.
#include "nuvwincore.h"
#include "nuvwincore_p.h"

#include <shellapi.h>

namespace NuvWinCore {

std::wstring quoteArgument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    // Backslashes are literal except in front of a quote, where 2n of them
    // give n and 2n+1 give n and a literal quote. So a run of them is
    // doubled before a quote inside the text and before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(2 * backslashes + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring joinArguments(const std::vector<std::wstring> &arguments)
{
    std::wstring joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            joined += L' ';
        joined += quoteArgument(arguments[i]);
    }
    return joined;
}

namespace {

// The shell puts the program first, quoted, then a space and the parameter
// string when there is one.
std::size_t lineLength(const std::wstring &program, const std::wstring &parameters)
{
    return program.size() + 2 + (parameters.empty() ? 0 : 1 + parameters.size()) + 1;
}

} // namespace

std::size_t commandLineLength(
    const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    return lineLength(program, joinArguments(arguments));
}

StartOutcome startElevated(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    StartOutcome outcome;
    const std::wstring parameters = joinArguments(arguments);
    outcome.commandLineLength = lineLength(program, parameters);
    bool hasNul = program.find(L'\0') != std::wstring::npos;
    for (const std::wstring &argument : arguments)
        hasNul = hasNul || argument.find(L'\0') != std::wstring::npos;
    if (program.empty())
        outcome.precheck = StartOutcome::NoProgram;
    else if (hasNul)
        outcome.precheck = StartOutcome::NulCharacter;
    else if (outcome.commandLineLength > kCommandLineLimit)
        outcome.precheck = StartOutcome::TooLong;
    if (outcome.precheck != StartOutcome::Passed) {
        outcome.code = ERROR_INVALID_PARAMETER;
        return outcome;
    }
    const HINSTANCE result = ShellExecuteW(nullptr, L"runas", program.c_str(),
        parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
    // ShellExecuteW reports through a fake instance handle: above 32 is
    // success, anything else an error code.
    outcome.code = reinterpret_cast<std::intptr_t>(result);
    if (outcome.code > 32)
        outcome.result = StartOutcome::Started;
    else if (outcome.code == SE_ERR_ACCESSDENIED)
        outcome.result = StartOutcome::Refused;
    return outcome;
}

} // namespace NuvWinCore
