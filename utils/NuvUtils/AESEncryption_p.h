// SPDX-License-Identifier: MIT
//
// Internal block engines behind AESEncryption. Two engines share one
// interface: a portable 32-bit table implementation, and one using the CPU's
// AES instructions where they exist. Both take the round keys AESEncryption
// computed with expandKey(), so the key schedule has a single definition.
//
// The mode loops are templates over a block function so that the portable
// engine and the textbook block operations of AESEncryption run exactly the
// same chaining code.
#pragma once

#include "nuvutils_export.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NuvAes {

/// Which block engine encode() and decode() use.
enum class Engine {
    Auto, ///< the AES instructions when the CPU has them, else Portable
    Portable, ///< 32-bit lookup tables, any CPU
    Hardware, ///< the CPU's AES instructions
    Reference ///< AESEncryption's own byte-wise FIPS-197 operations (slow; for tests)
};

/// Forces an engine for the whole process (tests and benchmarks). Returns
/// false, and changes nothing, when Hardware is asked for on a CPU without
/// the instructions. The environment variable NUV_AES_ENGINE ("auto",
/// "portable", "hardware", "reference") gives the initial choice.
NUV_AUTOTEST_EXPORT bool setEngine(Engine engine);
/// The engine in effect (never Auto).
NUV_AUTOTEST_EXPORT Engine engine();
/// True when this build has the hardware engine and the CPU supports it.
NUV_AUTOTEST_EXPORT bool hardwareSupported();

/// GF(2^8) arithmetic with the AES polynomial x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b) {
        if (b & 1)
            p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

/// The FIPS-197 S-box and its inverse, 256 bytes each.
const uint8_t *sbox();
const uint8_t *invSbox();

/// Round keys in both directions. enc holds the FIPS-197 schedule; dec holds
/// the keys of the equivalent inverse cipher (reversed, InvMixColumns applied
/// to the inner ones), as bytes and as big-endian words.
struct Schedule {
    int rounds = 0;
    alignas(16) uint8_t enc[240];
    alignas(16) uint8_t dec[240];
    uint32_t encWords[60];
    uint32_t decWords[60];
};

/// The FIPS-197 key schedule of the first 4 * @p keyWords bytes of @p key
/// (keyWords 4, 6 or 8) as big-endian words: 4 * (keyWords + 7) of them.
void expandKeyWords(uint32_t *words, const uint8_t *key, int keyWords);

/// One engine. ECB and CBC take whole blocks; CFB and OFB take a byte count
/// and handle a short last piece. @p iv is the running chain value, updated
/// in place so that a message may be fed in several calls.
struct Ops {
    /// Expands the first 4 * @p keyWords bytes of @p key straight into the
    /// schedule, in the form this engine reads; the decryption keys only
    /// when @p decrypt is set (ECB and CBC decryption need them, the other
    /// modes run the cipher forwards both ways).
    void (*setKey)(Schedule &, const uint8_t *key, int keyWords, bool decrypt);
    void (*ecbEncrypt)(const Schedule &, const uint8_t *in, uint8_t *out, size_t blocks);
    void (*ecbDecrypt)(const Schedule &, const uint8_t *in, uint8_t *out, size_t blocks);
    void (*cbcEncrypt)(
        const Schedule &, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks);
    void (*cbcDecrypt)(
        const Schedule &, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks);
    void (*cfbEncrypt)(
        const Schedule &, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes);
    void (*cfbDecrypt)(
        const Schedule &, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes);
    void (*ofb)(const Schedule &, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes);
};

const Ops &portableOps();
/// Null when the build has no hardware engine.
const Ops *hardwareOps();
/// The CPU check for hardwareOps(); false when the build has none.
bool cpuHasAesInstructions();

namespace Modes {

inline void xorBytes(uint8_t *out, const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i)
        out[i] = a[i] ^ b[i];
}

// Block functions have the form f(const uint8_t *in16, uint8_t *out16) and
// must allow in == out.

template<class F> void ecb(F block, const uint8_t *in, uint8_t *out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        block(in + 16 * i, out + 16 * i);
}

template<class F>
void cbcEncrypt(F encrypt, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    for (size_t i = 0; i < blocks; ++i) {
        xorBytes(chain, chain, in + 16 * i, 16);
        encrypt(chain, chain);
        std::memcpy(out + 16 * i, chain, 16);
    }
    std::memcpy(iv, chain, 16);
}

template<class F>
void cbcDecrypt(F decrypt, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    uint8_t chain[16], next[16], plain[16];
    std::memcpy(chain, iv, 16);
    for (size_t i = 0; i < blocks; ++i) {
        std::memcpy(next, in + 16 * i, 16);
        decrypt(next, plain);
        xorBytes(out + 16 * i, plain, chain, 16);
        std::memcpy(chain, next, 16);
    }
    std::memcpy(iv, chain, 16);
}

template<class F>
void cfbEncrypt(F encrypt, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    for (size_t pos = 0; pos < bytes; pos += 16) {
        const size_t n = bytes - pos < 16 ? bytes - pos : 16;
        encrypt(chain, chain);
        xorBytes(chain, chain, in + pos, n);
        std::memcpy(out + pos, chain, n);
    }
    std::memcpy(iv, chain, 16);
}

template<class F>
void cfbDecrypt(F encrypt, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    uint8_t chain[16], stream[16];
    std::memcpy(chain, iv, 16);
    for (size_t pos = 0; pos < bytes; pos += 16) {
        const size_t n = bytes - pos < 16 ? bytes - pos : 16;
        encrypt(chain, stream);
        std::memcpy(chain, in + pos, n);
        xorBytes(out + pos, stream, chain, n);
    }
    std::memcpy(iv, chain, 16);
}

template<class F> void ofb(F encrypt, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    uint8_t stream[16];
    std::memcpy(stream, iv, 16);
    for (size_t pos = 0; pos < bytes; pos += 16) {
        const size_t n = bytes - pos < 16 ? bytes - pos : 16;
        encrypt(stream, stream);
        xorBytes(out + pos, in + pos, stream, n);
    }
    std::memcpy(iv, stream, 16);
}

} // namespace Modes
} // namespace NuvAes
