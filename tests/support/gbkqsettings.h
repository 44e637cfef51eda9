// SPDX-License-Identifier: MIT
//
// GbkQSettings: Qt's own INI reader and writer over a file in GBK, the way
// earlier versions of the client kept their settings (QSettings with
// setIniCodec("gbk")). Tests compare this library's INI file with it.
//
//     {
//         NuvTest::GbkQSettings old(path);
//         old->setValue(QStringLiteral("lang"), QStringLiteral("fr"));
//     } // written (in GBK) when it goes out of scope
//
// Qt 5 reads and writes GBK itself. Qt 6's QSettings has no codec and keeps
// INI files in UTF-8, so there the file is transcoded: read through a UTF-8
// copy of the GBK bytes, and a UTF-8 file written by Qt turned back into
// GBK. The two differ where Qt 5 took bytes for escapes before decoding:
// a GBK character whose second byte is 0x5C (a backslash) breaks Qt 5's
// value, and reads whole on Qt 6; raw bytes in a key are Latin-1 to Qt 5.
#pragma once
#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTextCodec>
#include <memory>

namespace NuvTest {

class GbkQSettings {
public:
    explicit GbkQSettings(const QString &path)
        : m_path(path)
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        m_copy = path + QStringLiteral(".utf8");
        QFile::remove(m_copy);
        QFile in(path);
        if (in.open(QIODevice::ReadOnly)) {
            m_utf8 = gbk()->toUnicode(in.readAll()).toUtf8();
            QFile out(m_copy);
            if (out.open(QIODevice::WriteOnly))
                out.write(m_utf8);
        }
        m_settings = std::make_unique<QSettings>(m_copy, QSettings::IniFormat);
#else
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        m_settings->setIniCodec("gbk");
#endif
    }
    ~GbkQSettings()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        m_settings->sync();
        m_settings.reset();
        QFile in(m_copy);
        const QByteArray utf8 = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        in.close();
        QFile::remove(m_copy);
        // Only what Qt wrote goes back: a file that was only read stays as it was.
        if (!utf8.isEmpty() && utf8 != m_utf8) {
            QFile out(m_path);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(gbk()->fromUnicode(QString::fromUtf8(utf8)));
        }
#endif
    }
    GbkQSettings(const GbkQSettings &) = delete;
    GbkQSettings &operator=(const GbkQSettings &) = delete;

    QSettings *operator->()
    {
        return m_settings.get();
    }
    QSettings &operator*()
    {
        return *m_settings;
    }

private:
    static QTextCodec *gbk()
    {
        return QTextCodec::codecForName("gbk");
    }

    QString m_path;
    QString m_copy;
    QByteArray m_utf8; // the copy as first written, on Qt 6
    std::unique_ptr<QSettings> m_settings;
};

} // namespace NuvTest
