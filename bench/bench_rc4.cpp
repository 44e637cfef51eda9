// SPDX-License-Identifier: MIT
//
// Rc4::crypt over a 16 MiB buffer against OpenSSL's RC4 (legacy provider),
// both keyed afresh for every run, medians of several runs. Prints MB/s and
// the ratio ours / OpenSSL's.
#include <rc4.h>

#include <QByteArray>
#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Stays an int because OpenSSL's update call takes an int length and the fill loop computes i * 7
// in int, which would overflow from about 306 million bytes.
constexpr int s_size = 16 * 1024 * 1024;
constexpr int s_rounds = 15;

template<typename F> double seconds(F &&run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty. 15
// values give index 7, the exact middle; an even count would give the upper of the two middle
// values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray key = QByteArrayLiteral("0123456789abcdef");
    QByteArray data(s_size, Qt::Uninitialized);
    for (int i = 0; i < s_size; ++i)
        data[i] = char(i * 7 + (i >> 11));

    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!legacy) {
        std::fprintf(stderr, "cannot load OpenSSL's legacy provider (RC4)\n");
        return 1;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    // The cipher is bound here once; the later calls pass a null cipher to keep it and only set
    // the key again, which restarts the keystream. Without that restart a second run would carry
    // on the old stream and give other bytes.
    if (!ctx || EVP_EncryptInit_ex(ctx, EVP_rc4(), nullptr, k, nullptr) != 1) {
        std::fprintf(stderr, "OpenSSL has no RC4\n");
        return 1;
    }
    std::vector<unsigned char> theirs(s_size);

    QByteArray ours;
    // Warm both up once, and check that they agree.
    {
        Rc4 rc4;
        rc4.setKey(key);
        ours = rc4.crypt(data);
        int outLength = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, k, nullptr);
        EVP_EncryptUpdate(ctx, theirs.data(), &outLength,
            reinterpret_cast<const unsigned char *>(data.constData()), s_size);
        if (outLength != s_size || std::memcmp(ours.constData(), theirs.data(), s_size) != 0) {
            std::fprintf(stderr, "Rc4 and OpenSSL disagree\n");
            return 1;
        }
    }

    const auto runOpenssl = [&] {
        int outLength = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, k, nullptr);
        EVP_EncryptUpdate(ctx, theirs.data(), &outLength,
            reinterpret_cast<const unsigned char *>(data.constData()), s_size);
    };
    const auto runOurs = [&] {
        Rc4 rc4;
        rc4.setKey(key);
        ours = rc4.crypt(data);
    };
    // The two alternate within each round, so a slow spell of this shared
    // machine hits both; the ratio is the median of the rounds' ratios.
    std::vector<double> theirRates, ourRates, ratios;
    for (int r = 0; r < s_rounds; ++r) {
        double t1, t2;
        // Even rounds run ours first and odd rounds OpenSSL's, so neither side has the benefit of
        // going second each time.
        if (r % 2) {
            t1 = seconds(runOpenssl);
            t2 = seconds(runOurs);
        } else {
            t2 = seconds(runOurs);
            t1 = seconds(runOpenssl);
        }
        theirRates.push_back(s_size / t1 / 1e6);
        ourRates.push_back(s_size / t2 / 1e6);
        // Time over time turns into speed over speed: 0.020 s for OpenSSL and 0.025 s for ours
        // gives 0.80, meaning ours is slower.
        ratios.push_back(t1 / t2);
    }
    const double openssl = median(theirRates);
    const double nuv = median(ourRates);
    const double ratio = median(ratios);
    // The context goes before the provider that supplies its cipher.
    EVP_CIPHER_CTX_free(ctx);
    OSSL_PROVIDER_unload(legacy);

    std::printf("RC4 over %d MiB, medians of %d rounds\n", s_size / (1024 * 1024), s_rounds);
    std::printf("  OpenSSL RC4:    %8.0f MB/s\n", openssl);
    std::printf("  Rc4::crypt:     %8.0f MB/s\n", nuv);
    // The goal is only printed; a low ratio still exits with 0.
    std::printf("  ratio ours/OpenSSL: %.2f (goal >= 0.90)\n", ratio);
    return 0;
}
