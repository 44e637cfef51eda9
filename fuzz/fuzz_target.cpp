// SPDX-License-Identifier: MIT
//
// One libFuzzer target; NUV_FUZZ_TARGET names its entry in fuzz_entries.cpp.
// Each target process gets its own temporary home, so targets running side
// by side never share a file.
#include "fuzz_entries.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

#define NUV_STRINGIFY2(x) #x
#define NUV_STRINGIFY(x) NUV_STRINGIFY2(x)

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/nuvfuzz-home-XXXXXX"));
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    // Lives until exit: the library's singletons outlive main().
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvfuzz"));
    QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));
    (void)app;
    qInstallMessageHandler(quiet);
    NuvFuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString target = QStringLiteral(NUV_STRINGIFY(NUV_FUZZ_TARGET));
    if (!NuvFuzz::run(target, data, size))
        std::abort();
    return 0;
}
