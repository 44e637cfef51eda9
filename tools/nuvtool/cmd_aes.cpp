// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <AESEncryption.h>
#include <AESEncryption_p.h>

#include <QFile>

#include <cstdio>

using namespace NuvTool;

namespace {

const Command &self()
{
    return *findCommand(QStringLiteral("aes"));
}

// Strict hex: pairs of hex digits, white space ignored; anything else fails,
// so that a typing error in a key is not silently dropped.
bool parseHex(const QByteArray &text, QByteArray *bytes)
{
    QByteArray digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
        digits += c;
    }
    if (digits.size() % 2)
        return false;
    *bytes = QByteArray::fromHex(digits);
    return true;
}

int reject(const QString &why)
{
    err() << "nuvtool aes: " << why << Qt::endl;
    return 1;
}

// Takes exactly one "--name value"; false (after the usage text) otherwise.
bool takeOne(QStringList &args, const QString &name, QString *value, bool required, int *status)
{
    bool missing = false;
    const QStringList values = takeOption(args, name, &missing);
    if (missing || values.size() > 1 || (required && values.isEmpty())) {
        *status = usageError(self(),
            missing || values.size() > 1 ? QStringLiteral("%1 takes one value").arg(name)
                                         : QStringLiteral("%1 is required").arg(name));
        return false;
    }
    *value = values.value(0);
    return true;
}

int run(QStringList args)
{
    int status = 2;
    if (args.isEmpty()
        || (args.first() != QLatin1String("enc") && args.first() != QLatin1String("dec")))
        return usageError(self());
    const bool encrypt = args.takeFirst() == QLatin1String("enc");
    const bool hex = takeFlag(args, QStringLiteral("--hex"));
    QString modeText, bitsText, paddingText, keyText, ivText;
    if (!takeOne(args, QStringLiteral("--mode"), &modeText, true, &status)
        || !takeOne(args, QStringLiteral("--bits"), &bitsText, true, &status)
        || !takeOne(args, QStringLiteral("--padding"), &paddingText, true, &status)
        || !takeOne(args, QStringLiteral("--key"), &keyText, true, &status)
        || !takeOne(args, QStringLiteral("--iv"), &ivText, false, &status))
        return status;
    if (!args.isEmpty())
        return usageError(self(), QStringLiteral("unexpected '%1'").arg(args.first()));

    static const QStringList modes { QStringLiteral("ECB"), QStringLiteral("CBC"),
        QStringLiteral("CFB"), QStringLiteral("OFB") };
    static const QStringList paddings { QStringLiteral("ZERO"), QStringLiteral("PKCS7"),
        QStringLiteral("ISO") };
    static const QStringList bitsList { QStringLiteral("128"), QStringLiteral("192"),
        QStringLiteral("256") };
    const int modeIndex = modes.indexOf(modeText.toUpper());
    const int paddingIndex = paddings.indexOf(paddingText.toUpper());
    const int levelIndex = bitsList.indexOf(bitsText);
    if (modeIndex < 0)
        return usageError(self(), QStringLiteral("unknown mode '%1'").arg(modeText));
    if (paddingIndex < 0)
        return usageError(self(), QStringLiteral("unknown padding '%1'").arg(paddingText));
    if (levelIndex < 0)
        return usageError(self(), QStringLiteral("--bits must be 128, 192 or 256"));
    QByteArray key, iv;
    if (!parseHex(keyText.toLatin1(), &key))
        return usageError(self(), QStringLiteral("--key is not hex"));
    if (!ivText.isEmpty() && !parseHex(ivText.toLatin1(), &iv))
        return usageError(self(), QStringLiteral("--iv is not hex"));

    const auto mode = AESEncryption::Mode(modeIndex);
    const auto level = AESEncryption::Aes(levelIndex);
    const auto padding = AESEncryption::Padding(paddingIndex);
    const int keyBytes = 16 + 8 * levelIndex;
    if (key.size() < keyBytes)
        return reject(QStringLiteral("AES-%1 needs a key of %2 bytes, got %3")
                          .arg(bitsText)
                          .arg(keyBytes)
                          .arg(key.size()));
    if (mode != AESEncryption::ECB && iv.size() != 16)
        return reject(QStringLiteral("%1 needs a 16-byte IV (--iv), got %2 bytes")
                          .arg(modes.at(modeIndex))
                          .arg(iv.size()));

    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return reject(QStringLiteral("cannot read standard input"));
    QByteArray input = in.readAll();
    if (hex && !parseHex(input, &input))
        return reject(QStringLiteral("standard input is not hex"));
    if (!encrypt && (mode == AESEncryption::ECB || mode == AESEncryption::CBC) && input.size() % 16)
        return reject(QStringLiteral("%1 ciphertext must be a multiple of 16 bytes, got %2")
                          .arg(modes.at(modeIndex))
                          .arg(input.size()));

    QByteArray output;
    if (encrypt) {
        output = AESEncryption::Crypt(level, mode, input, key, iv, padding);
    } else {
        output = AESEncryption::RemovePadding(
            AESEncryption::Decrypt(level, mode, input, key, iv, padding), padding);
    }
    if (hex)
        output = output.toHex() + '\n';
    QFile outFile;
    if (!outFile.open(stdout, QIODevice::WriteOnly) || outFile.write(output) != output.size()
        || !outFile.flush())
        return reject(QStringLiteral("cannot write standard output"));
    return 0;
}

void tour()
{
    QTextStream &o = out();
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray enc = AESEncryption::Crypt(
        AESEncryption::AES_128, AESEncryption::ECB, plain, key, QByteArray(), AESEncryption::ZERO);
    o << "engine:        "
      << (NuvAes::engine() == NuvAes::Engine::Hardware ? "AES instructions" : "portable tables")
      << "\n";
    o << "AES-128 ECB of " << plain.toHex() << "\n";
    o << "  with key     " << key.toHex() << "\n";
    o << "  gives        " << enc.toHex() << " (the published known answer)\n";
    const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
    const QByteArray text = "hello, classroom";
    const QByteArray cbc = AESEncryption::Crypt(
        AESEncryption::AES_256, AESEncryption::CBC, text, key + key, iv, AESEncryption::PKCS7);
    o << "AES-256 CBC PKCS7 of \"" << text << "\" (" << text.size() << " bytes): " << cbc.size()
      << " bytes, " << cbc.toHex() << "\n";
    const QByteArray back = AESEncryption::RemovePadding(
        AESEncryption::Decrypt(
            AESEncryption::AES_256, AESEncryption::CBC, cbc, key + key, iv, AESEncryption::PKCS7),
        AESEncryption::PKCS7);
    o << "  decrypted:   \"" << back << "\"\n";
    o << "try: printf 00112233445566778899aabbccddeeff | nuvtool aes enc --mode ECB --bits 128"
         " --padding ZERO --key 000102030405060708090a0b0c0d0e0f --hex\n";
    o.flush();
}

const Registrar reg(Command {
    QStringLiteral("aes"),
    QStringLiteral("aes enc|dec --mode ECB|CBC|CFB|OFB --bits 128|192|256 "
                   "--padding ZERO|PKCS7|ISO --key HEX [--iv HEX] [--hex]"),
    QStringLiteral("AES-encrypt or decrypt standard input to standard output (hex with --hex; "
                   "dec removes the padding)"),
    AppKind::Core,
    [](const QStringList &args) { return run(args); },
    tour,
    60,
});

} // namespace
