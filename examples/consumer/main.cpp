// SPDX-License-Identifier: MIT
// Links the installed library and checks a few results end to end. Every
// installed header is included, so a header that needs an uninstalled one
// breaks this build.
#include <AESEncryption.h>
#include <ClickShadowHandler.h>
#include <CommonEventFilter.h>
#include <FileDownloader.h>
#include <GenerateSignPod.h>
#include <GestureHandle/gesturehandler.h>
#include <GlobalStyle.h>
#include <HttpClient.h>
#include <HttpClientHelper.h>
#include <HttpClientPrivateCache.h>
#include <HttpClientRequestMethod.h>
#include <HttpClientThreadWrapper.h>
#include <ImageOp.h>
#include <NuvFourFingerGrabGesture.h>
#include <NuvFourFingerGrabRecognizer.h>
#include <NuvNetworkAccessManager.h>
#include <NuvResizeGesture.h>
#include <NuvResizeGestureRecognizer.h>
#include <NuvScroller.h>
#include <NuvTwoFingerScrollerGesture.h>
#include <NuvTwoFingerScrollerRecognizer.h>
#include <NuvTwoFingerSwipeGesture.h>
#include <NuvTwoFingerSwipeRecognizer.h>
#include <NuvVersionNumber.h>
#include <OperatingSystem.h>
#include <ResponsePod.h>
#include <SettingLocalAccount.h>
#include <StorageManager.h>
#include <UserAccountInfo.h>
#include <cookiemanager.h>
#include <gesturehandle.h>
#include <highdpi.h>
#include <newfeaturetips.h>
#include <nuvsettings.h>
#include <nuvutils.h>
#include <rc4.h>
#include <systemstatus.h>

#include <QCoreApplication>
#include <cstdio>

// Runs one chain of checks over the linked library and turns the outcome into a printed line and
// an exit code, so a build script can rely on the status alone. The chain stops at its first false
// result, and the output does not say which one it was. The version and the response are parsed
// first, since the chain reads their results.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const NuvVersionNumber v = NuvVersionNumber::fromString(QStringLiteral("5.2.1.123h2beta"));
    const ResponseContentPod c(QByteArrayLiteral(R"({"error_info":{"errno":7}})"));
    const bool ok = v.getNormalizedVersion() == QLatin1String("005.002.001.0123h02beta")
        && NuvUtils::versionCompare(QStringLiteral("2.10"), QStringLiteral("2.9")) == 1
        && c.errNo == 7 && HttpClient::getSignKey(5, 10) == HttpClient::getSafeKey(5, 10)
        && ImageOp::superEllipse(10, 10, 2, 2, 0.5, 0, 0).size() == 4
        && NuvUtils::genQrCode(QStringLiteral("consumer"), 1, Qt::black).startsWith("<?xml")
        && GestureHandle::staticMetaObject.indexOfSignal("rightButtonAboutToBeClick()") >= 0
        && GestureHandler::staticMetaObject.indexOfSignal("gestureReiszeEnd(QObject*)") >= 0;
    std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
