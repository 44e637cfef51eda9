// SPDX-License-Identifier: MIT
//
// AESEncryption against OpenSSL's EVP interface on the same 16 MiB buffer,
// AES-128 and AES-256, ECB, CBC, CFB and OFB, both directions.
//
// Each OpenSSL configuration runs in a child process of this program, because
// libcrypto reads OPENSSL_ia32cap once when it starts:
//   aesni  the variable unset: AES instructions
//   vpaes  AES instructions masked: OpenSSL's SSSE3 bit-sliced path
//   table  AES instructions and SSSE3 masked: OpenSSL's lookup-table path
// Ours runs with the AES-instruction engine and with the portable engine
// forced. The "hw" ratio compares our instruction engine with OpenSSL's, the
// "table" ratio our portable engine with OpenSSL's table path.
//
// The machine may be shared: every figure is the best of --reps runs, and the
// whole set (children and ours) is repeated --rounds times, keeping the best
// of each, so that a busy moment does not land on one side only.
//
// Then per-call rows at 16 B, 1 KiB and 16 KiB, every key size and mode,
// each call keyed afresh, against OpenSSL's EVP keyed per call.
//
// usage: bench_aes [--mib N] [--reps N] [--rounds N] [--aesni-mask M] [--table-mask M]
//                  [--per-call-only]
#include <AESEncryption.h>
#include <AESEncryption_p.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Case {
    AESEncryption::Aes level;
    AESEncryption::Mode mode;
    bool encrypt;
    QString name() const
    {
        static const char *modes[] = { "ECB", "CBC", "CFB", "OFB" };
        return QStringLiteral("AES-%1 %2 %3")
            .arg(128 + 64 * int(level))
            .arg(QLatin1String(modes[mode]))
            .arg(encrypt ? QStringLiteral("enc") : QStringLiteral("dec"));
    }
};

QList<Case> cases()
{
    QList<Case> list;
    for (auto level : { AESEncryption::AES_128, AESEncryption::AES_256 }) {
        for (auto mode :
            { AESEncryption::ECB, AESEncryption::CBC, AESEncryption::CFB, AESEncryption::OFB }) {
            for (bool encrypt : { true, false })
                list << Case { level, mode, encrypt };
        }
    }
    return list;
}

const EVP_CIPHER *evpCipher(const Case &c)
{
    const int l = qBound(0, int(c.level), 2);
    switch (c.mode) {
    case AESEncryption::ECB:
        return (l == 0 ? EVP_aes_128_ecb : l == 1 ? EVP_aes_192_ecb : EVP_aes_256_ecb)();
    case AESEncryption::CBC:
        return (l == 0 ? EVP_aes_128_cbc : l == 1 ? EVP_aes_192_cbc : EVP_aes_256_cbc)();
    case AESEncryption::CFB:
        return (l == 0 ? EVP_aes_128_cfb128 : l == 1 ? EVP_aes_192_cfb128 : EVP_aes_256_cfb128)();
    default:
        return (l == 0 ? EVP_aes_128_ofb : l == 1 ? EVP_aes_192_ofb : EVP_aes_256_ofb)();
    }
}

// Best of @p reps timed runs after one untimed warm-up, in MB/s (10^6 bytes).
double measure(int reps, qint64 bytes, const std::function<void()> &run)
{
    // The warm-up takes first-use costs, such as touching the output pages, out of the timed runs.
    run();
    // Any real duration is below this start value. With reps below 1 it would survive and give a
    // rate near zero; main keeps reps at 1 or more.
    double best = 1e99;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const double s
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    // For 16 MiB in 4 ms this is 16777216 / 0.004 / 1e6 = 4194.3 MB/s.
    return double(bytes) / best / 1e6;
}

// Input shared by all cases. The key holds 32 bytes, enough for AES-256; AES-128 cases use its
// first 16.
struct Data {
    QByteArray text;
    QByteArray key;
    QByteArray iv;
};

Data makeData(int mib)
{
    // The fixed seed makes the parent and every child generate identical text, key and IV for the
    // same size, so nothing has to be passed between them.
    QRandomGenerator rng(20261222);
    Data d;
    d.text.resize(mib * 1024 * 1024);
    // fillRange counts 32-bit words, not bytes: 16 MiB is 4194304 words, and the 8 and 4 below
    // give the 32-byte key and 16-byte IV.
    rng.fillRange(reinterpret_cast<quint32 *>(d.text.data()), d.text.size() / 4);
    d.key.resize(32);
    rng.fillRange(reinterpret_cast<quint32 *>(d.key.data()), 8);
    d.iv.resize(16);
    rng.fillRange(reinterpret_cast<quint32 *>(d.iv.data()), 4);
    return d;
}

// One complete pass, including context creation and key setup, so those are part of the measured
// time. The caller supplies the output buffer, which must hold at least the text length. After a
// failed step the remaining ones are skipped through ok, but the context is still freed.
bool opensslRun(const Case &c, const Data &d, std::vector<unsigned char> &out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const auto *key = reinterpret_cast<const unsigned char *>(d.key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(d.iv.constData());
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, evpCipher(c), nullptr, key, iv, c.encrypt ? 1 : 0) == 1;
    // With padding on, encryption would append a 16-byte block and decryption would look for valid
    // padding in random data and fail. Turning it off requires a length that is a multiple of 16
    // for ECB and CBC, which whole MiB satisfy.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok
        && EVP_CipherUpdate(ctx, out.data(), &n,
               reinterpret_cast<const unsigned char *>(d.text.constData()), d.text.size())
            == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

QByteArray oursRun(const Case &c, const Data &d)
{
    AESEncryption aes(c.level, c.mode, AESEncryption::ZERO);
    const QByteArray key = d.key.left(16 + 8 * int(c.level));
    return c.encrypt ? aes.encode(d.text, key, d.iv) : aes.decode(d.text, key, d.iv);
}

int opensslChild(int mib, int reps)
{
    const Data d = makeData(mib);
    // Allocated once and reused by every run, so allocation stays out of OpenSSL's figures. The 32
    // extra bytes leave room beyond the text length.
    std::vector<unsigned char> out(size_t(d.text.size()) + 32);
    for (const Case &c : cases()) {
        bool ok = true;
        // opensslRun stands before "&& ok" so that it runs every time, even after a failure; with
        // the operands swapped, a failed run would turn the later ones into empty, very fast ones.
        // One failure keeps ok false for the whole case.
        const double mbs = measure(reps, d.text.size(), [&] { ok = opensslRun(c, d, out) && ok; });
        // A failed case is reported as 0.0, which can never win in keepBest and leaves the ratio
        // at 0.
        std::printf("%s\t%.1f\n", qPrintable(c.name()), ok ? mbs : 0.0);
    }
    return 0;
}

// Starts this program again as an OpenSSL child and returns its rates by case name. The variable
// has to be in the environment before the process starts, since changing it later has no effect on
// libcrypto. An empty cap removes it, so a value inherited from the user's shell cannot distort
// the unmasked run. If the child does not start or prints nothing, the map is empty.
QMap<QString, double> runChild(const QString &self, const QString &cap, int mib, int reps)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (cap.isEmpty())
        env.remove(QStringLiteral("OPENSSL_ia32cap"));
    else
        env.insert(QStringLiteral("OPENSSL_ia32cap"), cap);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self,
        { QStringLiteral("--openssl-child"), QStringLiteral("--mib"), QString::number(mib),
            QStringLiteral("--reps"), QString::number(reps) });
    // -1 waits without a time limit, as large --mib or --reps values can take longer than the
    // default timeout.
    p.waitForFinished(-1);
    QMap<QString, double> result;
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split('\t');
        // The final newline leaves an empty last piece, which has one part and is skipped here.
        if (parts.size() == 2)
            result.insert(QString::fromUtf8(parts.at(0)), parts.at(1).toDouble());
    }
    return result;
}

struct Options {
    int mib = 16;
    int reps = 3;
    int rounds = 3;
    QString aesniMask = QStringLiteral("~0x200000200000000");
    QString tableMask = QStringLiteral("~0x200020200000000");
    bool child = false;
    bool perCallOnly = false;
};

// False (after printing the usage line) on an unknown option or a bad number.
bool parseOptions(const QCoreApplication &app, Options &o)
{
    QCommandLineParser parser;
    QCommandLineOption child(QStringLiteral("openssl-child"));
    child.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption mib(QStringLiteral("mib"), QStringLiteral("Buffer size in MiB."),
        QStringLiteral("N"), QString::number(o.mib));
    const QCommandLineOption reps(QStringLiteral("reps"),
        QStringLiteral("Timed runs per figure (the best counts)."), QStringLiteral("N"),
        QString::number(o.reps));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
        QStringLiteral("Rounds of the whole set (the best counts)."), QStringLiteral("N"),
        QString::number(o.rounds));
    const QCommandLineOption aesniMask(QStringLiteral("aesni-mask"),
        QStringLiteral("OPENSSL_ia32cap for OpenSSL's SSSE3 path."), QStringLiteral("M"),
        o.aesniMask);
    const QCommandLineOption tableMask(QStringLiteral("table-mask"),
        QStringLiteral("OPENSSL_ia32cap for OpenSSL's table path."), QStringLiteral("M"),
        o.tableMask);
    const QCommandLineOption perCall(
        QStringLiteral("per-call-only"), QStringLiteral("Only the per-call rows."));
    parser.addOptions({ child, mib, reps, rounds, aesniMask, tableMask, perCall });
    const auto usage = [] {
        std::fprintf(stderr,
            "usage: bench_aes [--mib N] [--reps N] [--rounds N] [--aesni-mask M]"
            " [--table-mask M] [--per-call-only]\n");
        return false;
    };
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty())
        return usage();
    bool ok1 = true, ok2 = true, ok3 = true;
    o.mib = qMax(1, parser.value(mib).toInt(&ok1));
    o.reps = qMax(1, parser.value(reps).toInt(&ok2));
    o.rounds = qMax(1, parser.value(rounds).toInt(&ok3));
    o.aesniMask = parser.value(aesniMask);
    o.tableMask = parser.value(tableMask);
    o.child = parser.isSet(child);
    o.perCallOnly = parser.isSet(perCall);
    return (ok1 && ok2 && ok3) || usage();
}

void printHeader(const Options &o)
{
    std::printf("AES benchmark: %d MiB buffer, best of %d runs x %d rounds, MB/s (10^6 bytes/s)\n",
        o.mib, o.reps, o.rounds);
    std::printf("AES instructions: %s\n", NuvAes::hardwareSupported() ? "present" : "absent");
    std::printf("OpenSSL: %s; masks: vpaes OPENSSL_ia32cap=%s, table OPENSSL_ia32cap=%s\n",
        OpenSSL_version(OPENSSL_VERSION), qPrintable(o.aesniMask), qPrintable(o.tableMask));
}

// Same bytes as OpenSSL, on both of our engines, before any timing.
void checkIdentical(const Data &d)
{
    Data small = d;
    small.text.truncate(qMin(d.text.size(), 1 << 20));
    std::vector<unsigned char> out(size_t(small.text.size()) + 32);
    bool same = true;
    for (const Case &c : cases()) {
        if (!opensslRun(c, small, out))
            same = false;
        const QByteArray want(reinterpret_cast<const char *>(out.data()), small.text.size());
        for (auto e : { NuvAes::Engine::Portable, NuvAes::Engine::Hardware }) {
            if (NuvAes::setEngine(e) && oursRun(c, small) != want) {
                std::printf("MISMATCH: %s\n", qPrintable(c.name()));
                same = false;
            }
        }
    }
    NuvAes::setEngine(NuvAes::Engine::Auto);
    std::printf("output identical to OpenSSL on 1 MiB, every case: %s\n\n", same ? "yes" : "NO");
}

// Best figure per case over all rounds, for each side of the comparison.
struct Throughput {
    QMap<QString, double> osslNi, osslVp, osslTb, oursHw, oursTb;
};

void keepBest(QMap<QString, double> &best, const QMap<QString, double> &now)
{
    for (auto it = now.begin(); it != now.end(); ++it)
        best[it.key()] = qMax(best.value(it.key()), it.value());
}

Throughput measureThroughput(const Options &o, const Data &d)
{
    const QString self = QCoreApplication::applicationFilePath();
    const bool hw = NuvAes::hardwareSupported();
    Throughput t;
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        keepBest(t.osslNi, runChild(self, QString(), o.mib, o.reps));
        keepBest(t.osslVp, runChild(self, o.aesniMask, o.mib, o.reps));
        keepBest(t.osslTb, runChild(self, o.tableMask, o.mib, o.reps));
        QMap<QString, double> hwNow, tbNow;
        for (const Case &c : cases()) {
            if (hw) {
                NuvAes::setEngine(NuvAes::Engine::Hardware);
                hwNow[c.name()] = measure(o.reps, d.text.size(), [&] { oursRun(c, d); });
            }
            NuvAes::setEngine(NuvAes::Engine::Portable);
            tbNow[c.name()] = measure(o.reps, d.text.size(), [&] { oursRun(c, d); });
            NuvAes::setEngine(NuvAes::Engine::Auto);
        }
        keepBest(t.oursHw, hwNow);
        keepBest(t.oursTb, tbNow);
    }
    return t;
}

void printThroughput(const Throughput &t)
{
    const bool hw = NuvAes::hardwareSupported();
    std::printf("%-18s %9s %9s %6s %5s | %9s %9s %9s %6s %6s\n", "case", "ours-hw", "ossl-ni",
        "ratio", "goal", "ours-tbl", "ossl-vp", "ossl-tbl", "r-tbl", "r-vp");
    bool allMet = true;
    for (const Case &c : cases()) {
        const QString n = c.name();
        const double oursHw = t.oursHw.value(n), oursTb = t.oursTb.value(n);
        const double ni = t.osslNi.value(n), vp = t.osslVp.value(n), tb = t.osslTb.value(n);
        const bool parallel
            = c.mode == AESEncryption::ECB || (c.mode == AESEncryption::CBC && !c.encrypt);
        const double goal = parallel ? 0.5 : 0.8;
        const double rHw = ni > 0 ? oursHw / ni : 0;
        const double rTb = tb > 0 ? oursTb / tb : 0;
        if ((hw && rHw < goal) || rTb < 0.8)
            allMet = false;
        std::printf("%-18s %9.1f %9.1f %6.2f %5.1f | %9.1f %9.1f %9.1f %6.2f %6.2f\n",
            qPrintable(n), oursHw, ni, rHw, goal, oursTb, vp, tb, rTb, vp > 0 ? oursTb / vp : 0);
    }
    std::printf(
        "\nratio = ours-hw / ossl-ni (goal per row); r-tbl = ours-tbl / ossl-tbl (goal 0.8);"
        " r-vp = ours-tbl / ossl-vp (for information)\n");
    std::printf("all goals met: %s\n", allMet ? "yes" : "no");
}

// Calls of one size each keyed afresh, as a caller encrypting a token or a
// record does: OpenSSL with a new context, init with the key, update and
// final per call; ours one encode() or decode() with the key per call (the
// instance holds no key). Both run in this process, OpenSSL on its default
// (AES-instruction) path and ours on the engine Auto picks.
QList<Case> perCallCases()
{
    QList<Case> list;
    for (auto level : { AESEncryption::AES_128, AESEncryption::AES_192, AESEncryption::AES_256 }) {
        for (auto mode :
            { AESEncryption::ECB, AESEncryption::CBC, AESEncryption::CFB, AESEncryption::OFB }) {
            for (bool encrypt : { true, false })
                list << Case { level, mode, encrypt };
        }
    }
    return list;
}

// Best of @p reps batches of @p calls calls, in nanoseconds per call.
template<class F> double nsPerCall(int reps, int calls, F &&call)
{
    double best = 1e99;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            call();
        const double s
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s * 1e9 / calls);
    }
    return best;
}

struct CallRow {
    double ours = 0;
    double openssl = 0;
    bool same = true;
};

CallRow measureCall(const Case &c, const Data &d, int bytes, int reps)
{
    Data one = d;
    one.text.truncate(bytes);
    std::vector<unsigned char> out(size_t(bytes) + 32);
    AESEncryption aes(c.level, c.mode, AESEncryption::ZERO);
    const QByteArray key = d.key.left(16 + 8 * int(c.level));
    Data keyed = one;
    keyed.key = key;
    CallRow row;
    row.same = opensslRun(c, keyed, out)
        && oursRun(c, one) == QByteArray(reinterpret_cast<const char *>(out.data()), bytes);
    // About 4 MB a batch, at least a thousand calls.
    const int calls = qMax(1000, (4 << 20) / bytes);
    QByteArray result;
    const auto ours = [&] {
        result = c.encrypt ? aes.encode(one.text, key, one.iv) : aes.decode(one.text, key, one.iv);
    };
    const auto theirs = [&] { opensslRun(c, keyed, out); };
    // Interleaved, so that a busy spell of the machine hits both.
    for (int round = 0; round < 3; ++round) {
        const double o = nsPerCall(reps, calls, ours);
        const double t = nsPerCall(reps, calls, theirs);
        row.ours = round == 0 ? o : std::min(row.ours, o);
        row.openssl = round == 0 ? t : std::min(row.openssl, t);
    }
    return row;
}

void printPerCall(const Data &d, int reps)
{
    std::printf("\nper call with its key (ns per call, best of %d batches x 3 rounds; ratio = "
                "OpenSSL time / ours, so above 1 is faster than OpenSSL)\n",
        reps);
    std::printf("%-18s", "case");
    const int sizes[] = { 16, 1024, 16384 };
    for (int bytes : sizes)
        std::printf(" | %6s %8s %8s %5s",
            bytes == 16         ? "16 B"
                : bytes == 1024 ? "1 KiB"
                                : "16 KiB",
            "ours", "openssl", "ratio");
    std::printf("\n");
    bool allMet = true, allSame = true;
    for (const Case &c : perCallCases()) {
        std::printf("%-18s", qPrintable(c.name()));
        for (int bytes : sizes) {
            const CallRow row = measureCall(c, d, bytes, reps);
            const double ratio = row.ours > 0 ? row.openssl / row.ours : 0;
            const double goal = bytes <= 1024 ? 1.0 : 0.95;
            allMet = allMet && ratio >= goal;
            allSame = allSame && row.same;
            std::printf(
                " | %6s %8.1f %8.1f %5.2f", row.same ? "" : "DIFF", row.ours, row.openssl, ratio);
        }
        std::printf("\n");
    }
    std::printf("goals: 16 B and 1 KiB at least 1.0, 16 KiB at least 0.95; all met: %s; "
                "output identical to OpenSSL: %s\n",
        allMet ? "yes" : "no", allSame ? "yes" : "NO");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!parseOptions(app, o))
        return 2;
    if (o.child)
        return opensslChild(o.mib, o.reps);
    const Data d = makeData(o.mib);
    printHeader(o);
    if (!o.perCallOnly) {
        checkIdentical(d);
        printThroughput(measureThroughput(o, d));
    }
    printPerCall(d, o.reps);
    return 0;
}
