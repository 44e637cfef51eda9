// SPDX-License-Identifier: MIT
// Links the installed library and checks a few results end to end.
#include <NuvVersionNumber.h>
#include <ResponsePod.h>
#include <nuvutils.h>

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const NuvVersionNumber v = NuvVersionNumber::fromString(QStringLiteral("5.2.1.123h2beta"));
    const ResponseContentPod c(QByteArrayLiteral(R"({"error_info":{"errno":7}})"));
    const bool ok = v.getNormalizedVersion() == QLatin1String("005.002.001.0123h02beta")
        && NuvUtils::versionCompare(QStringLiteral("2.10"), QStringLiteral("2.9")) == 1
        && c.errNo == 7;
    std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
