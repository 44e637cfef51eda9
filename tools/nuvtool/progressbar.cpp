// SPDX-License-Identifier: MIT
#include "progressbar.h"

#include "nuvtool.h"

#include <QStringList>

#include <cmath>
#include <unistd.h>

namespace NuvTool {

namespace {

// Below this the bar shows too little to be worth its brackets.
constexpr int MinBarCells = 10;
// Wider bars only move more slowly per cell.
constexpr int MaxBarCells = 50;

QString joined(const QStringList &parts)
{
    return parts.join(QStringLiteral("  "));
}

} // namespace

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 becomes 1.5 with
// unit 1, "1.5 KiB". Beyond TiB the number just grows, as unit 4 is the last index of the table.
QString humanBytes(double bytes)
{
    static const char *const units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return unit == 0
        ? QStringLiteral("%1 B").arg(qint64(bytes))
        : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05". The leading figure is
// not padded.
QString humanDuration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ProgressBar::ProgressBar()
    : m_terminal(isatty(STDERR_FILENO) == 1)
{
}

void ProgressBar::setFigures(qint64 received, qint64 total)
{
    m_received = qMax<qint64>(0, received);
    m_total = total;
}

QString ProgressBar::line(int columns) const
{
    const bool sized = m_total > 0;
    // The bounds keep the bar and percentage within range even when more bytes arrive than
    // announced.
    const double fraction = sized ? qBound(0.0, double(m_received) / double(m_total), 1.0) : 0.0;
    QStringList parts;
    parts << (sized ? QStringLiteral("%1% %2 / %3")
                          .arg(int(fraction * 100.0), 3)
                          .arg(humanBytes(double(m_received)), humanBytes(double(m_total)))
                    : humanBytes(double(m_received)));
    if (m_speed >= 0) {
        parts << QStringLiteral("%1/s").arg(humanBytes(m_speed));
        // A zero speed would divide by zero here. Rounding up keeps "0:00" from showing while
        // bytes are still missing.
        if (sized && m_speed > 0 && m_received < m_total)
            parts << QStringLiteral("%1 left").arg(
                humanDuration(qint64(std::ceil(double(m_total - m_received) / m_speed))));
    }
    if (columns < 0)
        return joined(parts);
    // The last column stays free: writing there wraps on many terminals.
    const int room = columns - 1;
    // Parts go from the end, so their order above is their priority. The first one stays and is
    // cut below if it is still too long.
    while (parts.size() > 1 && joined(parts).size() > room)
        parts.removeLast();
    QString text = joined(parts);
    if (text.size() > room)
        return text.left(qMax(0, room));
    // The 3 stands for the two brackets and the space. With 80 columns and 40 characters of text,
    // 79 - 40 - 3 leaves 36 cells.
    const int cells = qMin(MaxBarCells, room - int(text.size()) - 3);
    if (sized && cells >= MinBarCells) {
        const int filled = int(fraction * cells);
        text = QLatin1Char('[') + QString(filled, QLatin1Char('#'))
            + QString(cells - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
    }
    return text;
}

void ProgressBar::show()
{
    if (!m_terminal) {
        err() << line(-1) << Qt::endl;
        return;
    }
    const int columns = terminalColumns(STDERR_FILENO);
    const QString text = line(columns);
    // Pad over the previous, possibly longer, line, but never into the last
    // column of a terminal that has just become narrower.
    const int pad = qMin(m_lastWidth, qMax(0, columns - 1));
    err() << '\r' << text.leftJustified(pad) << Qt::flush;
    // Stores the width without the padding, since the padding is blank and needs no wiping next
    // time.
    m_lastWidth = int(text.size());
}

void ProgressBar::endLine()
{
    // Nothing drawn means no line to end, so a second call prints nothing.
    if (m_terminal && m_lastWidth > 0)
        err() << Qt::endl;
    m_lastWidth = 0;
}

} // namespace NuvTool
