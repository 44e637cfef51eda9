// SPDX-License-Identifier: MIT
//
// NuvTest::LogCapture: collects the log lines of some logging categories
// while it exists, for tests that check what the library logs (and what it
// must never log, such as secrets).
//
//     NuvTest::LogCapture log("nuv.download", QtDebugMsg);
//     ... run the code ...
//     QVERIFY(log.contains("redirect", QtDebugMsg));
//
// It enables the captured categories down to the given level for its
// lifetime, whatever QT_LOGGING_RULES says, and swallows their lines; lines
// of other categories go on to the previous handler. Captures do not nest.
// Thread-safe: lines logged by the library's worker threads are kept too.
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVector>

namespace NuvTest {

class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };

    /// Captures every category whose name starts with @p categoryPrefix
    /// ("nuv" takes all of the library's, "nuv.http" one subsystem), at
    /// @p level and above (debug < info < warning < critical).
    explicit LogCapture(const char *categoryPrefix = "nuv", QtMsgType level = QtDebugMsg)
    {
        QMutexLocker locker(&state().lock);
        state().prefix = QByteArray(categoryPrefix);
        state().level = level;
        state().lines.clear();
        state().previousFilter = QLoggingCategory::installFilter(&LogCapture::filter);
        state().previousHandler = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(state().previousHandler);
        QLoggingCategory::installFilter(state().previousFilter);
        QMutexLocker locker(&state().lock);
        state().prefix.clear();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QVector<Line> lines() const
    {
        QMutexLocker locker(&state().lock);
        return state().lines;
    }
    /// The texts of the captured lines of one type (all types when @p type is -1).
    QStringList texts(int type = -1) const
    {
        QStringList out;
        for (const Line &line : lines()) {
            if (type < 0 || line.type == type)
                out << line.text;
        }
        return out;
    }
    /// The texts, one per line, handy in a failure message.
    QString joined() const { return texts().join(QLatin1Char('\n')); }
    /// How many lines (of @p type, or of any type when -1) contain @p needle.
    int count(const QString &needle, int type = -1) const
    {
        int n = 0;
        for (const QString &text : texts(type))
            n += text.contains(needle) ? 1 : 0;
        return n;
    }
    bool contains(const QString &needle, int type = -1) const { return count(needle, type) > 0; }
    /// Whether any line (of any category captured) contains @p needle anywhere.
    bool anyContains(const QByteArray &needle) const { return contains(QString::fromUtf8(needle)); }
    void clear()
    {
        QMutexLocker locker(&state().lock);
        state().lines.clear();
    }

private:
    struct State {
        QMutex lock;
        QByteArray prefix;
        QtMsgType level = QtDebugMsg;
        QVector<Line> lines;
        QLoggingCategory::CategoryFilter previousFilter = nullptr;
        QtMessageHandler previousHandler = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static int rank(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg:
            return 0;
        case QtInfoMsg:
            return 1;
        case QtWarningMsg:
            return 2;
        case QtCriticalMsg:
            return 3;
        case QtFatalMsg:
            return 4;
        }
        return 4;
    }
    static bool captured(const char *category)
    {
        return category && !state().prefix.isEmpty()
            && QByteArray(category).startsWith(state().prefix);
    }
    static void filter(QLoggingCategory *category)
    {
        if (state().previousFilter)
            state().previousFilter(category);
        if (!captured(category->categoryName()))
            return;
        const QtMsgType types[] = { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg };
        for (QtMsgType t : types) {
            if (rank(t) >= rank(state().level))
                category->setEnabled(t, true);
        }
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            QMutexLocker locker(&state().lock);
            if (captured(context.category)) {
                if (rank(type) >= rank(state().level))
                    state().lines.push_back({ type, QString::fromLatin1(context.category), text });
                return;
            }
        }
        if (state().previousHandler)
            state().previousHandler(type, context, text);
    }
};

} // namespace NuvTest
