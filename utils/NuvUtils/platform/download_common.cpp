// SPDX-License-Identifier: MIT
//
// The files a download writes: what every backend shares.
#include "platform/nuvplatform_p.h"

#include <QFile>

namespace NuvPlatform {

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    QFile file;
    if (openRegularFile(&file, path, QIODevice::ReadOnly, false) != RegularOpen::Opened
        || file.size() > maxBytes)
        return false;
    *bytes = file.read(maxBytes + 1);
    return bytes->size() <= maxBytes && file.error() == QFileDevice::NoError;
}

} // namespace NuvPlatform
