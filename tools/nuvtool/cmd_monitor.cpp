// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <systemstatus.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

using namespace NuvTool;

namespace {

// Prints processor and memory figures for the system and for nuvtool itself. The command path
// checks --seconds, connects to the sampler's signal, starts it and counts printed lines in an
// event loop until there are enough or a deadline passes. The tour instead asks for the processor
// figures directly, twice, half a second apart. Both paths fetch the SystemStatus instance, format
// its figures with the same two helpers and release it at the end, so the pointer must not be used
// after that.
QString memoryText(SystemStatus *status)
{
    return QStringLiteral("memory: total %1 MiB, in use %2 %, nuvtool %3 MiB")
        .arg(double(status->getSysTotalMem()))
        .arg(double(status->getSysMemUsePercentage()))
        .arg(status->getCurProcessMemUsed());
}

QString cpuText(float system, float process)
{
    return QStringLiteral("cpu: system %1 %, nuvtool %2 %")
        .arg(double(system), 5, 'f', 1)
        .arg(double(process), 5, 'f', 1);
}

int monitor(int seconds)
{
    SystemStatus *status = SystemStatus::instance();
    int lines = 0;
    QObject receiver;
    QObject::connect(status, &SystemStatus::sysCpuUsePercentageChangeSignal, &receiver,
        [&](float system, float process) {
            // With receiver as context this runs in the thread of the event loop, so the line
            // counter needs no lock.
            out() << cpuText(system, process) << "  " << memoryText(status) << Qt::endl;
            if (++lines >= seconds)
                QCoreApplication::quit();
        });
    // The first second only records where the count starts.
    QTimer::singleShot((seconds + 3) * 1000, &receiver, [] { QCoreApplication::quit(); });
    // Started last, once the signal is connected and the deadline set. For 5 lines the deadline is
    // 8000 ms; the largest count gives 86403000, which still fits an int.
    status->startCheckStatus();
    QCoreApplication::exec();
    SystemStatus::release();
    // Fewer lines than asked for still count as success; only none at all is an error.
    if (lines == 0) {
        err() << "nuvtool monitor: no figures (processor times unreadable)" << Qt::endl;
        return 1;
    }
    return 0;
}

int run(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("monitor"));
    if (const int status = checkArgumentCount(self, parser, 0, 0))
        return status;
    int seconds = 5;
    if (parser.isSet(QStringLiteral("seconds"))) {
        bool ok = false;
        seconds = parser.value(QStringLiteral("seconds")).toInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400)
            return usageError(self, QStringLiteral("--seconds takes 1 to 86400"));
    }
    return monitor(seconds);
}

void tour()
{
    // One sample over half a second instead of the sampler's loop.
    SystemStatus *status = SystemStatus::instance();
    // The result is dropped: the call only sets the start of the interval that the second call
    // measures.
    status->getWinCpuUsePercentage(); // the starting sample
    QThread::msleep(500);
    const QPair<float, float> cpu = status->getWinCpuUsePercentage();
    out() << cpuText(cpu.first, cpu.second) << " (over 0.5 s)\n" << memoryText(status) << "\n";
    out() << "(nuvtool monitor --seconds N samples once a second)\n";
    out().flush();
    SystemStatus::release();
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("monitor");
    c.usage = QStringLiteral("monitor [--seconds N]");
    c.summary = QStringLiteral("system and nuvtool CPU percent and the memory figures, one line "
                               "a second for N seconds (default 5)");
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("seconds"),
            QStringLiteral("How many lines to print, 1 to 86400 (default: 5)."),
            QStringLiteral("N") });
    };
    c.exec = run;
    c.tour = tour;
    c.tourOrder = 81;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
