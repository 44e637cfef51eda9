// SPDX-License-Identifier: MIT
#include "nuvlogging_p.h"

#include <QUrl>

// The client's own debug flag gates every debug line of this category.
Q_LOGGING_CATEGORY(nuvHttp, "nuv.http", QtDebugMsg)
Q_LOGGING_CATEGORY(nuvSign, "nuv.sign", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvNetwork, "nuv.network", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvDownload, "nuv.download", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvSettings, "nuv.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvAccounts, "nuv.accounts", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvTips, "nuv.tips", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvStore, "nuv.store", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvCipher, "nuv.cipher", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvUtils, "nuv.utils", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvEnv, "nuv.env", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvIdentity, "nuv.identity", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvFiles, "nuv.files", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvStyle, "nuv.style", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvImage, "nuv.image", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvSystem, "nuv.system", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvPlatform, "nuv.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvTouch, "nuv.touch", QtInfoMsg)
Q_LOGGING_CATEGORY(nuvGesture, "nuv.gesture", QtInfoMsg)

QString NuvLog::url(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString NuvLog::url(const QString &text)
{
    const QUrl parsed(text);
    // A text that is no URL at all may still hold a secret: show it only
    // when parsing kept nothing that the user-info removal would drop.
    if (!parsed.isValid())
        return parsed.userInfo().isEmpty() && !text.contains(QLatin1Char('@'))
            ? text
            : QStringLiteral("<invalid url>");
    return url(parsed);
}
