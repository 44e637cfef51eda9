// SPDX-License-Identifier: MIT
//
// NUV_TEST_MAIN(Class): QtTest's main, but every test process first gets its
// own temporary HOME and XDG folders, so no test reads or writes the real
// user's settings, stores or caches. The folders are removed at exit unless
// NUV_KEEP_TEST_HOME is set.
//
// NUV_TEST_MAIN_CORE uses a QCoreApplication (no GUI), NUV_TEST_MAIN a
// QApplication on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace NuvTest {

/// Creates the temporary home and points HOME and XDG_* there. Call before
/// the application object exists.
inline QTemporaryDir &isolateHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/nuvtest-home-XXXXXX"));
    home.setAutoRemove(qEnvironmentVariableIsEmpty("NUV_KEEP_TEST_HOME"));
    const QString root = home.path();
    const struct {
        const char *var;
        const char *sub;
    } dirs[] = {
        { "HOME", "" },
        { "XDG_CONFIG_HOME", "/.config" },
        { "XDG_DATA_HOME", "/.local/share" },
        { "XDG_CACHE_HOME", "/.cache" },
        { "XDG_STATE_HOME", "/.local/state" },
        { "XDG_RUNTIME_DIR", "/runtime" },
    };
    for (const auto &d : dirs) {
        const QString path = root + QLatin1String(d.sub);
        QDir().mkpath(path);
        qputenv(d.var, QFile::encodeName(path));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return home;
}

/// The temporary home of this process.
inline QString homePath()
{
    return QDir::homePath();
}

} // namespace NuvTest

#define NUV_TEST_MAIN_IMPL(TestObject, AppClass)                                                   \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        NuvTest::isolateHome();                                                                    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        AppClass app(argc, argv);                                                                  \
        QCoreApplication::setApplicationName(QStringLiteral("nuvtest"));                           \
        QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define NUV_TEST_MAIN(TestObject) NUV_TEST_MAIN_IMPL(TestObject, QApplication)
#define NUV_TEST_MAIN_CORE(TestObject) NUV_TEST_MAIN_IMPL(TestObject, QCoreApplication)
