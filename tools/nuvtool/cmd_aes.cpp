// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <AESEncryption.h>
#include <AESEncryption_p.h>

#include <QFile>

#include <cstdio>

using namespace NuvTool;

namespace {

// The name has to be the one makeCommand() gives, because the result is dereferenced without a
// check.
const Command &self()
{
    return *findCommand(QStringLiteral("aes"));
}

// Strict hex: pairs of hex digits, white space ignored; anything else fails,
// so that a typing error in a key is not silently dropped.
bool parseHex(const QByteArray &text, QByteArray *bytes)
{
    // The digits are collected apart and *bytes is set only at the end, which has two effects: a
    // refused text leaves *bytes as it was, and run() may pass the same array as input and output.
    // White space may even split a pair: "0 1" is the byte 01. An empty text succeeds with no
    // bytes.
    QByteArray digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
        digits += c;
    }
    // An odd count leaves half a byte: "abc" is refused, not padded.
    if (digits.size() % 2)
        return false;
    *bytes = QByteArray::fromHex(digits);
    return true;
}

// For requests that are well formed but can't be carried out, such as a key that is too short.
// Mistakes in the command line itself go through usageError() instead.
int reject(const QString &why)
{
    err() << "nuvtool aes: " << why << Qt::endl;
    return 1;
}

// The order matters: parseJob() casts a name's index straight to AESEncryption::Mode, and messages
// turn a mode back into a name by the same index. A new name has to go where the enum has its
// value.
const QStringList &modeNames()
{
    static const QStringList names { QStringLiteral("ECB"), QStringLiteral("CBC"),
        QStringLiteral("CFB"), QStringLiteral("OFB") };
    return names;
}

// What the command line asks for, checked.
struct Job {
    bool encrypt = true;
    bool hex = false;
    AESEncryption::Mode mode = AESEncryption::ECB;
    AESEncryption::Aes level = AESEncryption::AES_128;
    AESEncryption::Padding padding = AESEncryption::ZERO;
    QByteArray key;
    QByteArray iv;
};

// Fills @p job from the command line; 0, or the usage error's or the
// refusal's status.
int parseJob(const QCommandLineParser &parser, Job *job)
{
    const QStringList args = parser.positionalArguments();
    // isEmpty() comes first because first() must not be called on an empty list.
    if (args.isEmpty()
        || (args.first() != QLatin1String("enc") && args.first() != QLatin1String("dec")))
        return usageError(self());
    if (const int status = checkArgumentCount(self(), parser, 1, 1))
        return status;
    if (const int status = requireOptions(self(), parser,
            { QStringLiteral("mode"), QStringLiteral("bits"), QStringLiteral("padding"),
                QStringLiteral("key") }))
        return status;
    job->encrypt = args.first() == QLatin1String("enc");
    job->hex = parser.isSet(QStringLiteral("hex"));
    const QString modeText = parser.value(QStringLiteral("mode"));
    const QString bitsText = parser.value(QStringLiteral("bits"));
    const QString paddingText = parser.value(QStringLiteral("padding"));
    static const QStringList paddings { QStringLiteral("ZERO"), QStringLiteral("PKCS7"),
        QStringLiteral("ISO") };
    static const QStringList bitsList { QStringLiteral("128"), QStringLiteral("192"),
        QStringLiteral("256") };
    // Mode and padding are matched without regard to case, so "cbc" works. indexOf() returns -1
    // for an unknown name, and all three indexes are checked before any is cast.
    const int modeIndex = modeNames().indexOf(modeText.toUpper());
    const int paddingIndex = paddings.indexOf(paddingText.toUpper());
    const int levelIndex = bitsList.indexOf(bitsText);
    if (modeIndex < 0)
        return usageError(self(), QStringLiteral("unknown mode '%1'").arg(modeText));
    if (paddingIndex < 0)
        return usageError(self(), QStringLiteral("unknown padding '%1'").arg(paddingText));
    if (levelIndex < 0)
        return usageError(self(), QStringLiteral("--bits must be 128, 192 or 256"));
    if (!parseHex(parser.value(QStringLiteral("key")).toLatin1(), &job->key))
        return usageError(self(), QStringLiteral("--key is not hex"));
    const QString ivText = parser.value(QStringLiteral("iv"));
    // A missing --iv is no error yet and leaves job->iv empty; whether one is needed depends on
    // the mode and is decided at the end.
    if (!ivText.isEmpty() && !parseHex(ivText.toLatin1(), &job->iv))
        return usageError(self(), QStringLiteral("--iv is not hex"));

    // Plain casts from list positions: these lists have to stay in the order of the enums, or a
    // name would silently choose another cipher setting.
    job->mode = AESEncryption::Mode(modeIndex);
    job->level = AESEncryption::Aes(levelIndex);
    job->padding = AESEncryption::Padding(paddingIndex);
    // Index 0, 1 or 2 gives 16, 24 or 32 bytes, that is 128, 192 or 256 bits.
    const int keyBytes = 16 + 8 * levelIndex;
    // Only a key that is too short is refused; a longer one is passed on whole.
    if (job->key.size() < keyBytes)
        return reject(QStringLiteral("AES-%1 needs a key of %2 bytes, got %3")
                          .arg(bitsText)
                          .arg(keyBytes)
                          .arg(job->key.size()));
    // ECB has no use for an IV, so one given with it isn't measured. The other modes need exactly
    // one block of 16 bytes, and a missing IV is reported here as 0 bytes.
    if (job->mode != AESEncryption::ECB && job->iv.size() != 16)
        return reject(QStringLiteral("%1 needs a 16-byte IV (--iv), got %2 bytes")
                          .arg(modeNames().at(modeIndex))
                          .arg(job->iv.size()));
    return 0;
}

int run(const QCommandLineParser &parser)
{
    Job job;
    if (const int status = parseJob(parser, &job))
        return status;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return reject(QStringLiteral("cannot read standard input"));
    QByteArray input = in.readAll();
    // With --hex the text is replaced by its bytes in place, which parseHex() allows. From here on
    // `input` is raw data in both cases, so the length check below counts bytes and not digits.
    if (job.hex && !parseHex(input, &input))
        return reject(QStringLiteral("standard input is not hex"));
    // ECB and CBC decrypt whole blocks, so 17 bytes are refused (17 % 16 is 1) while empty input
    // passes. CFB and OFB work as streams and may have any length.
    if (!job.encrypt && (job.mode == AESEncryption::ECB || job.mode == AESEncryption::CBC)
        && input.size() % 16)
        return reject(QStringLiteral("%1 ciphertext must be a multiple of 16 bytes, got %2")
                          .arg(modeNames().at(int(job.mode)))
                          .arg(input.size()));

    QByteArray output;
    if (job.encrypt) {
        output = AESEncryption::Crypt(job.level, job.mode, input, job.key, job.iv, job.padding);
    } else {
        // Decrypting and removing the padding are separate calls, and both must be given the same
        // padding as was used to encrypt.
        output = AESEncryption::RemovePadding(
            AESEncryption::Decrypt(job.level, job.mode, input, job.key, job.iv, job.padding),
            job.padding);
    }
    // The new line is added to hex output only; in raw output it would be an extra byte of data.
    if (job.hex)
        output = output.toHex() + '\n';
    QFile outFile;
    // The conditions run from left to right: open, write, flush. A short write or a failed flush
    // counts as an error, so a full disk or a closed pipe shows in the exit status.
    if (!outFile.open(stdout, QIODevice::WriteOnly) || outFile.write(output) != output.size()
        || !outFile.flush())
        return reject(QStringLiteral("cannot write standard output"));
    return 0;
}

// Runs fixed samples through the same library calls as run(), but touches neither standard input
// nor the command line.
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
    // AES-256 needs 32 bytes of key, hence the 16-byte key twice. The text is exactly 16 bytes
    // long, and PKCS7 always adds at least one byte, so a whole block of padding follows and the
    // result is 32 bytes.
    const QByteArray cbc = AESEncryption::Crypt(
        AESEncryption::AES_256, AESEncryption::CBC, text, key + key, iv, AESEncryption::PKCS7);
    o << "AES-256 CBC PKCS7 of \"" << text << "\" (" << text.size() << " bytes): " << cbc.size()
      << " bytes, " << cbc.toHex() << "\n";
    // Level, mode, key, IV and padding repeat those of the encryption above; a change to one side
    // has to be made on the other.
    const QByteArray back = AESEncryption::RemovePadding(
        AESEncryption::Decrypt(
            AESEncryption::AES_256, AESEncryption::CBC, cbc, key + key, iv, AESEncryption::PKCS7),
        AESEncryption::PKCS7);
    o << "  decrypted:   \"" << back << "\"\n";
    o << "try: printf 00112233445566778899aabbccddeeff | nuvtool aes enc --mode ECB --bits 128"
         " --padding ZERO --key 000102030405060708090a0b0c0d0e0f --hex\n";
    o.flush();
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("aes");
    c.usage = QStringLiteral("aes enc|dec --mode ECB|CBC|CFB|OFB --bits 128|192|256 "
                             "--padding ZERO|PKCS7|ISO --key HEX [--iv HEX] [--hex]");
    c.summary = QStringLiteral("AES-encrypt or decrypt standard input to standard output (hex "
                               "with --hex; dec removes the padding)");
    // The option names here are the strings parseJob() looks up, so both have to change together.
    // The parser itself doesn't insist on any option; parseJob() demands the required ones through
    // requireOptions().
    c.options = [](QCommandLineParser &p) {
        p.addOptions({
            { QStringLiteral("mode"), QStringLiteral("ECB, CBC, CFB or OFB."),
                QStringLiteral("MODE") },
            { QStringLiteral("bits"), QStringLiteral("The key size: 128, 192 or 256."),
                QStringLiteral("BITS") },
            { QStringLiteral("padding"), QStringLiteral("ZERO, PKCS7 or ISO."),
                QStringLiteral("PADDING") },
            { QStringLiteral("key"), QStringLiteral("The key in hex (at least BITS/8 bytes)."),
                QStringLiteral("HEX") },
            { QStringLiteral("iv"), QStringLiteral("The 16-byte IV in hex (all but ECB)."),
                QStringLiteral("HEX") },
            { QStringLiteral("hex"),
                QStringLiteral("Read standard input and write the result as hex.") },
        });
        p.addPositionalArgument(QStringLiteral("direction"),
            QStringLiteral("enc to encrypt, dec to decrypt"), QStringLiteral("enc|dec"));
    };
    c.exec = run;
    c.tour = tour;
    c.tourOrder = 60;
    return c;
}

// Being at namespace scope, it is constructed at program start-up, which is how the command gets
// registered without a call from elsewhere.
const Registrar reg(makeCommand());

} // namespace
