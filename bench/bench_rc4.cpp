// SPDX-License-Identifier: MIT
//
// Rc4::crypt over a 16 MiB buffer against OpenSSL's RC4 (legacy provider),
// both keyed afresh for every run, medians of several runs. Prints MB/s and
// the ratio ours / OpenSSL's.
//
// usage: bench_rc4 [--mib N] [--rounds N]
#include "benchutil.h"

#include <rc4.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times two RC4 implementations on the same generated buffer and prints their speeds and ratio.
// After the options are read, one run of each side must yield the same bytes, which warms both and
// rules out timing a wrong cipher; then measure() collects the times of each round and reduces
// them to medians in a Rates. One OpensslRc4 lives through the whole run and its error() has to be
// null before crypt() may be called, whereas the library's Rc4 is built anew for each run.
struct Options {
    int mib = 16;
    int rounds = 15;
};

// False (after printing the usage line) on an unknown option or a bad number.
bool parseOptions(const QCoreApplication &app, Options &o)
{
    QCommandLineParser parser;
    const QCommandLineOption mib(QStringLiteral("mib"), QStringLiteral("Buffer size in MiB."),
        QStringLiteral("N"), QString::number(o.mib));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
        QStringLiteral("Rounds, each timing both sides once."), QStringLiteral("N"),
        QString::number(o.rounds));
    parser.addOptions({ mib, rounds });
    // Both stay false when parsing fails or a stray argument is given. Without options the
    // defaults pass through toInt() as text, so the flags turn true then too.
    bool ok1 = false, ok2 = false;
    if (parser.parse(app.arguments()) && parser.positionalArguments().isEmpty()) {
        o.mib = qBound(1, parser.value(mib).toInt(&ok1), 1024);
        o.rounds = qMax(1, parser.value(rounds).toInt(&ok2));
    }
    if (ok1 && ok2)
        return true;
    std::fprintf(stderr, "usage: bench_rc4 [--mib N] [--rounds N]\n");
    return false;
}

using NuvBench::median;
using NuvBench::seconds;

// OpenSSL's RC4 through the legacy provider, keyed afresh for every run.
class OpensslRc4 {
public:
    // Selects the cipher and keys it once; crypt() relies on that and passes a null cipher. RC4's
    // default key length is 16 bytes, so the key must hold at least that many.
    explicit OpensslRc4(const QByteArray &key)
        : m_key(key)
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_ctx = EVP_CIPHER_CTX_new();
        if (!m_legacy)
            m_error = "cannot load OpenSSL's legacy provider (RC4)";
        else if (!m_ctx || EVP_EncryptInit_ex(m_ctx, EVP_rc4(), nullptr, keyBytes(), nullptr) != 1)
            m_error = "OpenSSL has no RC4";
    }
    ~OpensslRc4()
    {
        // The context goes before the provider that supplies its cipher; freeing a null context
        // does nothing.
        EVP_CIPHER_CTX_free(m_ctx);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
    }
    OpensslRc4(const OpensslRc4 &) = delete;
    OpensslRc4 &operator=(const OpensslRc4 &) = delete;

    const char *error() const { return m_error; }
    int crypt(const QByteArray &data, std::vector<unsigned char> &out)
    {
        int outLength = 0;
        // RC4 carries its state from call to call, so keying again restarts the key stream; the
        // null cipher keeps the one chosen in the constructor. The output vector must already hold
        // data.size() bytes.
        EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, keyBytes(), nullptr);
        EVP_EncryptUpdate(m_ctx, out.data(), &outLength,
            reinterpret_cast<const unsigned char *>(data.constData()), data.size());
        return outLength;
    }

private:
    const unsigned char *keyBytes() const
    {
        return reinterpret_cast<const unsigned char *>(m_key.constData());
    }
    QByteArray m_key;
    OSSL_PROVIDER *m_legacy = nullptr;
    EVP_CIPHER_CTX *m_ctx = nullptr;
    const char *m_error = nullptr;
};

QByteArray oursCrypt(const QByteArray &key, const QByteArray &data)
{
    Rc4 rc4;
    rc4.setKey(key);
    return rc4.crypt(data);
}

QByteArray makeData(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + (i >> 11));
    return data;
}

struct Rates {
    double openssl = 0;
    double ours = 0;
    double ratio = 0;
};

// The two alternate within each round, so a slow spell of this shared
// machine hits both; the ratio is the median of the rounds' ratios.
Rates measure(int rounds, const QByteArray &key, const QByteArray &data, OpensslRc4 &openssl)
{
    std::vector<unsigned char> theirs(size_t(data.size()));
    QByteArray ours;
    const auto runOpenssl = [&] { openssl.crypt(data, theirs); };
    const auto runOurs = [&] { ours = oursCrypt(key, data); };
    std::vector<double> theirRates, ourRates, ratios;
    for (int r = 0; r < rounds; ++r) {
        double t1, t2;
        // The side that goes first changes with each round, so an advantage of running second does
        // not fall on one of them alone.
        if (r % 2) {
            t1 = seconds(runOpenssl);
            t2 = seconds(runOurs);
        } else {
            t2 = seconds(runOurs);
            t1 = seconds(runOpenssl);
        }
        // 16 MiB is 16777216 bytes; done in 0.02 s that is 838.9 MB/s, with 1 MB as 10^6 bytes.
        theirRates.push_back(data.size() / t1 / 1e6);
        ourRates.push_back(data.size() / t2 / 1e6);
        // Their time over our time is our speed over theirs: 18 ms against our 20 ms gives 0.90,
        // and above 1 ours is faster.
        ratios.push_back(t1 / t2);
    }
    return { median(theirRates), median(ourRates), median(ratios) };
}

} // namespace

// Exits with 2 for bad options, with 1 when OpenSSL's RC4 cannot be set up or the outputs differ,
// and with 0 otherwise, whatever the ratio.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!parseOptions(app, o))
        return 2;
    const QByteArray key = QByteArrayLiteral("0123456789abcdef");
    const QByteArray data = makeData(o.mib * 1024 * 1024);
    OpensslRc4 openssl(key);
    if (openssl.error()) {
        std::fprintf(stderr, "%s\n", openssl.error());
        return 1;
    }
    // Warm both up once, and check that they agree.
    std::vector<unsigned char> theirs(size_t(data.size()));
    const QByteArray ours = oursCrypt(key, data);
    if (openssl.crypt(data, theirs) != data.size()
        || std::memcmp(ours.constData(), theirs.data(), size_t(data.size())) != 0) {
        std::fprintf(stderr, "Rc4 and OpenSSL disagree\n");
        return 1;
    }
    const Rates r = measure(o.rounds, key, data, openssl);
    std::printf("RC4 over %d MiB, medians of %d rounds\n", o.mib, o.rounds);
    std::printf("  OpenSSL RC4:    %8.0f MB/s\n", r.openssl);
    std::printf("  Rc4::crypt:     %8.0f MB/s\n", r.ours);
    std::printf("  ratio ours/OpenSSL: %.2f (goal >= 0.90)\n", r.ratio);
    return 0;
}
