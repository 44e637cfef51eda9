// SPDX-License-Identifier: MIT
// Links the installed library and checks a few results end to end. Every
// installed header is included, so a header that needs an uninstalled one
// breaks this build.
#include <NuvUtils/AESEncryption.h>
#include <NuvUtils/ClickShadowHandler.h>
#include <NuvUtils/CommonEventFilter.h>
#include <NuvUtils/FileDownloader.h>
#include <NuvUtils/GenerateSignPod.h>
#include <NuvUtils/GestureHandle/gesturehandler.h>
#include <NuvUtils/GlobalStyle.h>
#include <NuvUtils/HttpClient.h>
#include <NuvUtils/HttpClientHelper.h>
#include <NuvUtils/HttpClientPrivateCache.h>
#include <NuvUtils/HttpClientRequestMethod.h>
#include <NuvUtils/HttpClientThreadWrapper.h>
#include <NuvUtils/ImageOp.h>
#include <NuvUtils/NuvFourFingerGrabGesture.h>
#include <NuvUtils/NuvFourFingerGrabRecognizer.h>
#include <NuvUtils/NuvNetworkAccessManager.h>
#include <NuvUtils/NuvResizeGesture.h>
#include <NuvUtils/NuvResizeGestureRecognizer.h>
#include <NuvUtils/NuvScroller.h>
#include <NuvUtils/NuvTwoFingerScrollerGesture.h>
#include <NuvUtils/NuvTwoFingerScrollerRecognizer.h>
#include <NuvUtils/NuvTwoFingerSwipeGesture.h>
#include <NuvUtils/NuvTwoFingerSwipeRecognizer.h>
#include <NuvUtils/NuvVersionNumber.h>
#include <NuvUtils/OperatingSystem.h>
#include <NuvUtils/ResponsePod.h>
#include <NuvUtils/SettingLocalAccount.h>
#include <NuvUtils/StorageManager.h>
#include <NuvUtils/UserAccountInfo.h>
#include <NuvUtils/cookiemanager.h>
#include <NuvUtils/gesturehandle.h>
#include <NuvUtils/highdpi.h>
#include <NuvUtils/newfeaturetips.h>
#include <NuvUtils/nuvsettings.h>
#include <NuvUtils/nuvutils.h>
#include <NuvUtils/rc4.h>
#include <NuvUtils/systemstatus.h>

// The short form, as older callers write it, names the same headers.
#include <nuvsettings.h>
#include <rc4.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <cstdio>

// Calls small functions from several parts of the installed library and returns 0 when the results
// match, 1 otherwise, so a build script can read the outcome from the exit code. The checks form
// one && chain, which stops at the first mismatch, and the output does not say which check that
// was.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The numbers are expected back padded with zeros: three digits for each of the first three,
    // four for the build and two for the hotfix, with the suffix kept.
    const NuvVersionNumber v = NuvVersionNumber::fromString(QStringLiteral("5.2.1.123h2beta"));
    const ResponseContentPod c(QByteArrayLiteral(R"({"error_info":{"errno":7}})"));
    // 2.10 must rank above 2.9, which a comparison as text would get wrong. indexOfSignal() takes
    // the normalised signature and gives -1 when it is absent, so these strings must match the
    // headers letter by letter. The last two lines compare the configured Qt major version with
    // the headers compiled against and with the library loaded at run time.
    const bool ok = v.getNormalizedVersion() == QLatin1String("005.002.001.0123h02beta")
        && NuvUtils::versionCompare(QStringLiteral("2.10"), QStringLiteral("2.9")) == 1
        && c.errNo == 7 && HttpClient::getSignKey(5, 10) == HttpClient::getSafeKey(5, 10)
        && ImageOp::superEllipse(10, 10, 2, 2, 0.5, 0, 0).size() == 4
        && NuvUtils::genQrCode(QStringLiteral("consumer"), 1, Qt::black).startsWith("<?xml")
        && GestureHandle::staticMetaObject.indexOfSignal("rightButtonAboutToBeClick()") >= 0
        && GestureHandler::staticMetaObject.indexOfSignal("gestureReiszeEnd(QObject*)") >= 0
        && QT_VERSION_MAJOR == NUV_CONSUMER_QT_MAJOR
        && QLibraryInfo::version().majorVersion() == NUV_CONSUMER_QT_MAJOR;
    // qVersion() is the Qt loaded at run time, not the one compiled against.
    std::printf("consumer (Qt %s): %s\n", qVersion(), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
