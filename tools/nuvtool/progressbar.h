// SPDX-License-Identifier: MIT
//
// The download progress line: redrawn in place on a terminal, sized from its
// width each time (a pane may be resized while it runs), one line per report
// otherwise. Fed with received/total figures by whoever watches the transfer.
#pragma once

#include <QString>

namespace NuvTool {

/// Bytes in binary units: "512 B", "1.5 MiB".
QString humanBytes(double bytes);
/// "m:ss", or "h:mm:ss" from an hour on.
QString humanDuration(qint64 seconds);

class ProgressBar {
public:
    /// Draws on standard error; in place when it is a terminal.
    ProgressBar();
    bool isTerminal() const { return m_terminal; }

    /// Bytes so far and the whole size; @p total below 0 when unknown.
    void setFigures(qint64 received, qint64 total);
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    /// The current rate; below 0 while none is known.
    void setSpeed(double bytesPerSecond) { m_speed = bytesPerSecond; }

    /// The line for a terminal @p columns wide, always shorter than that so
    /// the cursor never wraps: the bar goes first when space runs short,
    /// then the time left, then the rate. @p columns below 0: the plain
    /// line without a bar, for a log.
    QString line(int columns) const;

    /// Redraws on a terminal, else writes one line.
    void show();
    /// Ends a redrawn line, so the next output starts on a fresh one.
    void endLine();

private:
    bool m_terminal;
    qint64 m_received = 0;
    qint64 m_total = -1;
    double m_speed = -1;
    int m_lastWidth = 0;
};

} // namespace NuvTool
